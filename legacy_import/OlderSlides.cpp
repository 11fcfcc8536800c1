/*
 * Converts trees below minor version 10, rewriting numbered keys of slides and show options as
 * nested objects with key points. UpgradeToVersion10 drives it: it reads the show's comment style
 * once, converts slides in ascending order until a number is missing, then lets UpgradeShowOptions
 * adjust flags, timing and picture scale. Pixel sizes become percentages of the screen, and
 * positions run from -100 to 100 with 0 in the middle. Text sizes come from measuring with the
 * real font, so the result depends on the fonts installed. The stored minor version steers the
 * option steps and must stay old until they have run.
 */
#include "legacy_import/OlderSlides.h"

#include "legacy_import/TreeValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/ImageFileSize.h"
#include "core/FileInfo.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "legacy_import/UpgradeSlideObjects.h"
#include "scene/TreeUtils.h"
#include "text/FontServices.h"
#include "text/TextImages.h"

namespace qv {

namespace {

// An object's own value is its type name, which is compared without regard to case. Null and plain
// lists give false.
bool TypeIs(const TIniList* obj, const char16_t* type) {
  return obj && obj->Is<TIniObject>() && UnicodeSameText(obj->GetString(), type);
}

using namespace tree_values;
std::u16string ReadText(const TIniList* list, const std::u16string& key, const std::u16string& def) {
  return TIniList::ReadString(list, key, def);
}

void WriteInt(TIniList* list, const std::u16string& key, int64_t value) { list->GetValue(key)->SetInt64(value); }
void WriteFloat(TIniList* list, const std::u16string& key, double value) { list->GetValue(key)->SetFloat(value); }
void WriteBool(TIniList* list, const std::u16string& key, bool value) { list->GetValue(key)->SetBool(value); }

// Nearest integer, halves to even; out-of-range and NaN values are clamped.
int64_t RoundEven(double v) {
  // Converting a NaN or an out-of-range double to an integer is undefined, so both are dealt with
  // first. The limit of 9.0e15 lies below 2^53, where doubles still hold each integer exactly.
  if (!(v == v)) return 0;
  v = std::clamp(v, -9.0e15, 9.0e15);
  return static_cast<int64_t>(std::nearbyint(v));
}

std::u16string NewGuidText() {
  TGUID guid;
  CreateGuid(guid);
  return GuidToText(guid);
}

std::u16string ColorText(TFColor c) { return IntToText(c.r) + u"," + IntToText(c.g) + u"," + IntToText(c.b); }

std::u16string PairText(double a, double b) {
  // Two doubles make the 16 bytes that are turned into text.
  const double values[] = {a, b};
  return FloatArrayToByteString(values, 16).GetText();
}

// A stored count bounds a loop over numbered keys. A real file holds at least one key
// per counted entry, so a count beyond the section's items is cut to them.
int32_t CappedCount(const TIniList* list, int32_t count) {
  // A count of 1000000 in a section of 40 items gives 40; a negative count or a missing list gives
  // 0.
  return std::clamp(count, 0, list ? std::max(list->Count(), 0) : 0);
}

// 0 is left, 1 centre and 2 right, the same numbers AlignName turns back into words. Text that
// matches none gives def.
int32_t AlignIndex(const std::u16string& text, int32_t def) {
  static const char16_t* const kAligns[] = {u"Left", u"Center", u"Right"};
  for (int32_t i = 0; i < 3; ++i)
    if (UnicodeSameText(text, kAligns[i])) return i;
  return def;
}

const char16_t* AlignName(int32_t align) {
  return align == 0 ? u"Left" : align == 2 ? u"Right" : u"Center";
}

// Lines as a text layout sees them: breaks inside a line start new lines.
std::vector<std::u16string> LayoutLines(const std::vector<std::u16string>& lines) {
  std::vector<std::u16string> out;
  for (const std::u16string& line : lines) {
    out.emplace_back();
    for (size_t i = 0; i < line.size(); ++i) {
      char16_t c = line[i];
      if (c == u'\r' || c == u'\n') {
        // A CR LF pair counts as one break, so "a\r\nb" gives two lines. A break at the end leaves
        // an empty last line, which still adds to the height.
        if (c == u'\r' && i + 1 < line.size() && line[i + 1] == u'\n') ++i;
        out.emplace_back();
      } else {
        out.back() += c;
      }
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- measuring

TTextExtent MeasureCommentText(const TTextCommentParams& params) {
  TTextExtent extent;
  TFontParams font;
  font.Name = params.FontName;
  // Measures at double size and halves the results at the end, so size 18 is measured at 36 and
  // rounding to whole pixels weighs less.
  font.Size = params.FontSize * 2;
  font.Style = params.FontStyle;
  // Written as a negated test so that NaN is refused along with 0 and negative sizes. Callers read
  // a line height of 0 as "not measured" and avoid dividing by it.
  if (!(font.Size > 0) || !std::isfinite(font.Size)) return extent;
  font.Size = std::min(font.Size, 4000.0f);  // a glyph larger than any screen measures nothing more
  // One font for every line; nil (no font installed) measures nothing.
  Ref<TFontHandle> handle = Ref<TFontHandle>::Adopt(CreateFontFromParams(font));
  if (!handle) return extent;
  TStringMetrics m;
  // The line height comes from a fixed sample, not from the comment, so it depends on the font
  // alone and is known even when there are no lines.
  GetStringMetricsDc(m, handle.Get(), u"Wg", 1, 2);
  extent.LineHeight = m.Height / 2;
  std::vector<std::u16string> lines = LayoutLines(params.Lines);
  if (lines.empty()) return extent;
  int64_t widest = 0, height = 0;
  for (const std::u16string& line : lines) {
    GetStringMetricsDc(m, handle.Get(), line, 1, static_cast<int32_t>(line.size()));
    widest = std::max<int64_t>(widest, m.Width);
    height += m.Height;
  }
  // Spacing goes between lines, hence one less than their number, and is added before the halving:
  // three lines of 40 with spacing 10 make 140, which gives a height of 70. Negative spacing can
  // push the sum below 0, which is why the clamp has a lower bound.
  height += static_cast<int64_t>(params.LineSpacing) * static_cast<int64_t>(lines.size() - 1);
  extent.Width = static_cast<int32_t>(widest / 2);
  extent.Height = static_cast<int32_t>(std::clamp<int64_t>(height / 2, INT32_MIN, INT32_MAX));
  return extent;
}

TTextExtent MeasureCaretText(int32_t fontSize, const std::u16string& caretText, const std::u16string& fontName,
                             uint8_t style, int32_t align) {
  TTextCommentParams params;
  params.FontName = fontName;
  params.FontSize = static_cast<float>(fontSize);
  params.FontStyle = style;
  params.Align = align;
  // The spacing is left out here, so the size measured for a text object covers its bare lines.
  // The alignment has no influence on the measured size.
  params.LineSpacing = 0;
  params.Lines = SplitCaretText(caretText);
  return MeasureCommentText(params);
}

std::u16string ColorRefText(int32_t colorRef) {
  return ColorText(ColorRefToFColor(static_cast<TColorRef>(colorRef)));
}

int32_t CommentPositionIndex(const std::u16string& name) {
  // The numbers run clockwise from the top left corner, with 8 for the centre, and are the cases
  // of the switch in WriteTextComment. Names must match exactly; an empty or unknown one gives 1,
  // the middle of the top edge.
  static const struct {
    const char16_t* Name;
    int32_t Index;
  } kPositions[] = {{u"Left-Top", 0}, {u"Right-Top", 2}, {u"Right", 3},  {u"Right-Bottom", 4},
                    {u"Bottom", 5},   {u"Left-Bottom", 6}, {u"Left", 7}, {u"Center", 8}};
  for (const auto& p : kPositions)
    if (name == p.Name) return p.Index;
  return 1;
}

// ---------------------------------------------------------------- comments

void ReadCommentParams(TIniList* section, TTextCommentParams& params, int32_t& positionIndex, double& offset,
                       TSize screen, bool personal, std::u16string& defaultText) {
  // Slides and the show hold the same settings under different keys: a slide's have no prefix, the
  // show's begin with "opt_". For a slide only params, positionIndex and defaultText are set;
  // offset keeps the caller's value and nothing is written to the section. The lines in params are
  // not touched in either case.
  const std::u16string prefix = personal ? u"" : u"opt_";
  std::u16string position = ReadText(section, personal ? u"comm_position" : u"opt_compos", u"");
  // The stored flag says whether the shadow is hidden, so it is turned round. A missing key counts
  // as hidden and gives no shadow.
  params.ShadowEnabled = !ReadBool(section, personal ? u"shadow_hide" : u"opt_hideshadow", true);
  params.ShadowColor =
      ColorRefToFColor(static_cast<TColorRef>(ReadInt(section, personal ? u"shadow_Color" : u"opt_shadowColor", 0)));
  double distance = ReadFloat(section, personal ? u"shadow_Size" : u"opt_shadowSize", 0);

  defaultText.clear();
  if (!personal && ReadBool(section, u"opt_setcomment", false)) {
    static const char16_t* const kTexts[] = {u"<%MainImg.FileName%>", u"<%MainImg.FileNameExt%>",
                                             u"<%MainImg.PathName%>", u"<%MainImg.PathNameExt%>",
                                             u"<%SlideIndex%>"};
    int32_t style = ReadInt(section, u"opt_setcommentstyle", -1);
    // A style outside 0 to 4, including the -1 of a missing key, leaves the default text empty,
    // and slides then use their own lines.
    if (style >= 0 && style <= 4) defaultText = kTexts[style];
  }
  positionIndex = CommentPositionIndex(position);

  params.FontName = ReadText(section, prefix + u"font.name", u"Arial");
  params.FontSize = static_cast<float>(ReadFloat(section, prefix + u"font.size", 18));
  params.FontStyle = ReadFontStylesFs(section, prefix + u"font.style");
  params.Align = AlignIndex(ReadText(section, prefix + u"comm_align", u""), 1);
  double lineHeight = ReadFloat(section, prefix + u"comm_height", 0);
  // A stored height of 9 at font size 18 gives 9 * 140 / 18 = 70. A font size of 0 gives no
  // spacing instead of a division by zero, and the clamp keeps extreme values within int32.
  params.LineSpacing =
      params.FontSize != 0 ? static_cast<int32_t>(std::clamp<int64_t>(RoundEven(lineHeight * 140 / params.FontSize),
                                                                      -100000, 100000))
                           : 0;
  params.TextColor = ColorRefToFColor(static_cast<TColorRef>(ReadInt(section, prefix + u"font.color", 0)));

  params.ShadowAngle = 45;
  params.ShadowSize = 0;
  params.ShadowOpacity = 100;
  params.ShadowSpreadIndex = 0;
  params.SimpleBlur = false;
  TTextExtent extent = MeasureCommentText(params);
  // A font that measures nothing leaves the distance as stored.
  params.ShadowDistance = extent.LineHeight > 0 ? distance / extent.LineHeight * 100 / 3 : distance;

  // What follows belongs to the show alone: the offset for all comments and the Comment_ keys in
  // the main section.
  if (personal || !section) return;
  // The screen spans 200 units from -100 to 100, so 5 pixels on a screen 1000 wide become an
  // offset of 1. The width is used for both directions.
  offset = screen.cx != 0 ? ReadFloat(section, prefix + u"comm_offset", 5) / screen.cx * 200 : 0;
  section->WriteString(u"opt_defcomment", defaultText);
  section->WriteString(u"Comment_FontName", params.FontName);
  WriteInt(section, u"Comment_FontColor", ReadInt(section, prefix + u"font.color", 0));
  WriteBool(section, u"Comment_Blur", false);
  section->WriteString(u"Comment_Align", ReadText(section, u"opt_comm_align", u"center"));
  WriteInt(section, u"Comment_LinesSpacing", params.LineSpacing);
  section->WriteString(u"Comment_FontStyle", FontStyleToText(params.FontStyle));
  WriteFloat(section, u"Comment_LineHeight",
             screen.cy != 0 ? static_cast<double>(extent.LineHeight) / screen.cy * 100 : 0);
  WriteFloat(section, u"Comment_Offset", offset);
  WriteBool(section, u"Comment_Shadow", params.ShadowEnabled);
  WriteInt(section, u"Comment_ShadowSize", 0);
  section->WriteString(u"Comment_ShadowColor", ColorText(params.ShadowColor));
  WriteInt(section, u"Comment_ShadowOpacity", 100);
  WriteFloat(section, u"Comment_ShadowDistance", params.ShadowDistance);
  WriteInt(section, u"Comment_ShadowAngle", 45);
  WriteInt(section, u"Comment_ShadowSpreadIndex", 0);
}

// Updates the comment object already under parent, or creates one, so a slide does not gain a
// second. An existing object keeps its style and position when writeStyle is false, and its text
// when keepText is true; sizes and the basic key point values are written in both cases. Returns
// nil only when there is no parent.
TIniObject* WriteTextComment(TIniList* parent, int32_t positionIndex, double offset, double heightScale,
                             double aspect, const TTextCommentParams& params, bool writeStyle, bool keepText,
                             const std::u16string& name) {
  if (!parent) return nullptr;
  TIniObject* comment = FindCommentText(parent);
  bool created = false;
  if (!comment) {
    created = true;
    comment = Create<TIniObject>(parent, name, u"TextComment");
    comment->WriteString(u"GUID", NewGuidText());
    comment->WriteString(u"FitMode", u"Cover");
    comment->WriteString(u"PosMode", u"Percent");
    comment->WriteString(u"CenterMode", u"Percent");
    WriteInt(comment, u"DeltaTime1", 0);
    WriteInt(comment, u"DeltaTime2", 0);
  }
  WriteBool(comment, u"SimpleBlure", params.SimpleBlur);
  WriteBool(comment, u"AutoFontQuality", true);
  if (!keepText) comment->WriteString(u"Text", JoinQuotedLines(params.Lines));

  TTextExtent extent = MeasureCommentText(params);
  // k turns measured pixels into per cent of the screen height so that one line is heightScale
  // high. With heightScale 3, a line height of 30 and a text of 400 by 90, k is 0.1 and the height
  // 9. The width is a share of the screen's width, so at aspect 1.6 it is 40 / 1.6 = 25.
  double k = extent.LineHeight > 0 ? heightScale / extent.LineHeight : 0;
  WriteFloat(comment, u"MaxVisibleWidth", aspect != 0 ? extent.Width * k / aspect : 0);
  WriteFloat(comment, u"MaxVisibleHeight", extent.Height * k);
  comment->WriteString(u"BitmapSize", IntToText(extent.Width) + u"," + IntToText(extent.Height));

  // A new object has no style of its own yet, so it gets one even when the caller asks for none to
  // be written.
  if (writeStyle || created) {
    WriteBool(comment, u"ShadowEnable", params.ShadowEnabled);
    WriteFloat(comment, u"ShadowSize", params.ShadowSize);
    comment->WriteString(u"ShadowColor", ColorText(params.ShadowColor));
    WriteFloat(comment, u"ShadowOpacity", params.ShadowOpacity);
    WriteFloat(comment, u"ShadowDistance", params.ShadowDistance);
    WriteFloat(comment, u"ShadowAngle", params.ShadowAngle);
    WriteInt(comment, u"ShadowSpreadIndex", params.ShadowSpreadIndex);
    comment->WriteString(u"TextColor", ColorText(params.TextColor));
    comment->WriteString(u"FontName", params.FontName);
    comment->WriteString(u"FontStyle", FontStyleToText(params.FontStyle));
    comment->WriteString(u"TextAlign", AlignName(params.Align));
    WriteInt(comment, u"LineSpacing", params.LineSpacing);
  }

  TIniObject* key = nullptr;
  // The first key point is reused and others are left alone; one is created only when the comment
  // has none.
  for (TIniObject* o = comment->GetFirstObject(); o && !key; o = comment->GetNextObject(o))
    if (TypeIs(o, u"KeyPoint")) key = o;
  if (!key) key = Create<TIniObject>(comment, u"KeyPoint1", u"KeyPoint");
  WriteInt(key, u"Time", 0);
  key->WriteString(u"Origin", u"SlideBegin");
  WriteInt(key, u"Angle", 0);
  WriteInt(key, u"Opacity", 100);
  WriteFloat(key, u"ScaleX", extent.Height * k);
  WriteFloat(key, u"ScaleY", extent.Height * k);
  if (writeStyle || created) {
    // Where the comment sits on the screen, offset inwards from the edges.
    const double m = offset;
    // The position is the point on the screen, the centre the matching point of the comment
    // itself. With offset 1, index 0 puts the comment's top left corner (-100,-100) at (-99,-99).
    // Index 8 and any unlisted number keep zeros and centre the comment.
    double px = 0, py = 0, cx = 0, cy = 0;
    switch (positionIndex) {
      case 0: px = m - 100, py = m - 100, cx = -100, cy = -100; break;
      case 1: px = 0, py = m - 100, cx = 0, cy = -100; break;
      case 2: px = 100 - m, py = m - 100, cx = 100, cy = -100; break;
      case 3: px = 100 - m, py = 0, cx = 100, cy = 0; break;
      case 4: px = 100 - m, py = 100 - m, cx = 100, cy = 100; break;
      case 5: px = 0, py = 100 - m, cx = 0, cy = 100; break;
      case 6: px = m - 100, py = 100 - m, cx = -100, cy = 100; break;
      case 7: px = m - 100, py = 0, cx = -100, cy = 0; break;
      default: break;
    }
    key->WriteString(u"Position", PairText(px, py));
    key->WriteString(u"CenterPos", PairText(cx, cy));
  }
  return comment;
}

// ---------------------------------------------------------------- backgrounds

void WriteBackgroundSize(TIniList* section, TSize screen, const std::u16string& projectFileName, bool personal) {
  if (!section) return;
  const std::u16string prefix = personal ? u"" : u"opt_";
  std::u16string name = ReadText(section, prefix + u"bname", u"");
  // A picture that is no longer at its stored path is looked for under the same file name in the
  // project's own folder.
  if (!name.empty() && !FileExists(name))
    name = ExtractFileDir(projectFileName, true) + ExtractFileName(name);
  TSize size;
  if (!name.empty() && FileExists(name) && GetImageFileSize(name, size)) {
    size.cx &= 0xFFFF;
    size.cy &= 0xFFFF;
  } else {
    // A failed read may have left something in size, so it is cleared; 0 selects the default
    // below.
    size = TSize{};
  }
  if (size.cx != 0 && size.cy != 0 && screen.cx != 0 && screen.cy != 0) {
    // Takes the smaller of the picture's two shares of the screen: a 200 by 200 picture on 1600 by
    // 1200 covers 12.5 per cent of the width and 16.7 of the height, so 12.5 is used. Results
    // under 5 are raised to 5.
    double percent = static_cast<double>(screen.cx) / screen.cy >= static_cast<double>(size.cx) / size.cy
                         ? static_cast<double>(size.cx) / screen.cx * 100
                         : static_cast<double>(size.cy) / screen.cy * 100;
    WriteFloat(section, prefix + u"bsize", std::max(percent, 5.0));
  } else {
    WriteInt(section, u"opt_bsize", 10);
  }
}

// ---------------------------------------------------------------- slides

void ConvertOlderSlide(TIniList* slide, const TOlderSlideParams& p) {
  if (!slide) return;
  // Must come before UsePersonal is read below, since it turns that flag on and the personal
  // branches then apply to this slide too.
  if (p.WaitAtEnd) {
    WriteBool(slide, u"UsePersonal", true);
    slide->WriteString(u"Pers_EndAction", u"pause");
  }
  // Starts from the show's style, so a slide without a font of its own takes that over; only the
  // lines are the slide's.
  TTextCommentParams comment = p.ShowComment;
  comment.Lines.clear();
  const int32_t commentCount = ReadInt(slide, u"CommentsCount", 0);
  // The show's default text takes the place of the slide's own lines, but a comment object is
  // still written only for slides whose stored count is at least 1.
  if (!p.DefaultText.empty()) {
    comment.Lines.push_back(p.DefaultText);
  } else {
    for (int32_t i = 1, n = CappedCount(slide, commentCount); i <= n; ++i)
      comment.Lines.push_back(ReadText(slide, u"Comment" + IntToText(i), u""));
  }
  const bool personal = ReadBool(slide, u"UsePersonal", false);
  TTextExtent show = MeasureCommentText(p.ShowComment);
  // Always taken from the show's font. A slide with its own font is scaled to the same line height
  // on the screen, whatever its font size.
  const double heightScale = p.Screen.cy != 0 ? static_cast<double>(show.LineHeight) * 100 / p.Screen.cy : 0;

  if (commentCount >= 1) {
    // Local copies, so that a slide's personal position does not carry over to the slides after
    // it.
    int32_t position = p.PositionIndex;
    double offset = p.Offset;
    if (personal && ReadBool(slide, u"Pers_TxtFont", false)) {
      std::u16string unused;
      ReadCommentParams(slide, comment, position, offset, p.Screen, true, unused);
    }
    const double aspect = p.Screen.cy != 0 ? static_cast<double>(p.Screen.cx) / p.Screen.cy : 0;
    WriteTextComment(slide, position, offset, heightScale, aspect, comment, true, false, u"TextComment");
  }
  if (personal) WriteBackgroundSize(slide, p.Screen, p.ProjectFileName, true);
  // In a timed show a personal time of 0 is turned into a pause at the slide's end. The 4 is in
  // seconds, as Time is read when the timing is converted.
  if (p.FixZeroTime && personal && ReadBool(slide, u"Pers_Timing", false) && ReadInt(slide, u"Time", 0) == 0 &&
      ReadInt(slide, u"TimeMS", 0) == 0) {
    slide->WriteString(u"Pers_EndAction", u"pause");
    WriteInt(slide, u"Time", 4);
  }

  std::vector<TGroupRect> groups;
  for (int32_t g = 1, n = CappedCount(slide, ReadInt(slide, u"GroupsCount", 0)); g <= n; ++g) {
    const std::u16string key = u"Group" + IntToText(g);
    float left = TextToFloatAnySep(ReadText(slide, key + u"_Left", u""));
    float top = TextToFloatAnySep(ReadText(slide, key + u"_Top", u""));
    int32_t width = ReadInt(slide, key + u"_Width", 0), height = ReadInt(slide, key + u"_Height", 0);
    TGroupRect r;
    // Left and top are shares of the space the group leaves free: 0 is flush left, 100 flush
    // right, and 50 with a group of 200 on a screen of 800 gives 300. Group n lands at index n -
    // 1, which is how objects refer to it.
    r.Left = left * static_cast<float>(p.Screen.cx - width) / 100;
    r.Top = top * static_cast<float>(p.Screen.cy - height) / 100;
    r.Right = r.Left + static_cast<float>(width);
    r.Bottom = r.Top + static_cast<float>(height);
    groups.push_back(r);
  }

  // Each kind has its own counter from 0, so the first picture is Image0 even when it was stored
  // as object 3. Objects of an unknown style are passed over.
  int32_t images = 0, texts = 0, buttons = 0;
  for (int32_t n = 1, count = CappedCount(slide, ReadInt(slide, u"ObjectsCount", 0)); n <= count; ++n) {
    const std::u16string style = ReadText(slide, u"Object" + IntToText(n) + u"_Style", u"");
    const std::u16string prefix = u"object" + IntToText(n) + u"_";
    if (style == u"Picture") {
      TIniObject* o = Create<TIniObject>(slide, u"Image" + IntToText(images++), u"Image");
      ConvertPicture(slide, o, prefix, groups, p.Screen, p.Snap);
    } else if (style == u"Text" || style == u"Hyperlink") {
      TIniObject* o = Create<TIniObject>(slide, u"Text" + IntToText(texts++), u"Text");
      ConvertText(slide, o, prefix, groups, p.Screen, style == u"Hyperlink", false, p.Snap);
    } else if (style == u"Button") {
      TIniObject* o = Create<TIniObject>(slide, u"Button" + IntToText(buttons++), u"Button");
      ConvertButton(slide, o, prefix, groups, p.Screen, p.Snap);
    }
  }
}

// ---------------------------------------------------------------- objects

void WriteCommonObjectKeys(const TIniList* slide, TIniObject* object, const std::u16string& prefix) {
  // Writes starting values that hold for pictures, texts and buttons alike. The converters call
  // this first and then overwrite some of them, such as the shadow distance, so the order matters.
  object->WriteString(u"GUID", NewGuidText());
  object->WriteString(u"FitMode", u"PlaceInto");
  object->WriteString(u"PosMode", u"Percent");
  object->WriteString(u"CenterMode", u"Percent");
  WriteInt(object, u"DeltaTime1", 0);
  WriteInt(object, u"DeltaTime2", 0);
  WriteBool(object, u"TranspForClick", false);
  WriteBool(object, u"PerspectiveCorrection", false);
  object->WriteString(u"ShadowColor", u"0,0,0");
  WriteInt(object, u"ShadowDistance", 0);
  WriteInt(object, u"ShadowAngle", 45);
  // The extra text is the action's argument: action 6 with "3" gives GoToSlide(3), while addresses
  // and programs are put in single quotes. Numbers outside 1 to 12 write an empty action.
  const std::u16string d = ReadText(slide, prefix + u"action_dop", u"");
  std::u16string action;
  switch (ReadInt(slide, prefix + u"action", 0)) {
    case 1: action = u"Exit"; break;
    case 2: action = u"NextSlide"; break;
    case 3: action = u"PrevSlide"; break;
    case 4: action = u"Help"; break;
    case 5: action = u"GoToFirstSlide"; break;
    case 6: action = u"GoToSlide(" + d + u")"; break;
    case 7: action = u"Pause"; break;
    case 8: action = u"OpenWebsite('" + d + u"')"; break;
    case 9: action = u"WriteEmail('" + d + u"')"; break;
    case 10: action = u"RunApp('" + d + u"')"; break;
    case 11: action = u"Print"; break;
    case 12: action = u"RunAppAndExit('" + d + u"')"; break;
    default: break;
  }
  object->WriteString(u"Action", action);
}

// Creates the object's only key point with its scale and place. Pictures and buttons use their
// stored width and height. Free texts use the measured objectSize, because useSize is set for
// them. A text inside a button reads the button's stored size, since both share one prefix, and is
// scaled relative to that instead of the screen.
void WriteObjectGeometry(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                         const std::vector<TGroupRect>& groups, TSize screen, TSize objectSize, bool insideButton,
                         bool snap, bool useSize) {
  const int32_t group = ReadInt(slide, prefix + u"Group", -1);
  double left = ReadFloat(slide, prefix + u"Left", 0), top = ReadFloat(slide, prefix + u"Top", 0);
  double w, h;
  if (useSize && !insideButton) {
    w = objectSize.cx;
    h = objectSize.cy;
  } else {
    w = ReadFloat(slide, prefix + u"Width", 0);
    h = ReadFloat(slide, prefix + u"Height", 0);
  }
  // Positions inside a group are relative to its corner, so the corner is added in pixels before
  // anything becomes a percentage. The default of -1 and indexes without a group change nothing.
  if (group >= 0 && group < static_cast<int32_t>(groups.size())) {
    left += groups[static_cast<size_t>(group)].Left;
    top += groups[static_cast<size_t>(group)].Top;
  }
  TIniObject* key = Create<TIniObject>(object, u"KeyPoint1", u"KeyPoint");
  WriteInt(key, u"Time", 0);
  key->WriteString(u"Origin", u"SlideBegin");
  WriteInt(key, u"Opacity", 100);
  WriteInt(key, u"Angle", 0);
  const double sw = screen.cx, sh = screen.cy;
  // Sizes of 0 would divide by zero below: the scale or fit that needs them is not
  // written and keeps its default.
  if (insideButton) {
    const double tw = objectSize.cx, th = objectSize.cy;
    if (h != 0 && th != 0) object->WriteString(u"FitMode", w / h >= tw / th ? u"PlaceInto" : u"Cover");
    if (h != 0) {
      // The scale is the text's height as a share of the button's: 12 in a button 30 high gives
      // 40. The text then sits at 0,0, the middle of the button.
      WriteFloat(key, u"ScaleX", th * 100 / h);
      WriteFloat(key, u"ScaleY", th * 100 / h);
    }
    key->WriteString(u"Position", u"0,0");
  } else {
    // True when the object is no wider in shape than the screen, so that its height is the side
    // that limits it.
    const bool narrower = h != 0 && sh != 0 && w / h <= sw / sh;
    if (useSize) {
      if (sh != 0) {
        WriteFloat(key, u"ScaleX", h * 100 / sh);
        WriteFloat(key, u"ScaleY", h * 100 / sh);
      }
      if (h != 0 && sh != 0) object->WriteString(u"FitMode", narrower ? u"PlaceInto" : u"Cover");
    } else if (h != 0 && sh != 0 && sw != 0) {
      // An object of 400 by 300 on a screen of 1600 by 900 is limited by its height and gets 33.3;
      // one of 1600 by 200 is limited by its width and gets 100.
      double scale = narrower ? h * 100 / sh : w * 100 / sw;
      WriteFloat(key, u"ScaleX", scale);
      WriteFloat(key, u"ScaleY", scale);
    }
    // The place is given by the object's middle. When snapping, that middle is rounded to a whole
    // pixel before it is turned into a percentage.
    double cx = left + w / 2, cy = top + h / 2;
    if (snap) {
      cx = static_cast<double>(RoundEven(cx));
      cy = static_cast<double>(RoundEven(cy));
    }
    // Maps pixels to the range -100 to 100: a middle at 400 on a width of 1600 is 25 per cent,
    // which becomes -50.
    if (sw != 0 && sh != 0) key->WriteString(u"Position", PairText(cx * 100 / sw * 2 - 100, cy * 100 / sh * 2 - 100));
  }
  key->WriteString(u"CenterPos", u"0,0");
}

void ConvertPicture(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                    const std::vector<TGroupRect>& groups, TSize screen, bool snap) {
  WriteCommonObjectKeys(slide, object, prefix);
  // A picture marked transparent gets no shadow, even when one was switched on.
  WriteBool(object, u"ShadowEnable",
            ReadBool(slide, prefix + u"PictureShadow", false) && !ReadBool(slide, prefix + u"Transparent", false));
  const int64_t length = ReadInt(slide, prefix + u"PictureShadowLength", 0);
  // Integer arithmetic: a length of 9 gives a size of 4 and a distance of 2, and a length of 2
  // gives 0 for both.
  const int64_t size = length * 4 / 9;
  WriteInt(object, u"ShadowSize", size);
  WriteInt(object, u"ShadowDistance", size / 2);
  // Opacity was stored from 0 to 255 and becomes a percentage, so a missing key means 100.
  WriteFloat(object, u"ShadowOpacity", ReadInt(slide, prefix + u"PictureShadowOpacity", 255) * 100.0 / 255);
  WriteBool(object, u"Antialiased", !snap);
  WriteBool(object, u"SimpleBlure", false);
  object->GetValue(u"ImageName")->SetValue(TIniItem::GetValue(TIniList::FindValue(slide, prefix + u"PictureFN")));
  WriteObjectGeometry(slide, object, prefix, groups, screen, TSize{}, false, snap, false);
}

void ConvertText(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                 const std::vector<TGroupRect>& groups, TSize screen, bool hyperlink, bool buttonText, bool snap) {
  // Handles three kinds of text. Links and button captions take one caption and three colours for
  // the normal, hover and click states; plain texts take numbered lines and one colour.
  WriteCommonObjectKeys(slide, object, prefix);
  // Replaces the false written by the common keys, so that only a button's caption has this set.
  WriteBool(object, u"TranspForClick", buttonText);
  WriteBool(object, u"ShadowEnable", !ReadBool(slide, prefix + u"HideShadow", true));
  WriteInt(object, u"ShadowOpacity", 100);
  WriteInt(object, u"ShadowSize", 0);
  object->WriteString(u"ShadowColor", ColorRefText(ReadInt(slide, prefix + u"Shd_Color", 0)));
  std::u16string text;
  if (hyperlink || buttonText) {
    text = u"\"" + ReadText(slide, prefix + u"Caption", u"") + u"\"";
    object->WriteString(u"TextColor", ColorRefText(ReadInt(slide, prefix + u"Lnk_Color", 0)));
    object->WriteString(u"TextColorHover", ColorRefText(ReadInt(slide, prefix + u"Lnk_moved_Color", 0)));
    object->WriteString(u"TextColorClick", ColorRefText(ReadInt(slide, prefix + u"Lnk_clicked_Color", 0)));
    // The button's own font colour replaces the link colour only when the default colour is
    // switched off; a missing key leaves it on.
    if (buttonText && !ReadBool(slide, prefix + u"Def_font_color", true))
      object->WriteString(u"TextColor", ColorRefText(ReadInt(slide, prefix + u"Font_color", 0)));
  } else {
    text = u"\"";
    // All lines go between one pair of quotes with "^&" as the break, so a and b become "a^&b".
    // MeasureCaretText later splits the same text.
    for (int32_t i = 1, n = CappedCount(slide, ReadInt(slide, prefix + u"TextCount", 0)); i <= n; ++i)
      text += (i > 1 ? u"^&" : u"") + ReadText(slide, prefix + u"Text" + IntToText(i), u"");
    text += u"\"";
    object->WriteString(u"TextColor", ColorRefText(ReadInt(slide, prefix + u"Font_Color", 0)));
  }
  object->WriteString(u"Text", text);

  std::u16string fontName = ReadText(slide, prefix + u"Font_Name", u"Arial");
  // MS Sans Serif is a bitmap font with a few fixed sizes; its outline counterpart can be drawn at
  // any size, which scaled text needs.
  if (fontName == u"MS Sans Serif") fontName = u"Microsoft Sans Serif";
  object->WriteString(u"FontName", fontName);
  const int32_t fontSize = ReadInt(slide, prefix + u"Font_Size", 10);
  WriteInt(object, u"FontSize", fontSize);
  uint8_t style = 0;
  static const char16_t* const kStyleKeys[] = {u"Font_Style_Bold", u"Font_Style_Italic", u"Font_Style_Underline",
                                               u"Font_Style_StrikeOut"};
  // The bits are 1 for bold, 2 for italic, 4 for underline and 8 for strike-out, so bold and
  // underline together give 5.
  for (int32_t i = 0; i < 4; ++i)
    if (ReadBool(slide, prefix + kStyleKeys[i], false)) style |= static_cast<uint8_t>(1 << i);
  object->WriteString(u"FontStyle", FontStyleToText(style));
  const std::u16string align = ReadText(slide, prefix + u"Comm_Align", u"center");
  object->WriteString(u"TextAlign", align);
  const double lineHeight = ReadFloat(slide, prefix + u"Comm_Height", 0);
  WriteInt(object, u"LineSpacing",
           fontSize != 0 ? std::clamp<int64_t>(RoundEven(lineHeight * 140 / fontSize), -100000, 100000) : 0);

  TTextExtent extent = MeasureCaretText(fontSize, text, fontName, FontStyleFromText(object->ReadString(u"FontStyle", u"")),
                                        AlignIndex(align, 1));
  // A distance of one pixel relative to the line height, 1.33 at a height of 25. When nothing
  // could be measured, the 0 from the common keys stays.
  if (extent.LineHeight > 0) WriteFloat(object, u"ShadowDistance", 1.0 / extent.LineHeight * 100 / 3);
  if (screen.cx != 0) WriteFloat(object, u"MaxVisibleWidth", static_cast<double>(extent.Width) * 100 / screen.cx);
  if (screen.cy != 0) WriteFloat(object, u"MaxVisibleHeight", static_cast<double>(extent.Height) * 100 / screen.cy);
  object->WriteString(u"BitmapSize", IntToText(extent.Width) + u"," + IntToText(extent.Height));
  WriteBool(object, u"AutoFontQuality", true);
  // Passes the measured size on, which is why this call has to come after the font, style and text
  // are known.
  WriteObjectGeometry(slide, object, prefix, groups, screen, TSize{extent.Width, extent.Height}, buttonText, snap,
                      true);
}

void ConvertButton(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                   const std::vector<TGroupRect>& groups, TSize screen, bool snap) {
  // Writes the button itself and then its caption as a child text. Both read the same stored
  // object, so the child carries the same action as the button.
  WriteCommonObjectKeys(slide, object, prefix);
  WriteBool(object, u"ShadowEnable", true);
  WriteInt(object, u"ShadowSize", 5);
  WriteInt(object, u"ShadowOpacity", 30);
  object->WriteString(u"Filtering", u"Nearest");
  object->WriteString(u"Theme", ReadBool(slide, prefix + u"Transparent", false) ? u"Transparent" : u"Silver");
  // The minimum width is relative to the height: 120 by 30 gives 400.
  const double height = ReadFloat(slide, prefix + u"Height", 1);
  // A button without height keeps the default minimum width.
  if (height != 0) WriteFloat(object, u"BtnMinWidth", ReadFloat(slide, prefix + u"Width", 0) * 100 / height);
  WriteInt(object, u"BtnOffsetX", 0);
  WriteObjectGeometry(slide, object, prefix, groups, screen, TSize{}, false, snap, false);
  TIniObject* text = Create<TIniObject>(object, u"Text1", u"Text");
  ConvertText(slide, text, prefix, groups, screen, false, true, snap);
}

// ---------------------------------------------------------------- show options

namespace {

// No show plays more slides than this.
constexpr int32_t kMaxShowSlides = 1 << 16;

// The highest n for which the tree has a section "Slide" + n (0 when none), at most
// the slides a show plays: loops over a stored slide count stop there.
int32_t HighestSlideNumber(const TIniFile* tree) {
  int32_t highest = 0;
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    const std::u16string name = sections->GetSection(i)->GetName();
    // Accepts "Slide" followed by 1 to 10 digits without a leading zero, so names such as
    // "Slide007" or "SlideX" do not count.
    if (name.size() < 6 || name.size() > 15 || !UnicodeSameText(name.substr(0, 5), u"Slide")) continue;
    const std::u16string digits = name.substr(5);
    if (digits[0] == u'0' || !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
      continue;
    highest = std::max(highest, TextToIntDef(digits, 0));
  }
  return std::min(highest, kMaxShowSlides);
}

TIniList* SlideSection(const TIniFile* tree, int32_t n) { return tree->FindSection(u"Slide" + IntToText(n)); }

void QuoteRunText(TIniList* list, const std::u16string& key) {
  std::u16string text = ReadText(list, key, u"");
  // Text that already begins with a quote is left alone, so running this twice does not add a
  // second pair. Empty text stays empty.
  if (!text.empty() && text[0] != u'"') list->WriteString(key, u"\"" + text + u"\"");
}

// Older effect numbers as (type, class).
void OlderEffectPair(int32_t effect, std::u16string& type, int32_t& cls) {
  static const struct {
    const char16_t* Type;
    int32_t Class;
  } kPairs[] = {{u"1", 0}, {u"1", 1}, {u"1", 7}, {u"2", 7}, {u"3", 7}, {u"4", 7}, {u"1", 9}, {u"2", 9},
                {u"3", 9}, {u"4", 9}, {u"1", 6}, {u"2", 6}, {u"1", 3}, {u"2", 3}, {u"1", 2}};
  // -1 in both places stands for no effect and is what numbers outside the table give. Number 2,
  // for example, becomes type "1" with class 7.
  type = u"-1";
  cls = -1;
  if (effect >= 0 && effect < static_cast<int32_t>(std::size(kPairs))) {
    type = kPairs[effect].Type;
    cls = kPairs[effect].Class;
  }
}

}  // namespace

// Captions are compared exactly. Any other caption gives "forward", as does the "Error" that
// UpgradeShowOptions passes for a missing key.
std::u16string MapNavigationButton(const std::u16string& caption) {
  static const struct {
    const char16_t* Caption;
    const char16_t* Name;
  } kButtons[] = {{u"First slide", u"home"}, {u"Next slide", u"backward"}, {u"Previous slide", u"forward"},
                  {u"Pause", u"pause"},      {u"Print", u"print"},         {u"Help", u"help"},
                  {u"Exit", u"exit"}};
  for (const auto& b : kButtons)
    if (caption == b.Caption) return b.Name;
  return u"forward";
}

// Brings show options and slide flags up to date. Each step is chosen by the stored minor version,
// read once at the start, so the caller must not raise that number beforehand. The show's timer
// and background values are read early as well, because slides are later compared with them.
void UpgradeShowOptions(TIniFile* tree) {
  TIniList* main = tree->GetSection(u"main");
  const int32_t v = ReadInt(main, u"MinorVersion", 0);
  const int32_t timerSeconds = ReadInt(main, u"opt_timerint", 1), timerMs = ReadInt(main, u"opt_TimerMs", 0);
  const std::u16string bstyle = ReadText(main, u"opt_bstyle", u"1"), bname = ReadText(main, u"opt_bname", u"0");
  const std::u16string bcolor1 = ReadText(main, u"opt_bcolor1", u"0"), bcolor2 = ReadText(main, u"opt_bcolor2", u"0");
  const std::u16string bcolorStyle = ReadText(main, u"opt_bcolorstyle", u"1");

  // Has to run before the next block, which reads both values. With no stored length, 17 * 1.5555
  // is rounded to 26, and the block below turns that into a size of about 7.43 and the offset of 2
  // into a distance of about 0.36.
  if (v < 7) {
    WriteInt(main, u"opt_MainShadowLength", RoundEven(ReadInt(main, u"opt_MainShadowLength", 17) * 1.5555));
    WriteInt(main, u"opt_MainShadowOffSet", 2);
  }
  if (v < 10) {
    const double length = ReadInt(main, u"opt_MainShadowLength", 17), offset = ReadInt(main, u"opt_MainShadowOffSet", 10);
    const double opacity = ReadInt(main, u"opt_MainShadowOpacity", 130);
    // The default of 130 out of 255 becomes 51 per cent. These three keys replace the values
    // ReadCommentParams wrote for the show.
    WriteInt(main, u"Comment_ShadowOpacity", RoundEven(opacity / 2.55));
    main->WriteString(u"Comment_ShadowSize", FloatToIniText(static_cast<float>(length / 350 * 100)));
    main->WriteString(u"Comment_ShadowDistance", FloatToIniText(static_cast<float>(offset / 550 * 100)));
  }
  WriteBool(main, u"opt_usemusic", true);
  // A single music file becomes a list of one. The value is copied and the old key remains.
  if (v < 2 && !ReadText(main, u"opt_music", u"").empty()) {
    WriteInt(main, u"opt_music_count", 1);
    main->GetValue(u"opt_music1")->SetValue(TIniItem::GetValue(main->FindValue(u"opt_music")));
  }
  if (v < 9) QuoteRunText(main, u"opt_runapponexitfn");
  // The -1 tells a missing count from a stored 0. Only a missing one turns the single default
  // comment into a list of one.
  if (ReadInt(main, u"opt_defcomment_count", -1) == -1) {
    WriteInt(main, u"opt_defcomment_count", 1);
    main->GetValue(u"opt_defcomment1")->SetValue(TIniItem::GetValue(main->FindValue(u"opt_defcomment")));
  }
  if (ReadInt(main, u"opt_fx_mosaic_dx", -1) == -1) {
    WriteInt(main, u"opt_fx_mosaic_dx", 8);
    WriteInt(main, u"opt_fx_mosaic_dy", 8);
    WriteInt(main, u"opt_fx_mosaic_sc", 10);
  }
  WriteInt(main, u"opt_fx_neweffectscount",
           std::max(ReadInt(main, u"opt_fx_effectscount", 0), ReadInt(main, u"opt_fx_neweffectscount", 0)));
  WriteInt(main, u"opt_nav_viewscale", 9);
  main->WriteString(u"opt_nav_schema", u"Sky style");
  WriteBool(main, u"opt_nav_showbg", true);
  WriteInt(main, u"opt_nav_hue", 0);
  main->WriteString(u"opt_nav_offset", u"1.5");
  WriteInt(main, u"opt_nav_fadein", 400);
  WriteInt(main, u"opt_nav_hidefadeout", 800);

  // Names are gathered first and then written under new keys, so the old button list stays as it
  // was.
  const int32_t buttons = CappedCount(main, ReadInt(main, u"opt_cpbuttons_count", 0));
  std::vector<std::u16string> names;
  for (int32_t j = 1; j <= buttons; ++j)
    names.push_back(MapNavigationButton(ReadText(main, u"opt_cpbutton" + IntToText(j), u"Error")));
  WriteInt(main, u"opt_newnavbuttons_count", static_cast<int32_t>(names.size()));
  for (size_t j = 0; j < names.size(); ++j)
    main->WriteString(u"opt_newnavbutton" + IntToText(static_cast<int32_t>(j + 1)), names[j]);

  const int32_t slides = std::min(ReadInt(main, u"opt_slidescount", 0), HighestSlideNumber(tree));
  for (int32_t i = 1; i <= slides; ++i) {
    TIniList* slide = SlideSection(tree, i);
    // Slides without personal settings follow the show and have no flags to correct.
    if (!slide || !ReadBool(slide, u"UsePersonal", false)) continue;
    bool timing = ReadBool(slide, u"Pers_Timing", false);
    // For these versions the three flags are first switched on, then switched off again further
    // down wherever the slide's values equal the show's or, for effects, none is set.
    if (v < 8) {
      timing = true;
      WriteBool(slide, u"Pers_Fon", true);
      WriteBool(slide, u"Pers_Effect", true);
    }
    if (v < 9) QuoteRunText(slide, u"RunAppFN");
    // The older effect number is used only when neither newer key holds anything. This must come
    // before the effect check below, which would otherwise find no effect and switch the flag off.
    if (v < 6 && ReadInt(slide, u"Effect_Class", -1) == -1 && ReadText(slide, u"Effect_Type", u"-1") == u"-1") {
      std::u16string type;
      int32_t cls;
      OlderEffectPair(ReadInt(slide, u"Effect", -1), type, cls);
      slide->WriteString(u"Effect_Type", type);
      WriteInt(slide, u"Effect_Class", cls);
    }
    if (v < 8) {
      if (ReadInt(slide, u"Time", timerSeconds) == timerSeconds && ReadInt(slide, u"TimeMs", timerMs) == timerMs)
        timing = false;
      const std::u16string style = ReadText(slide, u"bstyle", bstyle);
      if (style == bstyle) {
        // Which values must agree depends on the style: the name for styles 1 and 2, both colours
        // and the colour style for 3. With any other style the personal background stays on.
        const bool sameName = (style == u"1" || style == u"2") && ReadText(slide, u"bname", bname) == bname;
        const bool sameColours = style == u"3" && ReadText(slide, u"bcolor1", bcolor1) == bcolor1 &&
                                 ReadText(slide, u"bcolor2", bcolor2) == bcolor2 &&
                                 ReadText(slide, u"bcolorstyle", bcolorStyle) == bcolorStyle;
        if (sameName || sameColours) WriteBool(slide, u"Pers_Fon", false);
      }
      if (ReadText(slide, u"Effect_Type", u"-1") == u"-1" && ReadInt(slide, u"Effect_Class", -1) == -1)
        WriteBool(slide, u"Pers_Effect", false);
    }
    WriteBool(slide, u"Pers_Timing", timing);
  }
  // Runs after the loop because it relies on the timing and effect flags set there.
  if (v < 10) ConvertSlideTiming(tree);
  ApplyScreenPercent(tree);
}

// Works out a duration in ms for each slide, from synchronisation points or from times plus
// transitions, and writes the running totals back as opt_synchpos. The old points share those key
// names, so they must be read before the totals are written.
void ConvertSlideTiming(TIniFile* tree) {
  TIniList* main = tree->GetSection(u"main");
  const int32_t synch = ReadInt(main, u"opt_synch", 0);
  WriteInt(main, u"opt_syncmode", synch != 0 ? 1 : 0);
  int64_t def = static_cast<int64_t>(ReadInt(main, u"opt_timerint", 1)) * 1000 + ReadInt(main, u"opt_TimerMs", 0);
  if (def <= 0) def = 1000;
  // Slides past the last slide section take the default duration; a count beyond
  // them is cut to them.
  const int32_t n = std::clamp(ReadInt(main, u"opt_slidescount", 0), 0, HighestSlideNumber(tree));
  std::vector<int64_t> d(static_cast<size_t>(n), 0);

  std::vector<int64_t> points;
  if (synch > 0 && ReadBool(main, u"opt_advsynch", false)) {
    for (int32_t j = 1, count = CappedCount(main, ReadInt(main, u"opt_synch_count", 0)); j <= count; ++j)
      points.push_back(ReadInt(main, u"opt_synchpos" + IntToText(j), 0));
    // One point at 0 discards the whole list, and the durations are then taken from the timer
    // settings.
    if (std::find(points.begin(), points.end(), 0) != points.end()) points.clear();
    if (synch == 1 && static_cast<int32_t>(points.size()) > n) points.resize(static_cast<size_t>(std::max(n, 0)));
  }
  if (!points.empty()) {
    // Points are end times, so durations are their differences: 3000, 7000 and 12000 give 3000,
    // 4000 and 5000. The last slide has no end point of its own and gets the default duration.
    for (size_t i = 0; i < points.size() && i < d.size(); ++i) d[i] = points[i] - (i > 0 ? points[i - 1] : 0);
    if (n > 0) d[static_cast<size_t>(n - 1)] = def;
  } else {
    // The show's transition time, unless transitions are off or none is chosen.
    int64_t showTransition = ReadInt(main, u"opt_fx_time", 0);
    if (!ReadBool(main, u"opt_fx_enable", true)) showTransition = 0;
    int32_t m = ReadInt(main, u"opt_fx_neweffectscount", 0);
    if (m == 0) m = ReadInt(main, u"opt_fx_effectscount", 0);
    bool any = false;
    // Looks for one effect that is filled in, starting with the second entry. Without one the
    // show's transition time does not count.
    for (int32_t j = 2, last = CappedCount(main, m); j <= last && !any; ++j)
      any = !ReadText(main, u"opt_fx_eff" + IntToText(j), u"").empty();
    if (!any) showTransition = 0;
    for (int32_t i = 1; i <= n; ++i) {
      TIniList* slide = SlideSection(tree, i);
      const bool personal = ReadBool(slide, u"UsePersonal", false);
      int64_t t = def;
      if (personal && ReadBool(slide, u"Pers_Timing", false))
        t = static_cast<int64_t>(ReadInt(slide, u"Time", 1)) * 1000 + ReadInt(slide, u"TimeMs", 0);
      int64_t transition = showTransition;
      if (personal && ReadBool(slide, u"Pers_Effect", false) && ReadInt(slide, u"Effect_Class", -1) != -1)
        transition = ReadInt(slide, u"EffectTime", 0);
      // A slide's duration includes its transition: 5 s with a transition of 1500 ms makes 6500.
      d[static_cast<size_t>(i - 1)] = t + transition;
    }
  }
  // Position j is the end of slide j and so the start of the next. All n are written, but this
  // count leaves out the last, which starts no slide.
  WriteInt(main, u"opt_synch_count", std::max(n - 1, 0));
  WriteInt(main, u"opt_synch_pointscount", n);
  int64_t sum = 0;
  for (int32_t j = 1; j <= n; ++j) {
    sum += d[static_cast<size_t>(j - 1)];
    WriteInt(main, u"opt_synchpos" + IntToText(j), sum);
  }
}

// Applies the show's picture scale and global shadow to the slides' images. It can only work once
// the slides have been converted, as it needs images with key points. The loop ends at the first
// missing slide, which also bounds a stored count that is too high.
void ApplyScreenPercent(TIniFile* tree) {
  TIniList* main = tree->FindSection(u"main");
  if (!main) return;
  const double percent = ReadFloat(main, u"opt_scrpercent", 100);
  const bool shadow = ReadBool(main, u"opt_Shadow", false);
  const int32_t slides = ReadInt(main, u"opt_slidescount", 0);
  for (int32_t i = 1; i <= slides; ++i) {
    TIniList* slide = SlideSection(tree, i);
    if (!slide) break;
    TIniList* image = FindIndexedImage(slide, -1);
    if (!image) continue;
    std::vector<TIniObject*> keys;
    for (TIniObject* o = image->GetFirstObject(); o; o = image->GetNextObject(o))
      if (TypeIs(o, u"KeyPoint")) keys.push_back(o);
    // Only an image with exactly one key point is changed. With several, a single scale would
    // flatten the differences between them; such images are skipped for the shadow as well.
    if (keys.size() != 1) continue;
    if (percent < 100) {
      WriteFloat(keys[0], u"ScaleX", percent);
      WriteFloat(keys[0], u"ScaleY", percent);
    }
    // The values are copied key by key from their opt_global_ counterparts in the main section.
    if (shadow)
      for (const char16_t* key : {u"ShadowEnable", u"ShadowSize", u"ShadowColor", u"ShadowOpacity", u"ShadowDistance",
                                  u"ShadowAngle", u"ShadowSpreadIndex"})
        image->GetValue(key)->SetValue(TIniItem::GetValue(main->FindValue(u"opt_global_" + std::u16string(key))));
  }
}

void UpgradeToVersion10(TIniFile* tree, const std::u16string& projectFileName, TSize screen) {
  TIniList* main = tree->GetSection(u"main");
  // Makes a second call harmless: once the version is 10, times and scales are not converted
  // again.
  if (ReadInt(main, u"MinorVersion", 0) >= 10) return;
  const bool notFullScreen = !ReadBool(main, u"opt_scr_full", false);
  WriteBackgroundSize(main, screen, projectFileName, false);

  TOlderSlideParams p;
  p.Screen = screen;
  // Pixel snapping is used for shows in a window, whose objects were placed on whole pixels of a
  // fixed size.
  p.Snap = notFullScreen;
  p.ProjectFileName = projectFileName;
  ReadCommentParams(main, p.ShowComment, p.PositionIndex, p.Offset, screen, false, p.DefaultText);

  const int32_t synch = ReadInt(main, u"opt_synch", 0);
  const bool timer = ReadBool(main, u"opt_usetimer", false), advanced = ReadBool(main, u"opt_advsynch", false);
  // With neither synchronisation nor a timer nothing moves the show on, so each slide is made to
  // pause at its end.
  p.WaitAtEnd = synch == 0 && !timer;
  p.FixZeroTime = synch == 0 && timer && !advanced;
  if (synch == 0 && !advanced) WriteBool(main, u"opt_synchpermitcontrol", true);

  Ref<TKroSlideConverter> pictures = MakeRef<TKroSlideConverter>();
  for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
    // Slides are found by number and not by the stored count, so the first gap ends the
    // conversion.
    TIniList* slide = SlideSection(tree, n);
    if (!slide) break;
    // The main picture is converted before the numbered objects, and ApplyScreenPercent later
    // looks up the slide's image to scale it.
    pictures->ConvertPictureToImage(slide, notFullScreen);
    ConvertOlderSlide(slide, p);
  }
  UpgradeShowOptions(tree);
  // Written last, because UpgradeShowOptions still needs the old number to choose its steps.
  WriteInt(main, u"MinorVersion", 10);
}

}  // namespace qv
