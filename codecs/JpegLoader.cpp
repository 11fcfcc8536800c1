#include "codecs/JpegLoader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/JStream.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "imaging/DibBitmap.h"

namespace qv {

namespace {

constexpr int32_t kJpegInterfaceVersion = 62;
constexpr int32_t kGreyColors = 236;

struct TJpegProgress {
  jpeg_progress_mgr Pub;
  TJpegLoader* Loader;
  int32_t LastPercent;
  int32_t LastTick;  // 0: the clock has not been started
  int32_t LastScanline;
};

// All library state of one decode; zero-filled before use.
struct TJpegDecodeRecord {
  TJpegErrorManager Error;
  TJpegProgress Progress;
  jpeg_decompress_struct Info;
};

// ---- guarded library steps: plain functions holding nothing with a destructor ----

void CreateOp(void* context) {
  auto* info = static_cast<j_decompress_ptr>(context);
  jpeg_CreateDecompress(info, kJpegInterfaceVersion, sizeof(jpeg_decompress_struct));
  // Without backing store, a decode needing more (a progressive file's coefficients) fails.
  info->mem->max_memory_to_use = kMaxJpegDecoderMemory;
}

struct THeaderStep {
  j_decompress_ptr Info;
  TJStream** StreamRef;
};

void ReadHeaderOp(void* context) {
  auto* step = static_cast<THeaderStep*>(context);
  JpegSetSource(step->Info, step->StreamRef);
  jpeg_read_header(step->Info, TRUE);
}

void StartOp(void* context) { jpeg_start_decompress(static_cast<j_decompress_ptr>(context)); }
void FinishOp(void* context) { jpeg_finish_decompress(static_cast<j_decompress_ptr>(context)); }

struct TScanStep {
  j_decompress_ptr Info;
  uint8_t* const* Rows;  // image row y (top first) -> destination
  uint8_t* CmykRow;      // nil unless the output is CMYK
  bool Inverted;         // Adobe CMYK stores 255 - ink
};

inline uint8_t MulDiv255(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a * b + 127) / 255); }

void ReadScanlinesOp(void* context) {
  auto* step = static_cast<TScanStep*>(context);
  j_decompress_ptr info = step->Info;
  while (info->output_scanline < info->output_height) {
    const JDIMENSION y = info->output_scanline;
    JSAMPROW row = step->CmykRow ? step->CmykRow : step->Rows[y];
    if (jpeg_read_scanlines(info, &row, 1) != 1) break;
    if (!step->CmykRow) continue;
    const uint8_t* s = step->CmykRow;
    uint8_t* d = step->Rows[y];
    for (JDIMENSION x = 0; x < info->output_width; ++x, s += 4, d += 3) {
      uint32_t c = s[0], m = s[1], ye = s[2], k = s[3];
      if (!step->Inverted) {
        c = 255 - c;
        m = 255 - m;
        ye = 255 - ye;
        k = 255 - k;
      }
      d[0] = MulDiv255(ye, k);
      d[1] = MulDiv255(m, k);
      d[2] = MulDiv255(c, k);
    }
  }
}

void ProgressMonitor(j_common_ptr cinfo) {
  auto* progress = reinterpret_cast<TJpegProgress*>(cinfo->progress);
  if (!progress->Loader || !cinfo->is_decompressor) return;
  const int32_t now = GetMsSinceStart();
  if (now - progress->LastTick < 500) return;
  const int32_t previous = progress->LastTick;
  progress->LastTick = now;
  if (previous == 0) return;
  auto* info = reinterpret_cast<j_decompress_ptr>(cinfo);
  const int32_t scanline = static_cast<int32_t>(info->output_scanline);
  TRect rect{0, progress->LastScanline, static_cast<int32_t>(info->output_width), scanline};
  if (scanline < progress->LastScanline) rect.bottom = static_cast<int32_t>(info->output_height);
  const jpeg_progress_mgr& pub = progress->Pub;
  if (pub.pass_limit <= 0 || pub.total_passes <= 0) return;
  const double done = (double(pub.pass_counter) / double(pub.pass_limit) + pub.completed_passes) * 100.0 /
                      pub.total_passes;
  const int32_t percent = static_cast<int32_t>(done);
  if (percent == progress->LastPercent) return;
  progress->LastPercent = percent;
  progress->LastScanline = scanline;
  // A handler's exception must not cross the library's frames.
  try {
    progress->Loader->DoProgress(1, static_cast<uint8_t>(std::clamp(percent, 0, 255)), rect.bottom - rect.top >= 4,
                                 rect, std::u16string());
  } catch (...) {
  }
}

TJpegColorKind ColorKindOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE: return TJpegColorKind::Grey;
    case JCS_YCbCr:
    case JCS_RGB: return TJpegColorKind::Color;
    case JCS_CMYK: return TJpegColorKind::Cmyk;
    case JCS_YCCK: return TJpegColorKind::Ycck;
    default: return TJpegColorKind::Unknown;
  }
}

// Creates the object and reads the header; on failure destroys it and raises.
void OpenDecompressor(jpeg_decompress_struct& info, TJpegErrorManager& error, TJStream** streamRef) {
  std::memset(&info, 0, sizeof(info));
  info.err = JpegInitErrorManager(error);
  try {
    JpegCall(reinterpret_cast<j_common_ptr>(&info), &CreateOp, &info);
    THeaderStep step{&info, streamRef};
    (*streamRef)->Seek(0);
    JpegCall(reinterpret_cast<j_common_ptr>(&info), &ReadHeaderOp, &step);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
}

}  // namespace

// ---- TJPEGData ----

TJPEGData::TJPEGData() : Stream(new TJStream) {}

void TJPEGData::Destroy() {
  delete Stream;
  Stream = nullptr;
  TRefObject::Destroy();
}

// ---- TJpegLoader ----

TJpegLoader::TJpegLoader() : Data(Create<TJPEGData>()) {}

void TJpegLoader::Destroy() {
  TRefObject::Free(Data);
  Data = nullptr;
  TRefObject::Destroy();
}

TSize TJpegLoader::GetSize() const { return Data ? TSize{Data->Width, Data->Height} : TSize{}; }

void TJpegLoader::LoadFromStream(TStream* stream, int32_t maxBytes) {
  int64_t count = stream ? stream->GetSize() - stream->GetPosition() : 0;
  count = std::clamp<int64_t>(count, 0, std::max(maxBytes, 0));
  TRefObject::Free(Data);
  Data = nullptr;
  Data = Create<TJPEGData>();
  TJStream* js = Data->Stream;
  js->SetSize(static_cast<int32_t>(count));
  const int32_t read = count > 0 ? stream->ReadBuf(js->Buffer.data(), static_cast<int32_t>(count)) : 0;
  if (read <= 0) {
    js->SetSize(0);
    return;
  }
  js->SetSize(read);

  jpeg_decompress_struct info;
  TJpegErrorManager error;
  OpenDecompressor(info, error, &Data->Stream);
  const int64_t width = info.image_width, height = info.image_height;
  const TJpegColorKind kind = ColorKindOf(info.jpeg_color_space);
  // Huffman coding spends at least one bit on every block of every component (a DC code;
  // a progressive file codes DC first): a file with fewer bits than its declared blocks
  // cannot hold its picture, and is refused before anything of that size is made.
  int64_t blocks = 0;
  for (int i = 0; i < info.num_components; ++i)
    blocks += int64_t(info.comp_info[i].width_in_blocks) * info.comp_info[i].height_in_blocks;
  const bool tooShort = !info.arith_code && blocks > int64_t(read) * 8;
  jpeg_destroy_decompress(&info);
  if (tooShort) throw EJpegError("JPEG data too short for its picture");
  // Sizes in 64 bits: a bitmap beyond the cap is refused before anything is allocated.
  if (width * height > kMaxJpegPixels) throw EJpegError("JPEG image too large");
  Data->Width = static_cast<int32_t>(width);
  Data->Height = static_cast<int32_t>(height);
  Data->ColorKind = kind;
  Data->OtherColorSpace = kind != TJpegColorKind::Grey && kind != TJpegColorKind::Color;
}

void TJpegLoader::DoProgress(uint8_t stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                             const std::u16string& message) {
  if (OnProgress) OnProgress(this, stage, percentDone, redrawNow, rect, message);
}

TDibBitmap* TJpegLoader::Decode(uint8_t scale) {
  PaletteCount = 0;
  if (!Data || Data->Stream->Size <= 0) return nullptr;
  const uint8_t oldScale = Scale;
  Scale = std::min<uint8_t>(scale, 3);

  TJpegDecodeRecord record;
  std::memset(&record, 0, sizeof(record));
  jpeg_decompress_struct& info = record.Info;
  try {
    OpenDecompressor(info, record.Error, &Data->Stream);
  } catch (...) {
    Scale = oldScale;
    throw;
  }
  // From here the object is destroyed and Scale restored however Decode ends.
  struct TCleanup {
    TJpegLoader* Loader;
    jpeg_decompress_struct* Info;
    uint8_t OldScale;
    ~TCleanup() {
      jpeg_destroy_decompress(Info);
      Loader->Scale = OldScale;
    }
  } cleanup{this, &info, oldScale};

  record.Progress.Pub.progress_monitor = &ProgressMonitor;
  record.Progress.Loader = this;
  info.progress = &record.Progress.Pub;

  const TJpegColorKind kind = ColorKindOf(info.jpeg_color_space);
  if (kind == TJpegColorKind::Unknown) return nullptr;  // no layout we can put in a DIB
  info.scale_num = 1;
  info.scale_denom = 1u << Scale;
  info.do_block_smoothing = TRUE;
  if (kind == TJpegColorKind::Grey) {
    info.out_color_space = JCS_GRAYSCALE;
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = kGreyColors;
  } else if (kind == TJpegColorKind::Color) {
    info.out_color_space = JCS_EXT_BGR;
  } else {
    info.out_color_space = JCS_CMYK;  // YCCK comes out as CMYK too
  }
  if (!HighQuality) {
    info.dct_method = JDCT_IFAST;
    info.two_pass_quantize = FALSE;
    info.dither_mode = JDITHER_ORDERED;
  }
  const int32_t bits = info.out_color_space == JCS_GRAYSCALE ? 8 : 24;

  DoProgress(0, 0, false, TRect{}, std::u16string());
  Ref<TFastDIB> dib;
  bool palette = false;
  bool ok = false;
  try {
    JpegCall(reinterpret_cast<j_common_ptr>(&info), &StartOp, &info);
    const int64_t width = info.output_width, height = info.output_height;
    if (width <= 0 || height <= 0 || width * height > kMaxJpegPixels) throw EJpegError("JPEG image too large");
    dib = Ref<TFastDIB>::Adopt(Create<TFastDIB>());
    dib->SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), bits);
    if (info.quantize_colors && info.colormap) {
      PaletteCount = std::clamp(info.actual_number_of_colors, 0, 256);
      for (int32_t i = 0; i < PaletteCount; ++i) {
        const uint8_t level = info.colormap[0][i];
        Palette[i] = TFColor{level, level, level};
      }
      palette = true;
    }
    // The DIB is bottom-up: the top image row is the last memory row.
    const TScanLines& lines = dib->ScanLines();
    std::vector<uint8_t*> rows(static_cast<size_t>(height));
    for (int64_t y = 0; y < height; ++y) rows[y] = lines[height - 1 - y];
    std::vector<uint8_t> cmyk;
    if (info.out_color_space == JCS_CMYK) cmyk.resize(static_cast<size_t>(width) * 4);
    TScanStep step{&info, rows.data(), cmyk.empty() ? nullptr : cmyk.data(), info.saw_Adobe_marker != 0};
    JpegCall(reinterpret_cast<j_common_ptr>(&info), &ReadScanlinesOp, &step);
    if (info.output_scanline < info.output_height) throw EJpegError("JPEG data ends early");
    // Every row is decoded: a file missing only its end marker still gives its picture.
    JpegGuard(reinterpret_cast<j_common_ptr>(&info), &FinishOp, &info);
    ok = true;
  } catch (const std::exception&) {
    // An undecodable file gives no bitmap; the end report still goes out.
  }
  DoProgress(2, 100, palette, TRect{}, std::u16string());
  if (!ok) return nullptr;
  return CreateDibBitmapFromDIB(dib.Detach(), true);
}

}  // namespace qv
