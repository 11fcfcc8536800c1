/*
 * Lists font families through fontconfig, sorts and de-duplicates them, and fits point sizes to a
 * pixel height by measuring, scaling and measuring again. The thread object ties this together:
 * its constructor starts the task, which publishes the whole list in one step and only then fits
 * and lays out a sample per family. Callers share the list and its flag with the task under the
 * monitor's lock, and Destroy stops the task before the base class goes.
 */
#include "text/FontThread.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "core/UString.h"
#include "text/FontServices.h"
#include "text/WinTextElement.h"

namespace qv {

namespace {

TFontThread* MakeFontThread() { return Create<TFontThread>(); }

std::u16string FoldName(const std::u16string& s) { return LowerCase(s); }

}  // namespace

TFontThreadFactory FontThreadFactory = &MakeFontThread;

std::vector<std::u16string> EnumFontFamilies() {
  std::vector<std::u16string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
    // The string belongs to the font set, so it is copied here, before the set is destroyed.
    std::u16string name = UTF8ToUnicode(reinterpret_cast<const char*>(family));
    size_t a = 0, b = name.size();
    while (a < b && name[a] <= u' ') ++a;
    while (b > a && name[b - 1] <= u' ') --b;
    name = name.substr(a, b - a);
    if (name.empty() || name.size() >= 32 || name[0] == u'@') continue;
    names.push_back(name);
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  // The folded name decides and the raw spelling breaks ties, so names that differ only in case
  // become neighbours for std::unique, which keeps the first: of "Arial" and "ARIAL" the capitals
  // stay.
  std::stable_sort(names.begin(), names.end(), [](const std::u16string& x, const std::u16string& y) {
    const std::u16string fx = FoldName(x), fy = FoldName(y);
    return fx != fy ? fx < fy : x < y;
  });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const std::u16string& x, const std::u16string& y) { return FoldName(x) == FoldName(y); }),
              names.end());
  return names;
}

float MeasureFontHeight(const TFontParams& font) {
  TFontMetrics metrics;
  GetFontMetricsOrDefault(metrics, font);
  return static_cast<float>(metrics.Height);
}

float FitFontSizeToHeight(TFontParams& font, float pixelHeight) {
  float measured = MeasureFontHeight(font);
  if (measured <= 0) measured = MeasureFontHeight(font);
  if (measured <= 0 || pixelHeight <= 0) return font.Size;
  font.Size = font.Size * pixelHeight / measured;
  measured = MeasureFontHeight(font);
  // An overshoot is taken back in proportion: 13.2 points measuring 23 pixels for a wanted 22 lose
  // 13.2 * 1 / 22 = 0.6 and end at 12.6.
  if (measured > pixelHeight) font.Size -= font.Size * (measured - pixelHeight) / pixelHeight;
  return font.Size;
}

TFontThread::TFontThread() { Run(TTask::Bind<&TFontThread::Execute>(this)); }

void TFontThread::Destroy() {
  Stop();
  TActiveMonitor::Destroy();
}

void TFontThread::Stop() {
  Enter();
  Terminate();
  // The lock is given up before waiting, because the task needs it to publish its list; waiting
  // while holding it could block both for good.
  Leave();
  WaitForDone();
}

std::vector<std::u16string> TFontThread::GetFontList() {
  Enter();
  std::vector<std::u16string> copy = FFontList;
  Leave();
  return copy;
}

bool TFontThread::IsPublished() {
  Enter();
  const bool published = FPublished;
  Leave();
  return published;
}

void TFontThread::SetFontList(const std::vector<std::u16string>& list) {
  Enter();
  FFontList = list;
  FPublished = true;
  Leave();
}

void TFontThread::Execute() {
  const std::vector<std::u16string> names = EnumFontFamilies();
  SetFontList(names);
  for (const std::u16string& name : names) {
    if (StopRequested()) break;
    TFontParams font;
    font.Name = name;
    font.Size = 9;
    font.Color = TFColor{255, 255, 255};
    font.Color2 = TFColor{0, 0, 0};
    font.SingleColor = true;
    FitFontSizeToHeight(font, 22);
    Ref<TWinTextElement> element = MakeRef<TWinTextElement>(font, 0);
    element->InsertText(0, u"Sample", 0, 6);
    ++WarmedUp;
  }
}

}  // namespace qv
