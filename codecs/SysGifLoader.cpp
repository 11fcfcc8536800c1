#include "codecs/SysGifLoader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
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

// The first frame's rows as palette indexes, each kept only once its data arrived.
class TFirstFrameRows : public TGifRowSink {
 public:
  bool BeginFrame(TFPReaderGif& reader) override {
    Descriptor = reader.Descriptor;
    Rows.clear();
    Rows.resize(static_cast<size_t>(reader.Height));
    return true;
  }
  void StoreRow(TFPReaderGif& reader, int32_t y, const uint8_t* indexes) override {
    auto row = std::make_unique<uint8_t[]>(static_cast<size_t>(reader.Width));
    std::memcpy(row.get(), indexes, static_cast<size_t>(reader.Width));
    Rows[static_cast<size_t>(y)] = std::move(row);
  }

  TGifDescriptor Descriptor{};
  std::vector<std::unique_ptr<uint8_t[]>> Rows;
};

// Composes frames straight into screen-sized cells as their rows are decoded: a frame
// larger than the screen costs no memory beyond its visible part. After a frame, the
// cell's transparent pixels take the previous cells' as the previous disposal says.
class TAtlasComposer : public TGifRowSink {
 public:
  TAtlasComposer(int32_t w, int32_t h) : FW(w), FH(h) {}

  bool BeginFrame(TFPReaderGif& reader) override {
    FDescriptor = reader.Descriptor;
    Cells.push_back(MakeRef<TDirectBitmap>(FW, FH, pfA8R8G8B8));
    return true;
  }
  void StoreRow(TFPReaderGif& reader, int32_t y, const uint8_t* indexes) override {
    const int32_t cy = FDescriptor.Top + y;
    // The frame stays inside its own cell.
    const int32_t x0 = std::min<int32_t>(FDescriptor.Left, FW);
    const int32_t x1 = std::min<int32_t>(FDescriptor.Left + reader.Width, FW);
    if (cy >= FH || x1 <= x0) return;
    const uint32_t* colors = reader.CurrentPalette->Colors.data();
    uint32_t* row = Cells.back()->Row32(cy) + x0;
    const uint8_t* in = indexes + (x0 - FDescriptor.Left);
    for (int32_t x = x0; x < x1; ++x) *row++ = colors[*in++];
  }
  // The frame just read is whole: its cell takes what shows through from before.
  void FinishFrame(const TGifGraphicControl& control) {
    const int32_t i = static_cast<int32_t>(Cells.size()) - 1;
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
    const TGifDescriptor& d = FDescriptor;
    FPrevRect = TRect{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
    FPrevDisposal = control.Packed >> 2;
    if (control.Packed >= 4 && control.Packed <= 7) FLastKept = i;
    if (FPrevDisposal == 3) FRestoreSource = FLastKept;
  }
  // A frame whose data ended early is left out.
  void DropFrame() { Cells.pop_back(); }

  std::vector<Ref<TDirectBitmap>> Cells;

 private:
  // Transparent pixels of row y in [from, to) of a cell take those of the source cell.
  void Fill(int32_t cell, int32_t source, int32_t y, int32_t from, int32_t to) {
    uint32_t* dst = Cells[static_cast<size_t>(cell)]->Row32(y);
    const uint32_t* src = Cells[static_cast<size_t>(source)]->Row32(y);
    for (int32_t x = std::max(from, 0); x < to; ++x)
      if ((dst[x] >> 24) == 0) dst[x] = src[x];
  }

  int32_t FW, FH;
  TGifDescriptor FDescriptor{};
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
  TFirstFrameRows first;
  bool firstWhole = false;
  try {
    firstWhole = reader->ReadImageRows(stream, first) && reader->FrameComplete;
  } catch (const std::exception&) {
    // Handled below: a first frame without all of its data gives no picture.
  }
  // The data must show the picture exists before anything of its declared size is made:
  // a first frame whose data ends early fails the file.
  if (!firstWhole) return nullptr;
  const int32_t w = reader->Header.ScreenWidth, h = reader->Header.ScreenHeight;

  Ref<TBitmap> image;
  int32_t frameCount = 0;
  int64_t total = 0;  // 64-bit: 65535 cs frames pass 32 bits after 3,277 of them
  std::string intervals;
  // An empty screen has no cells to compose into, and a screen above the limit would make
  // even one cell too large: such files give their first frame.
  const int64_t cellPixels = int64_t(w) * h;
  if (atlas && reader->HasMoreFrames && cellPixels > 0 && cellPixels <= kMaxGifAtlasPixels) {
    TAtlasComposer composer(w, h);
    // The first frame, already read, goes into cell 0.
    composer.BeginFrame(*reader);
    for (int32_t y = 0; y < static_cast<int32_t>(first.Rows.size()); ++y) {
      composer.StoreRow(*reader, y, first.Rows[static_cast<size_t>(y)].get());
      first.Rows[static_cast<size_t>(y)].reset();
    }
    for (;;) {
      composer.FinishFrame(reader->GraphicControl);
      const int32_t delay = GifFrameDelay(reader.Get());
      total += delay;
      if (!intervals.empty()) intervals += ',';
      intervals += std::to_string(delay);
      // What the atlas keeps is bounded: 64-bit, as 65535 × 65535 screens wrap in 32.
      if (cellPixels * int64_t(composer.Cells.size() + 1) > kMaxGifAtlasPixels) break;
      const size_t before = composer.Cells.size();
      bool whole = false;
      try {
        whole = reader->ReadNextFrameRows(stream, composer) && reader->FrameComplete;
      } catch (const std::exception&) {
        whole = false;
      }
      if (!whole) {
        // The animation ends with the last whole frame.
        if (composer.Cells.size() > before) composer.DropFrame();
        break;
      }
    }
    frameCount = static_cast<int32_t>(composer.Cells.size());
    auto sheet = MakeRef<TDirectBitmap>(frameCount * w, h, pfA8R8G8B8);
    for (int32_t i = 0; i < frameCount; ++i) {
      TDirectBitmap* cell = composer.Cells[static_cast<size_t>(i)].Get();
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(sheet->Row32(y) + int64_t(i) * w, cell->Row32(y), size_t(w) * 4);
      composer.Cells[static_cast<size_t>(i)].Reset();
    }
    image = sheet;
  } else {
    auto bitmap = MakeRef<TDirectBitmap>(reader->Width, reader->Height, pfA8R8G8B8);
    const uint32_t* colors = reader->CurrentPalette->Colors.data();
    for (int32_t y = 0; y < reader->Height; ++y) {
      const uint8_t* in = first.Rows[static_cast<size_t>(y)].get();
      uint32_t* row = bitmap->Row32(y);
      for (int32_t x = 0; x < reader->Width; ++x) row[x] = colors[in[x]];
      first.Rows[static_cast<size_t>(y)].reset();
    }
    image = bitmap;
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
    tag->AverageInterval = static_cast<int32_t>(total / frameCount);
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
