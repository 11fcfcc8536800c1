// Font fallback: which characters a font covers (pages of 256 code points) and the
// replacer that splits a text into runs, each in a font that shows its characters — the
// requested font where it can, else the first candidate font that covers the stretch,
// at a size whose ascent matches the requested font's.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/RefObject.h"
#include "core/Threads.h"
#include "text/FontServices.h"

namespace qv {

class TFontUnicodeChars : public TRefObject {
  QV_CLASS(TFontUnicodeChars, TRefObject)
 public:
  // One page of 256 code points. Nested: core already has a TBitSet.
  class TBitSet : public TRefObject {
    QV_CLASS(TBitSet, TRefObject)
   public:
    virtual bool Contains(int32_t bit) const;
    void Set(int32_t bit) { Bits[size_t(bit >> 5)] |= 1u << (bit & 31); }
    uint32_t Bits[8] = {};
  };
  // A page that holds everything; one shared instance.
  class TFullBitSet : public TBitSet {
    QV_CLASS(TFullBitSet, TBitSet)
   public:
    TFullBitSet();
    bool Contains(int32_t) const override { return true; }
  };

  void Destroy() override;
  void AddRange(char32_t first, char32_t last);
  bool HasChar(char32_t codePoint) const;
  int32_t Capacity() const { return FCapacity; }

 private:
  std::vector<TBitSet*> FPages;
  int32_t FCapacity = 0;
};

// Fills the coverage of the font the description names (its character map).
bool GetFontCoverage(const TFontParams& font, TFontUnicodeChars* chars);
// Font coverage comes from the fonts' own character maps; always available here.
bool IsDirectWriteAvailable();
// ABC widths of count glyphs from position first of the array.
bool GetGlyphABCWidths(TFontHandle* font, const uint32_t* glyphs, int32_t first, int32_t count, TABC* abc);

class TFontItem : public TRefObject {
  QV_CLASS(TFontItem, TRefObject)
 public:
  void Destroy() override;

  bool Proportional = false;
  TFontUnicodeChars* Coverage[4] = {};  // by style index: regular, bold, italic, bold italic
  TFontParams Font;
  int32_t DefaultChar = 0;
  int32_t DefaultGlyph = 0;
  uint8_t MatchedStyle = 0;
  TFontMetrics MatchedMetrics;
  double MatchedSize = 0;
  bool CoverageLoaded = false;
  bool Prepared = false;
};

// (text, 1-based start, count, font to use, covered, accepted out).
using TFontRunProc = TMethod<void(const std::u16string&, int32_t, int32_t, const TFontParams&, bool, bool&)>;

class TFontReplacer : public TRefObject {
  QV_CLASS(TFontReplacer, TRefObject)
 public:
  TFontReplacer();
  void Destroy() override;

  // The item of the face name (made when missing; nil when the font cannot be made).
  TFontItem* GetItem(const TFontParams& font, bool addToCandidates);
  void SetOnRun(const TFontRunProc& onRun);
  // Splits characters first..first+count-1 into runs, calling onRun for each.
  void SplitText(const std::u16string& text, int32_t first, int32_t count, const TFontParams& font,
                 const TFontRunProc& onRun);

  // The faces tried, in this order, for characters a text's own font lacks. They are
  // opened at the first such character, not before: most texts never need them.
  void SetCandidateNames(std::vector<std::u16string> names);
  bool CandidatesLoaded() const { return FCandidatesLoaded; }
  int32_t CandidateCount();
  TFontItem* Candidate(int32_t i);
  int32_t Dpi() const { return FDpi; }

  // Size for the item's face whose ascent matches the metrics (cached per item).
  double MatchSize(TFontItem* item, const TFontMetrics& metrics, const TFontParams& font);

 private:
  TFontItem* CreateItem(const TFontParams& font, bool addToCandidates);
  void PrepareItem(TFontItem* item);
  int32_t CountCovered(TFontItem* item, int32_t styleIndex, const std::u16string& text, int32_t pos, int32_t n);
  void SplitRun(const std::u16string& text, int32_t first, int32_t last, TFontItem* item, const TFontParams& font,
                bool fromStart);
  bool EmitRun(const std::u16string& text, int32_t start, int32_t count, TFontItem* item, const TFontParams& font);
  TFontItem* NextCandidate(TFontItem* current, const TFontParams& font, bool fromStart);
  void LoadCandidates();

  std::map<std::u16string, TFontItem*> FItems;  // by case-folded face name
  std::vector<TFontItem*> FCandidates;
  std::vector<std::u16string> FCandidateNames;
  bool FCandidatesLoaded = false;
  Ref<TSafeCriticalSection> FLock;
  TFontRunProc FOnRun;
  int32_t FDpi = 96;
};

// Length of the cluster at pos (1-based): a surrogate pair and the combining marks that
// follow, within last.
int32_t ClusterLength(const std::u16string& text, int32_t pos, int32_t last);
// The candidate face names in fallback order for a Windows language id.
std::vector<std::u16string> CandidateFontNames(uint16_t langId);

TFontReplacer* FontReplacer();

void InitFontFallback();
void FinalizeFontFallback();

}  // namespace qv
