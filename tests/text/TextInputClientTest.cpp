/*
 * Checks how a text input client keeps its selection, edits text through it and reports changes. A
 * string-backed client stands in for a real control: its overrides carry out the edits, and its
 * listener records the reason code of each notification. The tests then compare text, selection
 * and recorded reasons after each call. The range arithmetic and the direct bitmap of an image are
 * checked on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "text/TextInputClient.h"

using namespace qv;

namespace {

// A client over a plain string that can be told to refuse edits.
class TStringClient : public TTextInputClient {
  QV_CLASS(TStringClient, TTextInputClient)
 public:
  std::u16string Text;
  bool ReadOnly = false;
  std::vector<uint8_t> Reasons;

  bool ReplaceRange(const std::u16string& text, int32_t start, int32_t count) override {
    // The bounds are tested first because std::u16string::replace throws for a start past the end.
    // With five characters, start 3 and count 3 give 6 > 5, so the edit is refused and Text stays
    // as it was.
    if (ReadOnly || start < 0 || count < 0 || start + count > static_cast<int32_t>(Text.size())) return false;
    Text.replace(start, count, text);
    return true;
  }
  void GetRange(std::u16string& text, int32_t start, int32_t count) override { text = Text.substr(start, count); }
  int32_t GetLength() override { return static_cast<int32_t>(Text.size()); }

  // Notifications reach Reasons only after this call; a test that skips it runs the client without
  // a listener.
  void Listen() { OnChange = TTextInputNotify::Bind<&TStringClient::Changed>(this); }
  void Changed(TTextInputClient*, uint8_t reason, int64_t) { Reasons.push_back(reason); }
};

}  // namespace

TEST(TextRangeTest, PacksTwoPositionsAndMeasuresEitherOrder) {
  const TTextRange r = TextRange(7, 3);
  EXPECT_EQ(r & 0xFFFFFFFFu, 7u);  // the first position in the low half
  EXPECT_EQ(TextRangeStart(r), 3);
  EXPECT_EQ(TextRangeEnd(r), 7);
  EXPECT_EQ(TextRangeLength(r), 4);
  EXPECT_EQ(TextRangeFromLength(2, 5), TextRange(2, 7));
  EXPECT_FALSE(TextRangeEquals(TextRange(3, 7), r));  // same ends, other order
  EXPECT_EQ(TextRangeStart(TextRange(-2, 4)), -2);
  // The true distance is 4294967295, which does not fit int32_t, so the length stops at INT32_MAX.
  EXPECT_EQ(TextRangeLength(TextRange(INT32_MIN, INT32_MAX)), INT32_MAX);  // no overflow
}

TEST(TextInputClientTest, SettingTheSameSelectionTwiceNotifiesOnce) {
  auto c = MakeRef<TStringClient>();
  c->Listen();
  c->SetSelection(TextRange(1, 4));
  c->SetSelection(TextRange(1, 4));
  EXPECT_EQ(c->Reasons, std::vector<uint8_t>{0});
  c->SetSelection(TextRange(4, 1));  // the ends swapped is another selection
  EXPECT_EQ(c->Reasons.size(), 2u);
}

TEST(TextInputClientTest, InsertReplacesTheSelectionAndLeavesTheCaretAfterIt) {
  auto c = MakeRef<TStringClient>();
  c->Text = u"0123456789";
  // The characters at 2, 3 and 4 are replaced. The two new ones start at the lower end, so the
  // caret lands on 2 + 2 = 4.
  c->Selection = TextRange(5, 2);  // caret before the anchor
  ASSERT_TRUE(c->InsertText(u"ab"));
  EXPECT_EQ(c->Text, u"01ab56789");
  EXPECT_EQ(c->Selection, TextRange(4, 4));
}

TEST(TextInputClientTest, ARefusedReplaceKeepsTextAndSelection) {
  auto c = MakeRef<TStringClient>();
  c->Listen();
  c->Text = u"hello";
  c->Selection = TextRange(1, 3);
  c->ReadOnly = true;
  EXPECT_FALSE(c->InsertText(u"xyz"));
  EXPECT_EQ(c->Text, u"hello");
  EXPECT_EQ(c->Selection, TextRange(1, 3));
  EXPECT_TRUE(c->Reasons.empty());
}

TEST(TextInputClientTest, NotifyChangeNeedsAClientWithAListener) {
  EXPECT_FALSE(NotifyChange(nullptr, 1));
  auto c = MakeRef<TStringClient>();
  EXPECT_FALSE(NotifyChange(c.Get(), 1));
  c->Listen();
  EXPECT_TRUE(NotifyChange(c.Get(), 5));
  EXPECT_EQ(c->Reasons, std::vector<uint8_t>{5});
}

TEST(TextInputClientTest, ImageDirectBitmapTakesAlphaOnlyWhenTheImageHasIt) {
  EXPECT_EQ(GetImageDirectBitmap(nullptr), nullptr);
  for (TPixelFormat* format : {pfA8R8G8B8, pfR8G8B8, pfY8}) {
    // Of the three formats only pfA8R8G8B8 has alpha, so the grey pfY8 must come out as pfR8G8B8
    // too.
    auto* source = Create<TDirectBitmap>(3, 2, format);
    Ref<TImage> image = Ref<TImage>::Adopt(ImageFromBitmap(source, true, u"t"));
    ASSERT_TRUE(image);
    TDirectBitmap* b = GetImageDirectBitmap(image.Get());
    ASSERT_NE(b, nullptr) << format->Name;
    EXPECT_EQ(b->Format(), format == pfA8R8G8B8 ? pfA8R8G8B8 : pfR8G8B8) << format->Name;
    EXPECT_EQ(b->Width(), 3);
  }
}
