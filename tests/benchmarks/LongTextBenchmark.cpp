// Long texts and large lists in the frame controls, offscreen: a text pasted into a
// one-line editor (its width, a click placing the caret, the paint), a caption fitting
// a long text with an ellipsis, a message box breaking a long text into lines, and a
// list view taking thousands of items in one update, as a drop of files does. Prints the time and the peak memory of each step
// and, last, the ratio of the editor's click on the long text to the same click on a
// text a hundredth as long. Not a test: run it by hand, with sizes as arguments
// (characters of the text, items of the list; defaults 1000000 and 20000).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/Controls.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/ListView.h"
#include "controls/MessageBox.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Imaging.h"
#include "render3d/Render3D.h"
#include "shell/Gui.h"
#include "text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long PeakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

std::u16string LongText(int32_t n) {
  std::u16string s;
  s.reserve(size_t(n));
  const std::u16string word = u"file:///home/user/Videos/holiday-clip_";
  while (int32_t(s.size()) < n) s += word;
  s.resize(size_t(n));
  return s;
}

// Pastes the text into an editor 300 px wide, paints it, clicks into it; the click's
// time is returned.
double EditorRun(int32_t n, bool print) {
  test::TFrameTree t{400, 60};
  auto* edit = t.Add<TFrameEditText>(t.Root.Get(), TRect{10, 10, 310, 30});
  const std::u16string text = LongText(n);
  auto start = Clock::now();
  edit->SetText(text);
  const int32_t width = edit->Store->GetTextWidth();
  const double set = Seconds(start);
  start = Clock::now();
  edit->SetFocus();  // selects everything
  t.Paint();
  const double paint = Seconds(start);
  start = Clock::now();
  const int32_t at = edit->CaretIndexAt(150);
  const double click = Seconds(start);
  if (print)
    std::printf("editor, %d characters (%d px): set and measure %.3f s, focus and paint %.3f s, click %.4f s "
                "(caret %d), peak %ld MB\n",
                n, width, set, paint, click, at, PeakMb());
  return click;
}

void CaptionRun(int32_t n) {
  test::TFrameTree t{400, 60};
  auto* caption = t.Add<TFrameCaption>(t.Root.Get(), TRect{10, 10, 310, 30});
  caption->EllipsisAllowed = true;
  const auto start = Clock::now();
  caption->SetText(LongText(n));
  t.Paint();
  std::printf("caption with an ellipsis, %d characters: %.3f s, peak %ld MB\n", n, Seconds(start), PeakMb());
}

void MessageRun(int32_t n) {
  test::TFrameTree t{800, 600};
  auto* box = Create<TFrameMessageBox>(t.Root.Get(), false, true, true);
  TRefObject::Release(box);
  std::u16string text;
  while (int32_t(text.size()) < n) text += u"a language text gone wrong, word after word; ";
  text.resize(size_t(n));
  const auto start = Clock::now();
  box->AddTextLine(text, 420);
  std::printf("message box, %d characters: %zu lines in %.3f s, peak %ld MB\n", n, box->TextLines.size(),
              Seconds(start), PeakMb());
}

void ListRun(int32_t n) {
  test::TFrameTree t{1400, 200};
  TFrameListView* view = CreateFrameListView(t.Root.Get());
  view->SetBounds(TRect{0, 0, 1300, 150});
  const auto start = Clock::now();
  view->BeginUpdate();
  for (int32_t i = 0; i < n; ++i) view->InsertItem(i);
  const double inserted = Seconds(start);
  view->EndUpdate(300);  // the animated arrange a drop asks for
  std::printf("list view, %d items in one update: inserted %.3f s, total with the arrange %.3f s\n", n, inserted,
              Seconds(start));
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t chars = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t items = argc > 2 ? std::atoi(argv[2]) : 20000;
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitRender3D();
  qv::InitGui();
  qv::InitControls();
  const double small = EditorRun(std::max(chars / 100, 1), false);
  const double large = EditorRun(chars, true);
  CaptionRun(chars);
  MessageRun(chars);
  if (items > 0) ListRun(items);
  std::printf("ratio=%.2f\n", small > 0 ? large / small : 0.0);
  qv::FinalizeControls();
  qv::FinalizeGui();
  qv::FinalizeRender3D();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return 0;
}
