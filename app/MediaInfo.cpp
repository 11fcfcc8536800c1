/*
 * Turns a media file into the ordered label and value lines a dialog shows. BuildFileInfoLines
 * adds the general file data first, then opens the file once as video and once as audio, and each
 * of these passes adds its group only when the file opens and has such a stream. Labels are looked
 * up by numeric key through Label, while AspectText and FrameRateText return an empty text for
 * values they do not name.
 */
#include "app/MediaInfo.h"

#include <cmath>
#include <exception>
#include <string>

#include "app/AudioExport.h"
#include "core/DateUtils.h"
#include "core/FileAPI.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/FFAVStream.h"
#include "media/FFMpegAudio.h"
#include "media/FFMpegVideo.h"
#include "scene/FileAccessor.h"
#include "shell/Localize.h"

namespace qv {

namespace {

std::u16string Label(const char16_t* key) {
  std::u16string text;
  TranslateOrMark(text, u"FileInfoFormEx", key);
  return text;
}

std::u16string DateTimeText(const TSystemTime& t) {
  // The date converter is used when one is set; otherwise the fixed day, month, year pattern
  // applies.
  const std::u16string date =
      LongDateConverter ? LongDateConverter->Convert(t) : FormatDate(t, u"dd\" \"mmmm\" \"yyyy");
  return date + u"  " + FormatTime(t, tfHours | tfMinutes | tfSeconds);
}

std::u16string Number(int64_t n) { return UTF8ToUnicode(std::to_string(n)); }

// A stream of the file for one reader; nil when it cannot be read.
Ref<TFileStream> ReadStream(const std::u16string& file) {
  // Opening reports failure by an exception. Turning it into nil lets the caller skip one group
  // and still return the lines it already has.
  try {
    return Ref<TFileStream>::Adopt(TFileStream::CreateAndOpen(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::u16string AspectText(double aspect) {
  // The tolerance accepts sizes that miss the exact shape slightly: 1366 x 768 is 1.77865, off by
  // 0.0009, and counts as 16 : 9, while 854 x 480 is 1.77917, off by 0.0014, and gives an empty
  // text.
  if (std::fabs(aspect - 16.0 / 9.0) <= 0.001) return u"16 : 9";
  if (std::fabs(aspect - 4.0 / 3.0) <= 0.001) return u"4 : 3";
  return u"";
}

std::u16string FrameRateText(int32_t num, int32_t den) {
  if (num == 0 || den == 0) return u"";
  // Dividing as double keeps the fraction: 24000 / 1001 becomes 23.976, where integer division
  // would give 23.
  const double rate = double(num) / den;
  if (rate > 100) return u"";
  std::u16string text;
  FloatToLocalText(text, rate, 3, 0);
  return text;
}

std::vector<TFileInfoLine> BuildFileInfoLines(const std::u16string& fileName, uint8_t kind) {
  std::vector<TFileInfoLine> lines;
  const std::u16string file = ApplyPathModifiers(fileName);
  TFileParams params;
  // A failed FindFileInfo also ends here, so params is filled before any line reads it.
  if (file.empty() || !FileExists(file) || !FindFileInfo(file, params)) return lines;
  const auto header = [&](const char16_t* key) { lines.push_back({true, Label(key), u""}); };
  const auto line = [&](const char16_t* key, const std::u16string& value) { lines.push_back({false, Label(key), value}); };

  header(u"1");
  line(u"2", ExtractFileName(file));
  line(u"3", Label(kind == fikVideo ? u"8" : kind == fikAudio ? u"9" : u"10"));
  line(u"4", ExtractFileDir(file));
  line(u"5", FileSizeToText(params.Size));
  line(u"6", DateTimeText(params.Created));
  line(u"7", DateTimeText(params.LastWrite));

  {
    auto stream = ReadStream(file);  // outlives its reader
    auto video = Ref<TFFMpegVideo>::Adopt(Create<TFFMpegVideo>());
    if (stream && video->Open(stream.Get(), file) && video->VideoStreamCount > 0) {
      const TVideoStreamInfo& v = video->VideoInfo;
      header(u"13");
      line(u"18", v.CodecName);
      line(u"14", FormatDuration(video->DurationUs / 1000));
      line(u"15", Number(v.Width) + u" x " + Number(v.Height));
      const std::u16string rate = FrameRateText(v.FrameRate.Num, v.FrameRate.Den);
      line(u"16", rate.empty() ? Label(u"39") : rate);
      // Whether hardware decoding is in use is told only when it was requested; otherwise the line
      // is left out.
      if (video->HardwareRequested) line(u"21", Label(video->UseHardware ? u"23" : u"22"));
      // An aspect that is not positive is passed as 0, which matches neither shape. The line is
      // added even when its value is empty.
      line(u"38", AspectText(v.DisplayAspect > 0 ? v.DisplayAspect : 0));
      if (v.Rotation != 0) line(u"40", Number(v.Rotation) + u"°");
    }
  }

  // The audio pass has its own stream and does not depend on the video pass, so a file without
  // video still gets its audio and tag groups.
  auto audioStream = ReadStream(file);
  auto audio = Ref<TFFMpegAudio>::Adopt(Create<TFFMpegAudio>());
  if (audioStream && audio->Open(audioStream.Get(), file, true) && audio->AudioStreamCount > 0) {
    const TAudioStreamInfo& a = audio->AudioInfo;
    header(u"17");
    // "und" is the standard language code for undetermined, so it is treated like a missing
    // language.
    if (!a.Language.empty() && a.Language != u"und") line(u"24", a.Language);
    line(u"18", a.CodecName);
    line(u"19", Number(a.Channels));
    // Integer division drops the rest: 127999 is shown as 127.
    if (a.BitRate > 0) line(u"36", Number(a.BitRate / 1000) + Label(u"37"));
    line(u"20", Number(a.SampleRate) + Label(u"35"));
    const TFileStreamInfo tags = audio->GetFileStreamInfo();
    const bool anyTag = !tags.Title.empty() || !tags.Author.empty() || !tags.Album.empty() || !tags.Genre.empty() ||
                        !tags.Comment.empty() || !tags.Copyright.empty() || tags.Year != 0 || tags.Track != 0;
    // One filled tag brings up the whole group. Text tags are then listed even when empty, but a
    // year or track of 0 means not set and gets no line.
    if (anyTag) {
      header(u"33");
      line(u"26", tags.Author);
      line(u"29", tags.Album);
      if (tags.Year != 0) line(u"30", Number(tags.Year));
      line(u"25", tags.Title);
      if (tags.Track != 0) line(u"31", Number(tags.Track));
      line(u"32", tags.Genre);
      line(u"28", tags.Comment);
      line(u"27", tags.Copyright);
    }
  }
  return lines;
}

}  // namespace qv
