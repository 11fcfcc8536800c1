// libFuzzer target: arbitrary bytes through the JSON parser into a tree, then the
// tree read back, cloned and changed through paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "data/Json.h"

using namespace qv;

namespace {

size_t Walk(TJSONItem* item) {
  size_t n = TJSONItem::GetString(item).size() + size_t(TJSONItem::GetInteger(item, 0) & 1) +
             size_t(TJSONItem::GetFloat(item, 0) > 0) + TJSONItem::GetName(item).Length();
  TJSONList* list = TJSONItem::GetList(item);
  for (int32_t i = 0; i < TJSONList::GetCount(list); ++i) n += Walk(TJSONList::Get(list, i));
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TByteString text = TByteString::FromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  Ref<TJSONItem> root = Ref<TJSONItem>::Adopt(ParseJson(text));
  if (!root) return 0;
  volatile size_t sink = Walk(root.Get());
  (void)sink;
  Ref<TJSONItem> copy = Ref<TJSONItem>::Adopt(TJSONItem::Clone(root.Get()));
  // Paths made of the input's own first bytes.
  std::u16string path;
  for (size_t i = 0; i < size && i < 16; ++i) path.push_back(char16_t(data[i] % 4 == 0 ? '.' : 'a' + data[i] % 3));
  TJSONItem::FindPath(copy.Get(), path);
  TJSONItem::ForcePath(copy.Get(), path);
  TJSONItem::SetPath(copy.Get(), path, NewJsonInteger(int32_t(size)));
  return 0;
}
