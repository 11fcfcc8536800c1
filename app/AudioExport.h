// Saving the sound of a clip as a WAV or MP3 file: the soundtrack of a one-clip project
// is rendered on a worker thread while a progress panel shows how far it got. WAV files
// go through the RIFF writer, MP3 files through the FFmpeg encoder.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "playback/ProjectSoundtrack.h"
#include "shell/AppPostman.h"

struct AVFrame;

namespace qv {

class TAudioSource;
class TFFEncoder;
class TFrameControl;
class TIniFile;
class TStream;
class TZkForm;

enum : uint8_t { aekMp3 = 0, aekWav = 1 };

// "mm:ss" below an hour, "h:mm:ss" from one on; negative values get a "-".
std::u16string FormatDuration(int64_t ms);

// The source as signed 16-bit stereo at sampleRate (0: the source's own) from its
// position to its end, in chunks of 102,400 bytes. False without stream or source,
// when the source cannot be converted, on a short read or when nothing was written.
bool WriteWaveFile(TStream* stream, TAudioSource* source, int32_t sampleRate, bool withHeader);

// Feeds an audio source to the encoder's pull callback. It never holds pictures.
class TAVEncodeHelper : public TRefObject {
  QV_CLASS(TAVEncodeHelper, TRefObject)
 public:
  void SetAudioSource(TAudioSource* source);
  // Wraps the source to the rate keeping its sample width and channels; false when no
  // wrapper can do it.
  bool ConvertAudio(int32_t sampleRate);
  // The encoder takes the (wrapped) source's format and pulls through GetAudio; left
  // untouched when the source cannot be wrapped to its rate.
  void AttachTo(TFFEncoder* encoder);
  int32_t GetAudio(TFFEncoder* sender, uint8_t* buffer, int32_t count);
  bool GetVideoFrame(TFFEncoder* sender, AVFrame* frame, int32_t number);

  TAudioSource* Active() const { return FConverted ? FConverted.Get() : FSource.Get(); }
  // A read came back short before the source's end.
  bool ShortRead() const { return FShortRead; }

 private:
  Ref<TAudioSource> FSource;
  Ref<TAudioSource> FConverted;
  bool FShortRead = false;
};

// The source from its position to its end through the named encoder ("libmp3lame" writes
// an MP3 file). False when the encoder cannot be opened or the sound could not be read
// to its end; error then says why.
bool EncodeAudioStream(TAudioSource* source, TStream* stream, int32_t bitrate, const std::u16string& codec,
                       std::u16string* error = nullptr);

// The project's soundtrack at 44100 Hz written to file as WAV or MP3 (bitrate in bits
// per second). The file is written under a pending name and replaces an existing one
// only once complete. Returns the soundtrack's length in ms, 0 when the project has no
// sound or writing failed; failure receives why writing failed (empty for no sound).
int64_t RenderProjectSoundtrack(TIniFile* project, const std::u16string& file, uint8_t kind, int32_t bitrate,
                                TSoundtrackProgress progress, std::u16string* failure = nullptr);

// What the export asks of the user. The window layer installs its dialogs; tests answer
// for the user. Unset entries answer "cancelled" and show nothing.
struct TAudioExportUi {
  // A notice with the information icon and one OK button.
  void (*ShowMessage)(TZkForm* owner, const std::u16string& caption, const std::u16string& text) = nullptr;
  // The options dialog: given kind and bitrate text, changed in place; false on Cancel.
  bool (*AskOptions)(TZkForm* owner, uint8_t& kind, std::u16string& bitrate) = nullptr;
  // The save dialog: filter ("caption|mask"), default extension, the proposed name in,
  // the chosen name out; false on Cancel.
  bool (*AskFileName)(TZkForm* owner, const std::u16string& filter, const std::u16string& defaultExt,
                      std::u16string& fileName) = nullptr;
  // The progress panel in the host: made, told the text and per cent, and closed.
  TRefObject* (*OpenProgress)(TFrameControl* host) = nullptr;
  void (*ShowProgress)(TRefObject* panel, const std::u16string& text, int32_t percent) = nullptr;
  void (*CloseProgress)(TRefObject* panel) = nullptr;
};
extern TAudioExportUi AudioExportUi;

// One job handed from the main thread to the worker and back.
class TCreateInfo : public TRefObject {
  QV_CLASS(TCreateInfo, TRefObject)
 public:
  Ref<TIniFile> Project;
  std::u16string OutputFile;
  uint8_t Kind = aekWav;
  int32_t Bitrate = 0;
  int64_t LengthMs = 0;
  std::u16string Failure;
};

// One per converter window, made on its first export and kept: jobs run one after
// another; a request made while a job runs becomes the next job, and a further one
// before the worker takes it replaces it.
class TKroAudioExport : public TAppPostMonitor {
  QV_CLASS(TKroAudioExport, TAppPostMonitor)
 public:
  TKroAudioExport();

  // Asks for format, bitrate and file name and queues the job; true when queued, and
  // the caller's reference to project passes to the export. Otherwise the caller keeps it.
  bool Start(TZkForm* owner, int64_t lengthMs, TFrameControl* host, const std::u16string& defaultName,
             TIniFile* project);
  // Queues a job (the export takes a reference to project).
  void Request(const std::u16string& outputFile, TIniFile* project, uint8_t kind, int32_t bitrate);

  void HandleMessage(int32_t msgId, TObject*& data) override;
  void Execute() override;

  // Main thread: jobs finished so far and the last one's outcome (for the window).
  int32_t JobsDone() const { return FJobsDone; }
  int32_t LastPercent();
  // A request is waiting for the worker to take it.
  bool RequestWaiting();
  TRefObject* ProgressPanel() const { return FPanel; }

 protected:
  void Destroy() override;

 private:
  void OnRenderProgress(TKroAudioSource* sender, int32_t position, int32_t size, bool& cancel);
  void ClosePanel();

  // Under the monitor.
  std::u16string FPendingFile;
  Ref<TIniFile> FPendingProject;
  uint8_t FKind = aekWav;
  int32_t FBitrate = 0;
  bool FProgressPending = false;
  int32_t FPercent = 0;
  uint8_t FRunningKind = aekWav;
  // Main thread.
  TRefObject* FPanel = nullptr;
  TZkForm* FOwner = nullptr;
  int32_t FJobsDone = 0;
};

}  // namespace qv
