// A slide shown inside a running show on request (help and custom dialogs): a slide
// that remembers the name it was asked for and whether the show pauses under it. It
// has no background and fades in and out as a whole with its Opacity.
#pragma once
#include <string>

#include "scene/KroSlide.h"

namespace qv {

class TKroDialog : public TKroSlide {
  QV_CLASS(TKroDialog, TKroSlide)
 public:
  using TKroSlide::TKroSlide;
  // The children only, each with the drawer's current view.
  void DrawTo(T3DDrawer* drawer) override;
  // Every object's opacity is scaled by this: hidden until the show fades it in.
  double SlideOpacity() override { return Opacity; }

  bool DialogPause = true;
  std::u16string DialogName;
  float Opacity = 0;  // percent
};

}  // namespace qv
