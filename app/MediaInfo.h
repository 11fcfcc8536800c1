// The lines of the media information dialog: a file's general data, its video stream,
// its audio stream and its tags, each label a text of section "FileInfoFormEx" named by
// a number.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum : uint8_t { fikOther = 0, fikAudio = 1, fikVideo = 2 };

struct TFileInfoLine {
  bool Header = false;   // a group heading; Value is empty
  std::u16string Label;  // the localised text, or "?key@FileInfoFormEx" when missing
  std::u16string Value;
};

// Empty when the file (after the path modifiers) does not exist.
std::vector<TFileInfoLine> BuildFileInfoLines(const std::u16string& fileName, uint8_t kind);

// "16 : 9" or "4 : 3" within 0.001 of those shapes, else empty.
std::u16string AspectText(double displayAspect);
// The rate with at most three decimals; empty for a rate the dialog calls unknown (a zero
// part, or above 100 frames per second).
std::u16string FrameRateText(int32_t num, int32_t den);

}  // namespace qv
