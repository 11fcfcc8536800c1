// A control whose children live on a content panel that may be larger than what shows:
// scroll bars appear as needed (or as told) and move the content; an optional fixed
// top panel sits above the scrolling area.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FramePanel.h"
#include "controls/UnstyledControls.h"

namespace qv {

class TFrameScrollBox;

enum : uint32_t { sbmHorizontal = 1, sbmVertical = 2 };

class TTopPanel : public TFramePanel {
  QV_CLASS(TTopPanel, TFramePanel)
 public:
  TTopPanel(TDrawFrame* frame, TFrameScrollBox* box);
  TFrameScrollBox* Box = nullptr;  // not counted: the box holds the panel
};

class TFrameScrollBox : public TFrameControl {
  QV_CLASS(TFrameScrollBox, TFrameControl)
 public:
  explicit TFrameScrollBox(TDrawFrame* frame);

  TDrawFrame* CreateChildFrame() override;
  bool HitTest(int32_t, int32_t) override { return false; }
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;

  void SetAutoScrollBars(bool flag);
  void SetScrollBars(uint32_t mask);
  void SetScrollSteps(int32_t small, int32_t large);
  TTopPanel* GetTopPanel();
  void Layout();

  uint32_t ScrollBars = 0;
  TFrameScrollBar* HorzBar = nullptr;  // counted (also a child)
  TFrameScrollBar* VertBar = nullptr;  // counted (also a child)
  bool Automatic = true;
  TFramePanel* Viewport = nullptr;
  TFramePanel* Content = nullptr;
  TTopPanel* TopPanel = nullptr;
  int32_t HorzSteps[2] = {8, 64};
  int32_t VertSteps[2] = {8, 64};
  TScrollBarFactoryHook BarFactory = nullptr;

 protected:
  void Destroy() override;

 private:
  TFrameScrollBar* MakeBar(uint8_t kind);
  void DropBar(TFrameScrollBar*& bar);
  int32_t InLayout = 0;
};

TFrameScrollBox* CreateFrameScrollBox(TDrawFrame* parent, const std::u16string& name);

}  // namespace qv
