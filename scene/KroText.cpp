/*
 * Turns lines of text into a picture and keeps it in step with the text's font, colours, size and
 * state. Load splits the raw text and the setters mark what went stale; Prepare then has
 * AcquireImage compare the current values with those last rendered and call Render where they
 * differ. Render measures the text, derives a raster scale from the key frames, asks the accessor
 * for a picture by cache key and passes it to TakeOver, which installs it with its bounds and
 * glyph animation. BuildTextParams has to run before BuildKey, which reads the parameters and
 * expanded lines it leaves behind. A rasterized text skips this path and mostly behaves as an
 * ordinary image.
 */
#include "scene/KroText.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/ColorProfile.h"
#include "imaging/Image.h"
#include "codecs/JpegExif.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "scene/FileAccessor.h"
#include "scene/IptcData.h"
#include "scene/ImageTasks.h"
#include "scene/KroSlide.h"
#include "scene/SlideHost.h"
#include "scene/TextMacros.h"
#include "text/TextImages.h"
#include "text/TextTransformer.h"

namespace qv {

namespace {

// Every text object of the subtree.
void ForEachText(TKroObject* object, void (*fn)(TKroText*)) {
  if (!object) return;
  // Classes derived from TKroText count too, and a text is visited before its own children.
  if (object->InheritsFrom(TKroText::StaticClassInfo())) fn(static_cast<TKroText*>(object));
  for (TKroObject* child : object->Children) ForEachText(child, fn);
}

TKroObject* TreeRoot(TKroObject* object) {
  while (object && object->Parent) object = object->Parent;
  return object;
}

}  // namespace

// Each owned pointer is nulled as its target is freed, so a repeated call finds nothing left to
// free.
void TKroText::Destroy() {
  TRefObject::Free(std::exchange(Parser, nullptr));
  DropTransformer();
  delete std::exchange(Params, nullptr);
  delete std::exchange(Record, nullptr);
  TKroImage::Destroy();
}

// Just the first child of a button qualifies. A caption keeps one line, starts without a shadow,
// lets clicks through and shares the button's opacity.
bool TKroText::IsButtonCaption() const {
  return Parent && Parent->Props && Parent->Props->Kind == pot_Button && Parent->GetChild(0) == this;
}

void TKroText::InitDefaults() {
  TKroImage::InitDefaults();
  // The helpers are created once and kept, so the defaults can be applied again to a live object
  // without leaking them.
  if (!Params) Params = new TTextParams();
  if (!Record) Record = new TVectorTextStore();
  if (!Parser) {
    Parser = Create<TMTParser>();
    Parser->Resolver = TMTParser::TResolver::Bind<&TKroText::ResolveMacro>(this);
  }
  PrevTextSize = TFloatPoint{0, 0};
  Lines = {u"Text"};
  ExpandedLines.clear();
  State = 0;
  Antialiased = false;
  const TTextParams defaults;
  FontName = defaults.FontName;
  FontStyle = defaults.Style;
  TextAlign = static_cast<uint8_t>(defaults.Align);
  LineSpacing = defaults.Spacing;
  TextColor = TextColorHover = TextColorClick = TFColor{255, 255, 255};
  UpdateDisplayColors();
  if (!IsButtonCaption()) SetShadowEnabled(true);
  else {
    // Clicks pass through the caption, so the button behind it is the object that gets hit.
    TranspForClick = 1;
    SetShadowEnabled(false);
  }
  IsComment = false;
}

bool TKroText::ColorsEqual() const { return TextColor == TextColorHover && TextColor == TextColorClick; }

// A change of State never changes the result: with equal colours each state yields the same
// colour, otherwise the picture is white and gets its colour when drawn.
uint32_t TKroText::RenderColor() const {
  if (!ColorsEqual()) return 0xFFFFFFFFu;
  const TFColor c = State == 1 ? TextColorHover : State == 2 ? TextColorClick : TextColor;
  return FColorToFColorA(c, 255);
}

// States above 2 read the click entry, which keeps the index inside the three-element array.
TFColor TKroText::DisplayColorOfState() const { return DisplayColor[std::min<uint8_t>(State, 2)]; }

void TKroText::UpdateDisplayColors() {
  TKroSlideHost* host = GetHost();
  // Without a host there is no profile to convert with, so the raw colours are used as they are.
  if (ColorManagementOff || !host) {
    DisplayColor[0] = TextColor;
    DisplayColor[1] = TextColorHover;
    DisplayColor[2] = TextColorClick;
    return;
  }
  DisplayColor[0] = TColorProfile::ConvertColor(host->ColorProfile, TextColor);
  // The hover and click entries reuse this conversion when their colour equals the text colour.
  DisplayColor[1] =
      SameFColor(TextColorHover, TextColor) ? DisplayColor[0] : TColorProfile::ConvertColor(host->ColorProfile, TextColorHover);
  DisplayColor[2] =
      SameFColor(TextColorClick, TextColor) ? DisplayColor[0] : TColorProfile::ConvertColor(host->ColorProfile, TextColorClick);
}

void TKroText::ColorChanged(TFColor& field, TFColor value) {
  if (field == value) return;
  // With three equal colours, changing one makes them unequal, so the flag is set and the text is
  // rendered again in white. If red, green and blue become red, green and yellow, they were
  // unequal before and after: the white picture stays and just the tint differs.
  const bool before = ColorsEqual();
  field = value;
  // Switching between one colour and several changes what the picture is rendered in.
  if (ColorsEqual() != before) ColorsChanged = true;
  ContentChanged = 1;
}

void TKroText::SetTextColor(TFColor value) { ColorChanged(TextColor, value); }
void TKroText::SetTextColorHover(TFColor value) { ColorChanged(TextColorHover, value); }
void TKroText::SetTextColorClick(TFColor value) { ColorChanged(TextColorClick, value); }
void TKroText::SetFontName(const std::u16string& value) { ChangeValue(FontName, value, ContentChanged); }
void TKroText::SetFontStyle(uint8_t value) { ChangeValue(FontStyle, value, ContentChanged); }
void TKroText::SetTextAlign(uint8_t value) { ChangeValue(TextAlign, value, ContentChanged); }

void TKroText::SetLineSpacing(int32_t value) {
  // AcquireImage keeps an existing picture of a rasterized text, and FontHeight depends on the
  // spacing there, so the old picture has to go for the height to be worked out again.
  if (ChangeValue(LineSpacing, value, ContentChanged)) DropPicture();
}

void TKroText::SetRasterize(bool value) {
  if (!ChangeValue(Rasterize, value, ContentChanged)) return;
  // Both modes share the Picture field, and the rasterized path accepts whatever it finds there.
  // Left in place, a rendered text would be taken for the raster image.
  DropPicture();
  if (value)
    if (TImageTaskQueue* queue = HostImageQueue(GetHost())) CancelImageTasks(queue, GetName());
}

void TKroText::SetIsComment(bool value) {
  // One text per tree can be the comment. The flag is cleared in the whole tree, this object
  // included, before it is set here.
  if (value) ForEachText(TreeRoot(this), [](TKroText* t) { t->IsComment = false; });
  ChangeValue(IsComment, value, ContentChanged);
  IsComment = value;
}

// A state marks the object as changed but not its content, because the same picture serves all the
// states.
void TKroText::SetState(uint8_t value) { ChangeValue(State, value, Changed); }

void TKroText::RequestRerender() {
  // AcquireImage does not compare the raster scale, so this flag is what makes it render again
  // after the largest shown size has changed.
  ColorsChanged = true;
  ContentChanged = 1;
}

void TKroText::Load(TKroObjectProps* props, bool reread) {
  const TIniList* b = props ? props->IniObject : nullptr;
  const std::u16string raw = TIniList::ReadString(b, u"Text", u"");
  if (raw != RawText) DropPicture();
  RawText = raw;
  if (TImageTaskQueue* queue = HostImageQueue(GetHost())) CancelImageTasks(queue, GetName());
  // A zero height makes the next Render use a size ratio of 1, so the key frame scales just loaded
  // are not rescaled against the previous text.
  PrevTextSize = TFloatPoint{0, 0};
  Lines.clear();
  SplitQuotedTextLines(raw, Lines);
  if (IsButtonCaption() && Lines.size() > 1) Lines.resize(1);
  // The test also holds when there are no lines at all. The blank line gives the layout something
  // to measure.
  if (std::all_of(Lines.begin(), Lines.end(), [](const std::u16string& l) { return l.empty(); })) Lines.push_back(u" ");
  // The lines are not among the values AcquireImage compares, so new text has to be announced
  // through this flag.
  ColorsChanged = true;
  ContentChanged = 1;
  // This goes to TKroObject directly, past TKroImage's Load, and comes last so that the new lines
  // are already in place.
  TKroObject::Load(props, reread);
}

void TKroText::ReadKeys(TKroObjectProps* props) {
  const TIniList* b = props ? props->IniObject : nullptr;
  const TFColor white{255, 255, 255};
  const TFColor color = ReadColor24(TIniList::FindValue(b, u"TextColor"), white);
  SetTextColor(color);
  // A missing hover or click colour falls back to the text colour, so a section with one colour
  // gives a text rendered directly in it.
  SetTextColorHover(ReadColor24(TIniList::FindValue(b, u"TextColorHover"), color));
  SetTextColorClick(ReadColor24(TIniList::FindValue(b, u"TextColorClick"), color));
  UpdateDisplayColors();
  SetFontName(TIniList::ReadString(b, u"FontName", u"Arial"));
  SetFontStyle(FontStyleFromText(TIniList::ReadString(b, u"FontStyle", u"")));
  const std::u16string align = LowerCase(TIniList::ReadString(b, u"TextAlign", u"Center"));
  // An unknown alignment counts as centred.
  SetTextAlign(align == u"left" ? 0 : align == u"right" ? 2 : 1);
  SetLineSpacing(ReadIntKey(b, u"LineSpacing", 0));
  SetRasterize(ReadBoolKey(b, u"Rasterize", false));
  RasterizedGUID = TIniList::ReadString(b, u"RasterizedGUID", u"");
  SetIsComment(ReadBoolKey(b, u"IsComment", false));
  TKroImage::ReadKeys(props);
  // This has to follow the base class's reading of keys so that it has the last word.
  Antialiased = false;
}

// ---- Macros

void TKroText::ResolveMacro(const std::u16string& token, int32_t picture, std::u16string& value) {
  // Starting from empty means a macro that finds no image or no value expands to nothing.
  value.clear();
  if (token == u"<%SlideIndex%>") {
    TKroSlide* slide = GetSlide();
    // The index counts from 0 and is shown from 1: index 4 reads as 5. Outside a slide the result
    // is 1.
    value = IntToText((slide ? slide->SlideIndex : 0) + 1);
    return;
  }
  if (token == u"<%SlidesCount%>") {
    TKroSlideHost* host = GetHost();
    value = IntToText(host ? host->SlideCount : 0);
    return;
  }
  TKroObject* root = GetSlide();
  // A text outside a slide searches its own tree for the image.
  if (!root) root = TreeRoot(this);
  std::u16string fileName;
  TPoint size{};
  TKroObject* found =
      picture < 1 ? FindFirstIndexedImage(root, fileName, size) : FindImageByIndex(root, picture, fileName, size);
  if (!found) return;
  const std::vector<std::u16string>& suffixes = TMTParser::SuffixTable();
  if (token == suffixes[msPathNameExt]) value = fileName;
  else if (token == suffixes[msWidth]) value = IntToText(size.x);
  else if (token == suffixes[msHeight]) value = IntToText(size.y);
  else if (found->ClassInfo() == TKroImage::StaticClassInfo()) value = MetadataValue(token, fileName);
}

std::u16string TKroText::MetadataValue(const std::u16string& token, const std::u16string& fileName) {
  TKroSlideHost* host = GetHost();
  TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
  Ref<TStream> stream = accessor ? Ref<TStream>::Adopt(accessor->OpenStream(fileName)) : Ref<TStream>();
  if (!stream) return std::u16string();
  TExif exif;
  TIptcData iptc;
  try {
    exif.LoadFromStream(stream.Get());
  } catch (const std::exception&) {
    // A damaged EXIF block gives no EXIF values; the IPTC records may still be read.
    exif.Clear();
  }
  try {
    // Reading the EXIF block moved the stream, and the IPTC search has to start from the beginning
    // again.
    stream->SetPosition(0);
    iptc.LoadFromStream(stream.Get());
  } catch (const std::exception&) {
    iptc.Clear();
  }
  // The date falls back from taken to digitized to the general one. It is the result for a token
  // that matches none of the names below.
  std::u16string value = exif.DateTimeOriginal;
  if (value.empty()) value = exif.DateTimeDigitized;
  if (value.empty()) value = exif.DateTime;
  struct TRow {
    const char16_t* Suffix;
    int32_t Dataset;  // 0: EXIF
    bool First;       // the first value as it stands, else trimmed
  };
  static const TRow rows[] = {
      {u".IPTC.DocumentTitle%>", 5, false},   {u".IPTC.SpecialInstructions%>", 40, false},
      {u".IPTC.AuthorByline%>", 80, true},    {u".IPTC.AuthorTitle%>", 85, true},
      {u".IPTC.City%>", 90, false},           {u".IPTC.Sublocation%>", 92, false},
      {u".IPTC.ProvinceState%>", 95, false},  {u".IPTC.Country%>", 101, false},
      {u".IPTC.OTR%>", 103, false},           {u".IPTC.Headline%>", 105, false},
      {u".IPTC.Credits%>", 110, false},       {u".IPTC.Source%>", 115, false},
      {u".IPTC.Copyright%>", 116, false},     {u".IPTC.CaptionDescription%>", 120, false},
      {u".IPTC.CaptionWriter%>", 122, true},
  };
  if (token == u".Exif.Comment%>") return TrimBlanks(exif.UserComment);
  if (token == u".Exif.Description%>") return TrimBlanks(exif.ImageDescription);
  for (const TRow& row : rows)
    if (token == row.Suffix) return row.First ? iptc.Get(row.Dataset) : TrimBlanks(iptc.Get(row.Dataset));
  return value;
}

// ---- Rendering

void TKroText::BuildTextParams() {
  *Params = TTextParams();
  // Scale and Factor stay at their defaults here, so measuring does not depend on the last raster
  // scale. Render fills them in afterwards.
  Params->FontName = FontName;
  Params->Style = FontStyle;
  Params->Align = static_cast<TTextAlign>(TextAlign);
  Params->Spacing = LineSpacing;
  Params->Color = RenderColor();
  ExpandedLines.clear();
  for (const std::u16string& line : Lines) ExpandedLines.push_back(Parser ? Parser->ExpandMacros(line) : line);
}

// Render needs two different keys from this: one at the default scale for measuring, then one with
// the raster scale for the picture.
std::u16string TKroText::BuildKey() {
  return BuildTextCacheKey(MarkUpperCaseRuns(ExpandedLines), *Params, TKroObjectProps::IsTextTransform(Props));
}

TFloatPoint TKroText::MeasureText() {
  BuildTextParams();
  const std::u16string key = BuildKey();
  TKroSlideHost* host = GetHost();
  TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
  // The record keeps the last measured text, so measuring the same key again needs no new layout.
  if (!TextRecordHasKey(*Record, key)) {
    try {
      LoadTextRecord(*Record, key, accessor);
    } catch (const std::exception&) {
      // A damaged vector text measures empty.
      Record->Clear();
      // The key goes as well, so the emptied record is not mistaken for a finished measurement of
      // this text.
      Record->Key.clear();
    }
  }
  const TFloatRect r = GetTextImageBounds(*Record, 1);
  return TFloatPoint{r.right - r.left, r.bottom - r.top};
}

double TKroText::RasterScaleFor(double maxScale, double parentHeight, double width, double height) {
  if (!(height > 0)) return 1;
  // Maximum scale 100, parent height 2160 and a text of 400 x 20 give 108. That is 43200 pixels
  // wide, so it is halved to 54; 21600 x 1080 is still over ten million pixels, so it becomes 27,
  // giving 10800 x 540.
  double s = maxScale * parentHeight / 100 / height;
  if (!(s > 0) || !std::isfinite(s)) return 1;
  while (s * height > 30000 || s * width > 30000 || s * s * width * height > 10000000) s /= 2;
  return s;
}

void TKroText::Render() {
  TKroSlide* slide = GetSlide();
  TKroSlideHost* host = GetHost();
  TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
  TFloatPoint size = MeasureText();
  // Compares the new height with the one last rendered. Going from one line of height 100 to two
  // lines of height 200 gives 2, and TakeOver then doubles the key frame scales so the letters
  // keep their size on screen. A first rendering and a button caption use 1.
  const double sizeRatio = PrevTextSize.y > 0 && !IsButtonCaption() ? size.y / PrevTextSize.y : 1;
  PrevTextSize = size;

  double m = 0;
  // The largest scale of all key frames decides, so the picture is sharp at its biggest moment.
  // Absolute values are taken because a mirrored text has a negative scale.
  if (Props)
    for (TKroKeyFrame* key : Props->KeyFrames) {
      float sx = 0, sy = 0;
      if (key->HasGroup(pgScale) && key->GetValue(4, sx) && key->GetValue(5, sy))
        m = std::max({m, double(std::fabs(sx)), double(std::fabs(sy))});
    }
  // Without a usable scale in the key frames, the object's current scale stands in.
  if (m == 0) m = std::max(std::fabs(GetScaleX()), std::fabs(GetScaleY()));
  const double parentHeight = Parent ? Parent->MaxResourceSize.y : MaxResourceSize.y;
  RasterScale = RasterScaleFor(m, parentHeight > 0 ? parentHeight : (slide ? slide->Size.y : 0), size.x, size.y);
  // These must be set after MeasureText, which resets the parameters, and before the second
  // BuildKey, which puts them into the picture's key.
  Params->Scale = RasterScale;
  Params->Factor = sizeRatio;
  const std::u16string key = BuildKey();
  TextKey = key;
  if (TImageTaskQueue* queue = HostImageQueue(host)) CancelImageTasks(queue, GetName());
  ShadowRebuild = true;
  TImage* picture = accessor ? accessor->GetImageHandle(key) : nullptr;
  TakeOver(picture, sizeRatio);
}

// Takes over the caller's reference to the picture without adding one. A null picture leaves the
// text without anything to draw.
void TKroText::TakeOver(TImage* picture, double sizeRatio) {
  if (PreviousPicture) TRefObject::Release(PreviousPicture);
  PreviousPicture = nullptr;
  if (Picture) TRefObject::Release(Picture);
  Picture = picture;
  DropTransformer();
  if (!Picture) return;
  if (Picture->Store() && Picture->Store()->InheritsFrom(TTextBitmapStore::StaticClassInfo())) {
    auto* store = static_cast<TTextBitmapStore*>(Picture->Store());
    TextBounds = GetTextImageBounds(store->Text, 0);
    FontHeight = GetTextLineHeight(store->Text);
  } else {
    // A picture without text data counts as filled by the text, with its height shared equally
    // among the lines.
    TextBounds = TFloatRect{0, 0, float(Picture->Width()), float(Picture->Height())};
    FontHeight = float(Picture->Height()) / float(std::max<size_t>(Lines.size(), 1));
  }
  PictureSize = TPoint{Picture->Width(), Picture->Height()};
  const float w = TextBounds.right - TextBounds.left, h = TextBounds.bottom - TextBounds.top;
  SetSize(w, h);
  DrawnSize = Size;
  CropRect = TFloatRect{};
  DrawOffset = TFloatPoint{TextBounds.left + 1, TextBounds.top + 1};
  MakeTransformer();
  if (sizeRatio != 1 && Props) {
    for (TKroKeyFrame* key : Props->KeyFrames) {
      float sx = 0, sy = 0;
      if (!key->HasGroup(pgScale) || !key->GetValue(4, sx) || !key->GetValue(5, sy)) continue;
      key->SetValue(4, sx * sizeRatio);
      key->SetValue(5, sy * sizeRatio);
    }
    Props->MarkKeyFramesChanged();
    TKroSlide* slide = GetSlide();
    // The object's current scale still comes from the old key frames; evaluating again at the last
    // time applies the rescaled ones at once.
    Props->Evaluate(Props->LastTime, false);
    (void)slide;
  }
  ContentChanged = 1;
}

void TKroText::DropTransformer() {
  TRefObject::Free(std::exchange(Transformer, nullptr));
  for (TImage* image : GlyphImages)
    if (image) TRefObject::Release(image);
  GlyphImages.clear();
}

void TKroText::MakeTransformer() {
  if (!TKroObjectProps::IsTextTransform(Props) || !Picture || !Picture->Store() ||
      !Picture->Store()->InheritsFrom(TTextBitmapStore::StaticClassInfo()))
    return;
  auto* store = static_cast<TTextBitmapStore*>(Picture->Store());
  // The glyph images are made with the store's picture.
  store->GetBitmap(0, nullptr, nullptr);
  std::u16string rule;
  int64_t baseTime = 0;
  Props->GetTextTransform(rule, baseTime);
  const double span = Props->KeyFrames.size() >= 2 ? Props->KeyFrames.back()->Time - Props->KeyFrames.front()->Time : 0;
  // Speed relates the rule's own duration to the key frame span: a base time of 2000 over a span
  // of 4000 gives 0.5. With fewer than two key frames it stays 1.
  const double speed = baseTime > 0 && span > 0 ? double(baseTime) / span : 1;
  Transformer = CreateTextTransformer(TByteString::FromBytes(UnicodeToUTF8(rule)), speed);
  // Counted: the store makes its glyph images again when its picture is reloaded.
  GlyphImages = store->GlyphImages;
  for (TImage* image : GlyphImages)
    if (image) TRefObject::AddRef(image);
  // An empty item still adds a glyph of zero size, which keeps the transformer's numbering in step
  // with the store's items.
  for (int32_t i = 0; i < store->GlyphItems.Count; ++i) {
    const TTxtBmpItem* item = store->GlyphItems.Get(i);
    const TImage* image = item ? item->Image : nullptr;
    const TFloatPoint size = image ? TFloatPoint{float(image->Width()), float(image->Height())} : TFloatPoint{};
    const TFloatPoint position = item ? TFloatPoint{float(item->Origin.x), float(item->Origin.y)} : TFloatPoint{};
    Transformer->AddGlyph(size, position, item ? item->Line : 0, item ? item->Word : 0);
  }
  Transformer->FinishGlyphs();
}

double TKroText::GlyphProgress() {
  TKroSlide* slide = GetSlide();
  if (!slide || !Props) return -1;
  double start = 0, length = 0;
  Props->GetKeyTimeRange(start, length);
  if (!(length > 0)) return -1;
  // With a key point at 500, a start of 1000, a length of 2000 and a slide time of 2500, the
  // result is (2500 - 1500) / 2000 = 0.5. It is not clamped, so it falls below 0 before the range
  // and exceeds 1 after it.
  return (slide->LastTime - (start + KeyPointTime(0))) / length;
}

bool TKroText::GlyphAnimationActive() { return Transformer && Transformer->IsActive(GlyphProgress()); }

void TKroText::CommitState(bool recurse) {
  // Remembered for the next Prepare, which can then mark one last change once the animation has
  // stopped.
  GlyphAnimWasActive = GlyphAnimationActive();
  TKroImage::CommitState(recurse);
}

bool TKroText::HitTest(const TFloatPoint& screen, TFloatPoint& local) {
  if (!TKroObject::HitTest(screen, local)) return false;
  // Without line rectangles to consult, here and below, the object's whole area counts as hit.
  if (Rasterize || !Picture || !Picture->Store()) return true;
  TBitmapStore* store = Picture->Store();
  // The line rectangles come with the rendered picture.
  store->GetBitmap(0, nullptr, nullptr);
  const auto* lines = static_cast<TRectListWrapper*>(TBitmapStore::FindTag(store, TRectListWrapper::StaticClassInfo()));
  if (!lines) return true;
  // The rectangles are in the picture's coordinates, so the content offset is taken off and the
  // point rounded to whole pixels.
  const auto x = static_cast<int32_t>(std::nearbyint(local.x - ContentOffset.x));
  const auto y = static_cast<int32_t>(std::nearbyint(local.y - ContentOffset.y));
  return lines->List.Contains(x, y);
}

bool TKroText::ShadowTextFlag() { return !Rasterize && TKroObjectProps::IsTextTransform(Props); }

std::u16string TKroText::ShadowPictureName() const {
  // A rendered text is fetched by its key, which is what its shadow takes the alpha of.
  return Rasterize ? TKroImage::ShadowPictureName() : TextKey;
}

void TKroText::AcquireImage() {
  if (Rasterize) {
    DropTransformer();
    if (Picture) return;
    TKroImage::AcquireImage();
    if (Picture) {
      const double n = double(std::max<size_t>(Lines.size(), 1));
      // The height holds n lines and n - 1 gaps of LineSpacing / 200 line heights each. A height
      // of 250 with two lines and spacing 100 gives 250 / 2.5 = 100.
      FontHeight = float(Size.y / ((n - 1) * LineSpacing / 200 + n));
      TextBounds = TFloatRect{0, 0, Size.x, Size.y};
      DrawOffset = TFloatPoint{0, 0};
    }
    return;
  }
  // Font, style, alignment and spacing are compared with the last rendering; changes of text,
  // colour or size arrive through ColorsChanged.
  const bool upToDate = Picture && Params && Params->Style == FontStyle && Params->Align == static_cast<TTextAlign>(TextAlign) &&
                        Params->Spacing == LineSpacing && Params->FontName == FontName && !ColorsChanged;
  if (upToDate) return;
  try {
    Render();
  } catch (const std::exception&) {
    // A text that cannot be laid out draws nothing instead of failing the slide.
    if (Picture) TRefObject::Release(Picture);
    Picture = nullptr;
  }
  // Cleared after a failure as well; the missing picture alone makes the next call try again.
  ColorsChanged = false;
}

void TKroText::Prepare(bool recurse) {
  if (Rasterize) {
    TKroImage::Prepare(recurse);
    return;
  }
  TKroSlide* slide = GetSlide();
  // The sizing pass steps through many times, and rendering at each would be wasted work. It just
  // collects sizes here, and the picture is made once the pass is over.
  if (!(slide && slide->Stepping)) {
    AcquireImage();
    UpdateImageShadow();
  }
  TKroObject::Prepare(recurse);
  // Glyphs move while the animation runs, and once more when it has just ended.
  if (GlyphAnimationActive() || GlyphAnimWasActive) Changed = 1;
}

void TKroText::ComputeScaleFactors(const TFloatPoint& parent) {
  if (Rasterize) {
    TKroObject::ComputeScaleFactors(parent);
    return;
  }
  const double sy = GetScaleY(), sx = GetScaleX();
  const double height = TextBounds.bottom - TextBounds.top;
  const double h = sy / 100 * parent.y;
  const double k = height > 0 ? h / height : 0;
  ScaleFactorY = k;
  // Both factors derive from the parent's height, which keeps the letters' proportions. Scales of
  // 30 and 40, a parent height of 1000 and a text height of 200 give Y = 400 / 200 = 2 and X = 30
  // * 2 / 40 = 1.5. The other branch avoids dividing by a vertical scale near zero.
  ScaleFactorX = std::fabs(sy) < 0.0001 ? sx * k * 0.0001 : sx * k / sy;
}

float TKroText::ShadowReferenceSize() { return static_cast<float>(std::nearbyint(FontHeight * 3)); }

float TKroText::ShadowBlurScale() {
  // The shadow is made from the picture rendered at the raster scale: its blur follows
  // the height of a line in the picture's pixels at the level drawn.
  const int32_t height = FontHeight > 0 ? static_cast<int32_t>(std::min(FontHeight, 2147483520.0f)) : 0;
  // Each downscale level halves the line height: 400 at level 1 becomes 200, and 200 / 400 * 1.1
  // gives 0.55.
  return static_cast<float>((height >> std::clamp(DownscaleLevel, 0, 30)) / 400.0 * 1.1);
}

float TKroText::GetContentOpacity() {
  // Opacities are per cent: a button at 50 with a caption at 80 gives 40. IsButtonCaption has
  // already made sure there is a parent.
  if (IsButtonCaption()) return Parent->GetOpacity() * GetOpacity() / 100;
  return TKroImage::GetContentOpacity();
}

}  // namespace qv
