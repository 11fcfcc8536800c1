// The chain that brings project data of any known format version to the version
// the program asks for: a registry of converter factories keyed on [main]
// MinorVersion, converters run one after another over a shared temporary stream,
// and the final data parsed into an INI tree.
#pragma once
#include <cstdint>
#include <string>

#include "core/Exceptions.h"
#include "core/FileStreams.h"
#include "core/RefObject.h"
#include "core/Streams.h"

namespace qv {

class TIniFile;

// Raised when data of an older format cannot be brought up to date.
QV_EXCEPTION(EProjectUpgradeError, TCommonException)

// The opener's query callback: kind 0 the buttons folder, 1 the effect-source flag
// ("1"/"0"); other kinds leave the text alone.
using TConvertQuery = TMethod<void(uint8_t kind, std::u16string& text)>;
using TConvertOpenFile = TMethod<TFileStream*(const std::u16string& fileName)>;

// Internal versions.
constexpr int32_t kCurrentProjectVersion = 1100;
constexpr int32_t kNewerProjectVersion = 1101;

class TKroConverter : public TRefObject {
  QV_CLASS(TKroConverter, TRefObject)
 public:
  TKroConverter(TStream* source, const std::u16string& fileName, int32_t version)
      : Source(source), FileName(fileName), SourceVersion(version) {}
  // Writes the converted data into dest; false when nothing was written.
  virtual bool Convert(TStream* dest) = 0;

  TStream* Source;  // not owned, unless held below
  Ref<TStream> HeldSource;  // the chain's temporary stream this converter reads
  std::u16string FileName;
  int32_t SourceVersion;
  int32_t TargetVersion = 0;
  TConvertOpenFile OpenFile;
  TConvertQuery Query;
};

// Data written by a newer program: loaded as they are, never converted.
class TNewerVersionConverter : public TKroConverter {
  QV_CLASS(TNewerVersionConverter, TKroConverter)
 public:
  TNewerVersionConverter(TStream* source, const std::u16string& fileName, int32_t version)
      : TKroConverter(source, fileName, version) {
    TargetVersion = version;
  }
  bool Convert(TStream* /*dest*/) override { return false; }
};

// The INI-style project data of minor versions 1 to 34, brought to the current one.
class TKroConverter1 : public TKroConverter {
  QV_CLASS(TKroConverter1, TKroConverter)
 public:
  TKroConverter1(TStream* source, const std::u16string& fileName, int32_t version)
      : TKroConverter(source, fileName, version) {
    TargetVersion = kCurrentProjectVersion;
  }
  void Destroy() override;
  // Current data are copied; older data are read once, upgraded, cached and written
  // (UTF-8 with mark) on every call.
  bool Convert(TStream* dest) override;

  TIniFile* CachedTree() const { return FCache; }

  // Brings an older tree up to the current format in place (nothing for current
  // data); raises EProjectUpgradeError, leaving the tree as it was, when a step it
  // needs is not available.
  void ConvertTree(TIniFile* tree);

 private:
  TIniFile* FCache = nullptr;
};

// Opens a file for reading, nil when it cannot be opened.
struct TConvertServices {
  static TFileStream* OpenFile(const std::u16string& fileName);
};

using TProjectConverterFactory = TKroConverter* (*)(TStream* data, const std::u16string& fileName,
                                                    const TConvertQuery& query);
// The newest factory; a factory hands data it does not know to the one it replaced.
extern TProjectConverterFactory ProjectConverterHook;

// [main] MinorVersion to the internal version; 0 when not recognised.
int32_t ProjectVersionOfMinor(int32_t minorVersion);
TKroConverter* CreateKroConverter1(TStream* data, const std::u16string& fileName, const TConvertQuery& query);
// The converter whose data reach target (the caller releases it), or nil.
TKroConverter* ConvertProjectStream(TStream* source, int32_t target, const std::u16string& fileName,
                                    const TConvertQuery& query);
// The converter's final data as a tree, nil when they do not parse.
TIniFile* LoadConvertedProject(TKroConverter* converter);

void InitKroConverter();
void FinalizeKroConverter();

}  // namespace qv
