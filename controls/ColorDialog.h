// The colour dialog: the cache of recently used colours (optionally mirrored in an INI
// list), the dialog's content panel with its tabbed pages, preset grid, recent strip,
// new/old swatches, component edits, pipette and colour-management check box kept in
// step, and ExecuteColorDialog, which runs it modally over a form.
#pragma once
#include <cstdint>
#include <vector>

#include "controls/FramePanel.h"
#include "controls/ModalFormHelper.h"
#include "core/ColorTypes.h"

namespace qv {

class TFormServices;
class TFrameCheckBox;
class TFrameColorDlgPanel;
class TFrameColorList;
class TFrameColorPage;
class TFrameColorPanelReg;
class TFrameColorPanel_Edits;
class TFrameColorSamplePanel;
class TColorSamplePanel;
class TFramePipette;
class TFrameTabControl;
class TFramePage;
class TIniList;

// ---- Colour cache -----------------------------------------------------------------------

class TColorCache : public TRefObject {
  QV_CLASS(TColorCache, TRefObject)
 public:
  static constexpr int32_t kCapacity = 16;
  TColorCache();
  void Destroy() override;

  // Attaches the list (not owned; nil detaches) and reads "Count" and "Color0"… from
  // it; at most kCapacity colours are taken, whatever "Count" says.
  void LoadFromList(TIniList* list);
  // 0 (transparent black) past the end.
  TFColorA GetColorAt(int32_t index) const;
  // Moves or inserts the colour to the front; true when it was new.
  bool AddColor(TFColorA color);

  int32_t Count = 0;
  std::vector<TFColorA> Colors;
  TIniList* List = nullptr;
  bool OwnsList = true;

 private:
  void WriteThrough(int32_t oldCount);
};

// The global cache, made on first use.
TColorCache* GetColorCache();

// The program-wide state of the dialog's colour-management check box (initially true).
extern bool ColorDialogColorManaged;

// ---- Dialog panel -----------------------------------------------------------------------

// OK and Cancel of the dialog: closes the form with the pressed button's result and,
// on OK, adds the panel's colour to the colour cache.
class TColorModalHelper : public TModalFormHelper {
  QV_CLASS(TColorModalHelper, TModalFormHelper)
 public:
  TColorModalHelper(TFrameControl* buttonPanel, TFrameColorDlgPanel* owner);
  void Answer(TModalFormHelper* helper, int32_t result);

  TFrameColorDlgPanel* Owner = nullptr;  // not counted
  int32_t Result = 0;
};

class TFrameColorDlgPanel : public TFramePanel {
  QV_CLASS(TFrameColorDlgPanel, TFramePanel)
 public:
  explicit TFrameColorDlgPanel(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  // The colour the dialog starts from: the old and the new swatch, the pages and edits.
  void SetColor(TFColorA color);
  TFColorA GetColor() const { return Color; }
  void SetAlphaEditing(bool flag);
  // Clears the strip and fills it from the colour cache, most recent at the left.
  void RefillRecent();
  // Page captions from the language file.
  void TranslateCaptions();
  // Places every part (dialog layout steps 1 to 5) and answers the dialog's size.
  TSize Layout();
  void SetColorManaged(bool flag);
  TFramePage* PageOfTab(int32_t index) const;

  TFrameTabControl* Tabs = nullptr;  // the tree holds the controls
  TFrameColorPage* RgbPage = nullptr;
  TFrameColorPage* HslPage = nullptr;
  TFrameColorSamplePanel* Grid = nullptr;
  TFrameColorList* Recent = nullptr;
  TFrameColorPanel_Edits* Edits = nullptr;
  TColorSamplePanel* Sample = nullptr;
  TFramePipette* Pipette = nullptr;
  TFrameCheckBox* Check = nullptr;  // only with colour management to show
  TFramePanel* ButtonPanel = nullptr;
  TColorModalHelper* Modal = nullptr;  // owned
  TFColorA Color = 0xFF000000u;
  TFrameColorPanelReg* Reg = nullptr;  // owned
  bool AlphaEditing = false;
  bool ColorManaged = false;
  // How many user changes the panel has taken in.
  int32_t Changes = 0;

 protected:
  void Destroy() override;

 private:
  void Apply(TFrameControl* source, TFColorA color);
  void ApplyHSV(TFrameControl* source, double hue, double saturation, double value);
  void Quietly(TFrameControl* control, void (*update)(TFrameColorDlgPanel* panel, TFrameControl* control));
  std::vector<TFrameControl*> Watched() const;
  TFramePage* FShownPage = nullptr;
};

// Runs the dialog over the owner's form; true with the colour when the user chose OK.
bool ExecuteColorDialog(TFormServices* owner, TFColorA& color, bool alphaEditing);

// Installs the dialog behind ColorDialogHook and the cache behind the program
// context's ColorCacheHook; the finalisation clears both and frees the cache.
void InitColorDialog();
void FinalizeColorDialog();

}  // namespace qv
