/*
 * Checks how a caption lays out its text and children in one row, and how it paints them. Text,
 * font, bounds and child changes each lead to a new layout, and the tests read the result from
 * DrawMode, TextX, TextY, Baseline and the layout objects. Widths depend on the font in use, so
 * most expectations are computed from the measured text rather than written as fixed pixels. The
 * last test checks the painted pixels against the same layout values.
 */
#include <gtest/gtest.h>

#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "core/UString.h"
#include "imaging/PixelFormat.h"

namespace qv {
namespace {

using test::PixelOf;
using test::TFrameTree;

TDirectBitmap* SolidBitmap(int32_t w, int32_t h, uint32_t argb) {
  auto* b = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  b->FillRect(TRect{0, 0, w, h}, argb);
  return b;
}

TFrameCaption* AddCaption(TFrameTree& t, TFrameControl* parent, const TRect& bounds, const std::u16string& text) {
  auto* c = t.Add<TFrameCaption>(parent, bounds);
  c->SetText(text);
  return c;
}

TEST(FrameCaption, ANarrowCaptionShowsTheLongestFittingPrefixAndAnEllipsis) {
  TFrameTree t(300, 60);
  auto* c = AddCaption(t, t.Root.Get(), TRect{0, 0, 60, 20}, u"Hello wonderful world");
  ASSERT_NE(c->TextLayout, nullptr);
  // The rest of the test means something only if the full text is wider than the caption, so a
  // font that makes it fit stops the test here.
  ASSERT_GT(c->TextLayout->GetTextWidth(), 60);
  EXPECT_EQ(c->DrawMode, cdmEllipsis);
  ASSERT_NE(c->PrefixLayout, nullptr);
  ASSERT_NE(c->EllipsisLayout, nullptr);
  const int32_t n = c->PrefixLayout->Length();
  const int32_t ew = c->EllipsisLayout->GetTextWidth();
  EXPECT_GE(n, 1);
  EXPECT_LE(c->PrefixLayout->GetTextWidth() + ew, 60);
  // The range covers the prefix plus the next character. Together with the check above, this pins
  // the prefix as the longest one that fits.
  EXPECT_GT(c->TextLayout->GetCachedRangeWidth(1, n + 1) + ew, 60) << "one character more would not fit";

  // An image child leaves no room even for the ellipsis beside it: "…" alone.
  AddFrameImage(c, SolidBitmap(59, 10, 0xFFFF0000u), true);
  // The image takes 59 of the 60 pixels. The single pixel left holds no prefix, so that layout is
  // null, while the ellipsis layout is still made.
  EXPECT_EQ(c->DrawMode, cdmEllipsis);
  EXPECT_EQ(c->PrefixLayout, nullptr);
  EXPECT_NE(c->EllipsisLayout, nullptr);

  c->SetBounds(TRect{0, 0, 300, 20});
  EXPECT_EQ(c->DrawMode, cdmText);
  // The preferred width counts the whole text and the image, with no spacing by default, so it
  // does not depend on any shortening.
  EXPECT_EQ(c->GetPreferredWidth(), 59 + c->TextLayout->GetTextWidth());
}

// Removes each ampersand wherever it stands, so "&Open" and "Op&en" both come out as "Open".
std::u16string StripAmpersands(const std::u16string& text) {
  std::u16string out;
  for (char16_t ch : text)
    if (ch != u'&') out += ch;
  return out;
}

TEST(FrameCaption, TheSameShownTextReportsNoSecondChange) {
  TFrameTree t(300, 60);
  auto* c = t.Add<TFrameCaption>(t.Root.Get(), TRect{0, 0, 100, 20});
  auto rec = MakeRef<test::TRecorder>();
  rec->Watch(c, {fnContentChanged});
  c->SetText(u"Save");
  c->SetText(u"Save");
  EXPECT_EQ(rec->Count(fnContentChanged), 1);
  c->TextFilter = StripAmpersands;
  // The comparison uses the filtered text. This call turns "Save" into "Open" and reports a
  // change; the next one gives "Open" again and stays silent, which makes two in total.
  c->SetText(u"&Open");
  c->SetText(u"Op&en");
  EXPECT_EQ(c->Text, u"Open");
  EXPECT_EQ(rec->Count(fnContentChanged), 2);
}

TEST(FrameCaption, RightToLeftTextAlignsRightAndPutsItsImageAfterIt) {
  struct TCase {
    std::u16string Text;
    bool RightToLeft;
  };
  // The first strongly directional character decides. Digits are passed over, so "123" takes the
  // direction of the letters after it.
  const std::vector<TCase> cases = {
      {u"Hello", false},
      {u"\u05E9\u05DC\u05D5\u05DD", true},            // Hebrew
      {u"\u0645\u0631\u062D\u0628\u0627", true},      // Arabic
      {u"123 \u05E9\u05DC\u05D5\u05DD", true},        // digits are not strong
      {u"123 abc", false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(UnicodeToUTF8(k.Text));
    TFrameTree t(300, 60);
    auto* c = AddCaption(t, t.Root.Get(), TRect{0, 0, 200, 20}, k.Text);
    EXPECT_EQ(c->RightToLeft, k.RightToLeft);
    const int32_t w = c->TextLayout->GetTextWidth();
    // Right-to-left text ends at the caption's right edge, hence 200 minus its width. Other text
    // starts at 0.
    EXPECT_EQ(c->TextX, k.RightToLeft ? 200 - w : 0);

    TFrameImage* image = AddFrameImage(c, SolidBitmap(10, 10, 0xFFFF0000u), true);
    const int32_t x = image->GetPosition().x;
    if (k.RightToLeft) {
      // The image takes the last 10 of the 200 pixels, and the text has to move left to make room
      // for it.
      EXPECT_EQ(x, 190);
      EXPECT_GE(x, c->TextX + w) << "the image follows right-to-left text";
    } else {
      EXPECT_EQ(x, 0);
      EXPECT_EQ(c->TextX, 10) << "the image comes first before left-to-right text";
    }
  }
}

// A child with a text baseline of its own.
class TBaselined : public TFrameControl {
  QV_CLASS(TBaselined, TFrameControl)
 public:
  // The baseline is measured from the control's own top, so a caption with its baseline at y
  // places this child at y - 8.
  explicit TBaselined(TDrawFrame* frame) : TFrameControl(frame) { Baseline = 8; }
};

TEST(FrameCaption, ChildrenLineUpOnTheCaptionsBaseline) {
  TFrameTree t(300, 60);
  auto* c = AddCaption(t, t.Root.Get(), TRect{0, 0, 200, 40}, u"Aligned");
  auto* child = t.Add<TBaselined>(c, TRect{0, 0, 12, 12});
  TFontMetrics m;
  c->TextLayout->GetFontMetrics(m);
  // The line of text is centred in the height of 40 and its ascent added. With a font height of 16
  // and an ascent of 13, for example, that is 12+13=25, and the child's top goes to 17.
  EXPECT_EQ(c->Baseline, (40 - m.Height) / 2 + m.Ascent);
  EXPECT_EQ(child->GetPosition().y, c->Baseline - 8);
  auto* plain = t.Add<TFrameControl>(c, TRect{0, 0, 6, 10});
  // Centred means (40-10)/2=15. The x of 12 is the width of the first child.
  EXPECT_EQ(plain->GetPosition().y, 15) << "a child without a baseline is centred";
  EXPECT_EQ(plain->GetPosition().x, 12) << "children follow each other";
}

TEST(FrameCaption, AParentFontChangeReachesOnlyCaptionsThatInheritIt) {
  TFrameTree t(300, 100);
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 300, 100});
  TFontParams font;
  t.Root->GetFont(font);
  font.Size = 20;
  panel->SetOwnFont(font);
  auto* inheriting = AddCaption(t, panel, TRect{0, 0, 200, 40}, u"Follows");
  auto* fixed = AddCaption(t, panel, TRect{0, 50, 200, 90}, u"Stays");
  // Setting a font explicitly ends the inheritance, even though it is the same font the caption
  // would have inherited.
  fixed->SetFont(inheriting->Font, 0);
  EXPECT_EQ(inheriting->Font.Size, 20);
  font.Size = 30;
  panel->SetOwnFont(font);
  EXPECT_EQ(inheriting->Font.Size, 30);
  // The layout holds a font of its own, so a changed caption font alone would not prove that the
  // text was measured again.
  EXPECT_EQ(inheriting->TextLayout->Font().Size, 30) << "the text was laid out again";
  EXPECT_EQ(fixed->Font.Size, 20);
}

TEST(FrameCaption, APanelWithACaptionAndAnImagePaintsEachInItsPlace) {
  TFrameTree t(240, 80);
  const TFColorA fill = 0xFFD8E8F8u;
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 240, 80});
  panel->SetColor(fill);
  auto* caption = AddCaption(t, panel, TRect{10, 20, 230, 60}, u"Panel, caption and image");
  caption->SetSpacing(6);
  TFrameImage* image = AddFrameImage(caption, SolidBitmap(16, 16, 0xFFD02020u), true);
  auto surface = t.Paint();
  ASSERT_TRUE(test::SaveEvidencePng(surface.Get(), "frames-panel-caption-image.png"));

  const TFColor bg = test::Rgb(fill);
  EXPECT_EQ(PixelOf(surface.Get(), 2, 2), bg);
  EXPECT_EQ(PixelOf(surface.Get(), 237, 77), bg);
  // The image sits first in the row, on its own pixels.
  const TPoint at = image->GetPosition();
  EXPECT_EQ(at.x, 0);
  // Samples the middle of the 16 × 16 image. Its position is relative to the caption, whose origin
  // 10,20 is added. The two checks below allow one step of rounding per channel.
  const TFColor red = PixelOf(surface.Get(), 10 + at.x + 8, 20 + at.y + 8);
  EXPECT_GE(red.r, 0xCF);
  EXPECT_LE(red.g, 0x21);
  // Text ink lies inside the text's rectangle and nowhere else.
  TFontMetrics m;
  caption->TextLayout->GetFontMetrics(m);
  const TRect text{10 + caption->TextX, 20 + caption->TextY, 10 + caption->TextX + caption->TextLayout->GetTextWidth(),
                   20 + caption->TextY + m.Height};
  int32_t inside = 0, outside = 0;
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 240; ++x) {
      const TFColor p = PixelOf(surface.Get(), x, y);
      // Ink needs all three channels to be dark. The fill is light in each of them and the image
      // has a red of about 0xD0, so neither is counted.
      const bool ink = p.r < 0x90 && p.g < 0x90 && p.b < 0x90;
      const bool inText = x >= text.left && x < text.right && y >= text.top && y < text.bottom;
      if (ink) (inText ? inside : outside)++;
    }
  // Without this lower limit, a caption that painted no text at all would pass the check for ink
  // outside.
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace qv
