// The table of XML character entities: the predefined named entities and the
// numeric ones, which are made on first use.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/HashList.h"
#include "core/RefObject.h"

namespace qv {

class TXMLEntity : public TRefObject {
  QV_CLASS(TXMLEntity, TRefObject)
 public:
  TXMLEntity(const std::u16string& name, const std::u16string& value) : Name(name), Value(value) {}
  std::u16string Name;
  std::u16string Value;
};

// Named entities keyed by their whole reference ("&amp;"), each key entry holding
// one entity, plus the entities of single characters by code. Presets load on
// several threads at once: every lookup (which also moves the hash list's lookup
// cache) and the filling of the code table run under one lock, and lookups hand
// back copies of values rather than entity pointers.
class TEntityStorage : public THashList {
  QV_CLASS(TEntityStorage, THashList)
 public:
  TEntityStorage();
  void Destroy() override;

  // Stores the value in the entity of that name, creating it; true.
  bool AddEntity(const std::u16string& name, const std::u16string& value);
  // The value of a named entity; false when there is none.
  bool EntityValueByName(const std::u16string& name, std::u16string& value);
  // The value for a character code (the character itself), made on first use.
  std::u16string EntityValueByCode(uint16_t code);
  // Whether the entity of that code has been made (for tests).
  bool HasCodeEntity(uint16_t code);

 private:
  std::mutex FLock;
  TXMLEntity* FByCode[65536] = {};
};

// The one table, filled with the five predefined entities at start-up.
TEntityStorage* EntityStorage();
void InitXmlEntities();
void FinalizeXmlEntities();

// The base rule for one reference (text[start .. start + length - 1], 1-based,
// "&" first, normally ";" last): numeric references by code, others by name. The
// value replaces the reference; false (the reference vanishes) when none is listed.
bool LookupDefaultEntity(const std::u16string& text, int32_t start, int32_t length, std::u16string& value);

}  // namespace qv
