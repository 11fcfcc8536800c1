/*
 * Turns a show time and a frame size into ready slides and keeps up to three of them.
 * TSlideProducer fits the show's aspect into the frame, finds which slides are visible at a time
 * and builds each with its timing and transition. Slide indexes run on through repeated passes,
 * and -1 is the lead-in before the first slide. TSlideCache asks the producer for the range and
 * holds the resulting TDrawContainer items in ascending order: Update fills the whole window in
 * one call, while LoadStep does a little per call. SetFrameSize has to come first, or slides are
 * made at a small fallback size.
 */
#include "scene/SlideProducer.h"

#include "scene/KroDialog.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Log.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "scene/KroSlide.h"
#include "scene/ObjectProps.h"
#include "scene/SlideHost.h"
#include "slide_render/KroEffect.h"

namespace qv {

namespace {

constexpr double kDefaultAspect = 1.333333333;

// The scale at which a source just fits inside an area: 1600 by 900 in 800 by 600 gives min(0.5,
// 0.667) = 0.5. An empty source gives 0 instead of dividing by it.
double Fit(double sw, double sh, double aw, double ah) {
  if (sw == 0 || sh == 0) return 0;
  return std::min(aw / sw, ah / sh);
}

// The content size of a frame: the aspect fitted inside (or, filling, around) the
// frame measured in slide units, then back in pixels, widened to even sizes.
TPoint FitContent(const TPoint& frame, float scaleX, float scaleY, double aspect, bool fill) {
  // Slide units are pixels divided by the scale percentage. With both scales at 100, a 1024 by 768
  // frame and a 16:9 aspect start as 1365.3 by 768; fitting inside multiplies by 0.75 and gives
  // 1024 by 576.
  const double aw = scaleX != 0 ? frame.x / double(scaleX) * 100 : 0;
  const double ah = scaleY != 0 ? frame.y / double(scaleY) * 100 : 0;
  double ww = ah * aspect, wh = ah;
  double f;
  if (fill) {
    // Filling asks how far the frame would shrink or grow to fit inside the content and inverts
    // that, so the content covers the frame. In the 1024 by 768 case this is 1, and the content
    // stays 1365 by 768.
    const double inv = Fit(aw, ah, ww, wh);
    f = inv != 0 ? 1 / inv : 1;
  } else {
    f = Fit(ww, wh, aw, ah);
  }
  if (std::fabs(f - 1) > 0.00001) {
    ww *= f;
    wh *= f;
  }
  TPoint c{int32_t(std::nearbyint(ww * scaleX / 100)), int32_t(std::nearbyint(wh * scaleY / 100))};
  // An odd size grows by one pixel only while it is below the frame, so the rounding never pushes
  // content past the frame's edge.
  if ((c.x & 1) && c.x < frame.x) ++c.x;
  if ((c.y & 1) && c.y < frame.y) ++c.y;
  return c;
}

TRect CentredRect(const TPoint& frame, const TPoint& content, bool clip) {
  TRect r;
  r.left = int32_t(std::nearbyint(frame.x / 2.0 - content.x / 2.0));
  r.top = int32_t(std::nearbyint(frame.y / 2.0 - content.y / 2.0));
  // Right and bottom are derived from the rounded left and top, so the rectangle keeps the exact
  // content size. Content 1365 wide in a 1024 frame runs from -170 to 1195, and clipping cuts that
  // to 0 through 1024.
  r.right = r.left + content.x;
  r.bottom = r.top + content.y;
  if (!clip) return r;
  r.left = std::clamp(r.left, 0, std::max(frame.x, 0));
  r.right = std::clamp(r.right, 0, std::max(frame.x, 0));
  r.top = std::clamp(r.top, 0, std::max(frame.y, 0));
  r.bottom = std::clamp(r.bottom, 0, std::max(frame.y, 0));
  if (r.right <= r.left || r.bottom <= r.top) return TRect{};
  return r;
}

// Times are compared as whole milliseconds, so tiny fractions cannot decide which slide is
// visible.
int64_t R64(double v) { return std::llrint(v); }

}  // namespace

// ---- TDrawContainer

void TDrawContainer::Destroy() {
  // The transition is borrowed from the slide, so it is cleared and not freed, and this happens
  // before the slide that owns it goes.
  Transition = nullptr;
  TRefObject::Free(Slide);
  Slide = nullptr;
  Clock = nullptr;
  TRefObject::Destroy();
}

// The slide runs on the time of its own pass, while the transition counts from the start on the
// whole timeline. With a LoopOffset of 20000 and a start of 22500, time 23000 gives the slide 3000
// and the transition 500.
void TDrawContainer::SetTime(double time) {
  if (Slide) Slide->Update(time - LoopOffset, true);
  if (Transition) Transition->ElapsedTime = time - Times.Start;
}

// ---- TSlideProducer

TSlideProducer::TSlideProducer(TKroSource* source, bool ownsSource, TKroSlideHost* host,
                               TKroSlideHost::TEffectResourceCallback effectResource)
    : Source(source), OwnsSource(ownsSource ? 1 : 0) {
  TIniList* main = Source ? Source->MainSection() : nullptr;
  const std::u16string buttons = TIniList::ReadString(main, u"PathToButtons", std::u16string());
  if (host) {
    Host = host;
  } else {
    // The host gets the source's accessor without owning it, and its callbacks point back at this
    // producer. A host passed in by the caller gets neither these callbacks nor effectResource.
    Host = Create<TKroSlideHost>(Source ? Source->Accessor() : nullptr, false, buttons,
                                 TKroSlideHost::TFrameSizeCallback::Bind<&TSlideProducer::HostFrameSize>(this),
                                 TKroSlideHost::TSectionLookup::Bind<&TSlideProducer::FindProjectSection>(this),
                                 effectResource);
    OwnsHost = 1;
  }
  ScreenWidth = TIniItem::GetInteger(TIniList::FindValue(main, u"opt_scr_width"), 1920);
  ScreenHeight = TIniItem::GetInteger(TIniList::FindValue(main, u"opt_scr_height"), 1080);
  FullFixedSize = TIniList::ReadBool(main, u"opt_scr_fullfixedsize", false);
  // Written into a host passed in by the caller as well, so the show values of a shared host are
  // those of the producer made last.
  Host->SlideCount = Source ? Source->SlideCount() : 0;
  Host->ScreenWidth = ScreenWidth;
  Host->ScreenHeight = ScreenHeight;
  Host->DecodeFlags[0] = Host->DecodeFlags[1] = 1;
}

void TSlideProducer::Destroy() {
  // The host goes before the source because it still uses the source's accessor.
  if (OwnsHost) TRefObject::Free(Host);
  Host = nullptr;
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
  Clock = nullptr;
  TRefObject::Destroy();
}

TIniList* TSlideProducer::FindProjectSection(const std::u16string& name) {
  return Source && Source->Tree() ? Source->Tree()->FindSection(name) : nullptr;
}

// Reports the visible content area and not the whole frame, so effect buffers and resources are
// made in the size that is shown.
TPoint TSlideProducer::HostFrameSize() {
  const TRect r = ContentRect();
  return TPoint{r.right - r.left, r.bottom - r.top};
}

void TSlideProducer::SetFrameSize(const TPoint& frameSize, float scaleX, float scaleY, bool fillMode) {
  ScaleX = scaleX;
  ScaleY = scaleY;
  TIniList* main = Source ? Source->MainSection() : nullptr;
  // A project without MinorVersion counts as 13 and takes its aspect from the screen size.
  // Versions up to 12 use opt_scr_ratio, falling back to the frame's own ratio.
  if (TIniItem::GetInteger(TIniList::FindValue(main, u"MinorVersion"), 13) > 12) {
    AspectRatio = frameSize.y > 0 && ScreenHeight != 0 ? double(ScreenWidth) / ScreenHeight : kDefaultAspect;
  } else {
    const double def = frameSize.y > 0 ? double(frameSize.x) / frameSize.y : kDefaultAspect;
    AspectRatio = TIniItem::GetFloat(TIniList::FindValue(main, u"opt_scr_ratio"), def);
  }
  FillMode = fillMode;
  FrameSize = frameSize;
  FrameCentre = TFloatPoint{frameSize.x / 2.0f, frameSize.y / 2.0f};
  // Has to stay last, since it reads the scales, aspect, fill mode and frame size set above.
  UpdateContentSize();
}

// In fixed-size mode a 1920 by 1080 show shrinks to 1280 by 720 in a 1280 by 1024 frame. In a 2560
// by 1440 frame it keeps its own size unless EnlargeFixedSize is set.
void TSlideProducer::UpdateContentSize() {
  if (FullFixedSize) {
    double f = Fit(ScreenWidth, ScreenHeight, FrameSize.x, FrameSize.y);
    if (!EnlargeFixedSize) f = std::min(f, 1.0);
    ContentSize = TPoint{int32_t(std::nearbyint(ScreenWidth * f)), int32_t(std::nearbyint(ScreenHeight * f))};
    return;
  }
  ContentSize = FitContent(FrameSize, ScaleX, ScaleY, AspectRatio, FillMode);
}

TRect TSlideProducer::ContentRect() const { return CentredRect(FrameSize, ContentSize, true); }

// Answers for another frame size without changing the current one. In fill mode the result is not
// clipped, so it may begin at negative coordinates and reach beyond the frame.
TRect TSlideProducer::ContentRectFor(const TPoint& frameSize) const {
  const double aspect = frameSize.y > 0 && ScreenHeight != 0 ? double(ScreenWidth) / ScreenHeight : kDefaultAspect;
  const TPoint content = FitContent(frameSize, ScaleX, ScaleY, aspect, FillMode);
  TRect r = CentredRect(frameSize, content, true);
  if (FillMode && r.right > r.left) r = CentredRect(frameSize, content, false);
  return r;
}

// False means that the size is a fallback at least as wide as slides need, not the real one.
// Content of 16 by 9 pixels at scale 100 would be 16 units wide, so the caller gets 32 by 18 and
// false.
bool TSlideProducer::GetSlideSize(TFloatPoint& size) const {
  size = TFloatPoint{ScaleX != 0 ? ContentSize.x / ScaleX * 100 : 0, ScaleY != 0 ? ContentSize.y / ScaleY * 100 : 0};
  if (size.x >= 32) return true;
  if (ContentSize.x < 1 || ContentSize.y < 1)
    size = TFloatPoint{32, 18};
  else
    size = TFloatPoint{32, ContentSize.y * 32.0f / ContentSize.x};
  return false;
}

// The two values are pixels per slide unit in percent. They normally equal ScaleX and ScaleY, but
// with the 32-unit fallback, 16 pixels of content give 50.
void TSlideProducer::SetSlideScale(TKroSlide* slide, const TFloatPoint& size) {
  slide->SetSize(size.x, size.y);
  if (slide->Props) {
    slide->Props->SetValue(4, size.x != 0 ? ContentSize.x * 100.0f / size.x : 100.0f);
    slide->Props->SetValue(5, size.y != 0 ? ContentSize.y * 100.0f / size.y : 100.0f);
  }
}

TSlideTimes TSlideProducer::SlideTiming(int32_t index) {
  TSlideTimes t;
  if (Source) Source->GetSlideTiming(index, t);
  return t;
}

TKroSlide* TSlideProducer::CreateSlide(int32_t index, int32_t loop) {
  if (!Source) return nullptr;
  TFloatPoint size;
  GetSlideSize(size);
  TIniFile* tree = Source->Tree();
  // The lead-in has only a background, taken from the first slide's section. It ends at 0 and
  // fades for as long as the first slide's incoming transition, so the two overlap.
  if (index < 0) {
    auto* slide = Create<TKroSlide>(Host, 0, this);
    SetSlideScale(slide, size);
    slide->SynchStart = kLeadInStart;
    slide->SynchEnd = 0;
    slide->InTransition = 0;
    slide->OutTransition = Source->SlideCount() > 0 ? Source->TimingTable()[0].Times.InTransition : 0;
    slide->SlideIndex = -1;
    slide->LoadBackground(Source->MainSection(), FindSlideSection(tree, 0));
    return slide;
  }
  const int32_t n = Source->SlideCount();
  if (n < 1) return nullptr;
  index %= n;
  TIniList* section = FindSlideSection(tree, index);
  if (!section) return nullptr;
  auto* slide = Create<TKroSlide>(Host, loop, this);
  slide->SlideIndex = index;
  SetSlideScale(slide, size);
  // Times belong to the place in the show, while FindSlideSection may return another slide's
  // section when the project has a random order.
  const TSlideTimes& row = Source->TimingTable()[size_t(index)].Times;
  slide->LoadSlide(Source->MainSection(), section, Source->TimesSection(), index, row.InTransition, row.OutTransition,
                   false);
  double time = 0;
  float smoothness = 0;
  auto* filter = Create<TKroFilter>();
  // The effect may be null; the filter is still made, so a slide from this path has a Transition
  // object.
  filter->Effect = Source->GetSlideTransition(index, time, smoothness);  // takes the reference
  filter->Duration = time;
  filter->EdgeSmoothness = smoothness;
  // Loading may already have set a transition, and that one has to be freed before the new filter
  // takes its place.
  if (slide->Transition) TRefObject::Free(slide->Transition);
  slide->Transition = filter;
  return slide;
}

TKroDialog* TSlideProducer::CreateDialogSlide(const std::u16string& name) {
  if (!Source || !Source->Tree()) return nullptr;
  TIniFile* tree = Source->Tree();
  TIniList* section = nullptr;
  // The name "help" selects the first dialog flagged as help. The search runs through dialog_1_,
  // dialog_2_ and so on, and stops at the first number that has no section.
  if (name == u"help") {
    for (int32_t n = 1;; ++n) {
      TIniList* s = tree->FindSection(u"dialog_" + IntToText(n) + u"_");
      if (!s) break;
      if (s->ReadBool(u"help", false)) {
        section = s;
        break;
      }
    }
  } else {
    // A custom dialog is found by its title, ignoring case: a match on custom_dialog3 opens the
    // section dialog_3_. Without a match the name itself completes the section name.
    std::u16string key = name;
    const int32_t count = TIniItem::GetInteger(TIniList::FindValue(Source->MainSection(), u"opt_customdialogscount"), 0);
    for (int32_t i = 1; i <= count; ++i)
      if (UnicodeSameText(TIniList::ReadString(Source->MainSection(), u"custom_dialog" + IntToText(i), u""), name)) {
        key = IntToText(i) + u"_";
        break;
      }
    section = tree->FindSection(u"dialog_" + key);
  }
  if (!section) return nullptr;
  auto* slide = Create<TKroDialog>(Host, 0, this);
  slide->DialogPause = section->ReadBool(u"DialogPause", true);
  slide->DialogName = name;
  // The plain content size is used here, without the 32-unit minimum of GetSlideSize.
  const TFloatPoint size{ScaleX != 0 ? ContentSize.x / ScaleX * 100 : 0, ScaleY != 0 ? ContentSize.y / ScaleY * 100 : 0};
  SetSlideScale(slide, size);
  slide->LoadSlide(Source->MainSection(), section, Source->TimesSection(), -1, 0, 0, true);
  slide->Update(0, true);
  return slide;
}

TDrawContainer* TSlideProducer::CreateSlideItem(int32_t index) {
  auto* item = Create<TDrawContainer>();
  item->SlideIndex = index;
  item->Clock = Clock;
  item->Times = SlideTiming(index);
  GetGlobalLog()->LogInt(u"....................................... ", index, u"");
  const int32_t n = Source ? Source->SlideCount() : 0;
  int32_t loop = 0;
  int32_t reduced = index;
  // Index 7 in a show of 5 slides lasting 20000 ms becomes slide 2 of pass 1 with LoopOffset
  // 20000. Times above were read with the full index, so they already lie on the repeated
  // timeline.
  if (index >= n && n > 0) {
    loop = index / n;
    reduced = index - loop * n;
    item->LoopOffset = loop * Source->ShowDuration();
  }
  // The slide may be null, but the item is returned all the same. It then holds its place in the
  // cache, so the same index is not tried again on each call.
  item->Slide = CreateSlide(reduced, loop);
  if (item->Slide) {
    item->SlideSize = item->Slide->Size;
    item->Transition = item->Slide->Transition;
  }
  return item;
}

int32_t TSlideProducer::LastSlideIndex() const {
  const int32_t n = Source ? Source->SlideCount() : 0;
  // A show that cannot advance (no slides, or no length) or does not repeat has no
  // span past its end.
  const bool bounded = n < 1 || !(Source->ShowDuration() > 0) || Source->RepeatMode != 0;
  // INT32_MAX - 2 stands for no end and leaves room to add 1 to an index without overflow. An
  // empty show gives -1, the lead-in.
  return n < 1 ? -1 : bounded ? n - 1 : INT32_MAX - 2;
}

void TSlideProducer::FindSlideRange(double time, int32_t& first, int32_t& last) {
  const int64_t t = R64(time);
  const int32_t n = Source ? Source->SlideCount() : 0;
  const int32_t highest = LastSlideIndex();
  const bool bounded = highest < INT32_MAX - 2;
  // Far from the cursor: start from the slide of the time instead of walking there.
  if (n > 0 && Source->ShowDuration() > 0) {
    // Cursor is kept between calls, so normal playback moves it by a step or so. A jump of more
    // than one pass restarts from the slide found for the time.
    const int32_t guess = std::max(-1, Source->SlideIndexAtTime(time));
    if (guess > Cursor + n || guess < Cursor - n) Cursor = guess;
  }
  // The two loops then settle on the earliest slide still visible, its outgoing transition
  // included: back while the previous slide has not finished at t, forward while the current one
  // already has.
  Cursor = std::clamp(Cursor, -1, std::max(highest, -1));
  while (Cursor > -1 && R64(SlideOutEndTime(SlideTiming(Cursor - 1))) > t) --Cursor;
  while (Cursor < highest && R64(SlideOutEndTime(SlideTiming(Cursor))) < t) ++Cursor;
  first = last = Cursor;
  if (Cursor < highest || !bounded) {
    // Two slides are reported while they overlap. If slide 0 ends at 5000 with an outgoing
    // transition of 1000 and slide 1 starts at 5000, time 5500 gives 0 and 1.
    const TSlideTimes next = SlideTiming(Cursor + 1);
    if (R64(next.Start) <= t && t <= R64(SlideOutEndTime(next))) last = Cursor + 1;
  }
}

// ---- TSlideCache

TSlideCache::TSlideCache(TSlideProducer* producer, bool ownsProducer, int32_t wantedCount)
    : Producer(producer), OwnsProducer(ownsProducer ? 1 : 0), WantedCount(std::clamp(wantedCount, 1, 3)) {}

// Items go before the producer because their slides were created with pointers to it and its host.
// The listener is not told about this.
void TSlideCache::Destroy() {
  for (TDrawContainer*& item : Items) {
    TRefObject::Free(item);
    item = nullptr;
  }
  FirstIndex = kEmptyFirstIndex;
  Count = 0;
  if (OwnsProducer) TRefObject::Free(Producer);
  Producer = nullptr;
  TRefObject::Destroy();
}

// Update and LoadStep call this after items have left the array but before they are freed, so a
// listener can drop its pointers in time.
void TSlideCache::Changed() {
  if (OnChanged) OnChanged(this, Items, Count);
}

TDrawContainer* TSlideCache::ItemOf(int32_t index) const {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[i] && Items[i]->SlideIndex == index) return Items[i];
  return nullptr;
}

// Makes all wanted slides before returning. The window covers the visible slides or WantedCount,
// whichever is more, up to three and not past the last slide: with first and last index both 5, it
// holds one item even when three are wanted.
bool TSlideCache::Update(double time) {
  if (!Producer) return false;
  int32_t first, last;
  Producer->FindSlideRange(time, first, last);
  // The slides wanted ahead stop at the show's last one.
  const int32_t n = std::max(
      1, std::min({3, std::max(last - first + 1, WantedCount), Producer->LastSlideIndex() - first + 1}));
  if (first == FirstIndex && n == Count) return false;
  last = first + n - 1;
  // Summed in 64 bits so that no value of FirstIndex can overflow.
  const int64_t oldFirst = FirstIndex, oldLast = int64_t(FirstIndex) + Count - 1;

  std::vector<TDrawContainer*> kept(Items, Items + Count), removed;
  // Walks backwards so that erasing an entry does not shift those still to be checked; inserting
  // at the front keeps the removed items in order.
  for (size_t i = kept.size(); i-- > 0;)
    if (kept[i]->SlideIndex < first || kept[i]->SlideIndex > last) {
      removed.insert(removed.begin(), kept[i]);
      kept.erase(kept.begin() + long(i));
    }
  if (!removed.empty()) {
    Count = 0;
    for (TDrawContainer* k : kept) Items[Count++] = k;
    for (int32_t i = Count; i < 3; ++i) Items[i] = nullptr;
    Changed();
    for (TDrawContainer* r : removed) TRefObject::Free(r);
  }
  std::vector<TDrawContainer*> front, back;
  for (int32_t j = first; j <= last; ++j) {
    if (j >= oldFirst && j <= oldLast) continue;  // already held
    TDrawContainer* item = Producer->CreateSlideItem(j);
    // The listener sees the new item before it enters the array, so it can finish its preparation
    // before the item is announced.
    if (OnPrepared) OnPrepared(this, item);
    (j < oldFirst ? front : back).push_back(item);
  }
  // New items before the old range go in front and later ones behind, which keeps the indexes
  // ascending.
  std::vector<TDrawContainer*> all = front;
  all.insert(all.end(), kept.begin(), kept.end());
  all.insert(all.end(), back.begin(), back.end());
  for (int32_t i = 0; i < 3; ++i) Items[i] = i < int32_t(all.size()) ? all[size_t(i)] : nullptr;
  Count = int32_t(std::min<size_t>(all.size(), 3));
  FirstIndex = first;
  if (!front.empty() || !back.empty()) Changed();
  return true;
}

// Does one piece of work per call, so loading can be spread over time. True means that a slide was
// made or remade; merely dropping items does not count.
bool TSlideCache::LoadStep(double time) {
  if (!Producer) return false;
  int32_t first, last;
  Producer->FindSlideRange(time, first, last);
  last = std::max(first, std::min(first + WantedCount - 1, Producer->LastSlideIndex()));
  // The last remaining item stays even when it is outside the window. After a jump from slide 2 to
  // slide 9, slide 2 is held until 9 is in, and the next call drops it.
  for (int32_t i = Count - 1; i >= 0 && Count > 1; --i) {
    TDrawContainer* item = Items[i];
    if (item->SlideIndex >= first && item->SlideIndex <= last) continue;
    for (int32_t k = i; k < Count - 1; ++k) Items[k] = Items[k + 1];
    Items[--Count] = nullptr;
    FirstIndex = Count > 0 ? Items[0]->SlideIndex : kEmptyFirstIndex;
    Changed();
    TRefObject::Free(item);
  }
  for (int32_t j = first; j <= last; ++j) {
    if (ItemOf(j)) continue;
    if (Count >= 3) return false;
    TDrawContainer* item = Producer->CreateSlideItem(j);
    if (OnPrepared) OnPrepared(this, item);
    int32_t at = 0;
    while (at < Count && Items[at]->SlideIndex < j) ++at;
    for (int32_t k = Count; k > at; --k) Items[k] = Items[k - 1];
    Items[at] = item;
    ++Count;
    FirstIndex = Items[0]->SlideIndex;
    Changed();
    return true;
  }
  const int64_t now = GetClockMs();
  TFloatPoint size;
  // Reached only when the window is complete. Slides are remade for a new size at most about every
  // 100 ms, which limits the work while a window is being resized, and never for the fallback
  // size.
  if (now - LastRefresh < 100 || !Producer->GetSlideSize(size)) return false;
  bool remade = false;
  for (int32_t i = 0; i < Count; ++i) {
    TDrawContainer* old = Items[i];
    // An item whose slide could not be made has no size to bring up to date: remaking it
    // would make nothing again, and announce a change every time round.
    if (!old->Slide) continue;
    if (old->SlideSize.x == size.x && old->SlideSize.y == size.y) continue;
    TDrawContainer* item = Producer->CreateSlideItem(old->SlideIndex);
    if (OnPrepared) OnPrepared(this, item);
    // The new item takes the slot and is announced before the old one is freed, so the slot is
    // never empty.
    Items[i] = item;
    Changed();
    TRefObject::Free(old);
    remade = true;
  }
  if (remade) {
    LastRefresh = now;
    // Blocks the calling thread for 50 ms after a remake.
    ClockSleepMs(50);
  }
  return remade;
}

}  // namespace qv
