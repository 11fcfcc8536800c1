/*
 * Runs a modal colour picker whose panel keeps several controls in step on one colour, and keeps a
 * cache of recent colours. A change in a watched control reaches HandleEvent, which passes it on
 * to Apply as a packed colour or to ApplyHSV as hue, saturation and value. Both store it in Color
 * and update the pages, the new swatch and the edits while their notifications are off. On OK,
 * TColorModalHelper::Answer puts the colour into the cache and ends the modal loop, then
 * ExecuteColorDialog hands it to the caller. InitColorDialog makes dialog and cache reachable
 * through two global hooks, and FinalizeColorDialog takes them back.
 */
#include "controls/ColorDialog.h"

#include <algorithm>
#include <cmath>

#include "controls/ColorControls.h"
#include "controls/ColorDlgHelper.h"
#include "controls/ColorPage.h"
#include "controls/FormServices.h"
#include "controls/FrameCaption.h"
#include "controls/StyledControl.h"
#include "controls/TabControl.h"
#include "controls/UnstyledControls.h"
#include "data/ColorCacheHook.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "imaging/ColorProfile.h"

namespace qv {

// Read when a panel makes its check box and written back when that panel is destroyed, so the
// choice carries over to the next dialog of the same run.
bool ColorDialogColorManaged = true;

// ---- Colour cache -----------------------------------------------------------------------

namespace {

TColorCache* gColorCache = nullptr;

void AttachColorCache(TIniList* list) { GetColorCache()->LoadFromList(list); }

bool RunColorDialogHook(TFormServices* owner, TFColorA& color, bool alphaEditing) {
  return ExecuteColorDialog(owner, color, alphaEditing);
}

}  // namespace

TColorCache* GetColorCache() {
  if (!gColorCache) gColorCache = Create<TColorCache>();
  return gColorCache;
}

// Starts with an empty list of its own, so colours added before LoadFromList have somewhere to go.
TColorCache::TColorCache() { List = Create<TIniList>(); }

// Frees the list only while it is the one made in the constructor; an attached list stays with its
// owner.
void TColorCache::Destroy() {
  if (OwnsList) TRefObject::Free(List);
  List = nullptr;
  TRefObject::Destroy();
}

// Replaces the cached colours with those of the list; nothing added earlier is merged in or copied
// over.
void TColorCache::LoadFromList(TIniList* list) {
  if (OwnsList) TRefObject::Free(List);
  List = list;
  OwnsList = false;
  // A damaged settings file may hold any count: never more than the cache keeps.
  Count = std::clamp(TIniItem::GetInteger(TIniList::FindValue(list, u"Count"), 0), 0, kCapacity);
  Colors.assign(size_t(Count), 0);
  // Read as 64 bits and then cut to 32, because an opaque colour such as 0xFFFF0000 (4294901760)
  // does not fit a signed 32-bit integer.
  for (int32_t i = 0; i < Count; ++i)
    Colors[size_t(i)] = TFColorA(uint32_t(TIniItem::GetInt64(TIniList::FindIndexedValue(list, u"Color", i), 0)));
}

TFColorA TColorCache::GetColorAt(int32_t index) const {
  return index >= 0 && index < Count ? Colors[size_t(index)] : 0;
}

// Keeps Colors free of duplicates, newest first and at most kCapacity long, with Count equal to
// its size.
bool TColorCache::AddColor(TFColorA color) {
  const int32_t oldCount = Count;
  auto it = std::find(Colors.begin(), Colors.begin() + Count, color);
  const bool isNew = it == Colors.begin() + Count;
  if (!isNew) {
    // Moves the found colour to the front and shifts those before it back by one: adding C to A,
    // B, C gives C, A, B. Count stays as it is.
    std::rotate(Colors.begin(), it, it + 1);
  } else {
    // A full cache drops its last, oldest colour first: 16 entries are cut to 15, and the insert
    // brings them back to 16.
    if (Count >= kCapacity)
      Colors.resize(size_t(kCapacity - 1));
    else
      Colors.resize(size_t(Count));
    Colors.insert(Colors.begin(), color);
    Count = int32_t(Colors.size());
  }
  WriteThrough(oldCount);
  return isNew;
}

// Copies the cache into the list. Moving one colour to the front changes the index of those before
// it, so all the colours are written again, not just the added one.
void TColorCache::WriteThrough(int32_t oldCount) {
  if (!List) return;
  // The cast through uint32_t avoids sign extension, so 0xFFFF0000 is stored as 4294901760 and not
  // as a negative number.
  for (int32_t i = 0; i < Count; ++i) List->GetIndexedValue(u"Color", i)->SetInt64(int64_t(uint32_t(Colors[size_t(i)])));
  if (Count != oldCount) List->GetValue(u"Count")->SetInteger(Count);
  for (int32_t i = Count; i < oldCount; ++i)
    if (TIniItem* item = List->FindIndexedValue(u"Color", i))
      if (item->Detach()) TRefObject::Free(item);
}

// ---- Modal helper -----------------------------------------------------------------------

TColorModalHelper::TColorModalHelper(TFrameControl* buttonPanel, TFrameColorDlgPanel* owner)
    : TModalFormHelper(buttonPanel, mfhOk | mfhCancel), Owner(owner) {
  OnResult = TResultCallback::Bind<&TColorModalHelper::Answer>(this);
}

// The panel clears Owner when it is destroyed, so an answer after that only records Result. The
// colour is cached before the modal loop is told to end, and ExecuteColorDialog reads Result once
// the loop has returned.
void TColorModalHelper::Answer(TModalFormHelper*, int32_t result) {
  Result = result;
  if (result == mfrOk && Owner) GetColorCache()->AddColor(Owner->GetColor());
  if (TFormServices* services = Owner ? GetFormServices(Owner) : nullptr) services->EndModal(result);
}

// ---- Panel ------------------------------------------------------------------------------

namespace {

// Name is both the page's name and its key in the language file; Caption is the text shown until
// TranslateCaptions runs and the default handed to Translate.
struct TPageDef {
  const char16_t* Name;
  const char16_t* Caption;
};
// The order sets the tab indexes, and the constructor and HandleEvent rely on it: 0 is RGB, 1 is
// HSL, 2 is the presets.
const TPageDef kPages[3] = {{u"colorid_rgb", u"RGB"}, {u"colorid_hsl", u"HSL"}, {u"colorid_preset", u"Presets"}};

// Creates a control in a new child frame of the parent and gives up the creator's reference, so
// the tree alone holds it. The returned pointer is borrowed and must not be freed.
template <class T, class... A>
T* AddTo(TFrameControl* parent, A&&... args) {
  T* c = Create<T>(parent->CreateChildFrame(), std::forward<A>(args)...);
  TRefObject::Release(c);
  return c;
}

}  // namespace

// Builds the parts first and subscribes to them near the end, because Watched reads the member
// pointers as they are at that moment and the loop uses them without a null check. A new control
// that reports changes has to be created before that loop and added to Watched.
TFrameColorDlgPanel::TFrameColorDlgPanel(TDrawFrame* frame) : TFramePanel(frame) {
  Reg = Create<TFrameColorPanelReg>();
  TFrameTabControl* tabs = TabControlFactory ? TabControlFactory(CreateChildFrame(), u"tabs") : nullptr;
  if (!tabs) tabs = Create<TThemedTabControl>(CreateChildFrame());
  Tabs = tabs;
  TRefObject::Release(tabs);
  for (const TPageDef& def : kPages) {
    TFramePage* page = Tabs->AddPage();
    page->SetName(def.Name);
    if (TFrameCaption* caption = page->GetCaptionFrame()) caption->SetText(def.Caption);
    // Lets HandleEvent stretch the page's content whenever the page gets a new size.
    page->GetEvents()->Subscribe(fnResized, this);
  }
  RgbPage = AddTo<TFrameColorPage>(PageOfTab(0), cmHSV, cpsSatValHue);
  RgbPage->SetName(u"style1");
  HslPage = AddTo<TFrameColorPage>(PageOfTab(1), cmHSV, cpsHueSatValue);
  HslPage->SetName(u"style2");
  Grid = AddTo<TFrameColorSamplePanel>(PageOfTab(2));
  Grid->SetName(u"style3");
  // Eight columns by six rows: entry 10 lands in column 2, row 1.
  for (int32_t i = 0; i < 48; ++i) Grid->SetCell(i % 8, i / 8, kPresetColors[i]);
  Tabs->SelectPage(PageOfTab(0));
  FShownPage = PageOfTab(0);

  // The button row spans the width under the pipette and the strip.
  ButtonPanel = AddTo<TFramePanel>(this);
  // Layout stretches this panel across the whole bottom row, where the pipette and the strip also
  // lie, so its empty area must not take their clicks.
  ButtonPanel->HitTestMode = phTransparent;
  Modal = Create<TColorModalHelper>(ButtonPanel, this);

  Sample = AddTo<TColorSamplePanel>(this, Reg);
  Edits = AddTo<TFrameColorPanel_Edits>(this);
  Recent = AddTo<TFrameColorList>(this);
  Recent->SetCapacity(16);
  Pipette = AddTo<TFramePipette>(this);
  Pipette->AddHiddenControl(RgbPage->Caret);
  Pipette->AddHiddenControl(HslPage->Caret);

  if (!ColorManagementOff && GetWorkingColorProfile() != GetBuiltinColorProfile(u"sRGB")) {
    Check = CheckBoxFactory(CreateChildFrame(), u"colorman");
    if (Check) {
      TRefObject::Release(Check);
      Check->GetCaption()->SetText(Translate(u"FormProgramSettings", u"ColorManEnable", u"Enable Color Management"));
      Check->SetChecked(ColorDialogColorManaged);
      Check->SetSize(Check->GetPreferredWidth(), Check->GetPreferredHeight(Check->GetPreferredWidth()));
    }
  }
  // Without a check box the colours are unmanaged, whatever ColorDialogColorManaged says. That
  // flag then keeps its value, since Destroy writes it only from an existing box.
  SetColorManaged(Check && Check->IsChecked());

  for (TFrameControl* c : Watched()) c->GetEvents()->Subscribe(fnContentChanged, this);
  Tabs->GetEvents()->Subscribe(fnContentChanged, this);
  RefillRecent();
  SetColor(Color);
  Layout();
}

// Ends the subscriptions while the controls can still be reached, before the base class takes the
// panel down.
void TFrameColorDlgPanel::Destroy() {
  if (Check) ColorDialogColorManaged = Check->IsChecked();
  for (TFrameControl* c : Watched())
    if (c && c->Events) c->Events->Unsubscribe(fnContentChanged, this);
  if (Tabs && Tabs->Events) Tabs->Events->Unsubscribe(fnContentChanged, this);
  for (int32_t i = 0; i < 3; ++i)
    if (TFramePage* page = PageOfTab(i); page && page->Events) page->Events->Unsubscribe(fnResized, this);
  if (Modal) {
    // Cleared first, so the helper cannot reach the dying panel through Owner.
    Modal->Owner = nullptr;
    Modal->Detach();
    TRefObject::Free(Modal);
    Modal = nullptr;
  }
  TRefObject::Free(Reg);
  Reg = nullptr;
  TFramePanel::Destroy();
}

// The controls whose fnContentChanged the panel follows. The constructor and Destroy both use this
// list, so subscribing and unsubscribing match. Tabs is handled apart from it.
std::vector<TFrameControl*> TFrameColorDlgPanel::Watched() const {
  std::vector<TFrameControl*> list{RgbPage, HslPage, Grid, Recent, Edits, Sample, Pipette};
  if (Check) list.push_back(Check);
  return list;
}

TFramePage* TFrameColorDlgPanel::PageOfTab(int32_t index) const { return Tabs ? Tabs->GetPage(index) : nullptr; }

// A fixed estimate that does not measure the parts: 256 + 25 + 80 + 208 = 569 at a scale of 1.
// ExecuteColorDialog sizes the form by the result of Layout instead.
int32_t TFrameColorDlgPanel::GetPreferredWidth() {
  return TruncScale(this, 256) + TruncScale(this, 25) + 8 * TruncScale(this, 10) + TruncScale(this, 208);
}

int32_t TFrameColorDlgPanel::GetPreferredHeight(int32_t) {
  if (Check) return TruncScale(this, 256) + 2 * TruncScale(this, 25) + 7 * TruncScale(this, 10) + Check->Height;
  return TruncScale(this, 256) + 2 * TruncScale(this, 25) + 6 * TruncScale(this, 10);
}

// Works from top left to bottom right, as the later steps use the sizes found in the earlier ones.
// Call it again after anything that changes the preferred size of the edits, as SetAlphaEditing
// does.
TSize TFrameColorDlgPanel::Layout() {
  const int32_t M = TruncScale(this, 10);
  // 1. The new/old panel and the edits under it.
  const int32_t w = std::max(TruncScale(this, 28), Edits->GetPreferredWidth());
  const int32_t sampleHeight = Sample->GetPreferredHeight(w);
  const int32_t editsHeight = Edits->GetPreferredHeight(w);
  // 2. The tab control.
  const int32_t t = std::max(sampleHeight + editsHeight, TruncScale(this, 256) + TruncScale(this, 25));
  // At a scale of 1 with t at its minimum of 281, this is 281 + 20 + 4 = 305, so the tabs span x
  // 10 to 315 and the right column starts at 325.
  const int32_t tabWidth = t + 2 * M + 2 * TruncScale(this, 2);
  Tabs->SetBounds(TRect{M, M, M + tabWidth, M + t});
  // Every page has its size from the start: a page not yet shown still answers its colour.
  if (auto* themed = dynamic_cast<TThemedTabControl*>(Tabs))
    for (int32_t i = 0; i < Tabs->PageCount(); ++i) Tabs->GetPage(i)->SetBounds(themed->PageRect());
  // 3. Right of the tabs.
  const int32_t right = M + tabWidth + M;
  Sample->SetBounds(TRect{right, M, right + w, M + sampleHeight});
  Edits->SetBounds(TRect{right, M + sampleHeight, right + w, M + sampleHeight + editsHeight});
  // 4. The check box under the tabs.
  int32_t rowTop = M + t + M;
  if (Check) {
    Check->SetPosition(M, rowTop);
    rowTop += Check->Height + M;
  }
  // 5. The bottom row.
  const int32_t buttonsHeight = Modal && Modal->OkButton ? Modal->OkButton->Height + TruncScale(this, 2) * 2 : M * 3;
  // The side of the square pipette and the height of the whole row, at most 40 units before
  // scaling.
  const int32_t J = std::min(TruncScale(this, 40), buttonsHeight);
  // The height comes to the row's bottom plus one margin. With t = 281 and no check box, rowTop is
  // 301 and the height is 301 - 10 + J + 20 = 311 + J.
  const TSize size{w + tabWidth + 3 * M, rowTop - M + J + 2 * M};
  Pipette->SetBounds(TRect{M, rowTop, M + J, rowTop + J});
  // Set before the button positions are read below. The row starts at x 0, so those positions
  // compare directly with the panel's own coordinates.
  ButtonPanel->SetBounds(TRect{0, rowTop, size.cx, rowTop + J});
  // The strip ends before the buttons, which it would otherwise cover for the mouse.
  int32_t stripRight = M + tabWidth;
  for (TFrameButton* b : {Modal ? Modal->OkButton : nullptr, Modal ? Modal->CancelButton : nullptr})
    if (b) stripRight = std::min(stripRight, b->GetPosition().x - M);
  // The right edge never falls left of the left one, so with too little room the strip gets a
  // width of 0 and not a negative one.
  Recent->SetBounds(TRect{M + J + M, rowTop, std::max(stripRight, M + J + M), rowTop + J});
  return size;
}

// The recent strip has a registry of its own, while Reg serves the new and old swatches, so both
// have to be switched.
void TFrameColorDlgPanel::SetColorManaged(bool flag) {
  ColorManaged = flag;
  RgbPage->SetColorManaged(flag);
  HslPage->SetColorManaged(flag);
  Grid->SetColorManaged(flag);
  Recent->Reg->SetColorManaged(flag);
  Reg->SetColorManaged(flag);
  Pipette->ColorManaged = flag;
}

// ShowAlpha comes before SetAlpha because the alpha edit exists only while alpha is shown. The
// strip is refilled because translucent colours are listed only in this mode, and the layout is
// redone for the changed edits.
void TFrameColorDlgPanel::SetAlphaEditing(bool flag) {
  AlphaEditing = flag;
  Edits->ShowAlpha(flag);
  if (!flag) Color |= 0xFF000000u;
  Edits->SetAlpha(AlphaOf(Color));
  RefillRecent();
  Layout();
}

// Goes from the oldest colour to the newest, since the strip puts each added one in front: a cache
// of A, B, C is added as C, B, A and shows A first.
void TFrameColorDlgPanel::RefillRecent() {
  Recent->Clear();
  TColorCache* cache = GetColorCache();
  const int32_t n = std::min(cache->Count, Recent->Capacity);
  for (int32_t i = n - 1; i >= 0; --i) {
    const TFColorA c = cache->GetColorAt(i);
    if (AlphaOf(c) == 255 || AlphaEditing) Recent->AddColor(c);
  }
}

void TFrameColorDlgPanel::TranslateCaptions() {
  for (int32_t i = 0; i < 3; ++i)
    if (TFramePage* page = PageOfTab(i))
      if (TFrameCaption* caption = page->GetCaptionFrame())
        caption->SetText(Translate(u"ColorForm", kPages[i].Name, kPages[i].Caption));
}

// The null source leaves no control out of the update. Apply changes only the new swatch, so the
// old one keeps showing the starting colour.
void TFrameColorDlgPanel::SetColor(TFColorA color) {
  if (!AlphaEditing) color |= 0xFF000000u;
  Color = color;
  Sample->SetOldColor(color);
  Apply(nullptr, color);
}

// Takes a plain function pointer, so the update cannot capture anything and reads its values from
// the panel or from statics. The control is subscribed afterwards in any case, so pass only
// controls from Watched.
void TFrameColorDlgPanel::Quietly(TFrameControl* control, void (*update)(TFrameColorDlgPanel*, TFrameControl*)) {
  // Unsubscribed while it is updated, so the update does not come back as a change.
  control->GetEvents()->Unsubscribe(fnContentChanged, this);
  update(this, control);
  control->GetEvents()->Subscribe(fnContentChanged, this);
}

// Color is set first because the updates read it from the panel. The source is left out, so the
// control the user is working in is not overwritten by its own change.
void TFrameColorDlgPanel::Apply(TFrameControl* source, TFColorA color) {
  Color = color;
  for (TFrameColorPage* page : {RgbPage, HslPage})
    if (page != source)
      Quietly(page, [](TFrameColorDlgPanel* p, TFrameControl* c) {
        static_cast<TFrameColorPage*>(c)->SetColor(FColorAToFColor(p->Color));
      });
  if (source != Sample)
    Quietly(Sample, [](TFrameColorDlgPanel* p, TFrameControl*) { p->Sample->SetNewColor(p->Color); });
  if (source != Edits)
    Quietly(Edits, [](TFrameColorDlgPanel* p, TFrameControl*) {
      // Alpha goes first: SetColor of the edits ignores the alpha it is given and keeps that of
      // the alpha edit.
      p->Edits->SetAlpha(AlphaOf(p->Color));
      p->Edits->SetColor(p->Color);
    });
}

// Hands over hue, saturation and value unconverted, because RGB cannot carry them all: at
// saturation 0 all hues give the same grey, and going through Color would lose the hue the user
// had set. The alpha of Color is kept.
void TFrameColorDlgPanel::ApplyHSV(TFrameControl* source, double hue, double saturation, double value) {
  Color = FColorToFColorA(HSVColor(hue, saturation, value), AlphaOf(Color));
  static double h, s, v;  // handed to the capture-less updates below
  h = hue, s = saturation, v = value;
  for (TFrameColorPage* page : {RgbPage, HslPage})
    if (page != source)
      Quietly(page, [](TFrameColorDlgPanel*, TFrameControl* c) { static_cast<TFrameColorPage*>(c)->SetHSV(h, s, v); });
  Quietly(Sample, [](TFrameColorDlgPanel* p, TFrameControl*) { p->Sample->SetNewColor(p->Color); });
  Quietly(Edits, [](TFrameColorDlgPanel*, TFrameControl* c) { static_cast<TFrameColorPanel_Edits*>(c)->SetHSV(h, s, v); });
}

// Handles resized pages, tab switches and the check box first, each with an early return; what
// remains is a colour change from one of the controls.
void TFrameColorDlgPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFramePanel::HandleEvent(sender, value, param);
  if (value == fnResized) {
    // A page holds its one content control over its whole area.
    auto* page = static_cast<TFrameControl*>(sender);
    // The panel's own resize is left out, because Layout places its children.
    if (page != this && page->ChildCount() > 0) page->ChildAt(0)->SetBounds(TRect{0, 0, page->Width, page->Height});
    return;
  }
  if (value != fnContentChanged) return;
  if (sender == Tabs) {
    // The page being left hands its colour to every control once more.
    TFramePage* left = FShownPage;
    FShownPage = Tabs->GetSelectedPage();
    // The HSL page hands over its HSV values so that its hue survives; the RGB page goes through a
    // packed colour, and the preset page hands over nothing. A tab switch is not counted in
    // Changes or reported to listeners.
    if (left == PageOfTab(1)) {
      double h, s, v;
      HslPage->GetHSV(h, s, v);
      ApplyHSV(HslPage, h, s, v);
    } else if (left == PageOfTab(0)) {
      Apply(nullptr, FColorToFColorA(RgbPage->GetColor(), AlphaOf(Color)));
    }
    return;
  }
  if (sender == Check) {
    SetColorManaged(Check->IsChecked());
    return;
  }
  auto* control = static_cast<TFrameControl*>(sender);
  if (sender == RgbPage || sender == HslPage) {
    double h, s, v;
    static_cast<TFrameColorPage*>(control)->GetHSV(h, s, v);
    ApplyHSV(control, h, s, v);
  } else if (sender == Grid) {
    // The grid supplies only the RGB part: picking 0xFF3366CC while Color is 0x80000000 gives
    // 0x803366CC.
    Apply(Grid, (Grid->GetSelectedColor() & 0xFFFFFFu) | (Color & 0xFF000000u));
  } else if (sender == Recent) {
    // Unlike the grid and the pipette, a recent colour brings its own alpha, which is forced to
    // 255 while alpha editing is off.
    const TFColorA c = Recent->GetSelectedColor();
    Apply(Recent, AlphaEditing ? c : (c | 0xFF000000u));
  } else if (sender == Pipette) {
    Apply(Pipette, (Pipette->GetColor() & 0xFFFFFFu) | (Color & 0xFF000000u));
  } else if (sender == Sample) {
    // An event from the new/old panel takes the dialog back to the colour it started from.
    Apply(Sample, Sample->GetOldColor());
  } else if (sender == Edits) {
    Apply(Edits, AlphaEditing ? Edits->GetColor() : (Edits->GetColor() | 0xFF000000u));
  } else {
    return;
  }
  ++Changes;
  Notify(fnContentChanged);
}

// ---- Running the dialog -----------------------------------------------------------------

bool ExecuteColorDialog(TFormServices* owner, TFColorA& color, bool alphaEditing) {
  // Drawn in software, so the colour boxes show exactly the pixels they were rendered with.
  Ref<TFormServices> services = Ref<TFormServices>::Adopt(CreateDialogServices(fkDialog, ddSoftware));
  if (!services || !services->RootControl) return false;
  services->Name = u"ColorDialog";
  auto* panel = Create<TFrameColorDlgPanel>(services->RootControl->CreateChildFrame());
  // Holds the panel beyond the modal loop, because its helper's result and its colour are read
  // after the form has closed.
  Ref<TFrameColorDlgPanel> keep = Ref<TFrameColorDlgPanel>::Adopt(panel);
  // Must come before SetColor, which makes the colour opaque while alpha editing is off:
  // 0x80FF0000 would turn into 0xFFFF0000.
  panel->SetAlphaEditing(alphaEditing);
  panel->SetColor(color);
  const TSize size = panel->Layout();
  panel->SetBounds(TRect{0, 0, size.cx, size.cy});
  services->SetClientSize(size.cx, size.cy);
  TRect bounds;
  GetFormBounds(owner, bounds);
  services->CenterInRect(bounds);
  panel->TranslateCaptions();
  services->SetCaption(Translate(u"ColorForm", u"caption", u"Color Dialog"));
  const uint8_t result = ShowModalForm(services.Get(), owner);
  // Both the form's result and the one recorded by the helper must be OK; otherwise the caller's
  // colour is left untouched.
  const bool ok = result == mfrOk && panel->Modal && panel->Modal->Result == mfrOk;
  if (ok) color = panel->GetColor();
  return ok;
}

void InitColorDialog() {
  ColorDialogHook = &RunColorDialogHook;
  ColorCacheHook = &AttachColorCache;
}

// A hook is cleared only while it still points here, so one installed by other code later stays in
// place. The pointer is reset after the cache is freed, and a later GetColorCache would make a new
// one.
void FinalizeColorDialog() {
  if (ColorDialogHook == &RunColorDialogHook) ColorDialogHook = nullptr;
  if (ColorCacheHook == &AttachColorCache) ColorCacheHook = nullptr;
  TRefObject::Free(gColorCache);
  gColorCache = nullptr;
}

}  // namespace qv
