// Run-time loading of the FFmpeg libraries: one record per known library, the load
// entry point with its bit mask, and the shared hardware-decoding device that the first
// successful load probes for. The libraries stay loaded until the process ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/RefObject.h"

struct AVBufferRef;

namespace qv {

// A value's ordinal is its bit in a library mask.
enum class TLibrary : uint8_t {
  avUtil = 0,
  swScale = 1,
  swResample = 2,
  avCodec = 3,
  avFormat = 4,
  avFilter = 5,
  avDevice = 6,
  myUtil = 7,
  SDL2 = 8,
  libSoundTouch = 9,
  libMFX = 10,
};
constexpr int32_t kLibraryCount = 11;

constexpr uint16_t LibMaskDefault = 0x001F;  // avutil … avformat
constexpr uint16_t LibMaskStartup = 0x003F;  // the default plus avfilter
constexpr uint16_t LibMaskAll = 0x07FF;

inline constexpr uint16_t LibraryBit(TLibrary lib) { return static_cast<uint16_t>(1u << static_cast<unsigned>(lib)); }

struct TLibInfo {
  void* Handle = nullptr;  // nil while not loaded
  std::u16string Name;     // "avutil", …; empty for the values without a library
  bool Flag = false;
  int32_t Major = 0;
  // Binds every function of the library by name. False (with the missing name in
  // error) when the library lacks one: it is then refused as a whole.
  bool (*Resolve)(const std::u16string& path, void* handle, std::string& error) = nullptr;
  // Empties the library's function pointers.
  void (*Clear)() = nullptr;
  std::u16string DependencyName;  // loaded from the same place first ("postproc" for avfilter)
  int32_t DependencyMajor = 0;
};

// The library file name of a record: "lib" + name + ".so." + major (the system's
// shared-object names); empty when the record has no library.
std::u16string GetLibFileName(const TLibInfo& info);
std::u16string GetLibFileName(const std::u16string& name, int32_t major);

class TFFLoader : public TRefObject {
  QV_CLASS(TFFLoader, TRefObject)
 public:
  TFFLoader();

  // Loads what the mask asks for and is not loaded yet, in library order; false at the
  // first library that does not load (the ones before it stay loaded).
  bool LoadLibraries(uint16_t mask);
  // Loaded libraries are never unloaded: a library still referenced by a decoder on
  // another thread must not go away under it.
  void Unload([[maybe_unused]] uint16_t mask) {}

  TLibInfo Libs[kLibraryCount];
  // The expanded folder libraries are loaded from; used only when it exists, otherwise
  // the system's libraries load by their shared-object names.
  std::u16string Folder;
  bool FolderExists = false;
};

// The folder setting (path macros allowed); an empty setting disables loading. Read
// and written under the loader's lock, so a setting may change while another thread
// loads.
std::u16string GetLibAVFolder();
void SetLibAVFolder(const std::u16string& folder);

// True when every library of the mask (0: the default mask) is loaded. Loads only what
// is missing; a repeated request that a failed attempt already covered fails at once.
bool LoadLibAV(uint16_t mask);
// The global loader (nil outside the module's lifetime).
TFFLoader* GetFFLoader();
// "ffmpeg: " + why the last load failed; empty after a successful load.
std::u16string LibAVErrorText();
// How many times the loader has asked the system to load a library file (tests use it
// to see that a request was answered without touching the disk).
int32_t LibraryLoadCount();

// ---- Shared hardware-decoding device ---------------------------------------------

// The device types tried, in order, and what came of the last one.
extern std::u16string HwDeviceTypeName;
extern int32_t HwDeviceType;   // AVHWDeviceType
extern int32_t HwPixelFormat;  // AVPixelFormat of the device's frames, or -1
extern std::u16string HwDeviceTypeText;
extern AVBufferRef* HwDevice;
extern std::atomic<bool> HwDeviceAvailable;
extern std::atomic<int32_t> HwDeviceUsers;
extern std::atomic<bool> HwProbed;

// Runs once per process, after the first successful load.
void ProbeHardwareDevice();
void ReleaseHardwareDevice();
// Each video decoder holds one user reference on the device while it exists.
void AddHardwareDeviceUser();
void RemoveHardwareDeviceUser();

// Floating-point exceptions masked, then the global loader; finalisation restores the
// x87 control word.
void InitFFLoader();
void FinalizeFFLoader();

}  // namespace qv
