/*
 * Draws a progress bar from images that bars of equal size share. The theme keeps a counted entry
 * for each size; a bar holds the entry's number, exchanges it in Resized and gives it back in
 * Destroy. SetPercent turns the value into a text in tenths and a filled length in eighths of a
 * pixel, and rebuilds just what changed. Paint joins the two images at that length, blends the
 * column between them and draws the text in up to three colours, making the edge image and edge
 * text when it first needs them.
 */
#include "controls/SmallProgress.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "core/FileStreams.h"
#include "data/IniFile.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpLoader.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "text/TextElement.h"

namespace qv {

namespace {

// A built-in 24-bit picture as one nine-slice record with borders 1, 2, 1, 2.
void LoadSlices(T9PatchList& list, const std::u16string& resource) {
  // A resource that is absent or unreadable leaves the list without a record.
  Ref<TStream> stream = Ref<TStream>::Adopt(LoadResourceStream(resource));
  if (!stream) return;
  TDirectBitmap* bitmap = nullptr;
  try {
    bitmap = LoadBmpStream(stream.Get(), true);
  } catch (...) {
    return;  // a damaged built-in picture leaves the part undrawn
  }
  if (!bitmap) return;
  const int32_t i = NineSliceAdd(list);
  NineSliceSetImage(list.Items[i], bitmap, 1, 2, 1, 2);
  TRefObject::Free(bitmap);
}

}  // namespace

// ---- Theme ---------------------------------------------------------------------------

TSmallProgressTheme::TSmallProgressTheme(TIniList* look) {
  LoadSlices(FillSlices, TIniList::ReadString(look, u"fill", u"progressfill"));
  LoadSlices(EmptySlices, TIniList::ReadString(look, u"empty", u"progressempty"));
}

void TSmallProgressTheme::Destroy() {
  for (TEntry& e : Entries) {
    ReleaseImage(e.Fill);
    ReleaseImage(e.Empty);
  }
  // Both go together, since Index holds positions in Entries.
  Entries.clear();
  Index.clear();
  NineSliceClearList(FillSlices);
  NineSliceClearList(EmptySlices);
  TRefObject::Destroy();
}

// Finds the theme by its exact class among the item's objects, or creates it on first use. The
// creation reference stays in that list, so callers get a borrowed pointer and must take a
// reference of their own to keep it. Null without styles or the item; the bar then makes a private
// theme.
TSmallProgressTheme* TSmallProgressTheme::Get(TControlStyles* styles) {
  if (!styles) return nullptr;
  TStyleItem* item = styles->GetStyleItem(u"SmallProgressTheme");
  if (!item) return nullptr;
  for (TRefObject* object : item->GetStyleObjects())
    if (object->ClassInfo() == StaticClassInfo()) return static_cast<TSmallProgressTheme*>(object);
  auto* theme = Create<TSmallProgressTheme>(item->Section);
  item->GetStyleObjects().push_back(theme);
  return theme;
}

// Each successful call needs one Release. Two bars of 100 × 12 get the same number and a count of
// 2; after both releases the images are gone but the entry stays, and a later Acquire renders into
// it again. As entries are not removed one by one, numbers held by other bars stay valid.
int32_t TSmallProgressTheme::Acquire(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return -1;
  const std::string key = std::to_string(width) + "," + std::to_string(height);
  int32_t entry;
  auto found = Index.find(key);
  if (found != Index.end()) {
    entry = found->second;
  } else {
    entry = static_cast<int32_t>(Entries.size());
    if (Entries.capacity() == Entries.size()) Entries.reserve(std::max<size_t>(4, Entries.size() * 2));
    Entries.push_back(TEntry{entry});
    Index.emplace(key, entry);
  }
  // Taken after the push_back, which can move the entries in memory; for the same reason bars keep
  // a number and not a pointer.
  TEntry& e = Entries[entry];
  if (!e.Fill && !e.Empty) {
    e.Fill = NineSliceRenderList(width, height, FillSlices);
    e.Empty = NineSliceRenderList(width, height, EmptySlices);
  }
  ++e.Count;
  return entry;
}

void TSmallProgressTheme::Release(int32_t entry) {
  // Accepts the -1 that a bar holds before its first size or at an empty one.
  if (entry < 0 || entry >= static_cast<int32_t>(Entries.size())) return;
  TEntry& e = Entries[entry];
  if (e.Count > 0 && --e.Count == 0) {
    ReleaseImage(e.Fill);
    ReleaseImage(e.Empty);
  }
}

// ---- Bar -----------------------------------------------------------------------------

TFrameSmallProgress::TFrameSmallProgress(TDrawFrame* frame, TSmallProgressTheme* theme) : TFrameControl(frame) {
  // Without styles the bar keeps a theme of its own.
  Theme = theme ? Ref<TSmallProgressTheme>(theme) : Ref<TSmallProgressTheme>::Adopt(Create<TSmallProgressTheme>());
}

TFrameSmallProgress* CreateSmallProgress(TDrawFrame* frame) {
  auto* bar = Create<TFrameSmallProgress>(frame, TSmallProgressTheme::Get(StylesOfFrame(frame)));
  // The constructor makes no layouts, and Paint stops before the text while TextLayout is null.
  bar->RebuildText();
  return bar;
}

void TFrameSmallProgress::Destroy() {
  DropEdge();
  FreeLayouts();
  // The entry must go back while the bar still holds the theme; clearing Theme may free it.
  if (Theme) Theme->Release(Entry);
  Entry = -1;
  Theme = nullptr;
  TFrameControl::Destroy();
}

// Borrowed from the shared entry, so the pointer must not outlive the bar's hold on Entry.
TImage* TFrameSmallProgress::FillImage() const { return Entry >= 0 ? Theme->Entries[Entry].Fill : nullptr; }
TImage* TFrameSmallProgress::EmptyImage() const { return Entry >= 0 ? Theme->Entries[Entry].Empty : nullptr; }

// Paint makes the edge image only when there is none, so whatever changes the length or the size
// has to call this.
void TFrameSmallProgress::DropEdge() {
  ReleaseImage(EdgeImage);
  EdgeLength = -1;
}

// The caption wins, then per mille, then percent. Tenths of 505 reads "505‰", "50.5%" or, with
// WholePercent, "50%": the last digit is cut, not rounded. 0 and 1000 read "0%" and "100%".
std::u16string TFrameSmallProgress::GetText() const {
  if (!Caption.empty()) return Caption;
  std::string s;
  if (PerMille) {
    s = std::to_string(Tenths);
    return std::u16string(s.begin(), s.end()) + u"\u2030";
  }
  if (WholePercent || Tenths == 0 || Tenths == 1000)
    s = std::to_string(Tenths / 10) + "%";
  else
    s = std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + "%";
  return std::u16string(s.begin(), s.end());
}

// The percentage applies to the width between the insets, and the left inset is added once
// anything is filled. With a width of 102 and insets of 1, a is 800; 50.3 % gives 402, plus 8
// makes 410 eighths, or 51 pixels and 2 eighths. At 100 % the fill takes in the right inset as
// well.
int32_t TFrameSmallProgress::FilledLength() const {
  const int32_t insetLeft = Theme ? Theme->InsetLeft : 0, insetRight = Theme ? Theme->InsetRight : 0;
  const int64_t a = int64_t(Width - insetLeft - insetRight) * 8;
  const int64_t b = std::llround(double(a) * Percent / 100.0);
  if (b < 1) return 0;
  if (b >= a) return Width * 8;
  return int32_t(b + int64_t(insetLeft) * 8);
}

void TFrameSmallProgress::FreeLayouts() {
  for (TTextElement** layout : {&TextLayout, &FillTextLayout, &EdgeTextLayout}) {
    TRefObject::Free(*layout);
    *layout = nullptr;
  }
  // Paint compares this with a remainder of 1 to 7, so 0 forces a new edge text.
  EdgeTextEighths = 0;
}

// The layouts differ in colour alone, so drawn at one position their glyphs line up across the
// clip borders. The caller owns the result.
TTextElement* TFrameSmallProgress::MakeLayout(TFColor color) {
  if (!Frame) return nullptr;
  TFontParams font;
  GetFont(font);
  font.Color = color;
  // A transparent text is cut out against Color2, which must differ from the ink.
  font.Color2 = MakeFColor(255 - color.r, 255 - color.g, 255 - color.b);
  font.SingleColor = true;
  return Frame->CreateTextLayout(Text, 1, static_cast<int32_t>(Text.size()), font, 0);
}

// The edge text is left to Paint, because its colour depends on the filled length.
void TFrameSmallProgress::RebuildText() {
  FreeLayouts();
  Text = GetText();
  if (!Frame || !Theme) return;
  TextLayout = MakeLayout(Theme->TextColorRest);
  FillTextLayout = MakeLayout(Theme->TextColorFill);
  Invalidate();
}

void TFrameSmallProgress::SetPercent(float percent) {
  // NaN would pass through clamp and compare unequal to Percent on each call.
  if (std::isnan(percent)) percent = 0;
  percent = std::clamp(percent, 0.0f, 100.0f);
  if (percent == Percent) return;
  // Must be measured before Percent changes, as FilledLength reads it.
  const int32_t oldLength = FilledLength();
  Percent = percent;
  const int32_t tenths = static_cast<int32_t>(std::lround(percent * 10.0));
  // Layouts are costlier than a repaint, so they follow the shown tenths. At a width of 102, going
  // from 50 to 50.02 leaves both Tenths (500) and the length (408) alone: nothing is redrawn, but
  // the change is still notified.
  if (tenths != Tenths) {
    Tenths = tenths;
    RebuildText();
  }
  if (FilledLength() != oldLength) {
    DropEdge();
    Invalidate();
  }
  Notify(fnContentChanged);
}

void TFrameSmallProgress::SetCaption(const std::u16string& caption) {
  if (caption == Caption) return;
  Caption = caption;
  RebuildText();
}

void TFrameSmallProgress::SetWholePercent(bool whole) {
  if (whole == WholePercent) return;
  WholePercent = whole;
  RebuildText();
}

void TFrameSmallProgress::SetPerMille(bool perMille) {
  if (perMille == PerMille) return;
  PerMille = perMille;
  RebuildText();
}

void TFrameSmallProgress::ParentFontChanged(bool& cont) {
  TFrameControl::ParentFontChanged(cont);
  // The layouts were made with the earlier font.
  RebuildText();
}

void TFrameSmallProgress::Resized() {
  TFrameControl::Resized();
  // The edge column was cut from the fill image of the old size.
  DropEdge();
  if (Theme) {
    Theme->Release(Entry);
    // An empty size gives -1, and the bar then has no images to draw.
    Entry = Theme->Acquire(Width, Height);
  }
  Invalidate();
}

bool TFrameSmallProgress::HitTest(int32_t x, int32_t y) { return !NoHitTest && TFrameControl::HitTest(x, y); }

void TFrameSmallProgress::Paint(TDrawSurface* surface) {
  const int32_t length = FilledLength();
  const int32_t p = length / 8, f = length % 8;
  // Both images span the whole bar and are drawn at 0, 0. The clip alone divides them at p, so
  // their borders stay in place as the value moves.
  if (TImage* fill = FillImage()) surface->DrawImageAt(fill, TRect{0, 0, p, Height}, 0, 0);
  if (TImage* empty = EmptyImage()) surface->DrawImageAt(empty, TRect{p, 0, Width, Height}, 0, 0);

  if (f > 0 && !EdgeImage && FillImage() && p < Width) {
    // Column p of the filled picture at f/8 of its opacity.
    TBitmap* source = FillImage()->GetBitmap();
    if (source && p < source->Width()) {
      auto* column = Create<TDirectBitmap>(1, Height, pfA8R8G8B8);
      for (int32_t y = 0; y < Height && y < source->Height(); ++y) {
        uint32_t pixel = 0;
        source->ReadRow32(&pixel, 0, p, y, 1);
        // The 4 rounds to the nearest step: an opaque pixel at 2 eighths gets (255 * 2 + 4) / 8 =
        // 64. The column is laid over the empty image, which already starts at p.
        const uint32_t alpha = ((pixel >> 24) * uint32_t(f) + 4) / 8;
        column->Row32(y)[0] = (pixel & 0x00FFFFFFu) | (alpha << 24);
      }
      EdgeImage = ImageFromBitmap(column, true, u"");
      EdgeLength = length;
    }
  }
  if (f > 0 && EdgeImage) surface->DrawImageAt(EdgeImage, TRect{p, 0, p + 1, Height}, p, 0);

  if (!TextLayout) return;
  TFontMetrics metrics;
  TextLayout->GetFontMetrics(metrics);
  const int32_t x = (Width - TextLayout->GetTextWidth()) / 2;
  const int32_t y = (Height - metrics.Height + 1) / 2;
  // The text changes colour at the fill's edge, even within a letter: this part is clipped to the
  // filled pixels.
  if (FillTextLayout && p > 0) surface->DrawTextElement(FillTextLayout, x, y, TRect{0, 0, p, Height});
  int32_t restStart = p;
  if (f > 0) {
    if (EdgeTextEighths != f) {
      TRefObject::Free(EdgeTextLayout);
      const TFColor fill = Theme->TextColorFill, rest = Theme->TextColorRest;
      // Moves each channel from the rest colour to the fill colour by f eighths; from 0 to 255 at
      // f = 2 that is 63.
      const auto mix = [f](uint8_t from, uint8_t to) { return uint8_t(from + (int32_t(to) - from) * f / 8); };
      EdgeTextLayout = MakeLayout(MakeFColor(mix(rest.r, fill.r), mix(rest.g, fill.g), mix(rest.b, fill.b)));
      EdgeTextEighths = f;
    }
    if (EdgeTextLayout) surface->DrawTextElement(EdgeTextLayout, x, y, TRect{p, 0, p + 1, Height});
    // The edge column already has its text, and drawing the rest over it would spoil the mixed
    // colour.
    restStart = p + 1;
  }
  surface->DrawTextElement(TextLayout, x, y, TRect{restStart, 0, Width, Height});
}

}  // namespace qv
