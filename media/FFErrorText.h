// FFmpeg's failures as text: the one place where an FFmpeg error code becomes words,
// and the log lines of the FFmpeg layer, each starting "ffmpeg: ".
#pragma once
#include <cstdint>
#include <string>

namespace qv {

// The text of an FFmpeg error code, after "prefix: " when a prefix is given.
std::u16string AVErrorText(const std::u16string& prefix, int32_t code);
// "ffmpeg: " + what.
std::u16string FFmpegText(const std::u16string& what);
// "ffmpeg: " + what, or with an error code "ffmpeg: " + what + ": " + its text.
std::u16string FFmpegErrorText(const std::u16string& what, int32_t code);
// The two texts above written to the program's log.
void LogFFmpeg(const std::u16string& what);
void LogFFmpegError(const std::u16string& what, int32_t code);

}  // namespace qv
