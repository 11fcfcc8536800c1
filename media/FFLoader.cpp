/*
 * Loads the FFmpeg shared libraries at run time, binds their functions to the pointers in
 * namespace ff, and probes once for a hardware decoding device. InitFFLoader creates the loader,
 * after which LoadLibAV decides from the folder setting and the previous attempt whether anything
 * must be opened, and LoadLibraries opens and binds each missing library. The settings and load
 * state are shared under one recursive lock, because a successful load calls the probe, which
 * calls LoadLibAV again. Code that calls through ff needs a successful load first, since the
 * pointers are null until then.
 */
#include "media/FFLoader.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#include <xmmintrin.h>
#endif

#include "core/Log.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/DynLibs.h"
#include "media/FFApi.h"
#include "media/FFErrorText.h"

extern "C" {
#include <libpostproc/version_major.h>
}

namespace qv {

namespace ff {
// Defines one null pointer per listed function. Its type is taken from FFmpeg's own declaration
// through ::name, so calls through ff are checked against the real signature by the compiler.
#define QV_FF_DEFINE_POINTER(name) decltype(&::name) name = nullptr;
QV_FF_AVUTIL_FUNCS(QV_FF_DEFINE_POINTER)
QV_FF_SWSCALE_FUNCS(QV_FF_DEFINE_POINTER)
QV_FF_SWRESAMPLE_FUNCS(QV_FF_DEFINE_POINTER)
QV_FF_AVCODEC_FUNCS(QV_FF_DEFINE_POINTER)
QV_FF_AVFORMAT_FUNCS(QV_FF_DEFINE_POINTER)
QV_FF_AVFILTER_FUNCS(QV_FF_DEFINE_POINTER)
#undef QV_FF_DEFINE_POINTER
}  // namespace ff

namespace {

// A library's binding table: every name must resolve before any pointer is stored,
// so a refused library leaves no half-bound table behind.
struct TBinding {
  const char* Name;
  // The address of the ff pointer itself, viewed as void**, so one loop can fill pointers of many
  // function types.
  void** Slot;
};

// Makes both the symbol name and the slot from one word of the function list, so the name looked
// up and the pointer filled cannot drift apart.
#define QV_FF_BINDING(name) {#name, reinterpret_cast<void**>(&ff::name)},
const TBinding kAvUtil[] = {QV_FF_AVUTIL_FUNCS(QV_FF_BINDING)};
const TBinding kSwScale[] = {QV_FF_SWSCALE_FUNCS(QV_FF_BINDING)};
const TBinding kSwResample[] = {QV_FF_SWRESAMPLE_FUNCS(QV_FF_BINDING)};
const TBinding kAvCodec[] = {QV_FF_AVCODEC_FUNCS(QV_FF_BINDING)};
const TBinding kAvFormat[] = {QV_FF_AVFORMAT_FUNCS(QV_FF_BINDING)};
const TBinding kAvFilter[] = {QV_FF_AVFILTER_FUNCS(QV_FF_BINDING)};
#undef QV_FF_BINDING

// Looks up the names into a local array first and copies them to the slots in a second loop. On
// failure error holds the first missing name and the slots keep their former values.
template <std::size_t N>
bool BindAll(const TBinding (&table)[N], void* handle, std::string& error) {
  void* found[N];
  for (std::size_t i = 0; i < N; ++i) {
    found[i] = GetDynLibProc(handle, UTF8ToUnicode(table[i].Name));
    if (!found[i]) {
      error = table[i].Name;
      return false;
    }
  }
  for (std::size_t i = 0; i < N; ++i) *table[i].Slot = found[i];
  return true;
}

template <std::size_t N>
void ClearAll(const TBinding (&table)[N]) {
  for (const TBinding& b : table) *b.Slot = nullptr;
}

// The table is a template argument, so each table gets a function of its own with a plain
// signature, and its address fits the Resolve field of the library record.
template <const auto& Table>
bool ResolveTable(const std::u16string&, void* handle, std::string& error) {
  return BindAll(Table, handle, error);
}
template <const auto& Table>
void ClearTable() {
  ClearAll(Table);
}
// Success without binding anything, so a library whose functions are not called still counts as
// loaded.
bool ResolveNothing(const std::u16string&, void*, std::string&) { return true; }
void ClearNothing() {}

// FFmpeg's own log lines go to the program's log, marked as FFmpeg's.
void FFLogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg's levels grow with verbosity, so this drops info, verbose and debug lines and keeps
  // warnings and worse.
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  // Set anew for each call, so every line starts with the name of the FFmpeg component it came
  // from.
  int prefix = 1;
  // Writes at most 1023 characters and a terminating zero; a longer message is cut.
  ff::av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &prefix);
  // Line ends are stripped before the text is logged, and a message made of nothing else is
  // dropped.
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  if (n == 0) return;
  std::u16string text = UTF8ToUnicode(std::string_view(line, n));
  if (text.empty()) text = Latin1ToUnicode(std::string_view(line, n));
  LogFFmpeg(text);
}

TFFLoader* Loader = nullptr;

// The folder setting and the load state, both under the one lock.
std::recursive_mutex LoadLock;
std::u16string LibAVFolder = u"%ZKROOT%\\KroX\\Common\\%TargetOS%\\LibAV";
// The setting of the last attempt, with its macros unexpanded, so that it can be compared directly
// with LibAVFolder. It is set for failed attempts too.
std::u16string LoadedFolder;
// The libraries asked for in the last attempt, whether or not it succeeded; LastLoadOk tells
// which.
uint16_t LoadedMask = 0;
bool LastLoadOk = false;
std::u16string LastError;
// Counts attempts, including failed ones and those for dependencies. Nothing else is ordered by
// it, so relaxed access is enough.
std::atomic<int32_t> LoadCount{0};

#if defined(__x86_64__) || defined(__i386__)
fpu_control_t SavedX87ControlWord = 0;
bool X87Saved = false;
#endif

void* OpenLibrary(const std::u16string& path) {
  LoadCount.fetch_add(1, std::memory_order_relaxed);
  return LoadDynLib(path);
}

// Without an existing folder the bare file name is passed on, which leaves the search to the
// system's library path.
std::u16string LibraryPath(const TFFLoader& loader, const std::u16string& fileName) {
  return loader.FolderExists ? CombinePath(loader.Folder, fileName) : fileName;
}

std::u16string DlErrorText() { return UTF8ToUnicode(DynLibErrorText()); }

// Ties a device type to the pixel format its decoded frames carry and to the name shown in
// HwDeviceTypeText.
struct THwDeviceKind {
  AVHWDeviceType Type;
  AVPixelFormat Format;
  const char16_t* Symbol;
};
const THwDeviceKind kHwDeviceKinds[] = {
    {AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA, u"AV_HWDEVICE_TYPE_CUDA"},
    {AV_HWDEVICE_TYPE_DXVA2, AV_PIX_FMT_DXVA2_VLD, u"AV_HWDEVICE_TYPE_DXVA2"},
    {AV_HWDEVICE_TYPE_VIDEOTOOLBOX, AV_PIX_FMT_VIDEOTOOLBOX, u"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"},
    {AV_HWDEVICE_TYPE_D3D11VA, AV_PIX_FMT_D3D11, u"AV_HWDEVICE_TYPE_D3D11VA"},
    {AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_VAAPI, u"AV_HWDEVICE_TYPE_VAAPI"},
};

// On Linux the hardware decoders are VAAPI, then CUDA.
const char* const kHwDeviceNames[] = {"vaapi", "cuda"};

}  // namespace

std::u16string HwDeviceTypeName;
int32_t HwDeviceType = AV_HWDEVICE_TYPE_NONE;
int32_t HwPixelFormat = -1;
std::u16string HwDeviceTypeText;
AVBufferRef* HwDevice = nullptr;
std::atomic<bool> HwDeviceAvailable{false};
std::atomic<int32_t> HwDeviceUsers{0};
std::atomic<bool> HwProbed{false};

std::u16string GetLibFileName(const std::u16string& name, int32_t major) {
  if (name.empty()) return std::u16string();
  return u"lib" + name + u".so." + UTF8ToUnicode(std::to_string(major));
}

std::u16string GetLibFileName(const TLibInfo& info) { return GetLibFileName(info.Name, info.Major); }

// Fills the records at the index of their enum value. Values without a row keep an empty name, and
// LoadLibraries passes over those, so a mask such as LibMaskAll does not fail because of them.
TFFLoader::TFFLoader() {
  struct TRow {
    TLibrary Lib;
    const char16_t* Name;
    int32_t Major;
    bool (*Resolve)(const std::u16string&, void*, std::string&);
    void (*Clear)();
  };
  // The shared-object majors of the FFmpeg release the program is built against.
  const TRow rows[] = {
      {TLibrary::avUtil, u"avutil", LIBAVUTIL_VERSION_MAJOR, &ResolveTable<kAvUtil>, &ClearTable<kAvUtil>},
      {TLibrary::swScale, u"swscale", LIBSWSCALE_VERSION_MAJOR, &ResolveTable<kSwScale>, &ClearTable<kSwScale>},
      {TLibrary::swResample, u"swresample", LIBSWRESAMPLE_VERSION_MAJOR, &ResolveTable<kSwResample>,
       &ClearTable<kSwResample>},
      {TLibrary::avCodec, u"avcodec", LIBAVCODEC_VERSION_MAJOR, &ResolveTable<kAvCodec>, &ClearTable<kAvCodec>},
      {TLibrary::avFormat, u"avformat", LIBAVFORMAT_VERSION_MAJOR, &ResolveTable<kAvFormat>,
       &ClearTable<kAvFormat>},
      {TLibrary::avFilter, u"avfilter", LIBAVFILTER_VERSION_MAJOR, &ResolveTable<kAvFilter>,
       &ClearTable<kAvFilter>},
      // The device library is known to the loader; the program calls none of its functions.
      // Its major moves with libavformat's in every FFmpeg release.
      {TLibrary::avDevice, u"avdevice", LIBAVFORMAT_VERSION_MAJOR, &ResolveNothing, &ClearNothing},
  };
  for (const TRow& r : rows) {
    TLibInfo& info = Libs[static_cast<int>(r.Lib)];
    info.Name = r.Name;
    info.Major = r.Major;
    info.Resolve = r.Resolve;
    info.Clear = r.Clear;
  }
  TLibInfo& filter = Libs[static_cast<int>(TLibrary::avFilter)];
  filter.DependencyName = u"postproc";
  filter.DependencyMajor = LIBPOSTPROC_VERSION_MAJOR;
}

// Goes upward through the bits, so avutil comes before the libraries that depend on it. Takes no
// lock itself and writes LastError, so LoadLibAV calls it with LoadLock held.
bool TFFLoader::LoadLibraries(uint16_t mask) {
  for (int i = 0; i < kLibraryCount; ++i) {
    TLibInfo& info = Libs[i];
    // With avutil to avformat loaded, mask 0x3F opens only avfilter.
    if (!(mask & (1u << i)) || info.Handle) continue;
    std::u16string fileName = GetLibFileName(info);
    if (fileName.empty()) continue;
    if (!info.DependencyName.empty()) {
      // Loaded only so that the library below finds it; its handle is not kept.
      OpenLibrary(LibraryPath(*this, GetLibFileName(info.DependencyName, info.DependencyMajor)));
    }
    std::u16string path = LibraryPath(*this, fileName);
    void* handle = OpenLibrary(path);
    if (!handle) {
      LastError = FFmpegText(u"cannot load " + path + u": " + DlErrorText());
      return false;
    }
    std::string missing;
    if (!info.Resolve(path, handle, missing)) {
      // A library without a function the program calls would crash at the first call.
      LastError = FFmpegText(path + u" lacks the function " + UTF8ToUnicode(missing));
      FreeDynLib(handle);
      return false;
    }
    // Stored only after binding succeeded, so a non-null handle also means that the library's
    // pointers are usable.
    info.Handle = handle;
    // Done as soon as avutil is bound, so messages from the libraries that follow already reach
    // the program's log.
    if (static_cast<TLibrary>(i) == TLibrary::avUtil) ff::av_log_set_callback(&FFLogCallback);
  }
  return true;
}

TFFLoader* GetFFLoader() { return Loader; }

std::u16string GetLibAVFolder() {
  std::lock_guard<std::recursive_mutex> lock(LoadLock);
  return LibAVFolder;
}

void SetLibAVFolder(const std::u16string& folder) {
  std::lock_guard<std::recursive_mutex> lock(LoadLock);
  LibAVFolder = folder;
}

std::u16string LibAVErrorText() {
  std::lock_guard<std::recursive_mutex> lock(LoadLock);
  return LastError;
}

int32_t LibraryLoadCount() { return LoadCount.load(std::memory_order_relaxed); }

// Answers from the remembered state where it can and touches the disk only for a new folder, for
// new bits, or for a different request after a failure.
bool LoadLibAV(uint16_t mask) {
  std::lock_guard<std::recursive_mutex> lock(LoadLock);
  if (!Loader) return false;
  if (LibAVFolder.empty()) {
    LastError = FFmpegText(u"loading is switched off (no library folder)");
    return false;
  }
  if (mask == 0) mask = LibMaskDefault;
  if (LibAVFolder != LoadedFolder) {
    if (!LoadedFolder.empty()) Loader->Unload(LibMaskAll);
    LoadedFolder = LibAVFolder;
    LoadedMask = mask;
  } else if (LastLoadOk) {
    // With LoadedMask 0x1F, a request for 0x07 leaves no new bits and returns at once, while 0x3F
    // leaves 0x20 and goes on to load avfilter.
    if ((mask & ~LoadedMask) == 0) return true;
    LoadedMask |= mask;
  } else {
    // The last attempt in this folder failed; a request holding everything it asked for
    // would fail the same way.
    if ((LoadedMask & ~mask) == 0) return false;
    // This request leaves out something the failed one wanted, so it gets its own try: after 0x3F
    // failed, 0x1F leaves 0x3F & ~0x1F = 0x20 and runs.
    LoadedMask = mask;
  }
  Loader->Folder = ExpandPathMacros(LoadedFolder);
  Loader->FolderExists = DirectoryExists(Loader->Folder);
  LastError.clear();
  LastLoadOk = Loader->LoadLibraries(LoadedMask);
  if (LastLoadOk) {
    // LastLoadOk is already true here, which the probe's own call to LoadLibAV relies on.
    ProbeHardwareDevice();
  } else {
    GetGlobalLog()->Log(LastError);
  }
  return LastLoadOk;
}

void ProbeHardwareDevice() {
  // If the current load covered less than the default mask, this call loads the rest and its
  // nested probe does the work, so HwProbed is already set on return.
  if (!LoadLibAV(0) || HwProbed.load()) return;
  HwProbed.store(true);
  // The probe counts as a user itself, which keeps the device alive between decoders until
  // FinalizeFFLoader gives this count back.
  int32_t users = HwDeviceUsers.fetch_add(1) + 1;
  if (users >= 2 && HwDevice) return;
  bool ok = false;
  // Stops at the first type that works. The Hw globals are overwritten on each round, so after a
  // failure they describe the last type tried.
  for (const char* name : kHwDeviceNames) {
    HwDeviceTypeName = UTF8ToUnicode(name);
    HwDeviceType = ff::av_hwdevice_find_type_by_name(name);
    HwPixelFormat = -1;
    HwDeviceTypeText = u"AV_HWDEVICE_TYPE_NONE";
    for (const THwDeviceKind& k : kHwDeviceKinds) {
      if (k.Type == HwDeviceType) {
        HwPixelFormat = k.Format;
        HwDeviceTypeText = k.Symbol;
      }
    }
    bool created = false;
    if (HwDeviceType != AV_HWDEVICE_TYPE_NONE) {
      created = ff::av_hwdevice_ctx_create(&HwDevice, static_cast<AVHWDeviceType>(HwDeviceType), nullptr,
                                           nullptr, 0) >= 0;
    }
    if (!created) LogFFmpeg(u"Failed to create specified HW device.");
    if (HwPixelFormat == -1) {
      LogFFmpeg(u"Cannot support \"" + HwDeviceTypeName + u"\" in this example.");
    }
    ok = created && HwPixelFormat != -1;
    if (ok) break;
    if (HwDevice) ff::av_buffer_unref(&HwDevice);
  }
  HwDeviceAvailable.store(ok);
  HwDeviceTypeText += ok ? u"=OK" : u"=Failed";
}

// The function pointer is tested as well, because avutil may not have been loaded. This drops only
// the global reference; a decoder holding its own reference keeps the device's memory alive.
void ReleaseHardwareDevice() {
  if (HwDevice && ff::av_buffer_unref) ff::av_buffer_unref(&HwDevice);
  HwDevice = nullptr;
  HwDeviceAvailable.store(false);
}

void AddHardwareDeviceUser() { HwDeviceUsers.fetch_add(1); }

void RemoveHardwareDeviceUser() {
  // fetch_sub returns the old value, so 1 less is the new count: an old value of 2 keeps the
  // device, 1 releases it.
  if (HwDeviceUsers.fetch_sub(1) - 1 == 0) ReleaseHardwareDevice();
}

void InitFFLoader() {
#if defined(__x86_64__) || defined(__i386__)
  // Decoders may compute with values that would trap with exceptions unmasked.
  _FPU_GETCW(SavedX87ControlWord);
  X87Saved = true;
  fpu_control_t masked = SavedX87ControlWord | _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM |
                         _FPU_MASK_UM | _FPU_MASK_PM;
  _FPU_SETCW(masked);
  // Sets the exception mask bits of the SSE control register and leaves rounding as it was. Both
  // control registers belong to the calling thread.
  _mm_setcsr(_mm_getcsr() | 0x1F80);
#endif
  if (!Loader) Loader = Create<TFFLoader>();
}

void FinalizeFFLoader() {
  // Returns the probe's own count before the loader goes away.
  if (HwProbed.load()) RemoveHardwareDeviceUser();
  if (Loader) {
    Loader->Unload(LibMaskAll);
    TRefObject::Free(Loader);
    Loader = nullptr;
  }
#if defined(__x86_64__) || defined(__i386__)
  if (X87Saved) _FPU_SETCW(SavedX87ControlWord);
#endif
}

}  // namespace qv
