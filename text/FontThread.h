// The font list thread: collects the installed font families in the background,
// publishes the list, then lays out a short sample in every family once so that the
// fonts are loaded before a user picks one. On this system the families come from one
// fontconfig listing.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Monitors.h"

namespace qv {

class TFontThread : public TActiveMonitor {
  QV_CLASS(TFontThread, TActiveMonitor)
 public:
  // Starts the task at once.
  TFontThread();
  // A copy of the published list (empty before the first publication).
  std::vector<std::u16string> GetFontList();
  bool IsPublished();
  void SetFontList(const std::vector<std::u16string>& list);
  // Asks the task to stop and waits until it is done.
  void Stop();
  // Families laid out so far by the warm-up.
  std::atomic<int32_t> WarmedUp{0};

 protected:
  void Destroy() override;

 private:
  void Execute();
  std::vector<std::u16string> FFontList;
  bool FPublished = false;
};

// The family names of the installed fonts: the first name of each font, blanks trimmed,
// under 32 characters, not starting with "@", each once, sorted ignoring case.
std::vector<std::u16string> EnumFontFamilies();
// The point size at which the font's line measures about pixelHeight (never above it).
float FitFontSizeToHeight(TFontParams& font, float pixelHeight);
// The pixel height of the font's line at its size.
float MeasureFontHeight(const TFontParams& font);

// Makes a font thread; nothing in the program asks for one yet.
using TFontThreadFactory = TFontThread* (*)();
extern TFontThreadFactory FontThreadFactory;

}  // namespace qv
