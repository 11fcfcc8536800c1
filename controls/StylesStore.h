// The style sheet "styles.txt" and the store that serves it: colours resolved against
// the light or dark scheme, the style items of control kinds and their states, cached
// per display scale, and the vector icons of the sheet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/RefObject.h"
#include "data/HashedArrays.h"

namespace qv {

class TBitmap;
class TBoxGenerator;
class TImage;
class TIniFile;
class TIniList;
class TIniObject;
class TStageView;
class TStream;
class TStyleItem;
class TStyleState;
class TStylesStore;
class TVectorIcon;

enum : int32_t { ssLightScheme = 0, ssDarkScheme = 1 };
enum : uint8_t { skBox = 0, skNinePatch = 1 };

// Answers a section for a name before the sheet is searched; nil for no answer.
using TStyleSectionHook = TIniList* (*)(TStylesStore* store, const std::u16string& name);
extern TStyleSectionHook StyleSectionHookPtr;
// The installed hook: in the light scheme "btn" and "spdbtn" read "light_btn" and
// "light_spdbtn" when the sheet has them.
TIniList* StyleSectionHook(TStylesStore* store, const std::u16string& name);

class TStylesStore : public TRefObject {
  QV_CLASS(TStylesStore, TRefObject)
 public:
  static const char16_t* const SchemeNames[2];

  // Reads the sheet from the stream (nil reads an empty sheet) for the scheme section.
  TStylesStore(TStream* stream, const std::u16string& schemeName);
  void Destroy() override;

  TStyleItem* GetItem(const std::u16string& name);
  TIniList* FindSection(const std::u16string& name);
  TStyleState* GetState(const std::u16string& sectionName, const std::u16string& stateName, float scale);
  TStyleState* GetStateIn(TIniList* section, const std::u16string& stateName, float scale);

  // The scheme's value for the key parsed as a colour; a key the scheme lacks is parsed
  // as a colour value itself.
  TFColorA ReadColor(const std::u16string& key, TFColorA def);
  // "#RRGGBB[,a]", a ramp position, or the name of a scheme key (followed while it does
  // not lead back to itself); def for an empty or unknown text.
  TFColorA ParseColor(const std::u16string& text, TFColorA def);
  TFColorA RampColor(float position) const;
  // A colour of a control's look: the key of the look's section (a colour text resolved
  // against the scheme), else the scheme's colour role of the key's name, else def.
  TFColorA LookColor(const std::u16string& look, const std::u16string& key, TFColorA def);

  // Light artwork turned dark along the ramp: the bitmap itself in a light scheme, else
  // a new bitmap (the source reference is released).
  TBitmap* AdaptBitmap(TBitmap* bitmap);
  static TFColorA AdaptColor(TFColorA color, const TFColorA* ramp);
  // Recolours a 32-bit bitmap in place towards the colour by how coloured each pixel is.
  static TBitmap* TintBitmap(TBitmap* bitmap, TFColorA color);
  // The icon of "[icons]" drawn at the size (nil when missing or empty).
  TImage* GetIconImage(const std::u16string& name, int32_t width, int32_t height, TFColorA defaultColor,
                       int32_t rotation = 0);

  // Whether the stream read as a sheet.
  bool Readable() const { return FReadable; }
  TIniFile* Sheet() const { return FSheet; }
  const std::u16string& SchemeName() const { return FSchemeName; }
  TIniList* SchemeSection() const { return FScheme; }
  TIniList* DefaultSection() const { return FDefault; }
  TIniObject* DefaultObject() const { return FDefaultObject; }
  TStyleItem* FirstItem() const { return FFirstItem; }
  int32_t StateCount() const { return int32_t(FStates.size()); }
  TFColorA MinColor() const { return FMinColor; }
  TFColorA MaxColor() const { return FMaxColor; }
  TFColorA DefaultTextColor() const { return FDefaultText; }
  TFColorA DefaultFill() const { return FDefaultFill; }
  const TFontParams& DefaultFont() const { return FDefaultFont; }
  bool IsDark() const { return FDark; }
  const TFColorA* Ramp() const { return FRamp; }

 private:
  TFColorA ParseColorAt(const std::u16string& text, TFColorA def, std::vector<std::u16string>& visited);
  TIniObject* FindStateObject(TIniList* section, const std::u16string& stateName);
  TFColorA ResolveIconColor(const std::u16string& text, TFColorA def) { return ReadColor(text, def); }

  TIniFile* FSheet = nullptr;
  TObjMap FItems;
  TStyleItem* FFirstItem = nullptr;
  TIniList* FScheme = nullptr;
  TIniList* FDefault = nullptr;
  TIniObject* FDefaultObject = nullptr;
  std::vector<TStyleState*> FStates;  // owned; index = the number cached in the sheet
  TFColorA FMinColor = 0;
  TFColorA FMaxColor = 0;
  TFColorA FDefaultText = 0;
  TFColorA FDefaultFill = 0;
  TFontParams FDefaultFont;
  TVectorIcon* FIcons = nullptr;
  bool FDark = false;
  bool FReadable = false;
  TFColorA FRamp[256] = {};
  std::u16string FSchemeName;
};

class TStyleItem : public TRefObject {
  QV_CLASS(TStyleItem, TRefObject)
 public:
  TStyleItem(TStylesStore* store, const std::u16string& name, TIniList* section);
  void Destroy() override;

  TStyleState* GetState(const std::u16string& stateName, float scale);
  // The per-scale style objects and themes made for this item (the item holds one
  // reference each).
  std::vector<TRefObject*>& GetStyleObjects() { return FStyleObjects; }

  std::string Name;
  TStylesStore* Store = nullptr;  // not counted
  TStyleItem* Next = nullptr;
  TIniList* Section = nullptr;

 private:
  std::vector<TRefObject*> FStyleObjects;
};

class TStyleState : public TRefObject {
  QV_CLASS(TStyleState, TRefObject)
 public:
  TStyleState(TStylesStore* store, float scale, TIniObject* object);
  void Destroy() override;

  void Load();
  void CreateBoxGenerator();
  // The view of the box at the size (the caller's reference); nil for a nine-patch state.
  TStageView* GetBoxImage(int32_t width, int32_t height);
  // Replaces the held view by the one for the size (releases it for a nil state).
  static bool UpdateBoxImage(TStyleState* state, TStageView*& view, int32_t width, int32_t height);

  // A number of the state's object ("frame", "round", ...), def when missing.
  float ReadFloat(const std::u16string& key, float def) const;

  TStylesStore* Store = nullptr;  // not counted
  float Scale = 0;
  TIniObject* Object = nullptr;
  TFColorA TextColor = 0;
  TFColorA FrameColor = 0;
  TFColorA FillColor = 0;
  TFontParams Font;
  uint8_t Kind = skBox;
  TBoxGenerator* BoxGenerator = nullptr;  // owned
};

// The store of the scheme, loaded on first use; a failed load is not repeated.
TStylesStore* GetStylesStore(int32_t schemeIndex);
// The caller's reference, or nil.
TStylesStore* LoadStyleSheet(int32_t schemeIndex);
// Releases both cached stores so the next use loads again (program end; tests).
void FreeStylesStores();

void InitStylesStore();
void FinalizeStylesStore();

}  // namespace qv
