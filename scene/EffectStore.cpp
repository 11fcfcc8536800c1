/*
 * Reads, edits, copies and synchronises slide transition effects kept as objects in ini trees. A
 * TKROEffectManager frees the TEffectManagerData it is given and caches TEffectProp wrappers for
 * library entries, special effects and slides. A slide's own object is usually a reference
 * ("AnEffect") whose ref value names a library entry or a special effect; Target looks that name
 * up again at each call. Library wrappers are cached by position, so code that adds or removes
 * library objects must keep the Effects vector in step with them.
 */
#include "scene/EffectStore.h"
#include "scene/TreeUtils.h"

#include <algorithm>
#include <atomic>

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "scene/FileAccessor.h"

namespace qv {

namespace {

// The positions matter: GetSpecial takes them as its argument and treats 2 as "quick", and
// GetEffectAt numbers the added specials in this order.
const char16_t* const kSpecialNames[3] = {u"default", u"defowntime", u"quick"};
std::atomic<int32_t> gManagerCounter{0};

bool SameName(const std::u16string& a, const std::u16string& b) { return FoldTextCase(a) == FoldTextCase(b); }

int32_t SpecialIndex(const std::u16string& name) {
  for (int32_t i = 0; i < 3; ++i)
    if (SameName(name, kSpecialNames[i])) return i;
  return -1;
}

// Empty fields are kept, so "a,,b" gives three and "a," gives two, while an empty text gives none
// at all.
std::vector<std::u16string> SplitFields(const std::u16string& text) {
  std::vector<std::u16string> result;
  if (text.empty()) return result;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(u',', start);
    result.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  return result;
}

// Null for a missing list and for an entry that is not a TIniObject, so callers have to check the
// result even for an index within the count.
TIniObject* ObjectAt(TIniList* root, int32_t index) {
  if (!root || !root->Objects()) return nullptr;
  TIniList* obj = root->Objects()->GetObject(index);
  return obj && obj->Is<TIniObject>() ? static_cast<TIniObject*>(obj) : nullptr;
}

int32_t ObjectCount(TIniList* root) { return root ? TObjectList::GetCount(root->Objects()) : 0; }

std::u16string ItemText(const TIniItem* item) { return TIniItem::GetString(item); }

// A missing revision reads 0, so an entry without one loses to one with a positive revision.
double ReadRevision(TEffectProp* effect) {
  TIniItem* item = effect ? effect->GetValueItem(u"revision", false) : nullptr;
  return TIniItem::GetFloat(item, 0);
}

}  // namespace

std::u16string EffectStorePath() { return ApplyPathModifiers(u"%effects%\\effectstore.ini"); }
std::u16string EffectUserPath() { return ApplyPathModifiers(u"%effects%\\effectuser.ini"); }

// ---- Bit strings

int32_t BitStringState(const std::u16string& text) {
  // 0 means nothing selected, 2 everything, 1 a part: "000" gives 0, "111" gives 2, "101" gives 1,
  // and an empty text 0.
  const size_t one = text.find(u'1');
  if (one == std::u16string::npos) return 0;
  if (one == 0 && text.find(u'0', 1) == std::u16string::npos) return 2;
  return 1;
}

// The length is kept because it is the number of choices. States 0 and 2 fill the text; another
// state leaves a single choice, the first one already set or else the first position: "0110"
// becomes "0100" and "000" becomes "100". An empty text is treated as "0", so r[0] exists.
std::u16string SetBitString(const std::u16string& text, int32_t state) {
  std::u16string r = text.empty() ? u"0" : text;
  if (state == 0 || state == 2) {
    for (char16_t& c : r) c = state == 0 ? u'0' : u'1';
    return r;
  }
  bool seen = false;
  for (char16_t& c : r)
    if (c == u'1') {
      if (seen) c = u'0';
      seen = true;
    }
  if (!seen) r[0] = u'1';
  return r;
}

// ---- TEffectManagerData

bool TEffectManagerData::ParseSlideSectionName(const std::u16string& name, int32_t& layer, int32_t& slide) {
  // Both results are reset before the name is tested. "Slide3" gives slide 2; a name with no
  // number after "Slide" still returns true but with slide -1, so the caller has to check the
  // range.
  layer = 0;
  slide = 0;
  if (name.size() < 5 || !SameName(name.substr(0, 5), u"Slide")) return false;
  slide = TextToIntDef(name.substr(5), 0) - 1;
  return true;
}

int32_t TIniEffectManagerData::GetSlideCount(int32_t) { return ProjectSlideCount(Tree); }

// Slides are counted from 0 here and from 1 in the section names.
TIniList* TIniEffectManagerData::GetSlideSection(int32_t, int32_t slide) {
  return Tree ? Tree->FindSection(u"Slide" + IntToText(slide + 1)) : nullptr;
}

// Creates the root object on first use, so even a plain query can add to the tree. The "time"
// value written here is the one GetDefaultTime reads later.
TIniObject* TIniEffectManagerData::GetEffectsRoot() {
  if (!Tree) return nullptr;
  TIniList* main = Tree->GetSection(u"Main");
  if (TIniObject* root = main->FindObject(u"TheEffect")) return root;
  auto* root = Create<TIniObject>(main, u"TheEffect", u"AnEffect");
  root->WriteString(u"time", u"2000");
  return root;
}

TIniList* TIniEffectManagerData::GetSection(const std::u16string& name, bool create) {
  if (!Tree || name.empty()) return nullptr;
  return create ? Tree->GetSection(name) : Tree->FindSection(name);
}

bool TIniEffectManagerData::SaveToFile(const std::u16string& fileName) { return Tree && Tree->SaveToFile(fileName); }

// After the last slide there is a transition only when opt_repeat is 0; a missing value reads as 2
// and means none.
bool TIniEffectManagerData::HasTransitionAfter(int32_t layer, int32_t slide) {
  if (slide + 1 < GetSlideCount(layer)) return true;
  return Tree && Tree->ReadInteger(u"Main", u"opt_repeat", 2) == 0;
}

int32_t TIniEffectManagerData::GetScreenWidth() { return Tree ? Tree->ReadInteger(u"Main", u"opt_scr_width", 1920) : 1920; }
int32_t TIniEffectManagerData::GetScreenHeight() {
  return Tree ? Tree->ReadInteger(u"Main", u"opt_scr_height", 1080) : 1080;
}

// ---- TKROEffectManager

TKROEffectManager::TKROEffectManager(TEffectManagerData* data) : Data(data) {
  TGUID g;
  CreateGuid(g);
  // The counter sets apart managers made in the same run, and being atomic it may be advanced from
  // several threads.
  InstanceName = GuidToText(g) + u" " + IntToText(gManagerCounter++);
}

// Effects is emptied before ClearCache runs, so its wrappers are not freed twice. Data goes last,
// after the wrappers built over its tree.
void TKROEffectManager::Destroy() {
  for (TEffectProp*& s : Specials) {
    TRefObject::Free(s);
    s = nullptr;
  }
  for (TEffectProp* e : Effects) TRefObject::Free(e);
  Effects.clear();
  ClearCache();
  TRefObject::Free(Data);
  Data = nullptr;
  TRefObject::Destroy();
}

TEffectProp* TKROEffectManager::CreateEffectProp(TIniObject* effect) { return Create<TEffectProp>(effect, this); }

void TKROEffectManager::EffectsChanged() { Data->NotifyEffectsChange(); }

// Pointers obtained from GetEffectAt for library entries, or from GetSlideEffect, must not be used
// after this call unless the caller holds a reference of its own. The special effects stay cached.
void TKROEffectManager::ClearCache() {
  for (TEffectProp*& e : Effects) {
    TRefObject::Free(e);
    e = nullptr;
  }
  Effects.clear();
  for (auto& layer : SlideEffects)
    for (TEffectProp* e : layer) TRefObject::Free(e);
  SlideEffects.clear();
}

int32_t TKROEffectManager::LibraryCount() { return ObjectCount(GetEffectsRoot()); }

// An empty name gives the base folder and an empty base gives the name alone; whatever is not
// empty ends in a backslash.
void TKROEffectManager::GetEffectFolder(const std::u16string& name, std::u16string& folder) {
  const std::u16string part = name.empty() ? std::u16string() : IncludeTrailingBackslash(name);
  const std::u16string base = GetEffectsFolder();
  folder = base.empty() ? part : IncludeTrailingBackslash(base) + part;
}

// Made on first request over an object with no parent, so it never appears in the library or in a
// saved tree. Its kind is its own name, not "AnEffect", hence it is not a reference. The wrapper
// takes its own reference on the object, and the local one ends with this block.
TEffectProp* TKROEffectManager::GetSpecial(int32_t which) {
  if (!Specials[which]) {
    auto obj = Ref<TIniObject>::Adopt(Create<TIniObject>(nullptr, kSpecialNames[which], kSpecialNames[which]));
    obj->WriteString(u"caption", kSpecialNames[which]);
    obj->WriteString(u"group", which == 2 ? u"GroupBasic" : u"GroupFromProjectOptions");
    obj->WriteString(u"islocal", u"1");
    Specials[which] = Create<TEffectProp>(obj.Get(), this);
  }
  return Specials[which];
}

// Library entries come first, then the special effects the library lacks. With four entries, one
// of them "quick", index 4 is "default", 5 is "defowntime" and 6 gives null.
TEffectProp* TKROEffectManager::GetEffectAt(int32_t index) {
  if (index < 0) return nullptr;
  const int32_t count = LibraryCount();
  if (index < count) {
    // The cache grows on demand and unused positions stay null, so an entry gets its wrapper at
    // its first request.
    if (static_cast<int32_t>(Effects.size()) <= index) Effects.resize(size_t(index) + 1, nullptr);
    if (!Effects[size_t(index)]) {
      TIniObject* obj = ObjectAt(GetEffectsRoot(), index);
      if (!obj) return nullptr;
      Effects[size_t(index)] = CreateEffectProp(obj);
    }
    return Effects[size_t(index)];
  }
  if (!AutoAdd) return nullptr;
  int32_t k = index - count;
  for (int32_t i = 0; i < 3; ++i) {
    if (IndexOfName(kSpecialNames[i]) >= 0) continue;
    if (k-- == 0) return GetEffect(kSpecialNames[i]);
  }
  return nullptr;
}

// Counts specials by the same test as GetEffectAt, which keeps the indexes below this count
// matched to entries.
int32_t TKROEffectManager::GetEffectCount() {
  int32_t n = LibraryCount();
  if (AutoAdd)
    for (const char16_t* s : kSpecialNames)
      if (IndexOfName(s) < 0) ++n;
  return n;
}

// The result is a position in the root's object list, the same numbering the Effects cache uses.
// The first of several equal names wins.
int32_t TKROEffectManager::IndexOfName(const std::u16string& name) {
  TIniObject* root = GetEffectsRoot();
  const int32_t n = ObjectCount(root);
  const std::u16string folded = FoldTextCase(name);
  for (int32_t i = 0; i < n; ++i) {
    TIniObject* obj = ObjectAt(root, i);
    if (obj && FoldTextCase(obj->GetName()) == folded) return i;
  }
  return -1;
}

// Goes by name, so a slide's reference gives the index of the library entry it names.
int32_t TKROEffectManager::IndexOfEffect(TEffectProp* effect) { return effect ? IndexOfName(effect->GetName()) : -1; }

// A library entry takes precedence over the built-in special effect of the same name. An unknown
// name becomes index -1, which GetEffectAt answers with null.
TEffectProp* TKROEffectManager::GetEffect(const std::u16string& name) {
  if (TEffectProp* e = GetEffectAt(IndexOfName(name))) return e;
  if (!AutoAdd) return nullptr;
  const int32_t which = SpecialIndex(name);
  return which >= 0 ? GetSpecial(which) : nullptr;
}

std::u16string TKROEffectManager::GetDefaultTimeText() {
  return TIniList::ReadString(GetEffectsRoot(), u"time", std::u16string());
}

int32_t TKROEffectManager::GetDefaultTime() {
  return TIniItem::GetInteger(TIniList::FindValue(GetEffectsRoot(), u"time"), 0);
}

// Other listeners are told even when there is no root to write to.
void TKROEffectManager::SetDefaultTime(const std::u16string& text) {
  if (TIniObject* root = GetEffectsRoot()) root->WriteString(u"time", text);
  EffectsChanged();
}

// GetTime asks this before it applies the default time: with nothing selected in the library,
// default transitions take no time.
bool TKROEffectManager::AnyEffectChecked() {
  const int32_t n = GetEffectCount();
  for (int32_t i = 0; i < n; ++i) {
    TEffectProp* e = GetEffectAt(i);
    if (e && e->GetCheckState() != 0) return true;
  }
  return false;
}

// Wrappers are cached by layer and slide number, so ClearCache is needed after slides are moved,
// inserted or removed; otherwise a wrapper would speak for the wrong slide.
TEffectProp* TKROEffectManager::GetSlideEffect(int32_t layer, int32_t slide) {
  if (slide < 0 || layer < 0 || layer >= Data->GetLayerCount() || slide >= GetSlideCount(layer)) return nullptr;
  if (static_cast<int32_t>(SlideEffects.size()) < Data->GetLayerCount()) SlideEffects.resize(size_t(Data->GetLayerCount()));
  auto& list = SlideEffects[size_t(layer)];
  if (static_cast<int32_t>(list.size()) <= slide) list.resize(size_t(slide) + 1, nullptr);
  if (!list[size_t(slide)]) {
    TIniList* section = Data->GetSlideSection(layer, slide);
    if (!section) return nullptr;
    TIniObject* ref = section->FindObject(u"TheEffect");
    if (!ref) {
      // A slide without an effect object gets a reference to "default", so asking for its effect
      // changes the tree.
      ref = Create<TIniObject>(section, u"TheEffect", u"AnEffect");
      ref->WriteString(u"ref", u"default");
    }
    list[size_t(slide)] = CreateEffectProp(ref);
  }
  return list[size_t(slide)];
}

// A negative slide stands for no slide and gets the default time; a slide that does not exist
// gives 0.
int32_t TKROEffectManager::GetSlideEffectTime(int32_t layer, int32_t slide) {
  if (slide < 0) return GetDefaultTime();
  TEffectProp* e = GetSlideEffect(layer, slide);
  return e ? e->GetTime() : 0;
}

// The new entry is named by a fresh GUID, and "slide_1" holds the same text, which makes "effect_"
// plus the GUID the section of its first sub-slide.
TEffectProp* TKROEffectManager::CreateCustomEffect() {
  if (ReadOnly) return nullptr;
  TIniObject* root = GetEffectsRoot();
  if (!root) return nullptr;
  TGUID g;
  CreateGuid(g);
  const std::u16string name = GuidToText(g);
  auto* obj = Create<TIniObject>(root, name, u"custom");
  obj->WriteString(u"caption", u"TransitionEffectName");
  obj->WriteString(u"group", u"GroupCustom");
  obj->WriteString(u"slide_1", name);
  obj->WriteString(u"key", u"checked");
  const int32_t index = IndexOfName(name);
  if (index < 0) return nullptr;
  if (static_cast<int32_t>(Effects.size()) <= index) Effects.resize(size_t(index) + 1, nullptr);
  // Whatever wrapper was cached at this position belonged to another object, so it is freed before
  // the new one takes its place.
  TRefObject::Free(Effects[size_t(index)]);
  Effects[size_t(index)] = CreateEffectProp(obj);
  return Effects[size_t(index)];
}

// The entry is found by name, so passing a slide's reference deletes the library entry behind it.
// The sub-slide sections stay in the tree.
bool TKROEffectManager::DeleteEffect(TEffectProp* effect) {
  if (ReadOnly || !effect) return false;
  const int32_t index = IndexOfEffect(effect);
  if (index < 0 || !GetEffectAt(index)) return false;
  TIniObject* obj = ObjectAt(GetEffectsRoot(), index);
  if (!obj) return false;
  // The library's reference goes with the object; a wrapper may still hold one.
  if (TIniList* parent = obj->Parent()) TRefObject::Free(parent->Extract(obj->Index()));
  if (index < static_cast<int32_t>(Effects.size())) {
    TEffectProp* wrapper = Effects[size_t(index)];
    // Erasing the slot shifts the later wrappers down exactly as the library's objects have
    // shifted. The wrapper is freed last and may be the one the caller passed in, so that pointer
    // must not be used afterwards.
    Effects.erase(Effects.begin() + index);
    TRefObject::Free(wrapper);
  }
  return true;
}

// ---- TEffectProp

TEffectProp::TEffectProp(TIniObject* effect, TKROEffectManager* manager) : Manager(manager), Object(effect) {
  // The wrapper shares ownership of the ini object, which can therefore outlive its removal from
  // the library. Manager is a plain pointer and has to outlive the wrapper's use.
  if (Object) TRefObject::AddRef(Object);
  ReadKeyFields();
}

void TEffectProp::Destroy() {
  TRefObject::Free(Object);
  Object = nullptr;
  TRefObject::Destroy();
}

// KeyFields is a snapshot taken at construction; Assign renews it when both sides are references
// or both are library entries. A "key" value written by another route is not picked up.
void TEffectProp::ReadKeyFields() {
  if (!IsReference()) {
    KeyFields = SplitFields(TIniList::ReadString(Object, u"key", std::u16string()));
    return;
  }
  // The named effect's object is read directly: making its wrapper here could come
  // back to this one in a damaged library.
  const std::u16string name = GetName();
  const int32_t index = Manager ? Manager->IndexOfName(name) : -1;
  if (index >= 0) {
    TIniObject* named = ObjectAt(Manager->GetEffectsRoot(), index);
    KeyFields = named && named != Object ? SplitFields(named->ReadString(u"key", std::u16string()))
                                         : std::vector<std::u16string>();
  } else if (Manager && Manager->AutoAdd && SpecialIndex(name) >= 0) {
    KeyFields.clear();  // the special effects have no key fields
  } else {
    // A reference to an unknown name falls back to the single "checked" field, the same key
    // CreateCustomEffect gives a new entry.
    KeyFields = {u"checked"};
  }
}

// The answer is cached, with a negative RefState meaning not yet known. Code that changes the
// object's kind text must set RefState back to -1, as Rename does.
bool TEffectProp::IsReference() {
  if (RefState < 0) RefState = Object && UnicodeSameText(Object->GetString(), u"AnEffect") ? 1 : 0;
  return RefState == 1;
}

// For a reference this is the name it points to, not the object's own. The result is case-folded,
// which is why other methods may compare it directly with lower-case literals such as "quick".
std::u16string TEffectProp::GetName() {
  if (!Object) return std::u16string();
  return FoldTextCase(IsReference() ? Object->ReadString(u"ref", std::u16string()) : Object->GetName());
}

// Null for a target that is this wrapper or is itself a reference. Methods that hand over to their
// target thus go one step at most and cannot loop in a damaged library.
TEffectProp* TEffectProp::Target() {
  if (!IsReference() || !Manager) return nullptr;
  TEffectProp* t = Manager->GetEffect(GetName());
  return t == this || (t && t->IsReference()) ? nullptr : t;
}

// A reference reports the kind of its target, so the slide of a custom effect also reads "custom";
// when the target is not found, the name itself stands in.
std::u16string TEffectProp::GetKind() {
  if (!Object) return std::u16string();
  if (IsReference()) {
    if (TEffectProp* t = Target()) return t->Object->GetString();
    return Object->ReadString(u"ref", std::u16string());
  }
  return Object->GetString();
}

const std::vector<std::u16string>& TEffectProp::GetKeyFields() {
  if (TEffectProp* t = Target()) return t->KeyFields;
  return KeyFields;
}

// Fields whose choices pick a sub-slide. Effects that are not custom have none, and neither does
// one whose sectionfield is "checked": that is a plain switch with a single sub-slide.
std::vector<std::u16string> TEffectProp::GetSectionFields() {
  if (IsReference()) {
    TEffectProp* t = Target();
    return t ? t->GetSectionFields() : std::vector<std::u16string>();
  }
  if (!SameName(GetKind(), u"custom")) return {};
  TIniItem* item = TIniList::FindValue(Object, u"sectionfield");
  if (!item || SameName(item->GetString(), u"checked")) return {};
  return SplitFields(item->GetString());
}

// The time of a library entry lives on its parent, one value shared by the whole library, while a
// reference keeps a time of its own.
TIniItem* TEffectProp::GetValueItem(const std::u16string& key, bool create) {
  if (!Object) return nullptr;
  TIniList* where = Object;
  if (!IsReference() && SameName(key, u"time")) where = Object->Parent();
  if (!where) return nullptr;
  return create ? where->GetValue(key) : where->FindValue(key);
}

std::u16string TEffectProp::GetProp(const std::u16string& key) {
  if (!Object) return std::u16string();
  if (IsReference()) {
    // The caption comes from the target first, so a renamed effect shows its new caption on slides
    // that still store the old one.
    if (SameName(key, u"caption"))
      if (TEffectProp* t = Target()) return t->GetProp(key);
    // For other keys the reference's own value wins, then the library entry's, and last a value on
    // the effects root.
    if (TIniItem* own = Object->FindValue(key)) return own->GetString();
    const int32_t index = Manager ? Manager->IndexOfName(GetName()) : -1;
    TEffectProp* lib = index >= 0 ? Manager->GetEffectAt(index) : nullptr;
    // A library entry that is itself a reference (a damaged file) is not followed.
    if (!lib || lib == this || lib->IsReference())
      return Manager ? TIniList::ReadString(Manager->GetEffectsRoot(), key, std::u16string()) : u"";
    return lib->GetProp(key);
  }
  if (!SameName(key, u"time")) return Object->ReadString(key, std::u16string());
  // The built-in "defowntime" object has no parent to read the shared time from, so it asks the
  // manager.
  if (SameName(Object->GetName(), u"defowntime") && !Object->Parent() && Manager) return Manager->GetDefaultTimeText();
  return TIniList::ReadString(Object->Parent(), u"time", std::u16string());
}

bool TEffectProp::SetProp(const std::u16string& key, const std::u16string& text) {
  if (!Object || ReadOnly()) return false;
  if (IsReference()) {
    // Caption and group belong to the effect itself, so they are written to the target as well as
    // to the reference.
    if (key == u"caption" || key == u"group")
      if (TEffectProp* t = Target()) t->SetProp(key, text);
    Object->WriteString(key, text);
  } else {
    // Setting "time" on a library entry changes the value shared by the whole library.
    TIniList* where = key == u"time" ? Object->Parent() : Object;
    if (where) where->WriteString(key, text);
  }
  if (Manager) Manager->EffectsChanged();
  return true;
}

// One field with nothing selected makes the effect unselected, since no combination of choices is
// left: "11" with "00" gives 0. "11" with "01" gives 1, and 2 needs every field full.
int32_t TEffectProp::GetCheckState() {
  if (!Object) return 0;
  const std::vector<std::u16string>& fields = KeyFields;
  if (fields.empty()) return TIniItem::GetBool(GetValueItem(u"checked", false), false) ? 2 : 0;
  int32_t result = 2;
  for (const std::u16string& f : fields) {
    const int32_t s = BitStringState(ItemText(GetValueItem(f, false)));
    if (s == 0) return 0;
    if (s == 1) result = 1;
  }
  return result;
}

void TEffectProp::SetCheckState(int32_t state) {
  if (!Object || ReadOnly()) return;
  // State 1 is applied even when it is the current one, because SetBitString still has to reduce
  // several choices to the first.
  if (state != 1 && state == GetCheckState()) return;
  if (KeyFields.empty()) {
    if (TIniItem* item = GetValueItem(u"checked", true)) item->SetString(state != 0 ? u"1" : u"0");
  } else {
    for (const std::u16string& f : KeyFields)
      if (TIniItem* item = GetValueItem(f, true)) item->SetString(SetBitString(item->GetString(), state));
  }
  // Library changes are announced; changes to a slide's reference are not.
  if (!IsReference() && Manager) Manager->EffectsChanged();
}

int32_t TEffectProp::GetSubSlideCount() {
  if (!Object || !SameName(GetKind(), u"custom")) return 0;
  // Bounded: the options of a damaged file must not multiply into an endless scan.
  constexpr int64_t kMaxSubSlides = 1 << 16;
  // Sub-slides are the combinations of the section fields' choices, so texts of 3 and 2 characters
  // give 6. Without section fields a custom effect has one, and a missing field leaves the product
  // as it is.
  int64_t count = 1;
  for (const std::u16string& f : GetSectionFields()) {
    if (f.empty()) continue;
    if (TIniItem* item = GetValueItem(f, false))
      count = std::min<int64_t>(count * int64_t(item->GetString().size()), kMaxSubSlides);
  }
  return int32_t(count);
}

TIniItem* TEffectProp::GetSubSlideItem(int32_t index) {
  if (!Object || index < 0) return nullptr;
  // The library entry holds the slide names, so a reference passes the index on.
  if (IsReference()) {
    TEffectProp* t = Target();
    return t ? t->GetSubSlideItem(index) : nullptr;
  }
  const std::vector<std::u16string> fields = GetSectionFields();
  // Without section fields only index 0 exists, under the key "slide_1". If the key is missing it
  // is created with the effect's own name, so this lookup may write.
  if (fields.empty() || fields[0].empty()) {
    if (index != 0) return nullptr;
    TIniItem* item = Object->FindValue(u"slide_1");
    if (!item) {
      item = Object->GetValue(u"slide_1");
      item->SetString(Object->GetName());
    }
    return item;
  }
  std::vector<std::u16string> parts(fields.size());
  // The index is split into one digit per field, with the last field changing fastest. For lengths
  // 3 and 2, index 4 gives digit 0 in the last field and 2 in the first, and the key
  // "slide_001_10".
  for (size_t i = fields.size(); i-- > 0;) {
    TIniItem* value = GetValueItem(fields[i], false);
    if (!value) return nullptr;
    const int32_t length = static_cast<int32_t>(value->GetString().size());
    if (length < 1) return nullptr;
    const int32_t digit = index % length;
    index /= length;
    parts[i].assign(size_t(length), u'0');
    parts[i][size_t(digit)] = u'1';
  }
  std::u16string name = u"slide_";
  for (size_t i = 0; i < parts.size(); ++i) name += (i ? u"_" : u"") + parts[i];
  return Object->FindValue(name);
}

// Splits the index in the same order as GetSubSlideItem; the two must stay alike, or the wrong
// sub-slides would be enabled. Index 4 with lengths 3 and 2 needs a "1" at position 0 of the last
// field and at position 2 of the first.
bool TEffectProp::IsSubSlideEnabled(int32_t index) {
  if (!Object || !SameName(GetKind(), u"custom") || index < 0 || index >= GetSubSlideCount()) return false;
  const std::vector<std::u16string> fields = GetSectionFields();
  // With a single sub-slide there is no choice to test: a reference counts as enabled, a library
  // entry follows its check state.
  if (fields.size() <= 1 && (fields.empty() || fields[0].empty())) return IsReference() || GetCheckState() != 0;
  bool result = true;
  for (size_t i = fields.size(); i-- > 0;) {
    if (fields[i].empty()) continue;
    TIniItem* value = GetValueItem(fields[i], false);
    if (!value) {
      // A missing value has no length to divide by, so whatever is left of the index must be 0
      // here.
      result = index == 0;
      continue;
    }
    const std::u16string text = value->GetString();
    if (text.empty()) return false;
    const int32_t digit = index % static_cast<int32_t>(text.size());
    index /= static_cast<int32_t>(text.size());
    if (text[size_t(digit)] != u'1') return false;
  }
  return result;
}

// A library entry gives its stored "stdidx", or -1 without one. A reference asks the library
// first, so an entry named "default" there overrides the fixed numbers; 2 marks a name that is
// none of the special ones.
int32_t TEffectProp::GetStdIndex() {
  if (!Object) return 3;
  if (IsReference()) {
    const std::u16string name = GetName();
    const int32_t index = Manager ? Manager->IndexOfName(name) : -1;
    if (index >= 0)
      if (TEffectProp* lib = Manager->GetEffectAt(index))
        if (lib != this && !lib->IsReference()) return lib->GetStdIndex();
    if (name == u"default") return 0;
    if (name == u"defowntime") return 1;
    if (name == u"quick") return 3;
    return 2;
  }
  return TIniItem::GetInteger(Object->FindValue(u"stdidx"), -1);
}

int32_t TEffectProp::GetTime() {
  if (!Object) return 0;
  if (IsReference()) {
    const std::u16string name = GetName();
    // References are timed by name. "default" follows the shared time, but only while some effect
    // is selected, "quick" takes no time, and other names use the time stored on the slide itself.
    if (name == u"default") return Manager && Manager->AnyEffectChecked() ? Manager->GetDefaultTime() : 0;
    if (name == u"quick") return 0;
    if (name == u"defowntime") {
      if (!Manager || !Manager->AnyEffectChecked()) return 0;
      if (TIniItem* own = Object->FindValue(u"time")) return own->GetInteger(0);
      Object->WriteString(u"time", Manager->GetDefaultTimeText());
      return 0;
    }
    return TIniItem::GetInteger(Object->FindValue(u"time"), 0);
  }
  if (TIniItem* t = TIniList::FindValue(Object->Parent(), u"time")) return t->GetInteger(0);
  return Manager ? Manager->GetDefaultTime() : 0;
}

// The sub-slide's item holds a name, and "effect_" plus that name is the section in the data. A
// reference reaches the same section through its target, so editing it changes the effect for
// other slides that use it.
TIniList* TEffectProp::GetSlideSection(int32_t index, bool create) {
  if (!Object || !Manager) return nullptr;
  if (IsReference()) {
    TEffectProp* t = Target();
    return t ? t->GetSlideSection(index, create) : nullptr;
  }
  TIniItem* item = GetSubSlideItem(index);
  if (!item) return nullptr;
  const std::u16string name = u"effect_" + item->GetString();
  TIniList* section = Manager->Data->GetSection(name, false);
  if (!section && create) {
    section = Manager->Data->GetSection(name, true);
    // Only a section created just now gets the starting objects; running this on an existing one
    // would add a second pair of images.
    InitTransitionSlideSection(section);
  }
  // Reported even for a plain lookup, since the caller receives a section it can edit.
  if (section) Manager->Data->NotifySectionChange(section->GetName());
  return section;
}

// Unlike GetSlideSection, a section created here is left empty.
TIniList* TEffectProp::GetNamedSection(const std::u16string& name, bool create) {
  if (!Object || !Manager) return nullptr;
  if (IsReference()) {
    TEffectProp* t = Target();
    return t ? t->GetNamedSection(name, create) : nullptr;
  }
  TIniList* section = Manager->Data->GetSection(u"effect_" + name, create);
  if (section) Manager->Data->NotifySectionChange(section->GetName());
  return section;
}

void TEffectProp::Assign(TEffectProp* source, bool withSubSlides) {
  if (!Object || !source || !source->Object || source == this || ReadOnly()) return;
  // The object's content is copied first, so the lookups below already see the source's ref, key
  // and slide values.
  Object->Assign(source->Object);
  const bool mine = IsReference(), theirs = source->IsReference();
  if (mine && theirs) {
    TEffectProp* t = Target();
    KeyFields = SplitFields(t ? TIniList::ReadString(t->Object, u"key", std::u16string()) : std::u16string());
  } else if (!mine && !theirs) {
    if (withSubSlides) {
      const int32_t n = source->GetSubSlideCount();
      // The sub-slide list is this object's copy of the source's, and the loop ends at the first
      // combination without an entry. Sections the source lacks are skipped, not created on its
      // side.
      for (int32_t i = 0; i < n && GetSubSlideItem(i); ++i) {
        // Through the source's own lookup: a user effect keeps its sub-slides in a file of its own.
        TIniList* from = source->GetSlideSection(i, false);
        if (!from) continue;
        if (TIniList* to = GetSlideSection(i, true)) to->Assign(from);
      }
    }
    KeyFields = SplitFields(Object->ReadString(u"key", std::u16string()));
  }
  if (!mine && Manager) Manager->EffectsChanged();
}

// Renaming a reference renames the library entry behind it as well.
void TEffectProp::Rename(const std::u16string& name, const std::u16string& kind) {
  if (!Object || ReadOnly()) return;
  const bool reference = IsReference();
  if (reference)
    if (TEffectProp* t = Target()) t->Rename(name, kind);
  if (Object->Parent())
    Object->SetName(name);
  else
    Object->SetNameBytes(TByteString::FromText(name));
  Object->SetString(kind);
  // The new kind may turn a reference into an entry or the other way round, so the cached answer
  // is dropped.
  RefState = -1;
  if (!reference && Manager) Manager->EffectsChanged();
}

// Rename goes first: Assign chooses its branch by whether this object is a reference, which
// depends on the kind just taken over.
void TEffectProp::CopyEffectFrom(TEffectProp* source, bool withSubSlides) {
  if (!source || ReadOnly()) return;
  Rename(source->GetName(), source->GetKind());
  Assign(source, withSubSlides);
  RefState = -1;
}

// KeyFields and RefState are left as they were, so the caller has to fill the object again, as
// SetSlideEffect does.
void TEffectProp::ClearContent() {
  if (Object) Object->Clear();
}

// ---- Transition slides

void InitTransitionSlideSection(TIniList* section) {
  if (!section) return;
  section->WriteString(u"CoverMode", u"1");
  TIniList* root = nullptr;
  // An existing root container is recognised by its type and reused whatever its name is.
  for (TIniObject* o = section->GetFirstObject(); o; o = section->GetNextObject(o))
    if (UnicodeSameText(o->GetString(), u"Root")) {
      root = o;
      break;
    }
  if (!root) root = Create<TIniObject>(section, u"Container", u"Root");
  AddEffectBufferImage(root, 2);
  AddEffectBufferImage(root, 1);
  section->WriteString(u"ScaleMode", u"1");
}

// Adds an image that is replaced by effect buffer n during the transition. It gets two key points,
// the second tied to the slide's end, and a GUID of its own because two such images share one
// root.
void AddEffectBufferImage(TIniList* root, int32_t n) {
  if (!root) return;
  auto* image = Create<TIniObject>(root, Translate(u"Objects", u"M_Obj_EffectBufferName") + IntToText(n), u"Image");
  image->WriteString(u"ReplaceWithEffectBuffer", IntToText(n));
  image->WriteString(u"Antialiased", u"0");
  image->WriteString(u"FitMode", u"PlaceInto");
  TGUID g;
  CreateGuid(g);
  image->WriteString(u"GUID", GuidToText(g));
  Create<TIniObject>(image, u"KeyPoint1", u"KeyPoint");
  auto* second = Create<TIniObject>(image, u"KeyPoint2", u"KeyPoint");
  second->WriteString(u"Origin", u"SlideEnd");
  // Only image 1 gets a separate end position; image 2 is left without one.
  if (n == 1) second->WriteString(u"Position", u"0,200");
}

void TEffectProp::WriteBackground(TIniList* section) {
  if (!section || !Object) return;
  if (IsReference()) {
    if (TEffectProp* t = Target()) t->WriteBackground(section);
    return;
  }
  // Copies a value keeping the key as the effect spells it.
  auto copy = [&](const std::u16string& key, const char16_t* def) {
    TIniItem* item = Object->FindValue(key);
    if (item)
      section->GetValueBytes(item->Key())->SetValue(item->GetValue());
    else if (def)
      section->WriteString(key, def);
  };
  // Written before the switch so that style 4 can replace it with the effect's own value or 3.
  // Style 0 and unknown styles keep the 0.
  section->WriteString(u"CustomEffBg", u"0");
  switch (Object->FindValue(u"bstyle") ? Object->FindValue(u"bstyle")->GetInteger(0) : 0) {
    case 1:
      section->WriteString(u"bstyle", u"1");
      copy(u"bcolor", u"0");
      break;
    case 2:
      section->WriteString(u"bstyle", u"2");
      // There is no default for this key: when the effect lacks it, nothing is written.
      copy(u"bfn", nullptr);
      copy(u"bsize", u"100");
      break;
    case 3:
      section->WriteString(u"bstyle", u"3");
      copy(u"bcolor1", u"16711680");
      copy(u"bcolor2", u"0");
      copy(u"bcolorStyle", u"1");
      break;
    case 4:
      section->WriteString(u"bstyle", u"4");
      copy(u"CustomEffBg", u"3");
      break;
    default:
      break;
  }
  copy(u"TransparentBg", u"0");
  section->WriteString(u"CoverMode", u"1");
  // Takes the screen size from the manager's project, so the transition slide is laid out for the
  // show it plays in.
  if (Manager) {
    section->WriteString(u"opt_scr_width", IntToText(Manager->GetScreenWidth()));
    section->WriteString(u"opt_scr_height", IntToText(Manager->GetScreenHeight()));
  }
}

void AddUserPropsToSlide(TEffectProp* effect, TIniList* section) {
  if (!effect || !effect->Object || !section) return;
  TIniList* root = section->FindObjectOfType(u"Container", u"Root");
  if (!root) root = Create<TIniObject>(section, u"Container", u"Root");
  // Descriptors are read from the library entry, but values further down go through the effect
  // given, so a slide's own setting wins over the library's.
  TIniList* obj = effect->Object;
  if (effect->IsReference())
    if (TEffectProp* t = effect->Target()) obj = t->Object;
  std::vector<std::u16string> sectionFields;
  // Names are folded once here because they are compared with the id of each property below.
  if (TIniItem* sf = obj->FindValue(u"sectionfield"))
    for (const std::u16string& f : SplitFields(sf->GetString())) sectionFields.push_back(FoldTextCase(f));
  const int32_t count = TIniItem::GetInteger(obj->FindValue(u"userprops"), 0);
  for (int32_t n = 1; n <= count; ++n) {
    const std::u16string key = u"prop" + IntToText(n);
    const std::u16string descriptor = obj->ReadString(key, std::u16string());
    if (descriptor.empty()) continue;
    // Fields "name:value" joined by ";"; the id is the text between the first two colons.
    std::u16string id;
    // In "name:Tint;id:tint:3" the second field matches and the id becomes "tint". The id is taken
    // as written, without trimming.
    size_t start = 0;
    for (;;) {
      size_t end = descriptor.find(u';', start);
      std::u16string field = descriptor.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
      size_t colon = field.find(u':');
      if (colon != std::u16string::npos && SameName(TrimBlanks(field.substr(0, colon)), u"id")) {
        size_t second = field.find(u':', colon + 1);
        id = field.substr(colon + 1, second == std::u16string::npos ? std::u16string::npos : second - colon - 1);
        break;
      }
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    bool isSectionField = false;
    for (const std::u16string& f : sectionFields)
      if (f == FoldTextCase(id)) isSectionField = true;
    // A section field has already done its work by choosing the sub-slide, so it is not passed on
    // as a property.
    if (isSectionField) continue;
    root->WriteString(key, descriptor);
    // A descriptor without an id is still copied, but there is no value to go with it.
    if (!id.empty()) root->WriteString(id, effect->GetProp(id));
  }
}

// Works on clones in a fresh section, so the properties and the background do not reach the stored
// sub-slide. The clones come first because AddUserPropsToSlide then finds their root container
// instead of making another, and WriteBackground can overwrite cloned values.
TIniList* TEffectProp::MakeTransitionSlide(int32_t index) {
  TIniList* source = GetSlideSection(index, true);
  if (!source) return nullptr;
  TIniSection* slide = Create<TIniSection>(false);
  slide->SetNameBytes(source->Key());
  slide->AddClonesOf(source);
  AddUserPropsToSlide(this, slide);
  WriteBackground(slide);
  return slide;
}

// ---- Assignment and synchronisation

void SaveCheckValues(TEffectProp* effect, TIniList* scratch) {
  if (!effect || !scratch) return;
  scratch->Clear();
  // Other effects keep their selection directly in the key fields, so the texts are saved as they
  // are.
  if (!SameName(effect->GetKind(), u"custom")) {
    for (const std::u16string& key : effect->KeyFields) scratch->WriteString(key, effect->GetProp(key));
    return;
  }
  // For a custom effect the names of the enabled sub-slides are saved rather than bit positions,
  // because another revision may have more sub-slides or a different order.
  const int32_t n = effect->GetSubSlideCount();
  for (int32_t i = 0; i < n; ++i) {
    if (!effect->IsSubSlideEnabled(i)) continue;
    if (TIniItem* item = effect->GetSubSlideItem(i)) scratch->WriteString(item->GetString(), u"1");
  }
}

// Call this after the new content is in place: the bits are built from the effect's present
// sub-slides.
void RestoreCheckValues(TEffectProp* effect, TIniList* scratch) {
  if (!effect || !scratch) return;
  if (!SameName(effect->GetKind(), u"custom")) {
    for (const std::u16string& key : effect->KeyFields) effect->SetProp(key, scratch->GetValue(key)->GetString());
    return;
  }
  if (effect->KeyFields.size() < 2) {
    const int32_t n = effect->GetSubSlideCount();
    // One character per sub-slide: with three of them and only the second one's name saved, the
    // text becomes "010". Saved names that no longer exist drop out.
    std::u16string bits(size_t(std::max(n, 0)), u'0');
    for (int32_t i = 0; i < n; ++i)
      if (TIniItem* item = effect->GetSubSlideItem(i))
        if (scratch->ReadBool(item->GetString(), false)) bits[size_t(i)] = u'1';
    const std::u16string key = effect->KeyFields.empty() ? u"checked" : effect->KeyFields[0];
    effect->SetProp(key, bits);
  } else {
    // Names cannot be turned back into bits spread over several fields, so the selection is
    // cleared instead.
    effect->SetCheckState(0);
  }
}

void SetSlideEffect(TKROEffectManager* manager, int32_t layer, int32_t slide, TEffectProp* effect, bool copy) {
  if (!manager || !effect || !effect->Object) return;
  TEffectProp* source = effect;
  // A reference whose effect is neither in its library nor among the specials is replaced by
  // "default", so the slide does not end up naming something unknown.
  if (source->IsReference() && source->Manager && source->Manager->IndexOfName(source->GetName()) < 0 &&
      !source->Manager->GetEffect(source->GetName()))
    if (TEffectProp* def = source->Manager->GetEffect(u"default")) source = def;
  // The library copy first: missing, or of another revision.
  TEffectProp* own = manager->GetEffect(source->GetName());
  TEffectProp* content = source->IsReference() ? source->Target() : source;
  // Revisions are compared as text for being different, not newer, so an older source also
  // replaces the library's copy.
  if (!own || ItemText(own->GetValueItem(u"revision", false)) != ItemText(source->GetValueItem(u"revision", false))) {
    auto scratch = MakeRef<TIniList>();
    if (own)
      SaveCheckValues(own, scratch.Get());
    else
      own = manager->CreateCustomEffect();
    // When the source belongs to this manager, own and content can be the same wrapper, and there
    // is nothing to copy.
    if (own && content && own != content) {
      own->CopyEffectFrom(content, true);
      RestoreCheckValues(own, scratch.Get());
    }
  }
  TEffectProp* ref = manager->GetSlideEffect(layer, slide);
  if (!ref) return;
  ref->ClearContent();
  ref->Assign(source, copy);
  // These values are written after Assign because a source that is a library entry has no ref
  // value and keeps its time on its parent.
  ref->Object->WriteString(u"ref", source->GetName());
  ref->Object->WriteString(u"time", source->GetProp(u"time"));
  ref->Object->WriteString(u"smoothline", source->GetProp(u"smoothline"));
  ref->RefState = -1;
  // A slide must not end up with nothing selected, so the first choice is switched on.
  if (ref->GetCheckState() == 0) ref->SetCheckState(1);
}

// Walks the target's effects and pairs them with the store by name; effects that one side lacks
// are not added. The higher revision overwrites the lower one. In the result, 1 means the target
// took over an effect, 2 that the store did, and 3 both.
int32_t SyncEffects(TKROEffectManager* target, TKROEffectManager* store) {
  if (!target || !store) return 0;
  int32_t flags = 0;
  const int32_t count = target->GetEffectCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* mine = target->GetEffectAt(i);
    if (!mine) continue;
    TEffectProp* theirs = store->GetEffect(mine->GetName());
    if (!theirs) continue;
    const double a = ReadRevision(mine), b = ReadRevision(theirs);
    if (a > b) {
      theirs->Assign(mine, true);
      // The project's selection is no business of the store, so its copy ends up unselected.
      theirs->SetCheckState(0);
      flags |= 2;
    } else if (b > a) {
      // Read before Assign overwrites it. What comes back is the overall state, so a partial
      // selection is reduced to a single choice per field.
      const int32_t state = mine->GetCheckState();
      mine->Assign(theirs, true);
      mine->SetCheckState(state);
      flags |= 1;
    }
    // Runs for equal revisions too: a sub-slide section with at most one entry is filled from the
    // other side when that one has more. These fills do not show in the returned flags.
    const int32_t subs = mine->GetSubSlideCount();
    for (int32_t s = 0; s < subs; ++s) {
      TIniList* x = mine->GetSlideSection(s, true);
      TIniList* y = theirs->GetSlideSection(s, true);
      if (!x || !y) continue;
      if (x->Count() <= 1 && y->Count() > 1)
        x->Assign(y);
      else if (y->Count() <= 1 && x->Count() > 1)
        y->Assign(x);
    }
  }
  return flags;
}

void RefreshSlideEffect(int32_t layer, int32_t slide, TKROEffectManager* manager, TEffectProp* libraryEffect) {
  if (!manager || !libraryEffect || !libraryEffect->Object) return;
  TEffectProp* ref = manager->GetSlideEffect(layer, slide);
  if (!ref || !ref->Object || ref->GetName() != libraryEffect->GetName()) return;
  // Only a strictly newer library entry is taken over, so equal revisions leave the slide
  // untouched.
  if (!(ReadRevision(libraryEffect) > ReadRevision(ref))) return;
  auto checks = MakeRef<TIniList>();
  auto own = MakeRef<TIniList>();
  // Selection, time and smoothline belong to the slide and have to be put aside before the
  // library's content replaces them.
  SaveCheckValues(ref, checks.Get());
  for (const char16_t* key : {u"time", u"smoothline"})
    if (TIniItem* item = ref->Object->FindValue(key)) own->WriteString(key, item->GetString());
  ref->Object->Assign(libraryEffect->Object);
  // The library's content carries no ref to itself, so the link is written again before anything
  // looks up the target.
  ref->Object->WriteString(u"ref", libraryEffect->GetName());
  ref->RefState = -1;
  RestoreCheckValues(ref, checks.Get());
  for (int32_t i = 0; i < own->Count(); ++i) {
    TIniItem* item = own->Item(i);
    // An empty saved value is not put back, which leaves what the library's content brought along.
    if (!item->GetName().empty() && !item->GetString().empty()) ref->SetProp(item->GetName(), item->GetString());
  }
}

void UpdateSlideEffects(TKROEffectManager* manager) {
  if (!manager) return;
  const int32_t layers = manager->Data->GetLayerCount();
  for (int32_t layer = 0; layer < layers; ++layer) {
    const int32_t slides = manager->GetSlideCount(layer);
    for (int32_t slide = 0; slide < slides; ++slide) {
      // Fetching the effect gives a slide without one a reference to "default", so this pass can
      // add objects even when nothing is out of date.
      TEffectProp* ref = manager->GetSlideEffect(layer, slide);
      if (!ref || !SameName(ref->GetKind(), u"custom")) continue;
      const int32_t index = manager->IndexOfName(ref->GetName());
      TEffectProp* lib = index >= 0 ? manager->GetEffectAt(index) : nullptr;
      if (lib && ReadRevision(lib) > ReadRevision(ref)) RefreshSlideEffect(layer, slide, manager, lib);
    }
  }
}

// ---- Project-level entry points

namespace {
// The manager lives as long as the calling function's variable, so wrappers obtained from it must
// not leave that function.
Ref<TKROEffectManager> ManagerOver(TIniFile* tree) {
  return Ref<TKROEffectManager>::Adopt(Create<TKROEffectManager>(Create<TIniEffectManagerData>(tree)));
}
}  // namespace

void AssignQuickTransition(TIniFile* project, int32_t slide) {
  if (!project) return;
  Ref<TKROEffectManager> m = ManagerOver(project);
  // The same manager is source and destination, so the revisions agree and no library copy is
  // made; only the slide's reference changes.
  SetSlideEffect(m.Get(), 0, slide, m->GetEffect(u"quick"), true);
}

int32_t SyncProjectEffectsWith(TIniFile* project, TIniFile* library, const std::u16string& libraryFolder, bool) {
  if (!project || !library) return 0;
  Ref<TKROEffectManager> target = ManagerOver(project);
  Ref<TKROEffectManager> store = ManagerOver(library);
  // Set before the comparison, as the store's folder has to be known when its effects are looked
  // up.
  store->SetEffectsFolder(libraryFolder);
  return SyncEffects(target.Get(), store.Get());
}

// Compares the slides with the project's own library, so it belongs after SyncProjectEffectsWith
// when both are wanted.
void RefreshProjectSlideEffects(TIniFile* project) {
  if (!project) return;
  Ref<TKROEffectManager> m = ManagerOver(project);
  UpdateSlideEffects(m.Get());
}

int32_t TransitionListCount(TKROEffectManager* effects, int32_t list) {
  return effects ? effects->GetSlideCount(list) : 0;
}

double TransitionListDuration(TKROEffectManager* effects, int32_t list, int32_t index) {
  return effects ? double(effects->GetSlideEffectTime(list, index)) : 0;
}

bool TransitionCustomObjects(TKROEffectManager* effects, int32_t list, int32_t index,
                             std::vector<std::u16string>& sections, double& duration) {
  // Both results are reset first, so a false return leaves an empty list and a duration of 0.
  sections.clear();
  duration = 0;
  TEffectProp* ref = effects ? effects->GetSlideEffect(list, index) : nullptr;
  if (!ref || !SameName(ref->GetKind(), u"custom")) return false;
  const int32_t n = ref->GetSubSlideCount();
  // The names come without the "effect_" prefix that GetSlideSection puts in front, and in index
  // order, the last field changing fastest.
  for (int32_t i = 0; i < n; ++i)
    if (ref->IsSubSlideEnabled(i))
      if (TIniItem* item = ref->GetSubSlideItem(i)) sections.push_back(item->GetString());
  duration = ref->GetTime();
  return true;
}

}  // namespace qv
