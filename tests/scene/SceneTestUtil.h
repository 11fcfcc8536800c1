// Small INI trees written inline for the scene tests, and a frame root for drawing one slide.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "data/IniFile.h"
#include "render3d/Screen3D.h"
#include "slide_render/Drawer3D.h"

namespace qvtest {

inline qv::Ref<qv::TIniFile> LoadTree(const std::string& text) {
  qv::Ref<qv::TIniFile> file = qv::MakeRef<qv::TIniFile>();
  EXPECT_TRUE(file->LoadFromText(qv::TByteString::FromBytes(text)));
  return file;
}

// Clears to black, then draws the slide as the frame's root would.
class TClearRoot : public qv::TDrawItem {
 public:
  TClearRoot(qv::T3DScreen* screen, qv::TDrawItem* slide) : Screen(screen), Slide(slide) {}
  void DrawTo(qv::T3DDrawer* d) override {
    Screen->Clear(0xFF000000, false);
    d->DrawItemTree(Slide);
  }
  qv::T3DScreen* Screen;
  qv::TDrawItem* Slide;
};

}  // namespace qvtest
