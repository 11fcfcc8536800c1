// The preset property editor: fills the converter's options list with one line per
// preset property, built by kind, with the values of the selected file or files;
// writes every edit back into the property items, keeps the lines that depend on a
// choice in step, keeps a trim group's start, length and end consistent, and
// translates its captions again when the language changes.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "controls/FrameControl.h"
#include "controls/OptionsList.h"
#include "media/VideoSource.h"

namespace qv {

class TFrameTimeEdit;
class TKroVideoPreset;
class TTrimHelper;
class TVCPropItem;

// The options-list property of the trim strip's panel.
class TVCOptionsPropProxy : public TOptionsPropProxy {
  QV_CLASS(TVCOptionsPropProxy, TOptionsPropProxy)
 public:
  using TOptionsPropProxy::TOptionsPropProxy;
};

// A control and its untranslated text (for a drop-down the item texts joined by "|").
class TLocalizeControl : public TRefObject {
  QV_CLASS(TLocalizeControl, TRefObject)
 public:
  TLocalizeControl(TFrameControl* control, std::u16string text, std::u16string defaultText = std::u16string())
      : Control(control), Text(std::move(text)), Default(std::move(defaultText)) {}
  // The translation of the text (the text itself, or Default when set, when missing).
  std::u16string Translated() const;
  TFrameControl* Control;  // not counted: the control's tags hold this
  std::u16string Text;
  std::u16string Default;
};

// The number of dependent lines under an enum or checkbox line.
class TDataInteger : public TRefObject {
  QV_CLASS(TDataInteger, TRefObject)
 public:
  explicit TDataInteger(int32_t value) : Value(value) {}
  int32_t Value;
};

// Line kinds by their format offset from the first format.
enum : int32_t {
  pfCaptionValue = 0, pfFileEdit = 1, pfTextEdit = 2, pfHeader = 3, pfCheckBox = 4, pfResolution = 5, pfDropDown = 6
};

class TVCPropHelper : public TFrameHandler {
  QV_CLASS(TVCPropHelper, TFrameHandler)
 public:
  using TValueChanged = TMethod<void(TOptionsProp* prop, int32_t flag)>;
  // (item) → the clip's own time a caption click takes (the time the preview shows),
  // and the clip length, in ms.
  using TTimeInfo = TMethod<void(TVCPropItem* item, int32_t& time, int32_t& length)>;
  using TCurrentFile = TMethod<std::u16string()>;

  explicit TVCPropHelper(TFrameOptionsList* list);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  // mode: the number of selected files (0, 1, 2 or more).
  void Fill(TKroVideoPreset* preset, int32_t mode);
  // The index of the property's own line, or -1; position -1 appends.
  int32_t AddPropLine(TVCPropItem* item, int32_t position);
  void SetGlobalAspect(const std::string& text) { GlobalAspect = text; }
  TTrimHelper* GetTrimControl() const { return TrimControl; }
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() {
    if (UpdateCount > 0) --UpdateCount;
  }
  bool IsUpdating() const { return UpdateCount > 0; }
  void Relocalize();
  TOptionsLine* FindLine(const std::string& path) const;
  void ResetToDefault(TOptionsLine* line);
  // The editor's value text by its property's kind; a non-empty result is stored.
  std::string ReadEditorValue(TFrameControl* editor);
  // Recomputes the seven line formats from the list's width.
  void UpdateFormats();

  std::string GlobalAspect = "Auto";
  TFrameOptionsList* List = nullptr;  // not counted
  TVideoParams Params;
  int32_t FirstFormat = 3;
  int32_t FirstLine = 0;
  int32_t UpdateCount = 0;
  TTrimHelper* TrimControl = nullptr;  // held by its panel's tags
  std::multimap<std::string, TOptionsLine*> LineIndex;
  int32_t Mode = 0;
  TValueChanged OnValueChanged;
  TTimeInfo OnTimeInfo;
  TCurrentFile OnCurrentFile;

 protected:
  void Destroy() override;

 private:
  TOptionsLine* NewLine(int32_t position, int32_t kind);
  TOptionsProp* AddCaption(TOptionsLine* line, TVCPropItem* item);
  void Attach(TFrameControl* editor, TVCPropItem* item, TOptionsLine* line);
  int32_t AddDependent(TOptionsLine* line, TVCPropItem* child, int32_t position);
  void ReplaceDependents(TFrameControl* editor, TVCPropItem* item, int32_t childIndex);
  void UpdateTrimTimes(TVCPropItem* changed);
  void SetTimeQuiet(TFrameTimeEdit* editor, int64_t time);
  TFrameTimeEdit* FindTimeEditor(TVCPropItem* group, const std::string& guid);
  int32_t ClipLength(TVCPropItem* item);
  void ShowValue(TFrameControl* editor, TVCPropItem* item, const std::string& value);
  void CaptionClicked(TFrameControl* caption);
  void OpenFileDialog(TFrameControl* button);
  void TrimGone(TTrimHelper* helper);
  void ValueChanged(TFrameControl* editor);
};

// The property item a control carries (nil for none).
TVCPropItem* ControlPropItem(TFrameControl* control);

}  // namespace qv
