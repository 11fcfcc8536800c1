/*
 * Builds button pictures from a JSON style text. SetStyleText parses the text into the None, Hot
 * and Pressed records and marks where the last two differ from None; GetStateStyle merges them by
 * those marks, and both the content rectangle and the drawing start from its result.
 * InitButtonStyler puts a styler factory and a picture hook into two global slots and keeps the
 * former values, which FinalizeButtonStyler puts back.
 */
#include "scene/ButtonStyler.h"

#include <algorithm>
#include <cmath>

#include "core/ByteString.h"
#include "data/Json.h"
#include "imaging/Bitmap.h"
#include "imaging/SysImage.h"
#include "scene/SlideHost.h"
#include "text/Paths.h"

namespace qv {

namespace {

int32_t HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// One bad digit zeroes the whole pair, and so does a text that ends after the pair's first digit.
int32_t HexPair(const std::u16string& text, size_t at) {
  if (at + 1 >= text.size()) return 0;
  const int32_t hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
  return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
}

// The default serves a missing item; a colour that is present but malformed goes through
// ParseButtonColor and gets zeros there.
TFColorA ColorOf(TJSONItem* item, TFColorA def) {
  return item ? ParseButtonColor(TJSONItem::GetString(item)) : def;
}

// The reset also clears the Over marks of an earlier description. Missing values take the defaults
// given here, not the record's initialisers: a missing radius is 0, not 0.1.
void ReadState(TJSONItem* root, const char16_t* name, TButtonStateStyle& s) {
  TJSONItem* state = TJSONItem::FindPath(root, name);
  auto find = [&](const char16_t* path) { return TJSONItem::FindPath(state, path); };
  s = TButtonStateStyle();
  s.Radius = TJSONItem::GetFloat(find(u"Border.Radius"), 0);
  s.Width = TJSONItem::GetFloat(find(u"Border.Width"), 0);
  s.Color = ColorOf(find(u"Border.Color"), 0);
  s.FillType = static_cast<uint8_t>(TJSONItem::GetInteger(find(u"FillColor.FillType"), 0));
  s.Color1 = ColorOf(find(u"FillColor.Color1"), 0xFF808080u);
  s.Color2 = ColorOf(find(u"FillColor.Color2"), 0xFF808080u);
  s.Color3 = ColorOf(find(u"FillColor.Color3"), 0xFF808080u);
}

// The fill counts as one unit: a single differing fill value marks the type and the three colours
// together, so a state never mixes its own gradient colours with those of None.
void MarkOverrides(TButtonStateStyle& s, const TButtonStateStyle& none) {
  s.OverRadius = s.Radius != none.Radius;
  s.OverWidth = s.Width != none.Width;
  s.OverColor = s.Color != none.Color;
  s.OverFill = s.FillType != none.FillType || s.Color1 != none.Color1 || s.Color2 != none.Color2 ||
               s.Color3 != none.Color3;
  s.OverColor1 = s.OverColor2 = s.OverColor3 = s.OverFill;
}

TButtonGenerator* MakeStyler() { return Create<TButtonStyler>(); }

TImage* CustomButtonPicture(int32_t state, const std::u16string& style) {
  Ref<TButtonStyler> styler = MakeRef<TButtonStyler>();
  if (!styler->SetStyleText(style)) return nullptr;
  return styler->DrawButtonState(state);
}

TButtonGeneratorFactory gSavedFactory = nullptr;
TCustomButtonPictureHook gSavedHook = nullptr;

}  // namespace

// The text runs alpha, blue, green, red while the value is packed alpha, red, green, blue:
// "FF0000FF" becomes 0xFFFF0000.
TFColorA ParseButtonColor(const std::u16string& text) {
  const uint32_t a = HexPair(text, 0), b = HexPair(text, 2), g = HexPair(text, 4), r = HexPair(text, 6);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Parsing is checked before a field is touched, which keeps the old style on failure. None has to
// be read before MarkOverrides compares the other two with it.
bool TButtonStyler::SetStyleText(const std::u16string& text) {
  Ref<TJSONItem> root = Ref<TJSONItem>::Adopt(ParseJson(TByteString::FromText(text)));
  if (!root || !TJSONItem::IsObject(root.Get())) return false;
  if (TJSONItem* name = TJSONItem::FindPath(root.Get(), u"Name")) Name = TJSONItem::GetString(name);
  ReadState(root.Get(), u"None", None);
  ReadState(root.Get(), u"Hot", Hot);
  ReadState(root.Get(), u"Pressed", Pressed);
  MarkOverrides(Hot, None);
  MarkOverrides(Pressed, None);
  return true;
}

// A state other than 1 or 2 gets None as it stands.
TButtonStateStyle TButtonStyler::GetStateStyle(int32_t state) const {
  if (state != 1 && state != 2) return None;
  TButtonStateStyle s = state == 1 ? Hot : Pressed;
  if (!s.OverRadius) s.Radius = None.Radius;
  if (!s.OverWidth) s.Width = None.Width;
  if (!s.OverColor) s.Color = None.Color;
  if (!s.OverFill) s.FillType = None.FillType;
  if (!s.OverColor1) s.Color1 = None.Color1;
  if (!s.OverColor2) s.Color2 = None.Color2;
  if (!s.OverColor3) s.Color3 = None.Color3;
  return s;
}

TRect TButtonStyler::GetButtonContentRect(int32_t state) const {
  const TButtonStateStyle s = GetStateStyle(state);
  const TPoint size = GetButtonSize();
  const double h = size.y;
  // With height 400, Width 0.1 and Radius 0.5 the inset is 10 + 100 = 110, giving the rectangle
  // 110, 110, 1090, 290.
  const int32_t inset = static_cast<int32_t>(std::nearbyint(h * s.Width * 0.25 + h * s.Radius * 0.5));
  return TRect{inset, inset, size.x - inset, size.y - inset};
}

TImage* TButtonStyler::DrawButtonState(int32_t state) const {
  const TButtonStateStyle s = GetStateStyle(state);
  const TPoint size = GetButtonSize();
  const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
  // Hostile descriptions may ask for absurd radii or borders: keep them inside the picture.
  const float r = static_cast<float>(std::clamp(h * s.Radius * 0.5, 0.0, h / 2.0));
  const float b = static_cast<float>(std::clamp(h * s.Width * 0.25, 0.0, h / 2.0));
  Ref<TRasterHelper> raster = MakeRef<TRasterHelper>();
  raster->CreateTarget(size.x + 2, size.y + 2, s.Color & 0x00FFFFFFu);
  if (!raster->Target()) return nullptr;
  TPath fill;
  // With square corners the frame and the inner area are two separate shapes that meet at distance
  // b from the edge.
  if (r == 0) {
    if (b > 0) {
      TPath frame;
      AddFrameToPath(frame, 0, 0, w, h, b);
      raster->Color = s.Color;
      raster->FillPath(frame, true);
    }
    AddRectToPath(fill, b, b, w - 2 * b, h - 2 * b);
  } else {
    // The path runs along the middle of the border band, half a border inside the picture, because
    // the same path is filled and then stroked with width b.
    AddRoundRectToPath(fill, b / 2, b / 2, w - b, h - b, r);
  }
  Ref<TLinearGradient> gradient = MakeRef<TLinearGradient>();
  bool filled = true;
  switch (s.FillType) {
    case 0: raster->Color = s.Color1; break;
    case 1: case 2: case 3: case 4: {
      const bool vertical = s.FillType <= 2;
      gradient->AddStop(0, s.Color1);
      if (s.FillType == 2 || s.FillType == 4) gradient->AddStop(0.5f, s.Color3);
      gradient->AddStop(1, s.Color2);
      gradient->SetAxis(TFloatPoint{0, 0}, vertical ? TFloatPoint{0, h} : TFloatPoint{w, 0});
      gradient->Build(1);
      raster->Gradient = gradient.Get();
      break;
    }
    // An unknown type skips the fill, but the border is still drawn.
    default: filled = false; break;
  }
  if (filled) raster->FillPath(fill, false);
  // The gradient comes off before the stroke, which is set up with the plain border colour.
  raster->Gradient = nullptr;
  if (r != 0 && b > 0) {
    raster->Color = s.Color;
    raster->StrokePath(fill, b, true);
  }
  TDirectBitmap* bitmap = raster->DetachBitmap();
  return bitmap ? ImageFromBitmap(bitmap, true, u"") : nullptr;
}

// Pair this with FinalizeButtonStyler: a second call in a row would save the styler's own entries
// as the former ones.
void InitButtonStyler() {
  gSavedFactory = ButtonGeneratorFactory;
  ButtonGeneratorFactory = &MakeStyler;
  gSavedHook = CustomButtonPictureHook;
  CustomButtonPictureHook = &CustomButtonPicture;
}

// A slot that someone else has taken over since is left alone.
void FinalizeButtonStyler() {
  if (ButtonGeneratorFactory == &MakeStyler) ButtonGeneratorFactory = gSavedFactory;
  if (CustomButtonPictureHook == &CustomButtonPicture) CustomButtonPictureHook = gSavedHook;
  gSavedFactory = nullptr;
  gSavedHook = nullptr;
}

}  // namespace qv
