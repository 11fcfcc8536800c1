/*
 * Adds an information icon to a control and shows its explanation on a click. Mouse notifications
 * from the host feed the press tracker, whose state selects a picture, and ShowState puts that
 * picture on the icon. Pictures are loaded on first need and cached by state and size level. The
 * helper owns the cached bitmaps but not the icon, which belongs to the host and may disappear
 * first.
 */
#include "controls/PopupHint.h"

#include <cmath>
#include <mutex>

#include "codecs/SysPngLoader.h"
#include "controls/ControlStyles.h"
#include "controls/FramePanel.h"
#include "controls/MessageBox.h"
#include "controls/StyledControl.h"
#include "core/FileStreams.h"
#include "data/Translate.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"

namespace qv {

void RegisterHintIconResources();  // generated from controls/pictures/infohint*.png

namespace {

// Indexed by the levels SizeLevel returns. LoadHintIcon writes each size as exactly two digits, so
// the values must stay between 10 and 99.
const int32_t kLevelSizes[4] = {16, 20, 24, 32};
const char16_t* const kStateSuffix[3] = {u"", u"hot", u"pressed"};

void EnsureHintResources() {
  static std::once_flag once;
  // Registration runs once, even when several threads ask for an icon at the same time.
  std::call_once(once, [] { RegisterHintIconResources(); });
}

}  // namespace

TDirectBitmap* LoadHintIcon(uint8_t state, int32_t level) {
  if (state > phsPressed || level < 0 || level > 3) return nullptr;
  EnsureHintResources();
  // State phsHot at level 1 gives "infohint20hot".
  const std::u16string name =
      u"infohint" + std::u16string(1, u'0' + kLevelSizes[level] / 10) + std::u16string(1, u'0' + kLevelSizes[level] % 10) +
      kStateSuffix[state];
  return LoadResourceBitmap32(name, &LoadPngStore);
}

TDirectBitmap* InvertBitmapImage(TBitmap* bitmap) {
  if (!bitmap) return nullptr;
  auto* out = Create<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  out->CopyFrom(bitmap);
  for (int32_t y = 0; y < out->Height(); ++y) {
    uint32_t* row = out->Row32(y);
    // The mask leaves the top byte alone: 0x80102030 becomes 0x80EFDFCF.
    for (int32_t x = 0; x < out->Width(); ++x) row[x] ^= 0x00FFFFFFu;
  }
  return out;
}

// ---- TPopupHintHelper ---------------------------------------------------------------------

TPopupHintHelper::TPopupHintHelper(TFrameControl* host) : Host(host) {
  if (!host) return;
  host->GetEvents()->SubscribeMany({fnMouse, fnMouseLeave, fnClick}, this);
  if (TDrawFrame* frame = host->CreateChildFrame()) {
    Icon = CreateFrameImage(frame, u"");
    TRefObject::Release(Icon);  // the host holds it
    // Host is already set by the initializer, so GetImage can read its scale and scheme here.
    Icon->SetBitmap(GetImage(phsNormal), false, 0);
    Icon->GetEvents()->SubscribeMany({fnClick, fnDestroyed}, this);
  }
}

void TPopupHintHelper::Destroy() {
  Lines.clear();
  if (Icon) {
    // The icon can outlive the helper, so it lets go of the cached bitmap before the loop below
    // frees it.
    Icon->SetBitmap(nullptr, false, 2);
    if (Icon->Events) Icon->Events->UnsubscribeAll(this);
    Icon = nullptr;
  }
  for (auto& row : Images)
    for (TDirectBitmap*& image : row) {
      TRefObject::Free(image);
      image = nullptr;
    }
  if (Host && Host->Events) Host->Events->UnsubscribeAll(this);
  Host = nullptr;
  TEventHandler::Destroy();
}

int32_t TPopupHintHelper::SizeLevel() {
  if (!Host) return 0;
  const double s = ScaleXOf(Host);
  // The limits are exclusive: a scale of exactly 1.25 gives level 1, whose 20 pixels are 16 x
  // 1.25.
  if (s < 1.25) return 0;
  if (s < 1.5) return 1;
  if (s < 2) return 2;
  return 3;
}

TBitmap* TPopupHintHelper::GetImage(uint8_t state) {
  if (state > phsPressed) return nullptr;
  const int32_t level = SizeLevel();
  // A reference into the cache, so the assignments below fill it. A failed load leaves the slot
  // null and is tried again on the next call.
  TDirectBitmap*& slot = Images[state][level];
  if (!slot) {
    slot = LoadHintIcon(state, level);
    if (slot && Host && Host->GetStyles()->IsDark()) {
      TDirectBitmap* inverted = InvertBitmapImage(slot);
      // The inverted picture is a separate bitmap, so the loaded one is freed before its slot is
      // reused.
      TRefObject::Free(slot);
      slot = inverted;
    }
  }
  return slot;
}

void TPopupHintHelper::ShowState(uint8_t state) {
  // The icon keeps its size and place whatever the picture.
  if (Icon) Icon->SetBitmap(GetImage(state), false, 2);
}

uint8_t TPopupHintHelper::IconState() const {
  // Pressed is tested first because the host can be hovered and held at once.
  if (Press.IsPressed()) return phsPressed;
  return Press.IsHot() ? phsHot : phsNormal;
}

void TPopupHintHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender == Icon && value == fnDestroyed) {
    // Forgetting the icon here keeps ShowState and Destroy from touching a dead control.
    Icon = nullptr;
    return;
  }
  // The latest of hover, leave and box decides the icon; each shows it again, so a
  // changed scale shows its own picture.
  if (sender == Host && value == fnMouse) {
    auto* mouse = NotifyObject<TFrameMouseData>(param);
    // Button presses and moves during a capture leave the icon as it is.
    if (mouse && (mouse->Kind == mkDown || mouse->Captured)) return;
    Press.Hold(kNoPart);
    Press.Hover(0);
    ShowState(IconState());
  } else if (sender == Host && value == fnMouseLeave) {
    Press.Reset();
    ShowState(IconState());
  } else if (value == fnClick && (sender == Host || sender == Icon)) {
    ShowHint();
  }
}

bool TPopupHintHelper::ShowHint() {
  // The box runs a message loop in which the host may go.
  Ref<TPopupHintHelper> keep(this);
  // Part 0 stands for the host. Holding it makes IconState answer phsPressed for as long as the
  // box is up.
  Press.Hold(0);
  ShowState(IconState());
  std::u16string text;
  for (size_t i = 0; i < Lines.size(); ++i) {
    // Line breaks go between lines and not after the last: "a" and "b" give "a\r\nb".
    if (i) text += u"\r\n";
    text += Lines[i];
  }
  std::u16string caption, close;
  Translate(caption, u"Messages", u"Caption_Info", u"Information?");
  Translate(close, u"Common", u"BtnClose", u"Close");
  TMessageBoxIcon icon;
  LoadStockIcon(icon, sikInformation);
  // The icon is 16 pixels at a scale of 1, and 20 at 1.25.
  icon.Width = static_cast<int32_t>(std::lround(16 * ScaleXOf(Host)));
  icon.Height = static_cast<int32_t>(std::lround(16 * ScaleYOf(Host)));
  const int32_t answer =
      ShowMessageBox(Host ? GetFormServices(Host) : nullptr, text, caption, &close, 0, icon, 0, 0);
  // Ending the hold and hovering part 0 turns the icon from pressed to hot; the next fnMouseLeave
  // from the host resets it.
  Press.Hold(kNoPart);
  Press.Hover(0);
  ShowState(IconState());
  return answer == 1;
}

TPopupHintHelper* GetPopupHint(TFrameControl* control) {
  if (!control) return nullptr;
  // The tag was looked up by this class, which is what allows the static_cast. Repeated calls
  // return the same helper, so its lines persist.
  if (TRefObject* tag = control->FindTag(TPopupHintHelper::StaticClassInfo()))
    return static_cast<TPopupHintHelper*>(tag);
  auto* helper = Create<TPopupHintHelper>(control);
  control->GetTags().push_back(helper);  // the tags take the creation reference
  return helper;
}

}  // namespace qv
