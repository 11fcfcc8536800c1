// Button images from button themes: a preset theme is a folder with "btn.ini" naming
// nine parts per state of one image; a custom theme ("CustomBtn:" + name) gets its three
// state images from the custom button style generator. The middle parts are stretched to
// the requested width, the result recoloured by hue, saturation and lightness and named
// by a key ("Button: ...") from which it can be made again.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/List.h"
#include "core/RefObject.h"
#include "slide_render/KeyFields.h"

namespace qv {

class TImage;
class TIniFile;
class TProjectFileAccessor;
class TStream;
class THashList;
class TTextProducer;

extern const std::u16string kBtnIniFileName;      // "btn.ini"
extern const std::u16string kButtonKeyPrefix;     // "Button: "
extern const std::u16string kCustomButtonPrefix;  // "CustomBtn:"
extern const std::u16string kDefaultButtonTheme;  // "Aqua"
// Wider buttons are refused: the width comes from an image name.
constexpr int32_t kMaxButtonWidth = 16384;

struct TBtnIniString {
  std::u16string FileName;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

enum : int32_t {
  bpLeftTop = 0,
  bpTop,
  bpRightTop,
  bpRight,
  bpRightBottom,
  bpBottom,
  bpLeftBottom,
  bpLeft,
  bpCenter,
  bpCount
};
using TBtnIniSection = std::array<TBtnIniString, bpCount>;

enum : uint8_t { fmNearest = 0, fmBilinear = 1, fmDefault = 2 };

struct TBtnIniFile {
  std::array<TBtnIniSection, 3> States;  // normal, hover, click
  TFColor Color;
  float BtnOffset = 0;
  float BtnMinWidth = 0;
  uint8_t Filtering = fmDefault;
  int32_t Width = 0;
  int32_t Height = 0;
};

// The style generator of custom buttons, made by the button objects' module.
class TButtonGenerator : public TRefObject {
  QV_CLASS(TButtonGenerator, TRefObject)
 public:
  virtual bool LoadCustomButton(const std::u16string& name) = 0;
  // The stretchable centre (left, top, right, bottom) of state 0, 1 or 2.
  virtual TRect GetInnerRect(int32_t state) = 0;
};
// Nil until the button objects' module installs it (custom themes then give error images).
using TButtonGeneratorFactory = TButtonGenerator* (*)();
extern TButtonGeneratorFactory ButtonGeneratorFactory;

// The image of a file key ("theme\file"), the caller's reference, or nil.
using TButtonLoadImage = TMethod<TImage*(const std::u16string& fileKey)>;

class TButtonProducer : public TRefObject {
  QV_CLASS(TButtonProducer, TRefObject)
 public:
  void Destroy() override;

  // False (not loaded) when the theme is not a plain folder name or the text cannot be read.
  bool LoadFromStream(TStream* stream, const std::u16string& theme);
  void LoadCustom(const std::u16string& name, TProjectFileAccessor* accessor);
  // The button image (the caller's reference); nil for a state outside 0..2 or a width
  // below the wider side part (or above kMaxButtonWidth); an error image when the theme
  // image is missing, has the wrong size, or a part lies outside it or outside the theme.
  TImage* DrawButton(int32_t state, bool isCustom, int32_t width, int32_t hue, int32_t saturation,
                     int32_t lightness);
  // The picture that stands for a button that cannot be drawn: the text in one line, named
  // by the text. Without a usable font a plain grey picture of that name stands in.
  TImage* MakeErrorImage(const std::u16string& text);

  TBtnIniFile Ini;
  std::u16string Key;
  bool Loaded = false;
  std::array<TImage*, 3> StateImages{};
  TTextProducer* TextProducer = nullptr;  // owned; made for the first error picture
  TButtonLoadImage LoadImage;
  TGenProgress Progress;

 private:
  void ReadTheme(TIniFile* ini);
};

class TButtonProducerHost : public TRefObject {
  QV_CLASS(TButtonProducerHost, TRefObject)
 public:
  TButtonProducerHost();
  void Destroy() override;
  // The loaded producer of the theme, or a new one added (not loaded).
  TButtonProducer* GetProducer(const std::u16string& theme);

  TList* Producers = nullptr;
  TButtonLoadImage LoadImage;
  TGenProgress Progress;
};

// Theme images by file key; a missing key is loaded through the owner's LoadImage.
class THashBitmaps : public TRefObject {
  QV_CLASS(THashBitmaps, TRefObject)
 public:
  explicit THashBitmaps(int32_t buckets);
  void Destroy() override;
  // Keeps a reference on the image unless the key exists.
  void AddBitmap(const std::u16string& key, TImage* image);
  // The stored image (borrowed; also a stored nil), else the owner's answer, stored.
  TImage* GetBitmap(const std::u16string& key);
  // Releases every image and forgets every key.
  void Clear();

  TButtonProducer* Owner = nullptr;

 private:
  THashList* FList = nullptr;
};
// The process-wide theme image cache; nil outside InitButtonGenerator .. Finalize.
extern THashBitmaps* ButtonBitmaps;

std::u16string BuildButtonKey(const std::u16string& theme, int32_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness);
void ParseButtonKey(const std::u16string& key, std::u16string& theme, int32_t& state, int32_t& width, int32_t& hue,
                    int32_t& saturation, int32_t& lightness);
void ParseCustomBtnKey(const std::u16string& key, int32_t& state, std::u16string& name);
TBtnIniString ParseBtnIniString(const std::u16string& text);

// A theme name is one plain folder name: not empty, no separators, drive or "." / "..".
bool IsPlainThemeName(const std::u16string& theme);
// A part file name stays inside its theme folder: relative, without "..".
bool IsThemeRelativeName(const std::u16string& name);

void InitButtonGenerator();
void FinalizeButtonGenerator();

}  // namespace qv
