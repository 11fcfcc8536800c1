/*
 * Pins down the wording of media error messages, from bare error codes up to complete log lines.
 * Literal strings fix the system and socket codes, while FFmpeg's own tags are compared with what
 * the loaded library answers. The last test reads the media sources as plain text, so it needs the
 * source tree at run time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFErrorText.h"
#include "media/FFLoader.h"

namespace qv {
namespace {

TEST(FFErrorText, CodesAsText) {
  // Must come first: the ff:: functions are pointers filled by loading, and av_strerror is called
  // through one below.
  ASSERT_TRUE(LoadLibAV(0));
  EXPECT_EQ(AVErrorText(u"", -11), u"Resource temporarily unavailable / Try again");
  EXPECT_EQ(AVErrorText(u"", -99999), u"Error number -99999 occurred");
  // A non-empty first argument goes in front with a colon and a space; an empty one adds no
  // separator.
  EXPECT_EQ(AVErrorText(u"clip.mp4", AVERROR_EOF), u"clip.mp4: End of file");
  EXPECT_EQ(AVErrorText(u"", AVERROR(EPIPE)), u"Broken pipe");
  EXPECT_EQ(AVErrorText(u"", AVERROR(EPROTO)), u"Protocol error");
  // Winsock numbers are accepted negated, like errno values: -10054 is WSAECONNRESET.
  EXPECT_EQ(AVErrorText(u"", -10054), u"Connection reset by peer");
  EXPECT_EQ(AVErrorText(u"", -11001), u"WSAHOST_NOT_FOUND");
  // FFmpeg's own tags read as FFmpeg's error table has them.
  const int tags[] = {AVERROR_BSF_NOT_FOUND,    AVERROR_BUG,           AVERROR_BUFFER_TOO_SMALL,
                      AVERROR_DECODER_NOT_FOUND, AVERROR_DEMUXER_NOT_FOUND, AVERROR_ENCODER_NOT_FOUND,
                      AVERROR_EOF,              AVERROR_EXIT,          AVERROR_EXTERNAL,
                      AVERROR_FILTER_NOT_FOUND, AVERROR_INVALIDDATA,   AVERROR_MUXER_NOT_FOUND,
                      AVERROR_OPTION_NOT_FOUND, AVERROR_PATCHWELCOME,  AVERROR_PROTOCOL_NOT_FOUND,
                      AVERROR_STREAM_NOT_FOUND, AVERROR_BUG2,          AVERROR_UNKNOWN,
                      AVERROR_EXPERIMENTAL,     AVERROR_INPUT_CHANGED, AVERROR_OUTPUT_CHANGED,
                      AVERROR_HTTP_BAD_REQUEST, AVERROR_HTTP_UNAUTHORIZED, AVERROR_HTTP_FORBIDDEN,
                      AVERROR_HTTP_NOT_FOUND,   AVERROR_HTTP_OTHER_4XX, AVERROR_HTTP_SERVER_ERROR};
  for (int tag : tags) {
    char text[256];
    ff::av_strerror(tag, text, sizeof text);
    EXPECT_EQ(AVErrorText(u"", tag), UTF8ToUnicode(text)) << tag;
  }
}

TEST(FFErrorText, LogLinesCarryTheCodeText) {
  EXPECT_EQ(FFmpegText(u"no video stream."), u"ffmpeg: no video stream.");
  EXPECT_EQ(FFmpegErrorText(u"Could not seek to position", AVERROR_EOF),
            u"ffmpeg: Could not seek to position: End of file");
}

// Every FFmpeg log line of the media library is made by the text functions: no other
// source file spells the prefix out.
TEST(FFErrorText, OnlyOneFileWritesThePrefix) {
  namespace fs = std::filesystem;
  int scanned = 0;
  // Subfolders are not entered, and headers fail the extension test.
  for (const auto& entry : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "media")) {
    if (entry.path().extension() != ".cpp" || entry.path().filename() == "FFErrorText.cpp") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    ++scanned;
    // The pattern includes the opening u and quote, so prose mentioning the prefix does not match.
    EXPECT_EQ(text.str().find("u\"ffmpeg: "), std::string::npos) << entry.path();
  }
  // Without this, a folder holding no sources would pass with nothing checked; at least six files
  // must be read.
  EXPECT_GT(scanned, 5);
}

}  // namespace
}  // namespace qv
