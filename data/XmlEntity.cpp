/*
 * Turns one entity reference into its replacement text. LookupDefaultEntity parses numeric
 * references itself and passes others whole to the name table. Named and numeric entities live in
 * one shared storage, created and filled under gStorageLock on the first EntityStorage call and
 * dropped by FinalizeXmlEntities; FLock inside it guards the lookups.
 */
#include "data/XmlEntity.h"

#include <algorithm>

namespace qv {

TEntityStorage::TEntityStorage() : THashList(251) {}

void TEntityStorage::Destroy() {
  Clear(true);
  // Code entities are held in this array and not in the hash list, so they are freed separately.
  for (TXMLEntity*& e : FByCode) {
    TRefObject::Free(e);
    e = nullptr;
  }
  THashList::Destroy();
}

bool TEntityStorage::AddEntity(const std::u16string& name, const std::u16string& value) {
  std::lock_guard<std::mutex> lock(FLock);
  TKeyItem* entry = Add(name);
  if (TXMLEntity* entity = entry->Count() > 0 ? entry->ItemAs<TXMLEntity>(0) : nullptr)
    entity->Value = value;
  else
    entry->Add(Create<TXMLEntity>(name, value));
  return true;
}

bool TEntityStorage::EntityValueByName(const std::u16string& name, std::u16string& value) {
  std::lock_guard<std::mutex> lock(FLock);
  TKeyItem* entry = nullptr;
  if (!Find(name, entry) || !entry || entry->Count() == 0) return false;
  value = entry->ItemAs<TXMLEntity>(0)->Value;
  return true;
}

std::u16string TEntityStorage::EntityValueByCode(uint16_t code) {
  std::lock_guard<std::mutex> lock(FLock);
  // A reference to the slot, so the entity made below is stored in the table: code 65 makes one
  // named "65" with the value "A".
  TXMLEntity*& e = FByCode[code];
  if (!e) {
    std::u16string name;
    for (char c : std::to_string(code)) name.push_back(char16_t(c));
    e = Create<TXMLEntity>(name, std::u16string(1, char16_t(code)));
  }
  return e->Value;
}

bool TEntityStorage::HasCodeEntity(uint16_t code) {
  std::lock_guard<std::mutex> lock(FLock);
  return FByCode[code] != nullptr;
}

namespace {
std::mutex gStorageLock;
TEntityStorage* gStorage = nullptr;

void FillPredefined(TEntityStorage* s) {
  s->AddEntity(u"&lt;", u"<");
  s->AddEntity(u"&gt;", u">");
  s->AddEntity(u"&amp;", u"&");
  s->AddEntity(u"&apos;", u"'");
  s->AddEntity(u"&quot;", u"\"");
}
}  // namespace

TEntityStorage* EntityStorage() {
  std::lock_guard<std::mutex> lock(gStorageLock);
  if (!gStorage) {
    gStorage = Create<TEntityStorage>();
    // Filled through the pointer: calling EntityStorage() from there would lock the non-recursive
    // gStorageLock twice.
    FillPredefined(gStorage);
  }
  return gStorage;
}

void InitXmlEntities() { EntityStorage(); }

void FinalizeXmlEntities() {
  std::lock_guard<std::mutex> lock(gStorageLock);
  TRefObject::Free(gStorage);
  // The next EntityStorage call builds a new table; pointers obtained earlier must not be used
  // after this.
  gStorage = nullptr;
}

namespace {
int HexDigitValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool LookupDefaultEntity(const std::u16string& text, int32_t start, int32_t length, std::u16string& value) {
  int32_t size = static_cast<int32_t>(text.size());
  if (start < 1 || length <= 0 || start > size) return false;
  length = std::min(length, size - start + 1);
  const char16_t* p = text.data() + (start - 1);
  if (length > 2 && p[1] == u'#') {
    uint32_t code = 0;
    // Stays set once the code passes the Unicode limit, since further digits can wrap the 32-bit
    // value back into range.
    bool beyondUnicode = false;
    int32_t i = 2;
    if (p[2] == u'x' || p[2] == u'X') {
      for (i = 3; i < length; ++i) {
        int d = HexDigitValue(p[i]);
        if (d < 0) break;
        code = (code << 4) | uint32_t(d);
        if (code > 0x10FFFF) beyondUnicode = true;
      }
    } else {
      for (; i < length && p[i] >= u'0' && p[i] <= u'9'; ++i) {
        code = code * 10 + uint32_t(p[i] - u'0');
        if (code > 0x10FFFF) beyondUnicode = true;
      }
    }
    if (!beyondUnicode && code > 0xFFFF) {
      // A character beyond the 16-bit table: its surrogate pair.
      uint32_t v = code - 0x10000;
      // For code 0x1F600, v is 0xF600, which gives 0xD83D and 0xDE00.
      value.assign({char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))});
      return true;
    }
    value = EntityStorage()->EntityValueByCode(uint16_t(code & 0xFFFF));
    return true;
  }
  // The name keeps its "&" and ";", as the keys in FillPredefined do.
  return EntityStorage()->EntityValueByName(std::u16string(p, size_t(length)), value);
}

}  // namespace qv
