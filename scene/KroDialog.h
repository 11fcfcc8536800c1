// A slide shown inside a running show on request (help and custom dialogs): a slide
// that remembers the name it was asked for and whether the show pauses under it.
#pragma once
#include <string>

#include "scene/KroSlide.h"

namespace qv {

class TKroDialog : public TKroSlide {
  QV_CLASS(TKroDialog, TKroSlide)
 public:
  using TKroSlide::TKroSlide;
  bool DialogPause = true;
  std::u16string DialogName;
};

}  // namespace qv
