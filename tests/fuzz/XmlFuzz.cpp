// libFuzzer target: arbitrary bytes through the XML analyzer into an element tree,
// then every node, attribute and text of the tree read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/Streams.h"
#include "data/Data.h"
#include "data/XmlAnalyzer.h"

using namespace qv;

namespace {

size_t Walk(TXMLElement* e) {
  size_t n = e->GetName().size() + e->GetText().size();
  // Each attribute goes through the lookup by name instead of being read from the array entry, so
  // that path is exercised with whatever names the input produced.
  for (const TAttribute& a : e->Attributes) n += e->GetAttribute(a.Name).size();
  for (int32_t i = 0; i < e->GetChildCount(); ++i)
    if (TXMLElement* c = e->GetChild(i)) n += Walk(c);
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
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  Ref<TXMLElement> root = Ref<TXMLElement>::Adopt(NewXMLElement(u"root"));
  uint8_t code = LoadXMLStream(stream.Get(), root.Get());
  // Result codes run from 0 to 3. Whatever the code, the tree is walked afterwards, so what a
  // failed parse left behind must be readable as well.
  if (code > 3) __builtin_trap();
  volatile size_t sink = Walk(root.Get());
  (void)sink;
  // An input that gave no elements must yield null here. Otherwise the first element is copied
  // into an empty one made from it, and the copy is released before the tree.
  if (TXMLElement* first = root->GetChild(0)) {
    Ref<TXMLElement> copy = Ref<TXMLElement>::Adopt(first->CreateEmpty());
    copy->Assign(first);
  }
  return 0;
}
