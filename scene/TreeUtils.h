// Stateless helpers over a project's INI tree and its slide object trees: lookups of
// root, music, video and transition objects, the main image of a slide, the file
// scanner that reports every media file a slide refers to, the clip store's upkeep,
// conversions of older slide descriptions, and the questions asked before encoding
// (first video, stabilised clips, whether the show has sound).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/StringList.h"

namespace qv {

class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;

// ---- Lookups

TIniObject* GetSlideRootObject(TIniList* slideSection);
TIniObject* FindMusicObject(const TIniList* list);
TIniObject* FindVideoObject(const TIniList* tree);
TIniObject* FindEffectObject(TIniList* section, bool create);
TIniList* FindEffectSection(const TIniFile* project, const std::u16string& name);
bool FindValueItem(const TIniList* list, const std::u16string& key, TIniItem*& item);
std::u16string FirstVideoFileName(const TIniFile* project);
// The highest n for which the project holds a section "Slide<n>"; 0 when none.
int32_t HighestSlideSection(const TIniFile* project);
// [Times] opt_slidescount, bounded by the slide sections present: a stored count
// can be anything, and callers loop over it.
int32_t ProjectSlideCount(const TIniFile* project);
// The file names of every video object of the slides, in order, each once.
std::vector<std::u16string> ProjectVideoFileNames(const TIniFile* project);

// ---- Indexed images ("ImageIndex")

struct TIniObjectWrapper {
  TIniList* Object = nullptr;
  TIniList* Clip = nullptr;  // the clip of a video whose clip was found
  std::u16string FileName;
  int32_t ImageIndex = 0;
};
constexpr int32_t kNoImageIndex = -2147483647;

void CollectIndexedImages(const TIniList* tree, const TIniList* clipStore, std::vector<TIniObjectWrapper>& list,
                          int32_t& minimumIndex);
void MainImageName(std::u16string& name, const TIniList* tree, const TIniList* clipStore);
// Called for every object of the index when given.
using TIndexedImageCallback = void (*)(void* data, const TIniObjectWrapper& entry);
TIniList* FindIndexedImage(const TIniList* tree, int32_t index, TIndexedImageCallback callback = nullptr,
                           void* data = nullptr);

// ---- File scanning

class TKroFileScanner;
// (scanner, object holding the reference, file name in/out, changed out, load from disk, indexed)
using TFileReportProc = void (*)(void* data, TKroFileScanner* scanner, TIniList* object, std::u16string& fileName,
                                 bool& changed, bool loadFromDisk, bool indexed);

class TKroFileScanner : public TRefObject {
  QV_CLASS(TKroFileScanner, TRefObject)
 public:
  TKroFileScanner(TFileReportProc report, void* data) : Report(report), ReportData(data) {}
  void ScanObjects(TIniList* tree, const TIniList* clipStore, bool withDiskFlags);
  virtual void ReportFile(TIniList* object, TIniItem* item, bool loadFromDisk, bool indexed);

  TFileReportProc Report;
  void* ReportData;
};

// ---- Clip store

// name -> section ("Tracks", "Slide1", ...), nil when there is none.
using TSectionLookup = TIniList* (*)(void* data, const std::u16string& name);
bool CleanClipStore(TSectionLookup lookup, void* data);

// What the clip-store clean-up needs of a project document; the project library's
// document answers it from its tree, its slide list and its undo.
class TClipStoreDocument {
 public:
  virtual ~TClipStoreDocument() = default;
  virtual TIniFile* GetProjectTree() = 0;
  virtual int32_t GetSlideCount() = 0;
  // The section of slide index (0-based), or nil.
  virtual TIniList* GetSlideSection(int32_t index) = 0;
  // The undo records the section as changed.
  virtual void MarkSectionChanged(const std::u16string& section) = 0;
};
// CleanClipStore over a document: "Slide<n>" names the section of slide n of its slide
// list (nil for 0 or beyond the count), any other name the tree's section (created when
// missing). A change marks [Tracks] for the undo.
bool CleanProjectClipStore(TClipStoreDocument* project);
// The lookup over a project tree's own sections (not created).
TIniList* ProjectTreeSection(void* project, const std::u16string& name);

// ---- Questions of the encoder and the opener

// A clip GUID is compared ignoring case, as the clip lookup compares it.
bool ObjectTreeHasVideo(const TIniList* tree, const std::u16string& clipGuid, bool countHeavyImages);
double VideoSlideStart(const TIniFile* project, const std::u16string& clipGuid);
bool ObjectTreeHasSound(const TIniList* tree, const TIniList* clipStore);
bool ProjectHasVideoSound(TIniFile* project);
bool ProjectHasMusic(TIniFile* project);
TStringList* CollectStabilizedVideos(const TIniFile* project, std::vector<double>& starts,
                                     std::vector<double>& ends, std::vector<int32_t>& strengths);
void EnsureGuids(TIniList* tree);
void EnsureMusicGuids(TIniFile* project);

// ---- Conversions

class TKroSlideConverter : public TRefObject {
  QV_CLASS(TKroSlideConverter, TRefObject)
 public:
  void ConvertPictureToImage(TIniList* slideSection, bool keepSize);
};

void ConvertImageToVideo(TIniList* object, const std::u16string& fileName, int32_t durationMs);
// For an animated ".gif": its frames atlas gives "AnimColumns", "AnimRows", "AnimInterval",
// "AnimRepCount" and "AnimCount". True when the keys were written.
bool SetGifAnimationKeys(TIniList* object, const std::u16string& fileName);
std::u16string FileTitle(const std::u16string& path);
std::u16string MakeIndexedText(int32_t index, const std::u16string& text);
void TextAfterFirstColon(const std::u16string& text, std::u16string& result);

void EndActionTextToIndex(std::u16string& result, const std::u16string& text, const char16_t* const* table,
                          int32_t count);
void EndActionIndexToText(std::u16string& result, const std::u16string& indexText, const char16_t* const* table,
                          int32_t count);

}  // namespace qv
