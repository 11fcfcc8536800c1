#include "codecs/SysGifLoader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "codecs/FPReadGif.h"
#include "core/Streams.h"
#include "imaging/Bitmap.h"
#include "imaging/ImageTags.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

// One decoded frame while the atlas is built.
struct TImgStore {
  TGifDescriptor Descriptor{};
  TGifGraphicControl GraphicControl{};
  Ref<TDirectBitmap> Bitmap;
};

// Copies the frame into its cell (clipped), then fills the cell's transparent pixels as
// the previous frame's disposal says.
class TAtlasComposer {
 public:
  TAtlasComposer(TDirectBitmap* atlas, int32_t w, int32_t h) : FAtlas(atlas), FW(w), FH(h) {}

  void Add(int32_t i, const TImgStore& frame) {
    const TGifDescriptor& d = frame.Descriptor;
    TDirectBitmap* bitmap = frame.Bitmap.Get();
    // The frame stays inside its own cell.
    const int32_t x0 = std::min<int32_t>(d.Left, FW), x1 = std::min<int32_t>(d.Left + bitmap->Width(), FW);
    const int32_t y1 = std::min<int32_t>(d.Top + bitmap->Height(), FH);
    if (x1 > x0)
      for (int32_t y = d.Top; y < y1; ++y)
        std::memcpy(Cell(i, y) + x0, bitmap->Row32(y - d.Top), size_t(x1 - x0) * 4);
    for (int32_t y = 0; y < FH && i >= 1; ++y) {
      switch (FPrevDisposal) {
        case 0:
        case 1:
          Fill(i, i - 1, y, 0, FW);
          break;
        case 2:
          if (FPrevRect.right <= FPrevRect.left || FPrevRect.bottom <= FPrevRect.top || y < FPrevRect.top ||
              y >= FPrevRect.bottom) {
            Fill(i, i - 1, y, 0, FW);
          } else {
            Fill(i, i - 1, y, 0, std::min(FW, FPrevRect.left));
            Fill(i, i - 1, y, std::max(FPrevRect.right, 0), FW);
          }
          break;
        case 3:
          if (FRestoreSource >= 0) Fill(i, FRestoreSource, y, 0, FW);
          break;
        default:
          break;
      }
    }
    FPrevRect = TRect{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
    FPrevDisposal = frame.GraphicControl.Packed >> 2;
    if (frame.GraphicControl.Packed >= 4 && frame.GraphicControl.Packed <= 7) FLastKept = i;
    if (FPrevDisposal == 3) FRestoreSource = FLastKept;
  }

 private:
  uint32_t* Cell(int32_t cell, int32_t y) { return FAtlas->Row32(y) + int64_t(cell) * FW; }
  // Transparent pixels of row y in [from, to) of a cell take those of the source cell.
  void Fill(int32_t cell, int32_t source, int32_t y, int32_t from, int32_t to) {
    uint32_t* dst = Cell(cell, y);
    const uint32_t* src = Cell(source, y);
    for (int32_t x = std::max(from, 0); x < to; ++x)
      if ((dst[x] >> 24) == 0) dst[x] = src[x];
  }

  TDirectBitmap* FAtlas;
  int32_t FW, FH;
  int32_t FPrevDisposal = -1;
  TRect FPrevRect{};
  int32_t FLastKept = -1;
  int32_t FRestoreSource = -1;
};

}  // namespace

int32_t GifFrameDelay(const TFPReaderGif* reader) {
  const int32_t delay = reader ? reader->GraphicControl.Delay : 0;
  return delay == 0 ? 50 : delay * 10;
}

TBitmapStore* LoadGifStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser,
                           bool atlas) {
  if (!stream) return nullptr;
  auto reader = MakeRef<TFPReaderGif>();
  if (!reader->CheckSignature(stream)) return nullptr;
  TDirectBitmap* firstRaw = nullptr;
  try {
    reader->ReadImage(stream, firstRaw);
  } catch (const std::exception&) {
    // What was read stands; a missing first frame is handled below.
  }
  Ref<TDirectBitmap> first = Ref<TDirectBitmap>::Adopt(firstRaw);
  const int32_t w = reader->Header.ScreenWidth, h = reader->Header.ScreenHeight;

  Ref<TBitmap> image;
  int32_t frameCount = 0, total = 0;
  std::string intervals;
  // An empty screen has no cells to compose into, and a screen above the limit would make
  // even one cell too large: such files give their first frame.
  const int64_t cellPixels = int64_t(w) * h;
  if (atlas && reader->HasMoreFrames && first && cellPixels > 0 && cellPixels <= kMaxGifAtlasPixels) {
    std::vector<TImgStore> frames;
    Ref<TDirectBitmap> frame = first;
    while (frame) {
      const int32_t delay = GifFrameDelay(reader.Get());
      total += delay;
      if (!intervals.empty()) intervals += ',';
      intervals += std::to_string(delay);
      frames.push_back(TImgStore{reader->Descriptor, reader->GraphicControl, frame});
      // 64-bit: with 65535 × 65535 screens the 32-bit product wraps past the limit.
      if (int64_t(w) * h * int64_t(frames.size() + 1) > kMaxGifAtlasPixels) break;
      TDirectBitmap* next = nullptr;
      try {
        reader->ReadNextFrame(stream, next);
      } catch (const std::exception&) {
        if (next) next->Free();
        next = nullptr;
      }
      frame = Ref<TDirectBitmap>::Adopt(next);
    }
    frameCount = static_cast<int32_t>(frames.size());
    auto sheet = MakeRef<TDirectBitmap>(frameCount * w, h, pfA8R8G8B8);
    TAtlasComposer composer(sheet.Get(), w, h);
    for (int32_t i = 0; i < frameCount; ++i) {
      composer.Add(i, frames[static_cast<size_t>(i)]);
      frames[static_cast<size_t>(i)].Bitmap.Reset();
    }
    image = sheet;
  } else if (first) {
    image = first;
  }
  if (!image) return nullptr;

  auto* wrapper = Create<TSysDirectWrapper>(static_cast<TDirectBitmap*>(image.Detach()), true);
  auto* store = Create<TWrapperBitmapStore>(name, wrapper, true, chooser);
  if (owns) stream->Free();
  if (frameCount > 0) {
    auto* tag = Create<TTilesTag>(store);
    tag->Count = tag->Columns = frameCount;
    tag->Rows = 1;
    tag->TileWidth = w;
    tag->TileHeight = h;
    tag->TotalDuration = total;
    tag->AverageInterval = total / frameCount;
    tag->Intervals = TByteString::FromBytes(intervals);
    tag->RepeatCount = reader->LoopCount;
  }
  return store;
}

namespace {

TBitmapStore* LoadGifFirstFrame(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  return LoadGifStore(stream, name, owns, chooser, false);
}

TBitmapStore* LoadGifAtlas(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  return LoadGifStore(stream, name, owns, chooser, true);
}

}  // namespace

void InitSysGifLoader() {
  RegisterImageLoader(&LoadGifFirstFrame, {u".gif"});
  RegisterImageLoader(&LoadGifFirstFrame, {u".gif_first_frame"});
  RegisterImageLoader(&LoadGifAtlas, {u".gif|framesatlas"});
}

}  // namespace qv
