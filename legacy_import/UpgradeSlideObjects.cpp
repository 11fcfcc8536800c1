/*
 * Rewrites the objects of a slide or dialog in place, replacing older types and keys by newer
 * ones. The methods are separate passes over the tree, tied together by the types they leave
 * behind: ConvertViewportMasks creates the MaskStencil objects that MarkRestoreAlpha looks for, so
 * it has to run first. Passes that replace a key read its value before they delete or overwrite
 * it. SplitCaretText also serves the shadow conversion, which measures the same older texts.
 */
#include "legacy_import/UpgradeSlideObjects.h"

#include <cmath>
#include <string>

#include "legacy_import/TreeValues.h"
#include "legacy_import/UpgradeTreeUtils.h"

namespace qv {

using namespace tree_values;
using namespace upgrade_tree;

// ---------------------------------------------------------------- slide objects

void ConvertBlurAndMipBias(TIniList* list) {
  if (!list) return;
  DeleteKey(list, u"ZSort");
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    if (TypeIs(o, u"image") || TypeIs(o, u"mainimage") || TypeIs(o, u"text") || TypeIs(o, u"textcomment")) {
      bool blur = ReadBool(o, u"SimpleBlure", false);
      bool mip = ReadBool(o, u"MipLevels", false);
      // The two flags fold into one bias: both set gives 0.5, neither gives -0.5, and exactly one
      // writes nothing. They are deleted only afterwards, for objects of every type but key
      // points.
      if (mip && blur) o->GetValue(u"MipLodBias")->SetFloat(0.5);
      if (!mip && !blur) o->GetValue(u"MipLodBias")->SetFloat(-0.5);
    }
    DeleteKey(o, u"MipLevels");
    DeleteKey(o, u"SimpleBlure");
    ConvertBlurAndMipBias(o);
  }
}

// The caller owns the list of used numbers; passing the same one for several lists keeps the new
// numbers distinct from those already gathered. Indexes of other objects are gathered too, not
// just those of main images.
void NumberMainImages(TIniList* list, std::vector<std::u16string>& used) {
  auto isUsed = [&](const std::u16string& text) {
    for (const auto& u : used)
      if (u == text) return true;
    return false;
  };
  ForEachObject(list, true, [&](TIniObject* o) {
    std::u16string index = o->ReadString(u"ImageIndex", u"");
    if (!index.empty()) used.push_back(index);
    if (TypeIs(o, u"mainimage") || TypeIs(o, u"mainvideo")) {
      // Drops the leading "main", so "mainimage" becomes "image" and "mainvideo" becomes "video".
      o->SetString(o->GetString().substr(4, 5));
      if (index.empty()) {
        // Takes the smallest free number: with "1" and "3" used, the object gets 2.
        int32_t n = 1;
        while (isUsed(IntToText(n))) ++n;
        o->GetValue(u"ImageIndex")->SetInteger(n);
        used.push_back(IntToText(n));
      }
    }
  });
}

void ReorderCropFields(TIniList* list) {
  ForEachObject(list, true, [](TIniObject* o) {
    if (!TypeIs(o, u"Image")) return;
    TIniItem* crop = o->FindValue(u"CropRect");
    if (!crop) return;
    std::vector<std::u16string> f = Split(crop->GetString(), u',');
    // Six fields a,b,c,d,e,f become e,b,f,d. Any other count is left alone, so a crop already cut
    // to four fields passes unchanged.
    if (f.size() == 6) crop->SetString(f[4] + u"," + f[1] + u"," + f[5] + u"," + f[3]);
  });
}

std::vector<std::u16string> SplitCaretText(const std::u16string& quoted) {
  std::u16string text = quoted;
  if (text.size() > 1) {
    if (text.front() == u'"') text.erase(0, 1);
    if (!text.empty() && text.back() == u'"') text.pop_back();
  }
  // An empty text becomes a single space, so callers get at least one line with something in it.
  if (text.empty()) text = u" ";
  std::vector<std::u16string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'^' && i + 1 < text.size()) {
      // A caret consumes the character after it. "one^&two" gives two lines, while in "^^&" the
      // first two characters are kept as a pair and the "&" stays plain text.
      if (text[i + 1] == u'&')
        lines.emplace_back();
      else
        lines.back() += text.substr(i, 2);
      ++i;
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

void ConvertCommentTexts(TIniList* list) {
  ForEachObject(list, true, [](TIniObject* o) {
    if (TypeIs(o, u"TextComment")) {
      // The type changes before the test for Text below, so that comments go on to have their line
      // breaks converted as well.
      o->SetString(u"Text");
      o->GetValue(u"IsComment")->SetInteger(1);
    }
    if (!TypeIs(o, u"Text")) return;
    std::u16string joined;
    std::vector<std::u16string> lines = SplitCaretText(o->ReadString(u"Text", u""));
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? u"\r\n" : u"") + lines[i];
    o->GetValue(u"Text")->SetValue(EncodeIniValue(joined));
  });
}

void MarkAnimatedImages(TIniList* list) {
  ForEachObject(list, true, [](TIniObject* o) {
    if (TypeIs(o, u"Image") && (ReadInt(o, u"AnimColumns", 1) > 1 || ReadInt(o, u"AnimRows", 1) > 1))
      o->GetValue(u"AnimEnable")->SetInteger(1);
  });
}

// ---------------------------------------------------------------- masks, video, boxes

void ConvertViewportMasks(TIniList* list) {
  if (!list) return;
  for (TIniObject* v : ChildObjects(list)) {
    if (TypeIs(v, u"KeyPoint")) continue;
    if (TypeIs(v, u"viewport")) {
      // The list is taken before the two containers are created and before anything moves, so the
      // loop neither meets the new objects nor depends on children that have left the viewport.
      std::vector<TIniObject*> children = ChildObjects(v);
      TIniObject* content = Create<TIniObject>(v, u"Content1", u"MaskContent");
      content->WriteString(u"GUID", NewGuidText());
      TIniObject* stencil = Create<TIniObject>(v, u"Stencil1", u"MaskStencil");
      stencil->WriteString(u"GUID", NewGuidText());
      for (TIniObject* child : children) {
        if (TypeIs(child, u"MaskStencil") || TypeIs(child, u"MaskContent") || TypeIs(child, u"KeyPoint")) continue;
        bool isMask = TypeIs(child, u"mask"), isVideoMask = TypeIs(child, u"videomask");
        if (isMask) child->SetString(u"Image");
        if (isVideoMask) {
          child->SetString(u"Video");
          bool invert = ReadBool(child, u"Invert", false);
          for (TIniObject* inner : ChildObjects(child)) {
            // The inversion is created ahead of the colourisation on each child of the video mask.
            if (invert) Create<TIniObject>(inner, u"Invert", u"Filter");
            TIniObject* colour = Create<TIniObject>(inner, u"Colorization", u"Filter");
            colour->GetValue(u"Amount")->SetInteger(100);
            colour->WriteString(u"Color", u"#808080");
            colour->WriteString(u"Preset", u"Custom");
          }
        }
        // Masks go to the stencil and everything else to the content; key points were skipped
        // above and stay with the viewport itself.
        MoveInto(isMask || isVideoMask ? stencil : content, child);
      }
    }
    // Recursing after the move reaches nested viewports in their new places.
    ConvertViewportMasks(v);
  }
}

void EnableChromaKey(TIniList* list) {
  ForEachObject(list, false, [](TIniObject* o) {
    if (TypeIs(o, u"video") && ReadFloat(o, u"ChromaDelta", 0) > 0) o->GetValue(u"ChromaEnable")->SetInteger(1);
  });
}

void ConvertAspectParams(TIniList* list) {
  ForEachObject(list, false, [](TIniObject* o) {
    if (!TypeIs(o, u"video") && !TypeIs(o, u"image")) return;
    std::vector<std::u16string> f = Split(o->ReadString(u"AspectParams", u""), u',');
    auto field = [&](size_t i, double def) {
      return i < f.size() ? TByteString::FromText(f[i]).ToFloatDef(def) : def;
    };
    // The fields are aspect, zoom, x and y; absent ones fall back to 0, 100, 0 and 0, which mean
    // no change.
    double aspect = field(0, 0), zoom = field(1, 100), x = field(2, 0), y = field(3, 0);
    DeleteKey(o, u"AspectParams");
    o->GetValue(u"Aspect")->SetFloat(aspect);
    float z = static_cast<float>(zoom);
    // The lower limit on z also protects the division below. "1.5,200,10,0" with EnableAspect set
    // writes Zoom = 10000 / 200 = 50 and OffsX = 10 to the key points, whereas Aspect is written
    // in any case.
    if (ReadBool(o, u"EnableAspect", false) && z > 0.000001f &&
        (std::fabs(z - 100.0f) > 0.000001f || std::fabs(x) > 0.000001 || std::fabs(y) > 0.000001))
      for (TIniObject* key : ChildObjects(o))
        if (TypeIs(key, u"KeyPoint")) {
          key->GetValue(u"Zoom")->SetFloat(10000.0 / zoom);
          key->GetValue(u"OffsX")->SetFloat(x);
          key->GetValue(u"OffsY")->SetFloat(y);
        }
  });
}

void MarkRestoreAlpha(TIniList* list, bool inMask) {
  if (!list) return;
  // The flag passes down from a MaskStencil to everything below it until a ViewPort clears it;
  // that viewport's own stencil sets it again.
  bool flag = (inMask && !TypeIs(list, u"ViewPort")) || TypeIs(list, u"MaskStencil");
  for (TIniObject* o : ChildObjects(list)) {
    if (flag && TypeIs(o, u"Image")) o->GetValue(u"RestoreAlpha")->SetInteger(1);
    MarkRestoreAlpha(o, flag);
  }
}

void ConvertBoxesAndTexts(TIniList* list) {
  ForEachObject(list, false, [](TIniObject* o) {
    if (TypeIs(o, u"Box")) {
      bool visible = false;
      for (TIniObject* key : ChildObjects(o))
        if (TypeIs(key, u"KeyPoint") && ReadInt(key, u"Opacity", 100) != 0) visible = true;
      // A box whose key points all have opacity 0, or that has none, gets a fully transparent fill
      // instead, and its key points go to opacity 100. A missing Opacity reads as 100 and counts
      // as visible.
      if (!visible) {
        o->WriteString(u"FillMode", u"Solid");
        o->WriteString(u"Color1", u"0,0,0,0");
        o->WriteString(u"Color2", u"0,0,0,0");
        o->GetValue(u"Alpha1")->SetInteger(0);
        o->GetValue(u"Alpha2")->SetInteger(0);
        for (TIniObject* key : ChildObjects(o))
          if (TypeIs(key, u"KeyPoint")) key->GetValue(u"Opacity")->SetInteger(100);
      }
    } else if (TypeIs(o, u"Text")) {
      o->GetValue(u"Rasterize")->SetInteger(0);
    }
  });
}

}  // namespace qv
