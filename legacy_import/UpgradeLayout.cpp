/*
 * Converts the geometry of slide objects from pixel units to proportions of the container or of
 * the object itself. ObjectBitmapSize supplies the pixel sizes, and the tree walkers hand each
 * object's size down as the container of its children, so sizes are worked out from the outside
 * in. FitModeIndex and PosModeIndex turn the stored mode texts into the small numbers the key
 * point methods branch on. The steps overwrite the values they read, so applying one twice to the
 * same tree would scale its numbers twice.
 */
#include "legacy_import/UpgradeLayout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "codecs/ImageFileSize.h"
#include "core/FileInfo.h"
#include "core/Paths.h"
#include "data/ValueConverters.h"
#include "legacy_import/OlderSlides.h"
#include "legacy_import/ProjectPaths.h"
#include "legacy_import/TreeValues.h"
#include "legacy_import/UpgradeSlideObjects.h"
#include "legacy_import/UpgradeTreeUtils.h"
#include "slide_render/ButtonGenerator.h"

namespace qv {

using namespace tree_values;
using namespace upgrade_tree;

// ---------------------------------------------------------------- sizes, buttons, crops

namespace {

int32_t RoundSingle(float v) { return RoundToInt(static_cast<double>(v)); }

// The theme's folder below the buttons folder; the stored name may differ in case.
std::u16string ThemeFolder(const std::u16string& buttonsFolder, const std::u16string& theme) {
  std::u16string folder = IncludeTrailingBackslash(buttonsFolder) + theme;
  // The plain join is returned when it exists, and also for a name that is not plain, so such a
  // name is not searched for. A failed enumeration ends in the same join, because found.Name is
  // then still empty.
  if (DirectoryExists(folder) || !IsPlainThemeName(theme)) return folder;
  struct TFound {
    std::u16string Wanted, Name;
  } found{theme, {}};
  try {
    EnumerateFolder(&found, buttonsFolder, u"*", [](void* context, int32_t, const TFileParams& params, bool& stop) {
      auto* f = static_cast<TFound*>(context);
      if (!UnicodeSameText(params.Name, f->Wanted)) return false;
      f->Name = params.Name;
      stop = true;
      return true;
    });
  } catch (const EFileError&) {
  }
  return found.Name.empty() ? folder : IncludeTrailingBackslash(buttonsFolder) + found.Name;
}

TSize PairSize(const TIniList* list, const char16_t* key) {
  TPoint p = ReadIntPair(TIniList::FindValue(list, key), TPoint{0, 0});
  return TSize{p.x, p.y};
}

}  // namespace

// The theme's bottom coordinate f gives the height, and the width is built up from it. With f =
// 40, a text bitmap of 100 x 20 and the defaults, a = 40 * 50 / 100 = 20, the text takes (40 - 20)
// * 100 / 20 = 100 pixels, w = 40 + 100 = 140, and the result is 140 x 40.
TSize ButtonBitmapSize(const TIniList* button, const TUpgradeContext& context) {
  std::u16string theme = TIniList::ReadString(button, u"Theme", u"aqua");
  if (!IsPlainThemeName(theme)) theme = u"aqua";  // a path here could reach outside the buttons folder
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  std::u16string file = IncludeTrailingBackslash(ThemeFolder(context.ButtonsFolder, theme)) + u"btn.ini";
  if (!context.ButtonsFolder.empty() && FileExists(file)) ini->LoadFromFile(file);
  float f = static_cast<float>(ParseBtnIniString(ini->ReadString(u"NormalState", u"RightBottom", u"")).Bottom);
  TIniObject* text = FirstChildOfType(button, u"text");
  TSize textSize = PairSize(text, u"BitmapSize");
  float sx = static_cast<float>(ReadFloat(TIniList::GetFirstObject(text), u"ScaleX", 50));
  float offsetX = static_cast<float>(ReadFloat(button, u"BtnOffsetX", 100));
  float minWidth = static_cast<float>(ReadFloat(button, u"BtnMinWidth", 100));
  // The part of the height the text leaves free; f - a is the text height, from which its width
  // follows by the bitmap's proportions.
  int32_t a = RoundSingle(f * (100 - sx) / 100);
  int32_t minW = RoundSingle(f * minWidth / 100);
  // A text without height adds no width.
  float textPart = textSize.cy != 0 ? (f - a) * textSize.cx / textSize.cy : 0.0f;
  int32_t w = RoundSingle(f * offsetX / 100 + textPart);
  int32_t height = static_cast<int32_t>(f);
  // A button is at least as wide as it is high, whatever its minimum width says.
  return TSize{std::max({minW, w, height}), height};
}

TSize ObjectBitmapSize(const TIniList* object, const TUpgradeContext& context) {
  if (TypeIs(object, u"button")) return ButtonBitmapSize(object, context);
  if (TypeIs(object, u"box") || TypeIs(object, u"frame")) return PairSize(object, u"Size");
  if (TypeIs(object, u"text") || TypeIs(object, u"textcomment")) return PairSize(object, u"BitmapSize");
  // Any other type is measured by its picture, so an object without an ImageName has no size and
  // serves its children as an empty container.
  std::u16string name = TIniList::ReadString(object, u"ImageName", u"");
  if (name.empty()) return TSize{};
  TSize size;
  GetImageFileSize(ResolveMediaPath(name, context.FileName, context.ProjectFolder), size);
  return size;
}

bool SlideHasButton(const TIniList* list) {
  bool found = false;
  ForEachObject(const_cast<TIniList*>(list), false, [&](TIniObject* o) { found = found || TypeIs(o, u"button"); });
  return found;
}

void FitButtonKeyPoints(TIniList* button, TSize size, TSize container, int32_t fit) {
  // These three values are divisors below; a button or container of unknown size leaves the key
  // points as they are.
  if (size.cy == 0 || container.cy == 0 || size.cx == 0) return;
  float a = static_cast<float>(size.cx) / static_cast<float>(size.cy);
  float outer = static_cast<float>(container.cx) / static_cast<float>(container.cy);
  // Only the cases where the width decides the size need work: placed into a container narrower in
  // shape than the button, or covering one that is at least as wide in shape.
  if (!((fit == 1 && outer < a) || (fit == 2 && outer >= a))) return;
  for (TIniObject* key : ChildObjects(button)) {
    if (!TypeIs(key, u"KeyPoint")) continue;
    double scaleX = ReadFloat(key, u"ScaleX", 100), scaleY = ReadFloat(key, u"ScaleY", 100);
    if (scaleY == 0) continue;  // no height to keep
    // The button's height in pixels once its width fills the container. A 200 x 50 button in 400 x
    // 300 gives t = 100 at scale 100, so ScaleY becomes 100 * 100 / 300 = 33.3, and ScaleX keeps
    // its old ratio to ScaleY.
    double t = (static_cast<double>(container.cx) * size.cy / size.cx) * scaleY / 100;
    key->GetValue(u"ScaleX")->SetFloat(100 * t / container.cy * scaleX / scaleY);
    key->GetValue(u"ScaleY")->SetFloat(100 * t / container.cy);
  }
}

// Gives 0 for None, 1 for PlaceInto and 2 for Cover; a missing or unknown mode counts as
// PlaceInto.
int32_t FitModeIndex(const TIniList* object) {
  std::u16string mode = TIniList::ReadString(object, u"FitMode", u"");
  static const char16_t* const kModes[] = {u"None", u"PlaceInto", u"Cover"};
  for (int32_t i = 0; i < 3; ++i)
    if (UnicodeSameText(mode, kModes[i])) return i;
  return 1;
}

void FitButtons(TIniList* list, TSize container, const TUpgradeContext& context) {
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    TSize size = ObjectBitmapSize(o, context);
    if (TypeIs(o, u"button")) FitButtonKeyPoints(o, size, container, FitModeIndex(o));
    // The children are placed inside this object, so its own size becomes their container.
    FitButtons(o, size, context);
  }
}

void ConvertImageCrop(TIniList* list, const TUpgradeContext& context) {
  ForEachObject(list, true, [&](TIniObject* o) {
    if (!TypeIs(o, u"image") && !TypeIs(o, u"mainimage")) return;
    TSize size = ObjectBitmapSize(o, context);
    // Without a picture size there is nothing to divide by, so the pixel values are replaced by a
    // fixed border and an empty crop.
    if (size.cx < 1 || size.cy < 1) {
      o->WriteString(u"BorderWidth", u"3.4");
      o->WriteString(u"CropRect", u"0,0,0,0");
      return;
    }
    TFloatRect crop = ReadFloatQuad(o->FindValue(u"CropRect"), TFloatRect{});
    double w = size.cx, h = size.cy;
    int32_t border = ReadInt(o, u"BorderWidth", 20);
    if (crop.left != 0 || crop.top != 0 || crop.right != 0 || crop.bottom != 0) {
      // Right and bottom change from coordinates to distances from the far edges, and all four
      // values are divided by the height, the horizontal ones too. A crop of 20,10,380,190 in a
      // 400 x 200 picture becomes 10,5,10,5.
      const double values[] = {crop.left / h * 100, crop.top / h * 100, (w - crop.right) / h * 100,
                               (h - crop.bottom) / h * 100};
      o->GetValue(u"CropRect")->SetValue(FloatArrayToByteString(values, 16));
    }
    o->GetValue(u"BorderWidth")->SetFloat(border / h * 100);
  });
}

// ---------------------------------------------------------------- layouts and shadows

namespace {

int32_t PosModeIndex(const TIniList* object) {
  std::u16string mode = TIniList::ReadString(object, u"PosMode", u"");
  if (UnicodeSameText(mode, u"Absolute")) return 0;
  return 1;
}

}  // namespace

bool SlideHasAbsoluteLayout(const TIniList* list) {
  bool found = false;
  ForEachObject(const_cast<TIniList*>(list), false,
                [&](TIniObject* o) { found = found || FitModeIndex(o) == 0 || PosModeIndex(o) == 0; });
  return found;
}

// Expects fit and pos as read before the modes were rewritten; 0 marks the older unit in both, and
// any other value leaves that part of the key point alone.
void ConvertKeyPointLayout(TIniList* object, TSize size, TSize container, int32_t fit, int32_t pos) {
  if (container.cx == 0 || size.cy == 0 || container.cy == 0) return;
  const float a = static_cast<float>(size.cx) / static_cast<float>(size.cy);
  const float outer = static_cast<float>(container.cx) / static_cast<float>(container.cy);
  const double w = size.cx, h = size.cy, W = container.cx, H = container.cy;
  for (TIniObject* key : ChildObjects(object)) {
    if (!TypeIs(key, u"KeyPoint")) continue;
    if (fit == 0) {
      double scaleX = ReadFloat(key, u"ScaleX", 100), scaleY = ReadFloat(key, u"ScaleY", 100);
      // Placing into the container stretches the object until one side touches, so the scale must
      // undo that along the same side. A 400 x 300 object in 800 x 800 touches by width, by = 400
      // / 800 = 0.5, and a scale of 100 becomes 50.
      const double by = outer < a ? w / W : h / H;
      key->GetValue(u"ScaleX")->SetFloat(by * scaleX);
      key->GetValue(u"ScaleY")->SetFloat(by * scaleY);
    }
    if (pos == 0) {
      TFloatPoint p = ReadFloatPair(key->FindValue(u"Position"), TFloatPoint{0, 0});
      // Half the container counts as 100: x = 200 in a container 800 wide becomes 50.
      const double values[] = {p.x / W * 200, p.y / H * 200};
      key->GetValue(u"Position")->SetValue(FloatArrayToByteString(values, 16));
    }
  }
}

void ConvertObjectLayout(TIniList* list, TSize container, TUpgradeContext& context, int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  // True only at the section's own level, since nested lists are objects themselves; that limits
  // the request for a fixed show size to objects directly on the slide.
  const bool inSlide = !list->Is<TIniObject>();
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    // Both modes must be read before the lines below overwrite them, or the key points would no
    // longer be converted.
    const int32_t fit = FitModeIndex(o), pos = PosModeIndex(o);
    if (fit == 0) o->WriteString(u"FitMode", u"PlaceInto");
    o->WriteString(u"PosMode", u"Percent");
    if (fit == 0 && inSlide) context.FixedSizeNeeded = true;
    TSize size = ObjectBitmapSize(o, context);
    ConvertKeyPointLayout(o, size, container, fit, pos);
    ConvertObjectLayout(o, size, context, depth + 1);
  }
}

void ConvertShadowSizes(TIniList* list, const TUpgradeContext& context) {
  ForEachObject(list, false, [&](TIniObject* o) {
    if (TypeIs(o, u"text") || TypeIs(o, u"textcomment")) {
      // A missing ShadowEnable means on for texts but off for buttons.
      if (!ReadBool(o, u"ShadowEnable", true)) return;
      TSize bitmap = PairSize(o, u"BitmapSize");
      TTextCommentParams params;
      params.FontName = o->ReadString(u"FontName", u"Arial");
      params.FontSize = static_cast<float>(ReadFloat(o, u"FontSize", 72));
      params.FontStyle = ReadFontStyles(o->FindValue(u"FontStyle"));
      params.Align = 1;
      std::u16string align = o->ReadString(u"TextAlign", u"");
      static const char16_t* const kAligns[] = {u"Left", u"Center", u"Right"};
      for (int32_t i = 0; i < 3; ++i)
        if (UnicodeSameText(align, kAligns[i])) params.Align = i;
      params.LineSpacing = ReadInt(o, u"LineSpacing", 0);
      params.Lines = SplitCaretText(o->ReadString(u"Text", u""));
      const int32_t lineHeight = MeasureCommentText(params).LineHeight;
      // A text that measures no line height keeps its shadow size.
      if (lineHeight <= 0) return;
      const double area = static_cast<double>(bitmap.cx) * static_cast<double>(bitmap.cy);
      // The geometric mean of the bitmap's sides over the line height: a 400 x 100 bitmap with a
      // line height of 50 turns 16 into 16 * 200 / 50 = 64.
      o->GetValue(u"ShadowSize")->SetFloat(ReadFloat(o, u"ShadowSize", 16) * std::sqrt(std::fmax(area, 0)) /
                                           lineHeight);
    } else if (TypeIs(o, u"button")) {
      if (!ReadBool(o, u"ShadowEnable", false)) return;
      TSize size = ButtonBitmapSize(o, context);
      if (size.cy <= 0 || size.cx < 0) return;  // no proportions to scale by
      // A 160 x 40 button doubles its shadow size, as the root of 4 is 2.
      o->GetValue(u"ShadowSize")->SetFloat(ReadFloat(o, u"ShadowSize", 16) *
                                           std::sqrt(static_cast<double>(size.cx) / size.cy));
    }
  });
}

}  // namespace qv
