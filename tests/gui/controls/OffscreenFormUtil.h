// A shown main form over the offscreen video driver, drawn in software, for tests of
// controls that open popup windows.
#pragma once
#include <cstdlib>
#include <utility>

#include "controls/DrawFormServices.h"
#include "gui/GuiTestUtil.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"

namespace qv::test {

inline bool OffscreenSoftwareSurface(TObject* object, bool) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(Create<TDevDrawSurface>(Create<TWinDevDrawer>()));
  return true;
}

// The constructor starts the form layer and shows a main window; the destructor undoes it all.
// Check Ready before using the other members.
struct TOffscreenMainForm {
  // Declared first and so destroyed last, after the destructor body has pumped it.
  TAppScope App;
  TDrawFormServices* Main = nullptr;
  TFormSurfaceHook SavedHook = nullptr;
  TFormFactoryHook SavedFactory = nullptr;
  bool Ready = false;

  TOffscreenMainForm() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    SavedHook = std::exchange(FormSurfaceHook, &OffscreenSoftwareSurface);
    SavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
    // On this way out Main stays null and Ready false, yet the hooks are still restored.
    if (!InitWinForms(true)) return;
    InitDrawForms();
    Main = static_cast<TDrawFormServices*>(CreateFormServices(0, false));
    Main->SetBounds(TRect{100, 100, 500, 400});
    Main->SetState(fsShown, true);
    Ready = true;
  }
  ~TOffscreenMainForm() {
    // The form goes first, then its queued calls and deferred handlers, and only then the layers
    // beneath.
    TRefObject::Free(Main);
    App.PumpUntil([] { return false; }, 30);
    FreeDeferredHandlers();
    if (Ready) {
      FinalizeDrawForms();
      FinalizeWinForms();
    }
    FormSurfaceHook = SavedHook;
    FormFactoryHook = SavedFactory;
  }
  // Needs Ready, because Main is followed without a test.
  TFrameControl* Root() const { return Main->RootControl; }
  void Key(uint16_t key, uint8_t shift = 0) { Main->Form->KeyEvent(shift, key, kkKeyDown); }
};

}  // namespace qv::test
