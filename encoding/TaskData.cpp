/*
 * Keeps one conversion task in memory as read from its INI file, and turns its jobs into project
 * files and encoder parameter lines. Load fills the lists; the job setters change lines in an
 * item's section, rewrite the file through Save and then take its new time stamp, against which
 * TaskDataChanged compares. To run a job, BuildJobProject comes first, because JobFields needs
 * both the saved project and the frame size it reports. The free functions at the end write the
 * file of a new task and gather the file names that waiting jobs will touch.
 */
#include "encoding/TaskData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/Exceptions.h"
#include "core/FileInfo.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "encoding/OutputNaming.h"
#include "encoding/ParamLine.h"
#include "encoding/VideoConvertBuilder.h"
#include "encoding/VideoPreset.h"
#include "media/VideoSource.h"

namespace qv {

namespace {

// Reads an INI file only when it is a regular file: the open never waits (a FIFO
// would block until a writer comes) and a device or socket is not read at all.
bool ReadRegularFile(const std::u16string& fileName, TIniFile* file, std::u16string& error) {
  std::string sys = PathToSystem(fileName);
  int fd = open(sys.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file leaves error empty, which lets the caller tell it from one that exists but
    // cannot be opened.
    if (errno != ENOENT) error = UTF8ToUnicode(std::strerror(errno));
    return false;
  }
  struct stat st;
  // The test is made on the open descriptor, not on the path, so the file tested is the file read
  // even if the name is replaced in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = u"it is not a regular file";
    return false;
  }
  Ref<TMemoryStream> memory = MakeRef<TMemoryStream>();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read broken off by a signal has delivered nothing and is repeated; only a result of 0
    // marks the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = UTF8ToUnicode(std::strerror(errno));
      close(fd);
      return false;
    }
    if (n == 0) break;
    memory->WriteBuf(buffer, static_cast<int32_t>(n));
  }
  close(fd);
  // Writing left the position at the end, and parsing has to start at the first byte.
  memory->SetPosition(0);
  return file->LoadFromStream(memory.Get());
}

// A value holding a line break would be read back as further keys.
bool HasLineBreak(const std::u16string& text) {
  return text.find_first_of(u"\r\n") != std::u16string::npos;
}

// Parses the text with two different defaults: "abc" gives 0 and 1, which differ, so it is
// refused, while "0" gives 0 twice and is accepted. A null list counts as a missing key. On false,
// value is left as it was, so callers supply their own default.
bool ReadInt(const TIniList* list, const std::u16string& key, int32_t& value) {
  TIniItem* item = list ? list->FindValue(key) : nullptr;
  if (!item) return false;
  std::u16string text = item->GetString();
  if (TextToIntDef(text, 0) != TextToIntDef(text, 1)) return false;
  value = TextToInt(text);
  return true;
}

// Lines written by a function, saved as an INI item is (see TIniItem::SaveToFile).
class TLinesWriter : public TIniItem {
  QV_CLASS(TLinesWriter, TIniItem)
 public:
  // Must be set before the save, since calling an empty std::function throws.
  std::function<void(TTextSaver* saver, int32_t indent)> Write;
  void WriteTo(TTextSaver* saver, int32_t indent) override { Write(saver, indent); }
};

}  // namespace

// Loading at once means that Items and Outputs are not null from here until Destroy, even for a
// task without a file.
TTaskData::TTaskData(const std::u16string& taskFolder, const std::u16string& name)
    : Name(name), FTaskFolder(taskFolder) {
  Load();
}

void TTaskData::Destroy() {
  // The sections attached to the items belong to this task, so they go before the list that points
  // to them.
  if (Items) Items->ClearWithObjects(true);
  TRefObject::Free(std::exchange(Items, nullptr));
  TRefObject::Free(std::exchange(Outputs, nullptr));
  TRefObject::Destroy();
}

std::u16string TTaskData::FileName() const {
  return IncludeTrailingBackslash(IncludeTrailingBackslash(FTaskFolder) + Name) + u"TaskData";
}

// Can be called again at any time: the old lists are released first and every value read here is
// set anew. Afterwards Durations[i] belongs to string i of Items. The time stamp in TaskDataInfo
// is not touched.
void TTaskData::Load() {
  if (Items) Items->ClearWithObjects(true);
  TRefObject::Free(std::exchange(Items, nullptr));
  TRefObject::Free(std::exchange(Outputs, nullptr));
  Items = Create<TStringList>();
  Outputs = Create<TStringList>();
  Durations.clear();

  Ref<TIniFile> file = MakeRef<TIniFile>();
  LoadError.clear();
  // A missing file leaves the tree empty.
  if (!ReadRegularFile(FileName(), file.Get(), LoadError)) file->Clear();

  // A missing key keeps 0, a single job for all items.
  int32_t mode = 0;
  if (file->FindValue(u"PresetMode")) {
    // Present but not a number of 0..255: one job per item.
    if (!ReadInt(file.Get(), u"PresetMode", mode) || mode < 0 || mode > 255) mode = 1;
  }
  // The range check above keeps this cast lossless; 256 would otherwise wrap to 0 and join
  // separate jobs into one.
  PresetMode = static_cast<uint8_t>(mode);
  PresetName = file->ReadString(u"PresetName", u"Default");
  Params = file->ReadString(u"Params", u"");
  FPS = TIniItem::GetFloat(file->FindValue(u"FPS"), 0);
  // Keeps infinity and NaN out of the member and so out of the file that Save writes.
  if (!std::isfinite(FPS)) FPS = 0;
  int32_t elapsed = 0;
  TimeElapsed = ReadInt(file.Get(), u"TimeElapsed", elapsed) ? elapsed : 0;

  // Keys count from 1 and the first gap ends the list: with "item1" and "item3" but no "item2",
  // one item is loaded.
  for (int32_t n = 1;; ++n) {
    TIniItem* item = file->FindIndexedValue(u"item", n);
    if (!item) break;
    // An item stored without its folder is taken in the working folder, as it was meant.
    std::u16string path = ExpandFileName(item->GetString());
    // May be null. ReadInt then reports no value, and the item gets an empty section below.
    TIniList* section = file->FindSection(u"file" + IntToText(n));
    int32_t duration = -1;
    if (!ReadInt(section, u"time", duration)) duration = -1;
    // Without a usable stored time the source itself is examined: 250 frames at 25 fps give 250 *
    // 1000 / 25 = 10000 ms. This opens the media file, so loading such a task costs more than
    // reading the INI file.
    if (duration < 0) {
      TVideoParams params = GetVideoParams(path);
      double ms = params.Fps > 0 ? params.FrameCount * 1000.0 / params.Fps : 0;
      // The bounds are tested before the cast because converting a double outside the int32_t
      // range is undefined. A length out of range, or NaN, becomes 0.
      duration = ms > 0 && ms < 2147483647.0 ? static_cast<int32_t>(ms) : 0;
    }
    Durations.push_back(duration);
    // A copy, because the file tree goes away when Load returns. It is made even when the item has
    // no section, so that the job setters have a place for "State".
    TIniSection* copy = Create<TIniSection>();
    if (section) copy->AddClonesOf(section);
    Items->AddObject(path, copy);
    if (TIniItem* output = file->FindIndexedValue(u"output", n)) Outputs->Add(output->GetString());
  }
  // With no output key at all, the name in field 2 of the parameter line stands in, so Outputs
  // holds at least one entry, though it may be an empty one.
  if (Outputs->GetCount() == 0) Outputs->Add(FirstParamLineName(ParamField(2)));
}

bool TTaskData::Save() {
  std::u16string fileName = FileName();
  // A task whose file was deleted meanwhile is not brought back by a late change of state.
  if (!FileExists(fileName)) return false;
  if (!CanStore()) return false;
  // The file holds the lines of a new INI tree made of the task: "PresetMode",
  // "PresetName", "Params", "GlobalAspect", "FPS", "TimeElapsed", the outputs and the
  // items, then the section of each item with copies of its lines. They are written
  // straight from the task, each through the writer of its kind of line, rather than
  // copied into a tree first: a task of many items is rewritten in time that grows with
  // its items, and no faster.
  Ref<TIniItem> line = MakeRef<TIniItem>();
  // One object serves as the header of every section: it is renamed for each item and holds no
  // lines itself, as those come from the task's own sections.
  Ref<TIniSection> header = MakeRef<TIniSection>(false);
  Ref<TLinesWriter> text = MakeRef<TLinesWriter>();
  // Runs inside SaveToFile below, while the locals it captures by reference are still alive.
  text->Write = [&](TTextSaver* saver, int32_t indent) {
    auto value = [&](const std::u16string& key, const TByteString& bytes) {
      line->SetNameBytes(TByteString::FromText(key));
      line->SetValue(bytes);
      line->WriteTo(saver, indent);
    };
    value(u"PresetMode", TByteString::FromText(IntToText(PresetMode)));
    value(u"PresetName", TByteString::FromText(PresetName));
    value(u"Params", TByteString::FromText(Params));
    value(u"GlobalAspect", TByteString::FromBytes(GlobalAspect));
    value(u"FPS", TByteString::FromText(FloatToText(FPS, 2)));
    value(u"TimeElapsed", TByteString::FromText(IntToText(TimeElapsed)));
    // Index + 1, because Load looks for keys numbered from 1.
    for (int32_t i = 0; i < Outputs->GetCount(); ++i)
      value(u"output" + IntToText(i + 1), TByteString::FromText(Outputs->GetString(i)));
    for (int32_t i = 0; i < Items->GetCount(); ++i)
      value(u"item" + IntToText(i + 1), TByteString::FromText(Items->GetString(i)));
    // The sections come after all top-level keys, since in an INI file a key below a section
    // header belongs to that section.
    for (int32_t i = 0; i < Items->GetCount(); ++i) {
      header->SetName(u"file" + IntToText(i + 1));
      header->WriteTo(saver, indent);
      if (TIniSection* lines = ItemSection(i)) lines->WriteChildren(saver, indent);
    }
  };
  return text->SaveToFile(fileName);
}

// A preset name made of "A", a line break and "PresetMode=0" would be written as two lines, and
// the next Load could take the second for a key of its own. Null lists are accepted and count as
// empty.
bool TTaskData::CanStore() const {
  if (HasLineBreak(PresetName) || HasLineBreak(Params)) return false;
  for (int32_t i = 0; Items && i < Items->GetCount(); ++i)
    if (HasLineBreak(Items->GetString(i))) return false;
  for (int32_t i = 0; Outputs && i < Outputs->GetCount(); ++i)
    if (HasLineBreak(Outputs->GetString(i))) return false;
  return true;
}

// The shared bounds check for the job methods, which use the job number as item number. For preset
// mode 0 the state of the single job therefore lives in the first item's section. Null for a
// number outside the list, which ReadInt and the setters accept.
TIniSection* TTaskData::ItemSection(int32_t item) const {
  if (!Items || item < 0 || item >= Items->GetCount()) return nullptr;
  return dynamic_cast<TIniSection*>(Items->GetItem(item)->Object());
}

// Preset mode 0 counts one job even when there are no items, so callers that need a clip also test
// the item count.
int32_t TTaskData::GetJobCount() const {
  return PresetMode != 0 ? Items->GetCount() : 1;
}

// A missing, non-numeric or out-of-range "State" reads as 0, so a new task whose sections lack the
// key is waiting. A job number outside the items gives 0 as well.
uint8_t TTaskData::GetJobState(int32_t job) const {
  int32_t state = 0;
  if (!ReadInt(ItemSection(job), u"State", state) || state < 0 || state > 255) return 0;
  return static_cast<uint8_t>(state);
}

void TTaskData::SetJobState(int32_t job, uint8_t state) {
  TIniSection* section = ItemSection(job);
  if (!section) return;
  // Worked out before the state is changed: JobCancelled answers true only while the stored state
  // is still skipped.
  bool unmark = state != kJobSkipped && JobCancelled(job);
  TIniItem* failure = state != kJobSkipped ? section->FindValue(u"Failure") : nullptr;
  // With nothing to change the file is left alone, so its time stamp stays and other readers see
  // no change.
  if (GetJobState(job) == state && !unmark && !failure) return;
  section->GetValue(u"State")->SetInteger(state);
  if (unmark) section->GetValue(u"Cancelled")->SetInteger(0);
  // A job run again has no failure any more (while it waits, or once it succeeded).
  while (failure) {
    // The key is looked up again after each removal, so repeated "Failure" lines all go.
    TRefObject::Release(section->Extract(failure->Index()));
    failure = section->FindValue(u"Failure");
  }
  Save();
  // Taken after the write, so that TaskDataChanged does not report this object's own change.
  ReadTaskDataInfo();
}

void TTaskData::SetJobFailed(int32_t job, const std::u16string& why) {
  TIniSection* section = ItemSection(job);
  if (!section) return;
  // One line: a line break would read back as further keys.
  std::u16string line;
  for (char16_t c : why) {
    // A run of breaks and tabs becomes one space, and none is put at the start: "a", CR, LF, tab,
    // "b" gives "a b". Other control characters are dropped without a space.
    if (c == u'\r' || c == u'\n' || c == u'\t') {
      if (!line.empty() && line.back() != u' ') line += u' ';
    } else if (c >= 32 && c != 127) {
      line += c;
    }
  }
  while (!line.empty() && line.back() == u' ') line.pop_back();
  // The state has to be set before the next line, because JobCancelled sees a mark only on a
  // skipped job. A mark left standing would make this failure read as a cancellation and
  // JobFailure return "".
  section->GetValue(u"State")->SetInteger(kJobSkipped);
  if (JobCancelled(job)) section->GetValue(u"Cancelled")->SetInteger(0);
  section->GetValue(u"Failure")->SetString(line);
  Save();
  ReadTaskDataInfo();
}

// A cancelled job's section can still hold the text of an earlier failure, since SetJobCancelled
// does not remove it; the mark hides it here.
std::u16string TTaskData::JobFailure(int32_t job) const {
  if (GetJobState(job) != kJobSkipped || JobCancelled(job)) return std::u16string();
  return TIniList::ReadString(ItemSection(job), u"Failure", u"");
}

// The mark counts only on a skipped job and only with the value 1; the setters clear it by writing
// 0 rather than by removing the key.
bool TTaskData::JobCancelled(int32_t job) const {
  int32_t mark = 0;
  return GetJobState(job) == kJobSkipped && ReadInt(ItemSection(job), u"Cancelled", mark) && mark == 1;
}

// Rewrites the file without comparing states, since a job already skipped may still lack the mark.
void TTaskData::SetJobCancelled(int32_t job) {
  TIniSection* section = ItemSection(job);
  if (!section) return;
  section->GetValue(u"State")->SetInteger(kJobSkipped);
  section->GetValue(u"Cancelled")->SetInteger(1);
  Save();
  ReadTaskDataInfo();
}

// One skipped job decides at once, otherwise one waiting job outweighs finished ones: states 1, 1,
// 0 give 0, and 1, 2, 0 give 2. A task without items gives 0 and so looks like a waiting one.
uint8_t TTaskData::GetTaskState() const {
  uint8_t s = GetJobState(0);
  if (s == kJobSkipped) return s;
  for (int32_t j = 1; j < GetJobCount(); ++j) {
    uint8_t state = GetJobState(j);
    if (state == kJobWaiting && s == kJobFinished) s = kJobWaiting;
    if (state == kJobSkipped) return kJobSkipped;
  }
  return s;
}

// In milliseconds; 0 can also mean that the source gave no usable length.
int32_t TTaskData::GetItemDuration(int32_t item) const {
  if (item < 0 || item >= static_cast<int32_t>(Durations.size())) return -1;
  return Durations[item];
}

// Sets the time that TaskDataChanged compares with. Load does not call it, so whoever loads a task
// and then watches its file has to call it as well.
bool TTaskData::ReadTaskDataInfo() {
  return FindFileInfo(FileName(), TaskDataInfo);
}

bool TTaskData::TaskDataChanged() const {
  TFileParams now;
  if (!FindFileInfo(FileName(), now)) return true;
  // Any difference counts, an older time too, as when the file is put back from a copy.
  return std::memcmp(&now.LastWrite, &TaskDataInfo.LastWrite, sizeof(TSystemTime)) != 0;
}

// "." and ".." are refused only as whole names; "a..b" passes, since without a separator it stays
// inside the folder.
bool TTaskData::IsPlainBaseName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (IsPathSeparator(c) || c == u':' || c < 32) return false;
  return true;
}

std::u16string TTaskData::PresetFile(const std::u16string& presetFolder) const {
  if (!IsPlainBaseName(PresetName)) return std::u16string();
  return IncludeTrailingBackslash(presetFolder) + PresetName + u".krovc";
}

std::u16string TTaskData::ParamField(int32_t i) const { return ParamLineField(Params, i); }

// One more than the separators: "a||b" has 3 fields, the middle one empty. An empty line has 0,
// not 1.
int32_t TTaskData::ParamFieldCount() const {
  if (Params.empty()) return 0;
  int32_t count = 1;
  for (char16_t c : Params)
    if (c == u'|') ++count;
  return count;
}

std::u16string TTaskData::DefaultPresetFolder() {
  return IncludeTrailingBackslash(ProgramFolder) + u"PresetList";
}

bool TTaskData::BuildJobProject(const std::u16string& projectPath, int32_t job, std::u16string* error,
                                const std::u16string& presetFolder, TSize* frameSize) const {
  // Stores the reason when the caller asked for one and returns false, so each check below can
  // leave in one statement.
  auto fail = [&](const std::u16string& reason) {
    if (error) *error = reason;
    return false;
  };
  std::u16string folder = presetFolder.empty() ? DefaultPresetFolder() : presetFolder;
  // The name is tested before it is handed to LoadVideoPreset.
  if (PresetFile(folder).empty()) return fail(u"The task names no usable preset: \"" + PresetName + u"\"");
  // The item count is tested on its own because preset mode 0 reports one job even for an empty
  // task. Messages number jobs from 1.
  if (job < 0 || job >= GetJobCount() || Items->GetCount() == 0)
    return fail(u"The task has no job " + IntToText(job + 1));
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(LoadVideoPreset(folder, PresetName));
  if (!preset) return fail(u"The preset \"" + PresetName + u"\" cannot be loaded from " + folder);

  // Each item converts with its own values; the list holds the clones' references.
  Ref<TStringList> files = MakeRef<TStringList>();
  // Must outlive the BuildProject call, which reads the presets through the objects of the file
  // list.
  std::vector<Ref<TKroVideoPreset>> clones;
  for (int32_t i = 0; i < Items->GetCount(); ++i) {
    Ref<TKroVideoPreset> clone = Ref<TKroVideoPreset>::Adopt(preset->Clone());
    // Loaded into a clone, so the values of one item do not carry over to the next.
    clone->LoadValues(ItemSection(i), true);
    files->AddObject(Items->GetString(i), clone.Get());
    clones.push_back(clone);
  }
  Ref<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files.Get());
  builder->KeepOpenedClips = true;  // the job that follows shows the clips the build opened
  // BuildProject takes a start of -1 as 0 and cuts the huge count to the length of the list, so
  // preset mode 0 converts all items. Otherwise one slide is built, starting at the job's own
  // item.
  Ref<TIniFile> project = Ref<TIniFile>::Adopt(
      PresetMode == 0 ? builder->BuildProject(preset.Get(), -1, 2147483647) : builder->BuildProject(preset.Get(), job, 1));
  if (!project) return fail(u"No project was built for job " + IntToText(job + 1));
  std::u16string dir = ExtractFileDir(projectPath, false);
  if (!dir.empty() && !DirectoryExists(dir)) ForceDirectories(dir);
  if (!project->SaveToFile(projectPath)) return fail(u"The project cannot be saved: " + projectPath);
  // Read back from the project because an "Auto" resolution is settled only during the build, from
  // the clip itself.
  if (frameSize)
    *frameSize = TSize{project->ReadInteger(u"Main", u"opt_scr_width", 1920),
                       project->ReadInteger(u"Main", u"opt_scr_height", 1080)};
  return true;
}

// JobClip and JobOutput both use this index, so a job's clip and its output stay paired.
int32_t TTaskData::JobOutputIndex(int32_t job) const { return PresetMode == 0 ? 0 : job; }

std::u16string TTaskData::JobClip(int32_t job) const {
  const int32_t index = JobOutputIndex(job);
  return Items && index >= 0 && index < Items->GetCount() ? Items->GetString(index) : std::u16string();
}

std::u16string TTaskData::JobOutput(int32_t job) const {
  const int32_t index = JobOutputIndex(job);
  if (!Outputs || index < 0 || index >= Outputs->GetCount()) return std::u16string();
  std::u16string output = Outputs->GetString(index);
  if (output.empty() || output[0] == u'/') return output;
  // A relative name belongs in the task's own output folder, not in whatever folder
  // the runner was started from.
  std::u16string own = FirstParamLineName(ParamField(2));
  if (own.empty() || own[0] != u'/') return output;
  // With "/v/out/a.mp4" in the line and "b.mp4" stored, the result is "/v/out/b.mp4". A line that
  // ends in a separator already names the folder.
  std::u16string folder = IsPathSeparator(own.back()) ? own : ExtractFileDir(own, true);
  return IncludeTrailingBackslash(folder) + output;
}

TParamLineFields TTaskData::JobFields(const std::u16string& projectPath, int32_t job, const TSize& frameSize) const {
  // A short line still carries the output and the frame size: it reads as one with its
  // fields up to the frame size present.
  std::u16string stored = Params;
  // Three stored fields get 8 more separators, which makes 11 fields.
  for (int32_t n = ParamFieldCount(); n < 11; ++n) stored += u'|';
  TParamLineFields fields;
  ReadParamLine(stored, fields);
  fields.Project = EncodeParamLineName(projectPath);
  fields.Output = EncodeParamLineName(JobOutput(job));
  // The encoder gets the sides through EvenFrameSide, while the description below shows them as
  // the project was built.
  fields.Width = EvenFrameSide(frameSize.cx);
  fields.Height = EvenFrameSide(frameSize.cy);
  // The description names the job's frame size; one without a comma names nothing else.
  const size_t comma = fields.Description.find(u',');
  // The text from the first comma on is kept: "[1920x1080, 25 fps]" for a 1280x720 frame becomes
  // "[1280x720, 25 fps]".
  fields.Description = comma == std::u16string::npos ? std::u16string()
                                                     : u"[" + IntToText(frameSize.cx) + u"x" +
                                                           IntToText(frameSize.cy) + fields.Description.substr(comma);
  // Comes after Project is set, because an "auto" rate is taken from that project, which therefore
  // has to be saved already.
  ResolveParamLineRate(fields);
  return fields;
}

std::u16string TTaskData::GetJobOptionText(const std::u16string& projectPath, int32_t job,
                                           const TSize& frameSize) const {
  return FormatParamLine(JobFields(projectPath, job, frameSize));
}

bool ReadTaskIniFile(const std::u16string& fileName, TIniFile* file, std::u16string& error) {
  error.clear();
  return ReadRegularFile(fileName, file, error);
}

// Does not check for line breaks; WriteTaskDescription does that before it calls this.
Ref<TIniFile> BuildTaskDescription(const TTaskDescription& task) {
  Ref<TIniFile> file = MakeRef<TIniFile>();
  file->WriteString(u"GUID", task.Guid);
  file->WriteString(u"PresetName", task.PresetName);
  file->WriteString(u"PresetMode", IntToText(task.PresetMode));
  file->GetValue(u"GlobalAspect")->SetValue(TByteString::FromBytes(task.GlobalAspect));
  for (size_t i = 0; i < task.Items.size(); ++i)
    file->GetIndexedValue(u"item", static_cast<int32_t>(i + 1))->SetString(task.Items[i].FileName);
  const std::u16string params = task.Confirmed ? FormatParamLine(task.Job) : std::u16string();
  if (task.Confirmed) {
    auto writeOutputs = [&] {
      for (size_t i = 0; i < task.Outputs.size(); ++i)
        file->GetIndexedValue(u"output", static_cast<int32_t>(i + 1))->SetString(task.Outputs[i]);
    };
    if (task.PresetMode == 0) {
      writeOutputs();
      file->WriteString(u"Params", params);
    } else {
      file->WriteString(u"Params", params);
      writeOutputs();
    }
  }
  for (size_t i = 0; i < task.Items.size(); ++i) {
    TIniList* section = file->GetSection(u"file" + IntToText(static_cast<int32_t>(i + 1)));
    section->Clear();
    if (task.Items[i].Values) section->AddClonesOf(task.Items[i].Values.Get());
    // Set after the cloning, so it replaces a "time" among the copied values instead of being
    // overwritten by it.
    if (task.Confirmed && task.Items[i].Time >= 0) section->GetValue(u"time")->SetInteger(task.Items[i].Time);
  }
  return file;
}

// All names are checked before anything is written, so a refusal leaves an existing file as it
// was. The outputs and the parameter line are checked even for a task not yet confirmed.
bool WriteTaskDescription(const std::u16string& taskFolder, const TTaskDescription& task, std::u16string& error) {
  error.clear();
  bool storable = !HasLineBreak(task.Guid) && !HasLineBreak(task.PresetName) &&
                  !HasLineBreak(FormatParamLine(task.Job)) &&
                  task.GlobalAspect.find_first_of("\r\n") == std::string::npos;
  for (const TTaskDescription::TItem& item : task.Items) storable = storable && !HasLineBreak(item.FileName);
  for (const std::u16string& output : task.Outputs) storable = storable && !HasLineBreak(output);
  if (!storable) {
    error = u"a name holds a line break";
    return false;
  }
  Ref<TIniFile> file = BuildTaskDescription(task);
  std::u16string fileName = IncludeTrailingBackslash(taskFolder) + u"TaskData";
  // The task folder is not created here; the caller has to make it first.
  if (!DirectoryExists(taskFolder) || !file->SaveToFile(fileName)) {
    error = u"the file cannot be written";
    return false;
  }
  return true;
}

void CollectWaitingTaskFiles(const std::u16string& taskFolder, const std::u16string& except, TFileNameSet& files) {
  TFileNameSet left;
  // The trailing separator goes so that the name can match the one CombinePath makes for the
  // entry.
  if (!except.empty()) left.Add(ExcludeTrailingBackslash(except));
  Ref<TList> entries = MakeRef<TList>();
  try {
    ListFolder(taskFolder, entries.Get());
  } catch (const std::exception&) {
    // A task folder that cannot be listed holds no task to look at.
  }
  for (int32_t i = 0; i < entries->Count(); ++i) {
    const TFileParams& entry = entries->ItemAs<TFileInfo>(i)->Params;
    if (!entry.IsFolder || left.Contains(CombinePath(taskFolder, entry.Name))) continue;
    Ref<TTaskData> task = MakeRef<TTaskData>(taskFolder, entry.Name);
    // The item count has to be tested too: a folder without a readable task file loads as an empty
    // task, whose state is also waiting. One skipped job leaves the whole task out, even if others
    // still wait.
    if (task->Items->GetCount() == 0 || task->GetTaskState() != kJobWaiting) continue;
    for (int32_t j = 0; j < task->GetJobCount(); ++j) {
      if (task->GetJobState(j) != kJobWaiting) continue;
      const std::u16string output = task->JobOutput(j);
      if (!output.empty()) files.Add(output);
      // One output for all clips reads every one of them.
      if (task->PresetMode == 0)
        for (int32_t k = 0; k < task->Items->GetCount(); ++k) files.Add(task->Items->GetString(k));
      else if (!task->JobClip(j).empty())
        files.Add(task->JobClip(j));
    }
  }
  entries->FreeAll();
}

}  // namespace qv
