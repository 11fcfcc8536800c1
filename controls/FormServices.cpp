#include "controls/FormServices.h"

#include <atomic>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/DecimalText.h"
#include "controls/StylesStore.h"
#include "core/Screen.h"
#include "core/SysUtils.h"
#include "shell/Menus.h"

namespace qv {

TFormFactoryHook FormFactoryHook = nullptr;
bool NewFormsAccelerated = true;
TFormSchemeHook FormSchemeHook = nullptr;

namespace {

std::atomic<int32_t> LivingServices{0};

TRect PrimaryWorkArea() {
  TRect r;
  Screen()->GetWorkArea(r);
  return r;
}

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// One axis of the fit: a form at least as large as the area is centred, else pulled
// inside from whichever side it crosses.
int32_t FitAxis(int32_t low, int32_t high, int32_t areaLow, int32_t areaHigh) {
  const int32_t size = high - low;
  if (size >= areaHigh - areaLow) return (areaLow + areaHigh - size) / 2;
  if (low < areaLow) return areaLow;
  if (high > areaHigh) return areaHigh - size;
  return low;
}

// A placement field: its number, or the default when missing or not a number.
int32_t Field(const std::vector<std::u16string>& fields, size_t index, int32_t def) {
  if (index >= fields.size()) return def;
  int32_t value;
  return DecimalToInt32(fields[index], value) ? value : def;
}

}  // namespace

// ---- TRootTag ------------------------------------------------------------------

void TRootTag::Destroy() {
  if (Services && Services->RootTag == this) Services->RootTag = nullptr;
  Services = nullptr;
  TRefObject::Destroy();
}

// ---- TFormServices -------------------------------------------------------------

TFormServices::TFormServices(uint8_t kind) : Kind(kind) {
  MainForm = LivingServices.fetch_add(1) == 0;
  Events = Create<TEvents>(this, 16);
}

int32_t TFormServices::InstanceCount() { return LivingServices.load(); }

void TFormServices::Destroy() {
  if (Events) {
    Events->Notify(0, 0);
    TRefObject::Release(Events);
    Events = nullptr;
  }
  // The tag outlives us on the root control: it must not lead to freed services.
  if (RootTag) RootTag->Services = nullptr;
  RootTag = nullptr;
  LivingServices.fetch_sub(1);
  TRefObject::Destroy();
}

void TFormServices::SetRootControl(TFrameControl* control) {
  if (RootTag && RootControl) {
    auto& tags = RootControl->GetTags();
    auto it = std::find(tags.begin(), tags.end(), RootTag);
    if (it != tags.end()) tags.erase(it);
  }
  RootControl = control;
  if (control) {
    if (!RootTag) RootTag = Create<TRootTag>(this);
    control->GetTags().push_back(RootTag);
  } else if (RootTag) {
    TRootTag* tag = RootTag;
    RootTag = nullptr;
    TRefObject::Release(tag);
  }
}

void TFormServices::SetMinSize(int32_t width, int32_t height) {
  MinWidth = width;
  MinHeight = height;
}

void TFormServices::SetDefaultBounds() {
  TRect w = PrimaryWorkArea();
  const int32_t dx = static_cast<int32_t>(std::lround(0.15 * (w.right - w.left)));
  const int32_t dy = static_cast<int32_t>(std::lround(0.1 * (w.bottom - w.top)));
  SetBounds(TRect{w.left + dx, w.top + dy, w.right - dx, w.bottom - dy});
}

void TFormServices::SetPosition(int32_t x, int32_t y) {
  TRect r;
  GetBounds(r);
  SetBounds(TRect{x, y, x + (r.right - r.left), y + (r.bottom - r.top)});
}

void TFormServices::SetSize(int32_t width, int32_t height) {
  TRect r;
  GetBounds(r);
  SetBounds(TRect{r.left, r.top, r.left + width, r.top + height});
}

void TFormServices::SetClientSize(int32_t width, int32_t height) {
  if (!RootControl) return;
  TRect r;
  GetBounds(r);
  r.right += width - RootControl->Width;
  r.bottom += height - RootControl->Height;
  SetBounds(r);
}

void TFormServices::CenterInRect(const TRect& rect) {
  if (IsRectEmpty(rect)) {
    CenterOnWorkArea();
    return;
  }
  TRect r;
  GetBounds(r);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  SetPosition((rect.left + rect.right - w) / 2, (rect.top + rect.bottom - h) / 2);
}

void TFormServices::CenterOnWorkArea() {
  TRect w = PrimaryWorkArea();
  // An empty work area would bring us back here.
  if (IsRectEmpty(w)) return;
  CenterInRect(w);
}

void TFormServices::FitToMonitor(bool centre) {
  TRect bounds;
  GetBounds(bounds);
  const int64_t area = RectArea(bounds);
  TScreen* screen = Screen();
  int64_t best = 0;
  TRect bestWork;
  bool found = false;
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    TScreen::TMonitor* m = screen->GetMonitor(i);
    if (!m) continue;
    TRect work, cut;
    m->GetWorkArea(work);
    if (!IntersectRect(cut, bounds, work)) continue;
    const int64_t a = RectArea(cut);
    if (a <= best) continue;
    if (a == area) return;  // wholly on this monitor
    best = a;
    bestWork = work;
    found = true;
  }
  if (!found) {
    CenterOnWorkArea();
    return;
  }
  if (centre) {
    CenterInRect(bestWork);
    return;
  }
  const int32_t left = FitAxis(bounds.left, bounds.right, bestWork.left, bestWork.right);
  const int32_t top = FitAxis(bounds.top, bounds.bottom, bestWork.top, bestWork.bottom);
  if (left != bounds.left || top != bounds.top) SetPosition(left, top);
}

// ---- creation and lookup -------------------------------------------------------

TFormServices* CreateDialogServices(TFormKind kind, TDialogDrawing drawing) {
  const bool saved = NewFormsAccelerated;
  if (drawing == ddSoftware) NewFormsAccelerated = false;
  TFormServices* services = nullptr;
  try {
    services = CreateFormServices(kind, true);
  } catch (...) {
    NewFormsAccelerated = saved;
    throw;
  }
  NewFormsAccelerated = saved;
  if (!services) return nullptr;
  if (!services->RootControl) {
    TRefObject::Free(services);
    return nullptr;
  }
  services->MainForm = false;
  return services;
}

TFormServices* CreateFormServices(uint8_t kind, bool defaultBounds) {
  if (!FormFactoryHook) return nullptr;
  const int32_t scheme = FormSchemeHook ? FormSchemeHook() : ssLightScheme;
  TFColorA background = 0xFFFFFFFFu;
  if (TStylesStore* store = GetStylesStore(scheme)) background = store->RampColor(0.0f);
  TFormServices* services = FormFactoryHook(kind, background);
  if (services && defaultBounds) services->SetDefaultBounds();
  return services;
}

TFormServices* GetFormServices(TFrameControl* control) {
  if (!control) return nullptr;
  TFrameControl* root = control;
  while (root->Parent) root = root->Parent;
  auto* tag = static_cast<TRootTag*>(root->FindTag(TRootTag::StaticClassInfo()));
  return tag ? tag->Services : nullptr;
}

void GetFormBounds(TFormServices* services, TRect& rect) {
  rect = TRect{};
  if (services) services->GetBounds(rect);
}

bool IsFormShown(TFormServices* services) { return services && services->GetState(fsShown); }

TFormServices* ShowForm(TFormServices* services) {
  if (services) services->SetState(fsShown, true);
  return services;
}

bool IsFormMinimized(TFormServices* services) { return services && services->GetState(fsMinimized); }
bool IsFormMaximized(TFormServices* services) { return services && services->GetState(fsMaximized); }

void SetFormMaximized(TFormServices* services, bool flag) {
  if (services && services->GetState(fsMaximized) != flag) services->SetState(fsMaximized, flag);
}

uint8_t ShowModalForm(TFormServices* services, TFormServices* owner) {
  if (!services) return 0;
  TFormServices* previous = services->ModalOwner;
  services->ModalOwner = owner;
  if (owner) ++owner->ModalCount;
  // Lowers the count it raised, even when the run changed the modal owner.
  struct TRestore {
    TFormServices* Services;
    TFormServices* Owner;
    TFormServices* Previous;
    ~TRestore() {
      if (Owner) --Owner->ModalCount;
      Services->ModalOwner = Previous;
    }
  } restore{services, owner, previous};
  return static_cast<uint8_t>(services->ShowModal(owner));
}

bool IsFormBusy(TFormServices* services) {
  if (!services) return false;
  if (services->ModalCount > 0) return true;
  // No menu host reports open menus yet; a host only exists with the menu layer.
  return false;
}

bool PopupMenuAt(TFormServices* services, TMenuDesc* menu, int32_t x, int32_t y, bool release) {
  TObject* host = services && menu ? services->GetMenuHost() : nullptr;
  if (!host || !host->Is<TMenuServices>()) {
    if (release && menu) TRefObject::Free(menu);
    return false;
  }
  auto* menus = static_cast<TMenuServices*>(host);
  // An empty menu or a missing application posts nothing: a new pending request
  // tells that it went out.
  const TPopupData* before = menus->PendingPopup;
  PostPopupMenu(menus, x, y, menu, release);
  return menus->PendingPopup && menus->PendingPopup != before;
}

// ---- placement text ------------------------------------------------------------

void SaveFormPlacement(std::u16string& text, TFormServices* services, const TRect& reference) {
  text.clear();
  if (!services) return;
  const TRect ref = IsRectEmpty(reference) ? PrimaryWorkArea() : reference;
  TRect r;
  services->GetNormalBounds(r);
  // The bounds are the client area's; a form is placed by its frame's corner (as
  // a window manager places a new window at the position it asks for), so the
  // position saved is the frame's: the form reopens where it stood, not a title bar
  // lower each time.
  const TRect frame = services->GetFrameExtents();
  r.left -= frame.left;
  r.right -= frame.left;
  r.top -= frame.top;
  r.bottom -= frame.top;
  const int32_t dx = (r.left + r.right) / 2 - (ref.left + ref.right) / 2;
  const int32_t dy = (r.top + r.bottom) / 2 - (ref.top + ref.bottom) / 2;
  text = IntToText(dx) + u"," + IntToText(dy) + u"," + IntToText(r.right - r.left) + u"," +
         IntToText(r.bottom - r.top);
  if (IsFormMaximized(services)) text += u",1";
}

void RestoreFormPlacement(TFormServices* services, const std::u16string& text, const TRect& reference,
                          int32_t defaultWidth, int32_t defaultHeight) {
  if (!services) return;
  const TRect ref = IsRectEmpty(reference) ? PrimaryWorkArea() : reference;
  std::vector<std::u16string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(u',', start);
    fields.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  int64_t w = Field(fields, 2, defaultWidth), h = Field(fields, 3, defaultHeight);
  // A damaged settings file must not give the form an inverted or empty rectangle.
  if (w <= 0) w = defaultWidth;
  if (h <= 0) h = defaultHeight;
  const int32_t dx = Field(fields, 0, 0), dy = Field(fields, 1, 0);
  const int64_t centreX = int64_t((ref.left + ref.right) / 2) + dx, centreY = int64_t((ref.top + ref.bottom) / 2) + dy;
  // The text may hold any size: the form is never larger than the work area of the
  // monitor it lands on (the one holding its centre, else the one it covers most, else
  // the primary one), so its surface stays that of a screen and the move onto the
  // monitor shows all of it.
  const TRect wanted{Clamp32(centreX - w / 2), Clamp32(centreY - h / 2), Clamp32(centreX - w / 2 + w),
                     Clamp32(centreY - h / 2 + h)};
  TRect work = PrimaryWorkArea();
  int64_t best = 0;
  TScreen* screen = Screen();
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    TScreen::TMonitor* m = screen->GetMonitor(i);
    if (!m) continue;
    TRect area, cut;
    m->GetWorkArea(area);
    if (centreX >= area.left && centreX < area.right && centreY >= area.top && centreY < area.bottom) {
      work = area;
      break;
    }
    if (!IntersectRect(cut, wanted, area) || RectArea(cut) <= best) continue;
    best = RectArea(cut);
    work = area;
  }
  if (!IsRectEmpty(work)) {
    w = std::min<int64_t>(w, work.right - work.left);
    h = std::min<int64_t>(h, work.bottom - work.top);
  }
  // A position far off every screen keeps the size: the move onto a monitor follows.
  auto edge = [](int64_t centre, int64_t size) {
    return std::clamp<int64_t>(centre - size / 2, INT32_MIN / 2, std::max<int64_t>(INT32_MIN / 2, INT32_MAX / 2 - size));
  };
  const int64_t left = edge(centreX, w), top = edge(centreY, h);
  services->SetBounds(TRect{Clamp32(left), Clamp32(top), Clamp32(left + w), Clamp32(top + h)});
  services->FitToMonitor(false);
  SetFormMaximized(services, Field(fields, 4, 0) == 1);
}

// ---- TFormComponent ------------------------------------------------------------

TFormComponent::TFormComponent(TFrameControl* owner, bool followOwner, bool initialise, bool takeFocus)
    : TFrameControl(owner->CreateChildFrame()),
      Owner(owner),
      FInitialise(initialise),
      FTakeFocus(takeFocus),
      FWantFollow(followOwner) {}

void TFormComponent::AfterConstruction() {
  TFrameControl::AfterConstruction();
  Services = GetFormServices(Owner);
  SetFollowOwner(FWantFollow);
  if (FInitialise) Init();
  if (FTakeFocus) Owner->SetFocusedChild(this);
}

void TFormComponent::Destroy() {
  SetFollowOwner(false);
  TFrameControl::Destroy();
}

void TFormComponent::SetFollowOwner(bool flag) {
  if (flag == FollowOwner) return;
  FollowOwner = flag;
  if (flag) {
    Owner->GetEvents()->Subscribe(fnResized, this);
    ApplyPlacement();
  } else if (Owner->Events) {
    Owner->Events->Unsubscribe(fnResized, this);
  }
}

void TFormComponent::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (value == fnResized && sender == Owner) ApplyPlacement();
}

void TFormComponent::ApplyPlacement() {
  SetBounds(TRect{MarginLeft, MarginTop, Owner->Width - MarginRight, Owner->Height - MarginBottom});
}

}  // namespace qv
