// Colour filters of key frames: "Filter" blocks whose name picks a class (levels,
// brightness/contrast, colourisation, HSL, inversion). A key frame's filters form a
// chain that is baked into a colour lookup bitmap; each filter is a pure colour
// function over the lookup's pixels. Parameters are read from the block once per
// revision ("$rev"), so an edit must bump the revision to take effect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

class TIniList;
class TSysBitmap;

enum TFilterParamType : uint8_t { fptString = 0, fptInt = 1, fptFloat = 2, fptColor = 3, fptCombo = 4 };

struct TFilterParamInfo {
  TByteString Name;          // the block key
  std::u16string Display;    // translated
  TFilterParamType Type = fptInt;
  double Min = 0, Max = 0, Default = 0;
  std::vector<std::u16string> ComboValues;  // stored values (Combo)
  std::vector<std::u16string> ComboTexts;   // display texts (Combo)
};
using TFilterParamList = std::vector<TFilterParamInfo>;

// Lookup levels of a filter or chain.
enum : int32_t { llNone = 0, llNoColor = 1, llPerChannel = 2, llMixing = 3 };

class TObjectFilter : public TRefObject {
  QV_CLASS(TObjectFilter, TRefObject)
 public:
  // Releases the rest of the chain.
  void Destroy() override;
  // Rewrites pixels 0..pixels-1 of rows 0..rows-1 of an A8R8G8B8 lookup bitmap.
  virtual void ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows);
  virtual double Apply(double value) { return value; }
  virtual void ApplyTimeHook(int32_t /*keyIndex*/, double /*time*/) {}
  // Reads the parameters from Block; true on success.
  virtual bool LoadParams() { return true; }
  virtual int32_t GetLookupLevel() { return llPerChannel; }
  virtual int32_t GetParamCount();
  virtual const TFilterParamList& GetParams();
  virtual void GetCaption(std::u16string& text) { text = Caption; }
  virtual void GetParamValue(std::u16string& text, int32_t index);
  // 1 when the value changed (the revision is bumped), 0 when it stayed.
  virtual int32_t SetParamValue(int32_t index, const std::u16string& text);

  // Takes the block (new filter) or checks that it is still the same revision of
  // this filter's block (reuse). Parameters are reloaded once per revision.
  bool Read(TIniList* block);
  void BumpRevision();

  TByteString FilterId;
  TIniList* Block = nullptr;            // not owned
  TObjectFilter* NextFilter = nullptr;  // owned
  int64_t Revision = 0;
  int64_t CompiledRevision = 0;
  std::u16string Caption;
  uint8_t LoadFailed = 0;
  uint8_t Disabled = 0;
  uint8_t GroupTarget = 0;
  uint8_t AppliesInChain = 0;

 protected:
  // The class's shared descriptor list (rebuilt after a language change).
  virtual TFilterParamList* ParamStore() { return nullptr; }
  virtual void BuildParams(TFilterParamList& /*list*/) {}
  // Integer parameter i of the descriptors, clamped to its range; the default when
  // missing or not a number.
  int32_t ReadIntParam(int32_t index);
};

using TFilterFactory = TObjectFilter* (*)();

struct TFilterInfo {
  TFilterInfo* Next = nullptr;
  std::u16string TypeName;
  std::u16string DisplayName;
  TFilterFactory Factory = nullptr;
};

// Puts an entry at the head of the registry; an empty display name is the type name.
void RegisterFilter(TFilterFactory factory, const std::u16string& typeName, const std::u16string& displayName);
TFilterInfo* FilterRegistry();
// A new filter of the class the block's name selects, having read the block; nil
// when no class has that name.
TObjectFilter* CreateFilterFromBlock(TIniList* block);

// ---- Chains (given by their head; the tail acts first, so filters act in block order)
int32_t GetChainLevel(TObjectFilter* head);
void ApplyChainToLookup(TObjectFilter* head, TSysBitmap* bitmap, int32_t pixels, int32_t rows);
// The sum of the revisions as decimal text; empty below 1.
void GetChainRevisionText(TObjectFilter* head, std::u16string& text);
// Detaches and answers the filter after head (head keeps nothing behind it).
TObjectFilter* TakeNextFilter(TObjectFilter* head);
// Links filter in front of head; answers the new head.
TObjectFilter* LinkFilter(TObjectFilter* head, TObjectFilter* filter);
TObjectFilter* ReverseChain(TObjectFilter* head);
// Releases the whole chain and sets the variable to nil.
void ReleaseFilter(TObjectFilter*& head);

// The filters' own classes, registered by InitObjectFilters.
class TLinearGenerator : public TObjectFilter {
  QV_CLASS(TLinearGenerator, TObjectFilter)
 public:
  void ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) override;
  float K = 1, D = 0;  // out = clamp(trunc(v * K + D)) per channel
};

class TInvertColor : public TLinearGenerator {
  QV_CLASS(TInvertColor, TLinearGenerator)
 public:
  TInvertColor() { K = -1; D = 255; }
};

class TBrightContrastGenerator : public TLinearGenerator {
  QV_CLASS(TBrightContrastGenerator, TLinearGenerator)
 public:
  bool LoadParams() override;
  void SetValues(int32_t bright, int32_t contrast);

 protected:
  TFilterParamList* ParamStore() override;
  void BuildParams(TFilterParamList& list) override;
};

class TLevelsGenerator : public TObjectFilter {
  QV_CLASS(TLevelsGenerator, TObjectFilter)
 public:
  bool LoadParams() override;
  void ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) override;
  void SetValues(int32_t lo, int32_t med, int32_t hi);
  uint8_t Table[256] = {};

 protected:
  TFilterParamList* ParamStore() override;
  void BuildParams(TFilterParamList& list) override;
};

class TColorizationGenerator : public TObjectFilter {
  QV_CLASS(TColorizationGenerator, TObjectFilter)
 public:
  bool LoadParams() override;
  int32_t GetLookupLevel() override { return llMixing; }
  void GetCaption(std::u16string& text) override;
  int32_t SetParamValue(int32_t index, const std::u16string& text) override;
  void ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) override;
  // One channel: v the input, c the filter colour's channel, y the pixel's luma.
  virtual int32_t MixChannel(int32_t v, int32_t c, int32_t y);
  void SetValues(uint32_t color, int32_t amount);
  uint32_t Color = 0;  // 0xAARRGGBB
  int32_t K = 256;

 protected:
  TFilterParamList* ParamStore() override;
  void BuildParams(TFilterParamList& list) override;
};

class TColorMultiply : public TColorizationGenerator {
  QV_CLASS(TColorMultiply, TColorizationGenerator)
 public:
  int32_t MixChannel(int32_t v, int32_t c, int32_t y) override;
};

class TDoubleColorMultiply : public TColorizationGenerator {
  QV_CLASS(TDoubleColorMultiply, TColorizationGenerator)
 public:
  int32_t MixChannel(int32_t v, int32_t c, int32_t y) override;
};

class THSLGenerator : public TObjectFilter {
  QV_CLASS(THSLGenerator, TObjectFilter)
 public:
  bool LoadParams() override;
  int32_t GetLookupLevel() override { return llMixing; }
  void ApplyToLookup(TSysBitmap* bitmap, int32_t pixels, int32_t rows) override;
  void SetValues(int32_t hue, int32_t saturation, int32_t lightness);
  int32_t HueShift = 0, Lightness = 0;
  double SatFactor = 1;

 protected:
  TFilterParamList* ParamStore() override;
  void BuildParams(TFilterParamList& list) override;
};

// Hue, saturation and lightness on a 0..255 scale (lightness (max + min) / 2, 42.5
// hue steps per sixth of the circle) and back.
void RGBToHSL255(uint8_t r, uint8_t g, uint8_t b, int32_t& h, int32_t& s, int32_t& l);
void HSLToRGB255(int32_t h, int32_t s, int32_t l, uint8_t& r, uint8_t& g, uint8_t& b);

void InitObjectFilters();
void FinalizeObjectFilters();

}  // namespace qv
