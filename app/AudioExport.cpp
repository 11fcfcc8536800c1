/*
 * Renders the soundtrack of a project to a WAV or MP3 file on a worker thread and reports back to
 * the main thread. Start asks the user for the options and Request stores them in a single pending
 * slot, which Execute empties before it calls RenderProjectSoundtrack. That function writes
 * through WriteWaveFile or, by way of TAVEncodeHelper, through the FFmpeg encoder. Progress and
 * completion return as posted messages 1 and 0, handled in HandleMessage. The pending and progress
 * fields are shared by both threads and are touched only between Enter and Leave. All dialogs and
 * panels are reached through the AudioExportUi table.
 */
#include "app/AudioExport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Exceptions.h"
#include "core/FileAPI.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/CheckedStream.h"
#include "encoding/FFEncoder.h"
#include "media/AudioSource.h"
#include "media/FFMpegAudio.h"
#include "media/WavWriter.h"

namespace qv {

// The entries are null until the Install functions fill them, so every use tests its entry first.
TAudioExportUi AudioExportUi;

namespace {

// In bytes. At 16-bit stereo a sample frame takes 4 bytes, so a chunk holds 25600 whole frames.
constexpr int32_t kWaveChunk = 102400;
constexpr int32_t kExportRate = 44100;

// Pads to two digits, 7 to "07". The callers pass values from 0 to 59, so neither the sign nor the
// narrowing matters.
std::u16string TwoDigits(int64_t n) { return (n <= 9 ? u"0" : u"") + IntToText(int32_t(n)); }

}  // namespace

// Fractions of a second are cut off, not rounded. 65000 gives "01:05", and 3725000 is 3725 s, 62
// min and 1 h, which gives "1:02:05". The sign comes from the original value, so -500 gives
// "-00:00".
std::u16string FormatDuration(int64_t ms) {
  const int64_t s = std::llabs(ms) / 1000, m = s / 60, h = m / 60;
  std::u16string text = h == 0 ? TwoDigits(m) + u":" + TwoDigits(s % 60)
                               : UTF8ToUnicode(std::to_string(h)) + u":" + TwoDigits(m % 60) + u":" + TwoDigits(s % 60);
  return ms < 0 ? u"-" + text : text;
}

bool WriteWaveFile(TStream* stream, TAudioSource* source, int32_t sampleRate, bool withHeader) {
  if (!stream || !source) return false;
  TAudioFormat wanted = StandardAudioFormat();
  wanted.SampleRate = sampleRate > 0 ? sampleRate : source->Format().SampleRate;
  TRefObject::AddRef(source);  // the conversion consumes a reference
  auto converted = Ref<TAudioSource>::Adopt(ConvertAudioSource(source, wanted));
  if (!converted) return false;
  auto writer = Ref<TWavWriter>::Adopt(Create<TWavWriter>(stream, false));
  if (withHeader) writer->WriteHeader(wanted.SampleRate, 16, 2);
  std::vector<uint8_t> buffer(kWaveChunk);
  bool wrote = false, shortRead = false;
  while (converted->Position() < converted->Length()) {
    // The minimum is taken in 64 bits before narrowing, so a long source cannot overflow. As n
    // never exceeds what is left, any other count from Read means that the source failed, and that
    // chunk is not written.
    const int32_t n = int32_t(std::min<int64_t>(converted->Length() - converted->Position(), kWaveChunk));
    const int32_t got = converted->Read(buffer.data(), n);
    if (got != n) {
      shortRead = true;
      break;
    }
    writer->WriteSamples(buffer.data(), n);
    wrote = true;
  }
  // Runs after a short read as well, so the writer is closed off in both cases; the return value
  // tells them apart.
  writer->Finish();
  return wrote && !shortRead;
}

// ---- TAVEncodeHelper ----

void TAVEncodeHelper::SetAudioSource(TAudioSource* source) {
  // The old wrapper must go with the old source, or Active() would go on returning it.
  FConverted = nullptr;
  FSource = Ref<TAudioSource>(source);
  FShortRead = false;
}

bool TAVEncodeHelper::ConvertAudio(int32_t sampleRate) {
  if (!FSource) return false;
  // Starts from the original source and not from Active(), so a second call replaces the wrapper
  // instead of wrapping it again.
  TAudioFormat wanted = FSource->Format();
  wanted.SampleRate = sampleRate;
  TRefObject::AddRef(FSource.Get());
  FConverted = Ref<TAudioSource>::Adopt(ConvertAudioSource(FSource.Get(), wanted));
  return bool(FConverted);
}

void TAVEncodeHelper::AttachTo(TFFEncoder* encoder) {
  if (!encoder || !FSource || !ConvertAudio(encoder->AudioSampleRate)) return;
  // Read after the conversion, because the encoder must be told the format it will really receive.
  // The encoder's AudioSampleRate has to be set before AttachTo is called, as it is the rate
  // converted to.
  const TAudioFormat& f = Active()->Format();
  encoder->SourceSampleRate = f.SampleRate;
  encoder->SourceChannelLayout = int64_t(ChannelsToAVLayout(f.ChannelMask));
  encoder->SourceChannels = f.Channels;
  encoder->SourceSampleFormat = SampleFormatToAV(f.BitsPerSample, f.SampleFlags);
  encoder->VideoCallback = TFFEncoder::TVideoCallback::Bind<&TAVEncodeHelper::GetVideoFrame>(this);
  encoder->AudioCallback = TFFEncoder::TAudioCallback::Bind<&TAVEncodeHelper::GetAudio>(this);
}

int32_t TAVEncodeHelper::GetAudio(TFFEncoder*, uint8_t* buffer, int32_t count) {
  TAudioSource* source = Active();
  if (!source) return 0;
  // Taken before the read, which moves the position. With 1000 bytes left and 4096 asked for, 1000
  // is the normal end, while 600 marks a short read.
  const int64_t left = source->Length() - source->Position();
  const int32_t got = source->Read(buffer, count);
  if (got < 0 || (got < count && got < left)) FShortRead = true;
  return got;
}

bool TAVEncodeHelper::GetVideoFrame(TFFEncoder*, AVFrame*, int32_t) { return false; }

// ---- encoding ----

bool EncodeAudioStream(TAudioSource* source, TStream* stream, int32_t bitrate, const std::u16string& codec,
                       std::u16string* error) {
  const auto fail = [&](const std::u16string& why) {
    if (error) *error = why;
    return false;
  };
  if (!source || !stream) return fail(u"There is no sound to encode.");
  // Declared before the encoder, so it is destroyed after it: the encoder's callbacks are bound to
  // this object.
  auto helper = Ref<TAVEncodeHelper>::Adopt(Create<TAVEncodeHelper>());
  helper->SetAudioSource(source);
  auto encoder = Ref<TFFEncoder>::Adopt(Create<TFFEncoder>());
  encoder->AudioSampleRate = source->Format().SampleRate;
  encoder->AudioEncoderName = codec;
  encoder->OutputChannelLayout = 3;
  encoder->AudioBitRate = bitrate;
  helper->AttachTo(encoder.Get());
  TAudioSource* active = helper->Active();
  if (!active) return fail(u"The sound cannot be converted for the encoder.");
  // The stream ends with the sound, to the sample.
  encoder->AudioSampleLimit = active->BlockAlign() > 0 ? (active->Length() - active->Position()) / active->BlockAlign() : -1;
  const std::u16string hint = codec == u"libmp3lame" ? u".mp3" : u"";
  if (!encoder->Open(stream, hint, u"", u"", TFFEncoder::scAudio, true))
    return fail(u"The encoder cannot be opened: " + encoder->LastError());
  bool ok = true;
  // The flag is tested in each round because a failed read is recorded by the GetAudio callback,
  // not necessarily by the result of Encode.
  while (active->Position() < active->Length() && !helper->ShortRead())
    if (!encoder->Encode()) {
      ok = false;
      break;
    }
  // The encoder is closed before the outcome is judged, so this happens after a failure too.
  encoder->CloseFile(true);
  if (helper->ShortRead() || !ok) return fail(u"The sound could not be read to its end.");
  return true;
}

int64_t RenderProjectSoundtrack(TIniFile* project, const std::u16string& file, uint8_t kind, int32_t bitrate,
                                TSoundtrackProgress progress, std::u16string* failure) {
  if (failure) failure->clear();
  // The soundtrack is built before the output is opened, so a project without sound leaves an
  // existing file untouched. Callers tell this 0 from a failed write by the empty failure text.
  auto source = Ref<TKroAudioSource>::Adopt(project ? BuildProjectSoundtrack(project, kExportRate, nullptr) : nullptr);
  // A clip without sound ends quietly, without a file.
  if (!source || !source->HasSound()) return 0;
  if (progress) source->OnProgress = progress;
  const auto fail = [&](const std::u16string& why) -> int64_t {
    if (failure) *failure = u"The sound could not be saved as \"" + file + u"\": " + why;
    return 0;
  };
  // Written beside the target under a pending name: an existing file is replaced only by
  // a complete one.
  TAtomicFile output;
  if (!output.Open(file)) return fail(FileErrorMessage(GetLastFileError()));
  auto checked = Ref<TCheckedStream>::Adopt(Create<TCheckedStream>(output.Stream()));
  bool ok = false;
  std::u16string why;
  // Exceptions end here, so that the pending file is still aborted below and the reason reaches
  // the caller.
  try {
    if (kind == aekWav) {
      ok = WriteWaveFile(checked.Get(), source.Get(), source->SampleRate(), true);
      if (!ok) why = u"The sound could not be read to its end.";
    } else {
      ok = EncodeAudioStream(source.Get(), checked.Get(), bitrate, u"libmp3lame", &why);
    }
  } catch (const std::exception& e) {
    ok = false;
    why = UTF8ToUnicode(e.what());
  }
  // An error recorded by the stream overrules a result of true and replaces any earlier reason,
  // since it is the actual cause.
  if (!checked->Error.empty()) {
    ok = false;
    why = checked->Error;
  }
  if (!ok) {
    output.Abort();
    return fail(why);
  }
  if (!output.Commit()) return fail(FileErrorMessage(GetLastFileError()));
  return std::llround(source->Duration());
}

// ---- TKroAudioExport ----

TKroAudioExport::TKroAudioExport() : TAppPostMonitor(true) {}

void TKroAudioExport::Destroy() {
  ClosePanel();
  TAppPostMonitor::Destroy();
}

void TKroAudioExport::ClosePanel() {
  if (!FPanel) return;
  // The field is cleared before the callback runs, so a nested call finds no panel. The export's
  // own reference is dropped last and keeps the panel alive while the host lets go of it.
  TRefObject* panel = std::exchange(FPanel, nullptr);
  if (AudioExportUi.CloseProgress) AudioExportUi.CloseProgress(panel);
  TRefObject::Release(panel);
}

bool TKroAudioExport::Start(TZkForm* owner, int64_t lengthMs, TFrameControl* host, const std::u16string& defaultName,
                            TIniFile* project) {
  FOwner = owner;
  if (lengthMs == 0) {
    if (AudioExportUi.ShowMessage)
      AudioExportUi.ShowMessage(owner, Translate(u"Messages", u"Caption_Info", u"Information?"),
                                Translate(u"SynchWindow", u"ExportSndToFileErr1"));
    return false;
  }
  // The dialog shows the format opposite to the kind it is given: it opens on MP3.
  uint8_t kind = aekWav;
  std::u16string bitrateText = u"256";
  if (!AudioExportUi.AskOptions || !AudioExportUi.AskOptions(owner, kind, bitrateText)) return false;
  int32_t bitrate = 0;
  {
    // The whole text must be a number from 1 to 100000: "192" passes, "256k" stops at the k and is
    // refused. The upper limit also keeps the later multiplication by 1000 within 32 bits.
    const std::string digits = UnicodeToUTF8(TrimBlanks(bitrateText));
    char* end = nullptr;
    const long value = digits.empty() ? 0 : std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != 0 || value <= 0 || value > 100000) return false;
    bitrate = int32_t(value);
  }
  const bool wav = kind == aekWav;
  const std::u16string filter = wav ? Translate(u"Messages", u"SaveDialogWAV") + u"(*.wav)|*.wav"
                                    : Translate(u"Messages", u"SaveDialogMP3") + u"(*.mp3)|*.mp3";
  std::u16string fileName = defaultName;
  if (!AudioExportUi.AskFileName || !AudioExportUi.AskFileName(owner, filter, wav ? u"wav" : u"mp3", fileName) ||
      fileName.empty())
    return false;
  // Every return of false lies above this line, so the caller still owns the project in those
  // cases. The request takes its reference before the caller's is released below.
  Request(fileName, project, kind, bitrate * 1000);
  TRefObject::Release(project);  // the request holds its own reference
  ClosePanel();
  if (AudioExportUi.OpenProgress) FPanel = AudioExportUi.OpenProgress(host);
  if (FPanel && AudioExportUi.ShowProgress) AudioExportUi.ShowProgress(FPanel, u"", 0);
  return true;
}

void TKroAudioExport::Request(const std::u16string& outputFile, TIniFile* project, uint8_t kind, int32_t bitrate) {
  // Declared outside the monitor so that the replaced project is released when the function
  // returns, after Leave, and not while the worker is locked out.
  Ref<TIniFile> replaced;
  Enter();
  replaced = std::move(FPendingProject);  // a request not yet taken is replaced
  FPendingFile = outputFile;
  FPendingProject = Ref<TIniFile>(project);
  FKind = kind;
  FBitrate = bitrate;
  Leave();
}

void TKroAudioExport::Execute() {
  for (;;) {
    auto info = Ref<TCreateInfo>::Adopt(Create<TCreateInfo>());
    Enter();
    while (!StopRequested() && FPendingFile.empty()) Wait();
    if (StopRequested()) {
      Leave();
      return;
    }
    // Emptying the file name is what marks the slot as free; a new request can be stored from here
    // on.
    info->OutputFile = std::exchange(FPendingFile, std::u16string());
    info->Project = std::move(FPendingProject);
    // The running kind is kept apart from FKind, which a new request may change while this job
    // still reports its progress.
    info->Kind = FRunningKind = FKind;
    info->Bitrate = FBitrate;
    FPercent = 0;
    Leave();
    // Rendering runs outside the monitor, so the main thread can queue a request or read the per
    // cent meanwhile. An exception becomes the job's failure text and the worker goes on to the
    // next job.
    try {
      info->LengthMs = RenderProjectSoundtrack(
          info->Project.Get(), info->OutputFile, info->Kind, info->Bitrate,
          TSoundtrackProgress::Bind<&TKroAudioExport::OnRenderProgress>(this), &info->Failure);
    } catch (const std::exception& e) {
      info->Failure = u"The sound could not be saved as \"" + info->OutputFile + u"\": " + UTF8ToUnicode(e.what());
    }
    // The worker drops the project itself, so the message carries only the outcome. Detach then
    // passes the job's reference on with the message.
    info->Project = nullptr;
    PostBox->Post(0, info.Detach());
  }
}

void TKroAudioExport::OnRenderProgress(TKroAudioSource*, int32_t position, int32_t size, bool&) {
  // The per cent is always the latest; a message is posted only when none is on its way,
  // so a slow main thread shows the newest value instead of working through a backlog.
  Enter();
  // Rounded to the nearest whole number: 450 of 1200 is 37.5 and gives 38. An unknown size counts
  // as 0.
  FPercent = size > 0 ? int32_t(std::lround(double(position) / size * 100)) : 0;
  const bool post = !FProgressPending;
  FProgressPending = true;
  Leave();
  if (post) PostBox->Post(1, nullptr);
}

int32_t TKroAudioExport::LastPercent() {
  Enter();
  const int32_t percent = FPercent;
  Leave();
  return percent;
}

bool TKroAudioExport::RequestWaiting() {
  Enter();
  const bool waiting = !FPendingFile.empty();
  Leave();
  return waiting;
}

void TKroAudioExport::HandleMessage(int32_t msgId, TObject*& data) {
  if (msgId == 0) {
    ClosePanel();
    ++FJobsDone;
    auto* info = data && data->Is<TCreateInfo>() ? static_cast<TCreateInfo*>(data) : nullptr;
    // A project without sound ends quietly; a file that could not be written is named.
    if (info && !info->Failure.empty() && AudioExportUi.ShowMessage)
      AudioExportUi.ShowMessage(FOwner, Translate(u"Messages", u"Caption_Info", u"Information?"), info->Failure);
    return;
  }
  if (msgId == 1) {
    Enter();
    // Cleared in the same locked section that reads the per cent, so a later report posts a new
    // message and no value is lost in between.
    FProgressPending = false;
    const int32_t percent = FPercent;
    const uint8_t kind = FRunningKind;
    Leave();
    if (FPanel && AudioExportUi.ShowProgress)
      AudioExportUi.ShowProgress(FPanel,
                                 Translate(u"Messages", kind == aekWav ? u"CreatingEncodingWAV" : u"CreatingEncodingMP3"),
                                 percent);
  }
}

}  // namespace qv
