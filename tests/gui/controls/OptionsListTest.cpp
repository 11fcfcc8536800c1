// The options list: captions, value names, line formats and columns, spacers, scrolling
// by wheel and focus, radio groups, line insertion and deletion, delayed visibility,
// and the options store reading and writing the rows of a real list (offscreen).
#include <gtest/gtest.h>

#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/Hyperlink.h"
#include "controls/OptionProps.h"
#include "controls/OptionsList.h"
#include "data/IniFile.h"
#include "data/OptionsStore.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"

using namespace qv;
using namespace qv::test;

namespace {

// A property whose editor is a plain 40 x 20 control, so line heights are known:
// 4 + 20 + 4 at 96 dpi.
TOptionsProp* NewBoxProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = Create<TOptionsPropProxy>(frame);
  TFrameControl* box = Create<TFrameControl>(prop->CreateChildFrame());
  TRefObject::Release(box);
  box->SetSize(40, 20);
  prop->SetEditor(box, nullptr);
  return prop;
}
constexpr int32_t kBoxLine = 28;

TOptionsProp* NewRadioProp(TDrawFrame* frame) {
  TOptionsPropProxy* prop = Create<TOptionsPropProxy>(frame);
  TFrameRadioButton* radio = RadioButtonFactory(prop->CreateChildFrame(), u"");
  TRefObject::Release(radio);
  prop->SetEditor(radio, radio->GetCaption());
  return prop;
}

struct TListFixture {
  TFrameTree T;
  TFrameOptionsList* List;
  explicit TListFixture(int32_t width = 400, int32_t height = 300) : T(width, height) {
    List = CreateOptionsList(T.Root.Get());
    TRefObject::Release(List);  // the root holds it
    List->SetBounds(TRect{0, 0, width, height});
  }
  // count lines of one box property each.
  void AddBoxLines(int32_t count) {
    for (int32_t i = 0; i < count; ++i) List->AddLine(0)->AddProp(NewBoxProp, u"", u"");
    List->Relayout(0);
  }
  void Wheel(int32_t x, int32_t y, int32_t steps) {
    T.Mouse(x, y, 0, mkMove);
    TWheelInfo wheel;
    MakeWheelInfo(wheel, steps, 0, nullptr);
    T.Device->MouseWheel(T.Root->Frame, 0, wheel);
  }
};

std::u16string EditText(TOptionsProp* prop) { return static_cast<TFrameEdit*>(prop->Editor)->GetText(); }

}  // namespace

TEST(OptionsList, CaptionsLoseTheirAmpersandsOnceWhateverTheCaptionControl) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Shown;
  } cases[] = {{u"&Open && save", u"Open & save"}, {u"&&&x", u"&x"}, {u"tail&", u"tail"}, {u"plain", u"plain"}};
  TListFixture f;
  for (const TCase& c : cases) {
    // A header caption has no filter of its own; a check box caption filters
    // ampersands, which must not take out the "&" a "&&" left.
    TOptionsProp* header = f.List->AddHeader(c.Text, 0)->Props[0];
    TOptionsProp* check = f.List->AddLine(0)->AddProp(NewCheckProp, c.Text, u"");
    TOptionsProp* link = f.List->AddLine(0)->AddProp(NewLinkProp, c.Text, u"");
    EXPECT_EQ(header->GetCaption(), c.Shown);
    EXPECT_EQ(check->GetCaption(), c.Shown);
    EXPECT_EQ(link->GetCaption(), c.Shown);
    auto* helper = static_cast<THyperlinkHelper*>(link->Editor->FindTag(THyperlinkHelper::StaticClassInfo()));
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(helper->Passive);
    EXPECT_TRUE(helper->TransparentWhenPassive);
  }
}

TEST(OptionsList, ValueNamesMapIndexesBothWays) {
  TListFixture f;
  TOptionsProp* prop = f.List->AddLine(0)->AddProp(NewEditProp, u"", u"");
  prop->SetValueNames(u"Low,High");
  struct TCase {
    const char16_t* Stored;
    const char16_t* Read;
  } reads[] = {{u"1", u"High"}, {u"0", u"Low"}, {u"5", u"5"}, {u"-1", u"-1"}, {u"x", u"x"}, {u"", u""}};
  for (const TCase& c : reads) {
    static_cast<TFrameEdit*>(prop->Editor)->SetText(c.Stored);
    EXPECT_EQ(prop->GetValue(), c.Read) << UnicodeToUTF8(c.Stored);
  }
  struct TWrite {
    const char16_t* Set;
    const char16_t* Stored;
  } writes[] = {{u"high", u"1"}, {u"LOW", u"0"}, {u"Medium", u"Medium"}, {u"7", u"7"}};
  for (const TWrite& c : writes) {
    prop->SetValue(c.Set);
    EXPECT_EQ(EditText(prop), c.Stored) << UnicodeToUTF8(c.Set);
  }
  prop->SetValue(u"12a");
  EXPECT_EQ(prop->GetValueInt(), 0);
  prop->SetValue(u"-42");
  EXPECT_EQ(prop->GetValueInt(), -42);
  // Without names texts pass through.
  prop->SetValueNames(u"");
  prop->SetValue(u"1");
  EXPECT_EQ(prop->GetValue(), u"1");
}

TEST(OptionsList, AnEmptyLastLineGetsAnEightPixelSpacerBeforeTheNextLine) {
  TListFixture f;
  TOptionsLine* empty = f.List->AddLine(0);
  EXPECT_EQ(empty->PropCount(), 0);
  TOptionsLine* next = f.List->AddLine(0);
  ASSERT_EQ(empty->PropCount(), 1);
  EXPECT_EQ(empty->Props[0]->Editor, nullptr);
  EXPECT_EQ(empty->Props[0]->Height, 8);
  // A last line that has a property gets none.
  next->AddProp(NewBoxProp, u"", u"");
  f.List->AddLine(0);
  EXPECT_EQ(next->PropCount(), 1);
}

TEST(OptionsList, ColumnsFollowTheFormatClampAndAvailableWidth) {
  TListFixture f(400, 300);
  TOptionsLineFormat* format = f.List->GetLineFormat(1);
  const int32_t cols[] = {12, 200, 150};
  format->AddColumns(cols, 3);
  format->Clamp = true;
  TOptionsLine* line = f.List->AddLine(1);
  EXPECT_EQ(line->ColumnX(0), 12);
  EXPECT_EQ(line->ColumnX(1), 150);
  EXPECT_EQ(line->ColumnX(2), 150);
  EXPECT_EQ(line->ColumnX(3), 400);  // past the format: the right edge
  format->Clamp = false;
  EXPECT_EQ(line->ColumnX(1), 200);
  // Positions never pass the available width (the list less its paddings).
  f.List->PaddingLeft = 10;
  f.List->PaddingRight = 30;
  EXPECT_EQ(line->ColumnX(1), 200);
  format->Columns[1] = 500;
  EXPECT_EQ(line->ColumnX(1), 360);

  // Each property starts at its column plus the left padding and its margin, and the
  // last runs to the right edge.
  format->Columns = {12, 200};
  TOptionsProp* a = line->AddProp(NewBoxProp, u"", u"");
  TOptionsProp* b = line->AddProp(NewBoxProp, u"", u"");
  EXPECT_EQ(a->GetPosition().x, 10 + 12 + 3);
  EXPECT_EQ(a->Width, 200 - 12 - 6);
  EXPECT_EQ(b->GetPosition().x, 10 + 200 + 3);
  EXPECT_EQ(b->Width, 360 - 200 - 6);
  EXPECT_EQ(line->Height, kBoxLine);
  EXPECT_EQ(a->GetPosition().y, 4);

  // The default format has one column at 12 with the clamp flag; negative formats are nil.
  EXPECT_EQ(f.List->GetLineFormat(0)->Columns, std::vector<int32_t>{12});
  EXPECT_TRUE(f.List->GetLineFormat(0)->Clamp);
  EXPECT_EQ(f.List->GetLineFormat(-1), nullptr);
  EXPECT_NE(f.List->GetLineFormat(37), nullptr);
  EXPECT_EQ(f.List->GetLineFormat(INT32_MAX), nullptr);
  EXPECT_EQ(f.List->AddLine(INT32_MAX)->ColumnX(1), f.List->AvailableWidth());
}

TEST(OptionsList, ContentThatFitsShowsNoBarAndSitsAtTheLeftPadding) {
  TListFixture f(300, 200);
  f.List->PaddingLeft = 7;
  f.List->PaddingTop = 5;
  f.AddBoxLines(3);
  EXPECT_FALSE(f.List->ScrollBarShown());
  EXPECT_EQ(f.List->Content->GetPosition(), (TPoint{7, 0}));
  EXPECT_EQ(f.List->Content->Width, 293);
  EXPECT_EQ(f.List->LineAt(0)->GetPosition(), (TPoint{-7, 5}));
  EXPECT_EQ(f.List->LineAt(2)->GetPosition().y, 5 + 2 * kBoxLine);
  EXPECT_EQ(f.List->ContentHeight, 5 + 3 * kBoxLine);

  // Taller content brings the bar, and the lines give it room.
  f.AddBoxLines(6);
  ASSERT_TRUE(f.List->ScrollBarShown());
  const int32_t bar = f.List->ScrollBar->Width;
  EXPECT_GT(bar, 0);
  EXPECT_EQ(f.List->ScrollBar->GetPosition().x, 300 - bar);
  EXPECT_EQ(f.List->LineAt(0)->Width, 300 - bar);
  EXPECT_EQ(f.List->LineAt(0)->Props[0]->Width, 300 - 7 - bar - 12 - 6);

  // Scrolled down, then shrunk back: the bar goes and the content returns to the top.
  f.List->SetScrollOffset(50);
  f.List->DeleteLines(2, 100);
  f.List->Relayout(0);
  EXPECT_FALSE(f.List->ScrollBarShown());
  EXPECT_FALSE(f.List->ScrollBar->GetVisible());
  EXPECT_EQ(f.List->Content->GetPosition(), (TPoint{7, 0}));
  EXPECT_EQ(f.List->LineAt(0)->Width, 300);

  // A resized list lays its lines out again.
  f.List->SetBounds(TRect{0, 0, 500, 200});
  EXPECT_EQ(f.List->LineAt(0)->Width, 500);
  EXPECT_EQ(f.List->LineAt(0)->Props[0]->Width, 500 - 7 - 12 - 6);

  // The no-scroll-bar flag keeps it away.
  f.List->NoScrollBar = true;
  f.AddBoxLines(10);
  EXPECT_FALSE(f.List->ScrollBarShown());
}

TEST(OptionsList, OneWheelStepMovesThirtyTwoPixelsWithinTheContent) {
  TListFixture f(300, 100);
  f.AddBoxLines(3);
  // Fits: the wheel does nothing.
  f.Wheel(50, 20, -1);
  EXPECT_EQ(f.List->ScrollOffset(), 0);

  // Over the inner controls too, since they were made without wheel hits.
  f.AddBoxLines(7);  // 10 lines of 28: range 180
  ASSERT_EQ(f.List->ScrollRange(), 180);
  f.Wheel(50, 20, -1);
  EXPECT_EQ(f.List->ScrollOffset(), 32);
  EXPECT_FLOAT_EQ(f.List->ScrollBar->Position, 32.0f / 180.0f);
  f.Wheel(50, 20, 3);
  EXPECT_EQ(f.List->ScrollOffset(), 0);
  f.Wheel(50, 20, -100);
  EXPECT_EQ(f.List->ScrollOffset(), 180);
  EXPECT_FLOAT_EQ(f.List->ScrollBar->Position, 1.0f);

  // Moving the bar moves the content.
  f.List->ScrollBar->SetPosition(0.5f, f.List->ScrollBar->PageSize, true);
  EXPECT_EQ(f.List->ScrollOffset(), 90);
}

TEST(OptionsList, AtOneAndAHalfTimesTheLengthsScale) {
  // 144 dpi: margins 3 and 4 become 4 and 6 (halves to even), the first column 18, a
  // header's margins 20 and a wheel step 48.
  Ref<TStylesStore> store = BuiltInStore(ssLightScheme);
  auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), 144, 144));
  auto device = MakeRef<TRecordingDevice>();
  auto root = Ref<TFrameControl>::Adopt(Create<TStyledRoot>(device->CreateRootFrame(), styles.Get()));
  root->SetSize(300, 100);
  TFrameOptionsList* list = CreateOptionsList(root.Get());
  TRefObject::Release(list);
  list->SetBounds(TRect{0, 0, 300, 100});
  TOptionsProp* header = list->AddHeader(u"Scaled", 0)->Props[0];
  EXPECT_EQ(header->MarginTop, 20);
  for (int32_t i = 0; i < 10; ++i) list->AddLine(0)->AddProp(NewBoxProp, u"", u"");
  list->Relayout(0);
  TOptionsProp* box = list->LineAt(1)->Props[0];
  EXPECT_EQ(box->MarginLeft, 4);
  EXPECT_EQ(box->MarginTop, 6);
  EXPECT_EQ(box->GetPosition().x, 18 + 4);
  ASSERT_TRUE(list->ScrollBarShown());
  TWheelInfo wheel;
  MakeWheelInfo(wheel, -1, 0, nullptr);
  device->DispatchMouse(root->Frame, TPoint{5, 50}, TPoint{5, 50}, 0, mkMove, 0, true);
  device->MouseWheel(root->Frame, 0, wheel);
  EXPECT_EQ(list->ScrollOffset(), 48);
  root = nullptr;
  FreeDeferredHandlers();
}

TEST(OptionsList, AFocusedLineIsScrolledIntoView) {
  TListFixture f(300, 100);
  f.AddBoxLines(10);
  // An editor taking the focus makes its line the focused one.
  TOptionsProp* edit = f.List->AddLine(0)->AddProp(NewEditProp, u"", u"");
  f.List->Relayout(0);  // the edit's line: 280..313
  static_cast<TFrameEdit*>(edit->Editor)->Editor->SetFocus();
  EXPECT_EQ(f.List->ScrollOffset(), f.List->ScrollRange());
  EXPECT_EQ(f.List->ScrollOffset(), edit->Line->GetBoundsRect().bottom - 100);
  TOptionsLine* line = f.List->LineAt(6);  // 168..196, above the view: its top goes to the top
  f.List->Content->SetFocusedChild(line);
  EXPECT_EQ(f.List->ScrollOffset(), 168);
  f.List->Content->SetFocusedChild(f.List->LineAt(1));  // 28..56
  EXPECT_EQ(f.List->ScrollOffset(), 28);
  // The focus-rectangle callback narrows what must show.
  struct TNarrow {
    void Rect(TOptionsLine* l, TRect& r) { r = TRect{0, l->GetPosition().y + 200, 10, l->GetPosition().y + 210}; }
  } narrow;
  TOptionsLine* last = f.List->LineAt(2);
  last->FocusRectCallback = decltype(last->FocusRectCallback)::Bind<&TNarrow::Rect>(&narrow);
  f.List->Content->SetFocusedChild(last);  // 256..266, beyond the range: cut to it
  EXPECT_EQ(f.List->ScrollOffset(), 166);
  // A plain press on the content takes the focus from the lines.
  f.T.Root->SetFocus();
  f.T.Mouse(5, 50, mbLeft, mkDown, mbtLeft);  // left of every editor
  EXPECT_EQ(f.List->Content->FocusedChild, nullptr);
  EXPECT_TRUE(f.List->Content->Focused);
}

TEST(OptionsList, CheckingARadioButtonUnchecksTheOthersOfItsGroupOnly) {
  TListFixture f;
  f.List->AddHeader(u"First", 0);
  TOptionsProp* a1 = f.List->AddLine(0)->AddProp(NewRadioProp, u"A1", u"");
  TOptionsProp* a2 = f.List->AddLine(0)->AddProp(NewRadioProp, u"A2", u"");
  f.List->AddHeader(u"Second", 0);
  TOptionsProp* b1 = f.List->AddLine(0)->AddProp(NewRadioProp, u"B1", u"");
  ASSERT_EQ(a1->Group, a2->Group);
  ASSERT_NE(a1->Group, b1->Group);
  auto radio = [](TOptionsProp* p) { return static_cast<TFrameRadioButton*>(p->Editor); };
  radio(a1)->SetChecked(true);
  radio(b1)->SetChecked(true);
  EXPECT_TRUE(radio(a1)->Checked);
  radio(a2)->SetChecked(true);
  EXPECT_FALSE(radio(a1)->Checked);
  EXPECT_TRUE(radio(a2)->Checked);
  EXPECT_TRUE(radio(b1)->Checked);
}

TEST(OptionsList, LinesInsertAndDeleteByIndex) {
  TListFixture f;
  TOptionsLine* a = f.List->AddLine(0);
  a->SetName(u"a");
  a->AddProp(NewBoxProp, u"", u"");
  f.List->NextGroup();
  TOptionsLine* c = f.List->AddLine(0);
  c->AddProp(NewBoxProp, u"", u"");
  TOptionsLine* b = f.List->InsertLine(1, 0);
  b->AddProp(NewBoxProp, u"", u"");
  TOptionsLine* d = f.List->InsertLine(99, 0);
  d->AddProp(NewEditProp, u"", u"")->Editor->SetName(u":Main:Width:640");
  f.List->Relayout(0);
  ASSERT_EQ(f.List->Lines, (std::vector<TOptionsLine*>{a, b, c, d}));
  EXPECT_EQ(b->LineIndex, 1);
  EXPECT_EQ(c->LineIndex, 2);
  // The frame follows the line order, so painting and Tab go top to bottom.
  EXPECT_LT(b->Frame->Index, c->Frame->Index);
  EXPECT_EQ(b->GetPosition().y, kBoxLine);

  // Properties go in by index; outside 0..count they give nil.
  EXPECT_EQ(b->InsertProp(-1, NewBoxProp, u"", u""), nullptr);
  EXPECT_EQ(b->InsertProp(2, NewBoxProp, u"", u""), nullptr);
  TOptionsProp* first = b->InsertProp(0, NewBoxProp, u"", u"");
  EXPECT_EQ(b->Props[0], first);
  EXPECT_EQ(b->GetEditor(0), first->Editor);
  EXPECT_EQ(b->GetEditor(5), nullptr);

  EXPECT_EQ(f.List->FindLineByName(u":MAIN:width:640"), d);
  EXPECT_EQ(f.List->FindLineByName(u"a"), a);
  EXPECT_EQ(f.List->FindLineByName(u""), nullptr);
  EXPECT_EQ(f.List->FindControl(u""), nullptr);
  EXPECT_EQ(f.List->FindLineByName(u"none"), nullptr);

  // Inverted or out-of-range spans do nothing.
  f.List->DeleteLines(3, 2);
  f.List->DeleteLines(4, 9);
  EXPECT_EQ(f.List->LineCount(), 4);
  // A focused line among the deleted ones gives up the focus first; later lines move down.
  f.List->Content->SetFocusedChild(b);
  f.List->DeleteLines(-5, 1);
  EXPECT_EQ(f.List->Lines, (std::vector<TOptionsLine*>{c, d}));
  EXPECT_EQ(f.List->Content->FocusedChild, nullptr);
  EXPECT_EQ(c->LineIndex, 0);
  EXPECT_EQ(f.List->GroupCounter, 1);  // b's group, the last line handled
  f.List->Relayout(0);
  EXPECT_EQ(c->GetPosition().y, 0);
  EXPECT_EQ(f.List->GetLastLine(), d);
  f.List->DeleteLines(0, 1);
  TOptionsLine* made = f.List->GetLastLine();
  EXPECT_EQ(f.List->LineCount(), 1);
  EXPECT_EQ(made->Format, 0);
}

TEST(OptionsList, AHeaderShowsAOnePixelSeparatorRightOfItsCaption) {
  TListFixture f(400, 200);
  TOptionsProp* header = f.List->AddHeader(u"General", 0)->Props[0];
  f.List->Relayout(0);
  TFrameControl* sep = header->Extra;
  ASSERT_NE(sep, nullptr);
  EXPECT_EQ(sep->Height, 1);
  EXPECT_EQ(header->MarginTop, 13);
  EXPECT_EQ(sep->GetPosition().x, header->Editor->Width + 6);
  EXPECT_EQ(sep->GetBoundsRect().right, header->Width);
  EXPECT_EQ(sep->GetPosition().y, (header->Height - 1) / 2 + 1);
  auto surface = f.T.Paint();
  const TPoint at = sep->ClientToScreen();
  EXPECT_EQ(PixelOf(surface.Get(), at.x + 10, at.y), MakeFColor(213, 223, 229));
  EXPECT_EQ(PixelOf(surface.Get(), at.x + 10, at.y - 1), MakeFColor(255, 255, 255));
  EXPECT_EQ(PixelOf(surface.Get(), at.x + 10, at.y + 1), MakeFColor(255, 255, 255));
}

namespace {
uint32_t FakeNow = 0;
int32_t FakeClock() { return static_cast<int32_t>(FakeNow); }
}  // namespace

TEST(OptionsList, DelayedVisibilityWaitsThenRelaysOut) {
  TListFixture f(300, 300);
  test::TFakeClock clock(&FakeClock);
  FakeNow = 1000;
  f.AddBoxLines(3);
  TOptionsLine* middle = f.List->LineAt(1);
  middle->SetDelayedVisibility(false, 100);
  FakeNow = 1050;
  f.T.Device->RunTicks();
  EXPECT_TRUE(middle->GetVisible());
  FakeNow = 1100;
  f.T.Device->RunTicks();
  EXPECT_FALSE(middle->GetVisible());
  EXPECT_EQ(f.List->LineAt(2)->GetPosition().y, kBoxLine);
}

TEST(OptionsList, AnIniStoreSavesAndLoadsTheRowsByTheirControlNames) {
  TListFixture f;
  f.List->AddHeader(u"Options", 0);
  TOptionsProp* check = f.List->AddLine(0)->AddProp(NewCheckProp, u"Auto save", u"1");
  check->Editor->SetName(u":Main:sav_autorecovery:0");
  TOptionsProp* edit = f.List->AddLine(0)->AddProp(NewEditProp, u"", u"640");
  edit->Editor->SetName(u":Main:Width:100");
  TOptionsProp* named = f.List->AddLine(0)->AddProp(NewEditProp, u"", u"High");
  named->Editor->SetName(u":Main:Quality:0");
  named->SetValueNames(u"Low,High");
  named->SetValue(u"High");
  TOptionsProp* combo = f.List->AddLine(0)->AddProp(NewComboProp, u"Small|Medium|Large", u"2");
  combo->Editor->SetName(u":Look:Size:0");

  Ref<TIniFile> ini = MakeRef<TIniFile>();
  Ref<TIniOptionsStore> store = MakeRef<TIniOptionsStore>();
  store->Ini = ini.Get();
  std::vector<TOptionsProp*> rows;
  for (TOptionsLine* line : f.List->Lines)
    for (TOptionsProp* p : line->Props)
      if (p->HasValue()) rows.push_back(p);
  ASSERT_EQ(rows.size(), 4u);
  for (TOptionsProp* p : rows) store->SaveProp(p);
  EXPECT_EQ(ini->ReadString(u"Main", u"sav_autorecovery", u"?"), u"1");
  EXPECT_EQ(ini->ReadString(u"Main", u"Width", u"?"), u"640");
  EXPECT_EQ(ini->ReadString(u"Main", u"Quality", u"?"), u"High");  // the store keeps the name
  EXPECT_EQ(ini->ReadString(u"Look", u"Size", u"?"), u"2");

  ini->WriteString(u"Main", u"sav_autorecovery", u"0");
  ini->WriteString(u"Main", u"Width", u"800");
  ini->WriteString(u"Main", u"Quality", u"Low");
  ini->WriteString(u"Look", u"Size", u"1");
  for (TOptionsProp* p : rows) store->LoadProp(p);
  EXPECT_EQ(check->GetValue(), u"0");
  EXPECT_EQ(edit->GetValue(), u"800");
  EXPECT_EQ(EditText(named), u"0");
  EXPECT_EQ(named->GetValue(), u"Low");
  EXPECT_EQ(static_cast<TComboProp*>(combo)->ShownText(), u"Medium");
  bool changed = false;
  for (TOptionsProp* p : rows) store->PropChanged(p, changed);
  EXPECT_FALSE(changed);
}
