/*
 * Brings project data to a requested format version through a chain of converters.
 * ConvertProjectStream asks the factory hook for a converter, runs it into a new memory stream and
 * repeats on that stream until the target is reached. A converter that reaches the target is
 * handed back before it runs, and LoadConvertedProject does that last conversion and parses the
 * result. Factories and converters read from the current position, so streams are set back to 0
 * between readers.
 */
#include "legacy_import/KroConverter.h"

#include <utility>

#include "core/FileAPI.h"
#include "data/IniFile.h"
#include "legacy_import/QuickIniReader.h"

namespace qv {

TProjectConverterFactory ProjectConverterHook = nullptr;

namespace {
TProjectConverterFactory PreviousConverterHook = nullptr;
}

void TKroConverter1::Destroy() {
  if (FCache) TRefObject::Release(std::exchange(FCache, nullptr));
  TKroConverter::Destroy();
}

bool TKroConverter1::Convert(TStream* dest) {
  if (SourceVersion == TargetVersion) {
    dest->LoadFromStream(Source);
    return true;
  }
  if (!FCache) {
    Ref<TIniFile> tree = MakeRef<TIniFile>();
    tree->LoadFromStream(Source);
    Source->SetPosition(0);
    ConvertTree(tree.Get());
    // Stored only after the upgrade succeeded: if ConvertTree raises, the tree is freed and no
    // half-upgraded cache remains.
    FCache = tree.Detach();
  }
  FCache->SaveToStream(dest, true);
  return true;
}

TFileStream* TConvertServices::OpenFile(const std::u16string& fileName) {
  try {
    return TFileStream::CreateAndOpen(fileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (const EFileError&) {
    // Only file errors become nil; other exceptions pass through.
    return nullptr;
  }
}

int32_t ProjectVersionOfMinor(int32_t minor) {
  static const int32_t kTable[] = {500, 558, 559, 560, 570, 600, 650, 700, 750, 752, 799, 800,
                                   889, 890, 891, 892, 893, 894, 895, 896, 897, 898, 899, 900};
  if (minor <= 0) return 0;
  if (minor <= 9) return 448;
  // Minor 10 takes the first entry, 500, and minor 33 the last, 900. A new entry must keep this
  // offset and the bounds in step.
  if (minor <= 33) return kTable[minor - 10];
  if (minor == 34) return kCurrentProjectVersion;
  return kNewerProjectVersion;
}

TKroConverter* CreateKroConverter1(TStream* data, const std::u16string& fileName, const TConvertQuery& query) {
  std::u16string text;
  ReadIniValueFromStream(text, data, u"main", u"MinorVersion", u"0");
  int32_t minor = TextToIntDef(text, 0);
  data->SetPosition(0);
  int32_t version = ProjectVersionOfMinor(minor);
  // A missing or unreadable MinorVersion reads as 0 and ends here too, so the data go to the older
  // factory if there is one.
  if (version == 0) return PreviousConverterHook ? PreviousConverterHook(data, fileName, query) : nullptr;
  if (version == kNewerProjectVersion) return Create<TNewerVersionConverter>(data, fileName, version);
  TKroConverter* c = Create<TKroConverter1>(data, fileName, version);
  c->Query = query;
  return c;
}

TKroConverter* ConvertProjectStream(TStream* source, int32_t target, const std::u16string& fileName,
                                    const TConvertQuery& query) {
  if (!ProjectConverterHook) return nullptr;
  // Each step's output is a new stream that the next converter holds as its source,
  // so a converter handed back never reads a stream that was freed or refilled.
  Ref<TMemoryStream> temp;
  Ref<TKroConverter> previous;
  for (;;) {
    Ref<TKroConverter> current =
        Ref<TKroConverter>::Adopt(ProjectConverterHook(temp ? temp.Get() : source, fileName, query));
    if (current && temp) current->HeldSource = temp;
    if (current && current->Is<TNewerVersionConverter>()) return current.Detach();
    // The previous converter is the best result when the next would overshoot the target. An
    // unchanged TargetVersion means no more progress: with a target of 1200, the second round
    // offers 1100 again and the loop ends.
    if (!current || current->TargetVersion > target ||
        (previous && current->TargetVersion == previous->TargetVersion))
      return previous.Detach();
    current->OpenFile = TConvertOpenFile::Function<&TConvertServices::OpenFile>();
    previous = nullptr;
    // Data of minor 20 with target 1100 return here in the first round, still unconverted.
    if (current->TargetVersion == target) return current.Detach();
    temp = MakeRef<TMemoryStream>();
    current->Convert(temp.Get());
    temp->SetPosition(0);
    previous = std::move(current);
  }
}

TIniFile* LoadConvertedProject(TKroConverter* converter) {
  if (!converter) return nullptr;
  Ref<TMemoryStream> text;
  TStream* from = converter->Source;
  // Equal versions need no conversion, so the source itself is parsed.
  if (converter->SourceVersion != converter->TargetVersion) {
    text = MakeRef<TMemoryStream>();
    converter->Convert(text.Get());
    text->SetPosition(0);
    from = text.Get();
  } else if (from) {
    // The chain left it at 0; a second load reads the same data again.
    from->SetPosition(0);
  }
  Ref<TIniFile> tree = MakeRef<TIniFile>();
  if (!from || !tree->LoadFromStream(from)) return nullptr;
  return tree.Detach();
}

void InitKroConverter() {
  // The factory found here is kept as the fallback for data this one does not recognise.
  PreviousConverterHook = ProjectConverterHook;
  ProjectConverterHook = &CreateKroConverter1;
}

void FinalizeKroConverter() {
  if (ProjectConverterHook == &CreateKroConverter1) ProjectConverterHook = PreviousConverterHook;
  PreviousConverterHook = nullptr;
}

}  // namespace qv
