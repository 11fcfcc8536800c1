/*
 * Brings the control modules up and takes them down again through one pair of functions.
 * InitControls registers the generated resources first, then runs the module initialisers in a
 * fixed order with the styles store at the head. FinalizeControls runs largely backwards through
 * that order, so the styles store goes last, after the controls. The two lists are not exact
 * mirrors: slide items and selection frames only have a finalizer here.
 */
#include "controls/Controls.h"

#include "controls/BidiText.h"
#include "controls/ColorDialog.h"
#include "controls/DragDropManager.h"
#include "controls/DrawFormServices.h"
#include "controls/DrawFrame.h"
#include "controls/DrawnMenus.h"
#include "controls/ExplorerMenu.h"
#include "controls/FrameEditText.h"
#include "controls/FrameFileDialogs.h"
#include "controls/ListTheme.h"
#include "controls/SelectionFrames.h"
#include "controls/SlideItem.h"
#include "controls/StyledButtons.h"
#include "controls/StyledScrollBar.h"
#include "controls/StyledToolButton.h"
#include "controls/StylesStore.h"
#include "controls/TabControl.h"
#include "controls/UnstyledControls.h"
#include "controls/WinMenuServices.h"

namespace qv {

void RegisterControlsResources();  // generated from controls/styles.txt

void InitControls() {
  RegisterControlsResources();
  InitStylesStore();
  InitBidiText();
  InitStdControls();
  InitStyledButtons();
  InitStyledScrollBar();
  InitStyledToolButton();
  InitDragDrop();
  InitDrawnMenus();
  InitWinMenuServices();
  InitExplorerMenu();
  InitDrawFormServices();
  InitEditCore();
  InitListTheme();
  InitFrameFileDialogs();
  InitTabControl();
  InitColorDialog();
}

void FinalizeControls() {
  FinalizeSlideItems();
  FinalizeSelectionFrames();
  FinalizeColorDialog();
  FinalizeTabControl();
  FinalizeFrameFileDialogs();
  FinalizeListTheme();
  FinalizeEditCore();
  FinalizeDrawFormServices();
  // Drag and drop goes ahead of the menus although it was initialised before them. Its manager is
  // itself an event handler, so it is released before the deferred handlers are freed.
  FinalizeDragDrop();
  // Handlers released since the last event are returned at program end.
  FreeDeferredHandlers();
  FinalizeExplorerMenu();
  FinalizeWinMenuServices();
  FinalizeDrawnMenus();
  FinalizeStyledToolButton();
  FinalizeStyledScrollBar();
  FinalizeStyledButtons();
  FinalizeStdControls();
  FinalizeStylesStore();
}

}  // namespace qv
