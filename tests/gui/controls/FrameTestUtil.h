// Helpers of the frame control tests: a frame device that records what it is asked
// (invalidated rectangles, update and tick requests), a root control with the styles
// of a form, controls that log what reaches them, and a tree that runs update passes
// and paints into a bitmap.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/EvidenceFolder.h"
#include "controls/BitmapSurface.h"
#include "controls/ControlStyles.h"
#include "controls/DrawFrame.h"
#include "controls/FrameControl.h"
#include "controls/StylesStore.h"
#include "gui/controls/StyleTestUtil.h"
#include "imaging/SysBitmap.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv::test {

class TRecordingDevice : public TFrameDevice {
  QV_CLASS(TRecordingDevice, TFrameDevice)
 public:
  TRecordingDevice() : TFrameDevice(96, 96) {}
  std::vector<TRect> Invalidated;  // non-empty rectangles only
  int32_t UpdateRequests = 0;
  std::vector<bool> TickingCalls;
  void SetTicking(bool ticking) override { TickingCalls.push_back(ticking); }
  TPoint GetScreenOrigin(TDrawFrame*) override { return TPoint{}; }
  void InvalidateRect(const TRect& rect) override {
    if (RectIsEmpty(rect))
      ++UpdateRequests;
    else
      Invalidated.push_back(rect);
  }
  TTextElement* CreateTextLayout(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                 int32_t) override {
    return CreateImageTextElement(text, start, count, font, bmNone);
  }
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override {
    GetFontMetricsOrDefault(metrics, font);
  }
};

// The root of a form: answers the styles for the whole tree.
class TStyledRoot : public TFrameControl {
  QV_CLASS(TStyledRoot, TFrameControl)
 public:
  TStyledRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* FindStyles() override { return Styles; }
  TControlStyles* Styles;
};

// Logs the mouse events, leaves, paints and shown changes that reach it.
class TProbe : public TFrameControl {
  QV_CLASS(TProbe, TFrameControl)
 public:
  TProbe(TDrawFrame* frame, std::vector<std::string>* log, std::string tag)
      : TFrameControl(frame), Log(log), Tag(std::move(tag)) {}
  void MouseEvent(TFrameMouseData* m) override {
    static const char* const kinds[] = {"move", "down", "up", "dbl", "wheel"};
    std::string s = Tag + ":" + (m->Kind < 5 ? kinds[m->Kind] : "?");
    if (m->Button) s += std::to_string(m->Button);
    if (m->Captured) s += "*";
    if (Log) Log->push_back(s);
    TFrameControl::MouseEvent(m);
  }
  void MouseLeave(TDrawFrame* frame) override {
    if (Log) Log->push_back(Tag + ":leave");
    TFrameControl::MouseLeave(frame);
  }
  void ShownChanged(bool shown) override { Shown.push_back(shown); }
  void Paint(TDrawSurface*) override { ++Paints; }
  std::vector<std::string>* Log;
  std::string Tag;
  std::vector<bool> Shown;
  int32_t Paints = 0;
};

// Counts the notifications of the controls it subscribed to.
class TRecorder : public TEventHandler {
  QV_CLASS(TRecorder, TEventHandler)
 public:
  struct TEntry {
    TObject* Sender;
    int32_t Code;
  };
  std::vector<TEntry> Seen;
  void HandleEvent(TObject* sender, int32_t value, int64_t) override { Seen.push_back({sender, value}); }
  void Watch(TFrameControl* c, std::initializer_list<int32_t> codes) { c->GetEvents()->SubscribeMany(codes, this); }
  int32_t Count(int32_t code, TObject* sender = nullptr) const {
    int32_t n = 0;
    for (const TEntry& e : Seen)
      if (e.Code == code && (!sender || e.Sender == sender)) ++n;
    return n;
  }
};

// A device, its root frame and a root control of width × height; with styled set, the
// root answers the built-in styles of the scheme (light unless given) at 96 dpi.
struct TFrameTree {
  Ref<TRecordingDevice> Device = MakeRef<TRecordingDevice>();
  Ref<TStylesStore> Store;
  Ref<TControlStyles> Styles;
  Ref<TFrameControl> Root;
  std::vector<std::string> Log;

  TFrameTree(int32_t width, int32_t height, bool styled = true, int32_t scheme = ssLightScheme) {
    if (styled) {
      Store = BuiltInStore(scheme);
      Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(Store.Get(), 96, 96));
    }
    Root = Ref<TFrameControl>::Adopt(Create<TStyledRoot>(Device->CreateRootFrame(), Styles.Get()));
    Root->SetSize(width, height);
  }
  ~TFrameTree() {
    Root = nullptr;
    FreeDeferredHandlers();
  }
  // A child control of the parent at the bounds (the parent holds it).
  template <class T, class... A>
  T* Add(TFrameControl* parent, const TRect& bounds, A&&... args) {
    T* c = Create<T>(parent->CreateChildFrame(), std::forward<A>(args)...);
    c->SetBounds(bounds);
    TRefObject::Release(c);
    return c;
  }
  TProbe* AddProbe(TFrameControl* parent, const TRect& bounds, const std::string& tag) {
    return Add<TProbe>(parent, bounds, &Log, tag);
  }
  void Update() { Update(TRect{0, 0, Root->Width, Root->Height}); }
  void Update(const TRect& clip) { Device->UpdateFrames(Root->Frame, TPoint{}, clip); }
  int32_t Mouse(int32_t x, int32_t y, uint8_t bits, uint8_t kind, int32_t button = 0) {
    return Device->DispatchMouse(Root->Frame, TPoint{x, y}, TPoint{x, y}, bits, kind, button, true);
  }
  // Lays out and paints the whole tree into a new surface.
  Ref<TBitmapDrawSurface> Paint(TFColorA background = 0xFFFFFFFFu) {
    Update();
    auto surface = MakeRef<TBitmapDrawSurface>(Root->Width, Root->Height, background);
    Device->PaintFrames(surface.Get(), Root->Frame, TPoint{}, TRect{0, 0, Root->Width, Root->Height});
    return surface;
  }
};

// The left button pressed (mkDown) or let go (mkUp) on a button part of an edit (1 the
// down button, 2 the up button).
template <class TEdit>
void EditButtonMouse(TEdit* edit, int32_t part, uint8_t kind) {
  const TRect r = edit->Parts.Parts[part].Rect;
  auto m = MakeRef<TFrameMouseData>();
  m->X = r.left + 2;
  m->Y = r.top + 2;
  m->Kind = kind;
  m->Bits = kind == mkUp ? 0 : mbLeft;
  m->Button = mbtLeft;
  edit->MouseEvent(m.Get());
}
// A click on a button part of an edit.
template <class TEdit>
void PressEditButton(TEdit* edit, int32_t part) {
  EditButtonMouse(edit, part, mkDown);
  EditButtonMouse(edit, part, mkUp);
}

inline TFColor PixelOf(TBitmapDrawSurface* surface, int32_t x, int32_t y) { return surface->Bitmap()->Row24(y)[x]; }
inline TFColor Rgb(TFColorA c) { return MakeFColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// Saves the surface as PNG through ImageMagick; false when that failed.
inline bool SaveEvidencePng(TBitmapDrawSurface* surface, const std::string& name) {
  TSysBitmap* b = surface->Bitmap();
  const std::filesystem::path png = EvidenceFolder() / name;
  const std::filesystem::path ppm = std::filesystem::path(png).replace_extension(".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << b->Width() << " " << b->Height() << "\n255\n";
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const TFColor p = b->Row24(y)[x];
        out.put(char(p.r)).put(char(p.g)).put(char(p.b));
      }
  }
  const std::string cmd = "convert '" + ppm.string() + "' '" + png.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(ppm);
  return ok && std::filesystem::exists(png);
}

}  // namespace qv::test
