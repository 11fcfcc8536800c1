// JSON trees of valid inputs agree with Python's json module: each input is parsed
// here and written back out as standard JSON, and Python compares both readings.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/UString.h"
#include "data/Json.h"

using namespace qv;

namespace {

std::string Quote(const std::string& utf8) {
  std::string out = "\"";
  // The bytes must be unsigned: as a signed char, 0xC3 would be negative and fall into the branch
  // for control characters.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Writes the tree depth first. Numbers go out as the text the tree holds, not as the input spelled
// them, so Python also checks the tree's own normalising of them.
void Dump(const TJSONItem* item, std::string& out) {
  switch (TJSONItem::GetKind(item)) {
    case jvNull: out += "null"; break;
    case jvBoolean: out += TJSONItem::GetText(item).ToStdString() == "1" ? "true" : "false"; break;
    case jvString: out += Quote(UnicodeToUTF8(TJSONItem::GetString(item))); break;
    case jvInteger:
    case jvFloat: out += TJSONItem::GetText(item).ToStdString(); break;
    default: {
      // An empty container may come out as [] for an input of {}; the comparing script accepts
      // either for the other.
      bool object = TJSONItem::GetKind(item) == jvObject;
      TJSONList* list = TJSONItem::GetList(item);
      out += object ? "{" : "[";
      for (int32_t i = 0; i < TJSONList::GetCount(list); ++i) {
        if (i) out += ",";
        if (object) out += Quote(UnicodeToUTF8(TJSONList::GetName(list, i).GetText())) + ":";
        Dump(TJSONList::Get(list, i), out);
      }
      out += object ? "}" : "]";
    }
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  // If the command cannot start, the result is an empty string, which the checks on the parsed
  // count and the report then reject.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Booleans are compared first because Python counts True as equal to 1. Key order matters too,
// through list(a) == list(b). For a repeated key Python keeps the first position and the last
// value, as the tree does. Mismatches are printed ahead of the final count.
const char* kCompareScript = R"PY(
import json, math, sys, os
def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        # the tree keeps 8 decimals of a float
        return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-8)
    if isinstance(a, (dict, list)) and isinstance(b, (dict, list)) and not a and not b:
        return True  # an empty container is both an array and an object
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
d = sys.argv[1]
n = 0
for name in sorted(os.listdir(d)):
    if not name.startswith('in.'):
        continue
    i = name[3:]
    with open(os.path.join(d, name), encoding='utf-8') as f: a = json.load(f)
    with open(os.path.join(d, 'out.' + i), encoding='utf-8') as f: b = json.load(f)
    n += 1
    if not same(a, b):
        print('MISMATCH', i)
print('COMPARED', n)
)PY";

// The fixed seed repeats the same documents on each run. From depth 5 on just kinds 0 to 4 are
// drawn, all scalars, which ends the recursion. Integers stay within 32 bits because the tree
// reads larger ones as 0, and an empty key becomes 'k' because the tree would store such a member
// unnamed.
const char* kGenerateScript = R"PY(
import json, random, sys, os
rnd = random.Random(20240611)
def text():
    pool = 'abcXYZ 09_-"\\/\b\f\n\r\t' + '\u00e9\u00fc\u65e5\u672c\u20ac\U0001F600\U00010348\u0001\u001f'
    return ''.join(rnd.choice(pool) for _ in range(rnd.randint(0, 12)))
def value(depth):
    k = rnd.randint(0, 7 if depth < 5 else 4)
    if k == 0: return None
    if k == 1: return rnd.choice([True, False])
    if k == 2: return rnd.randint(-2**31, 2**31 - 1)
    if k == 3: return round(rnd.uniform(-1e6, 1e6), rnd.randint(0, 8)) * rnd.choice([1, 1e-3, 1e3])
    if k == 4: return text()
    if k in (5, 6): return [value(depth + 1) for _ in range(rnd.randint(0, 5))]
    return {text() or 'k': value(depth + 1) for _ in range(rnd.randint(0, 5))}
d = sys.argv[1]
for i in range(int(sys.argv[2])):
    doc = value(0)
    if not isinstance(doc, (list, dict)): doc = [doc]
    s = json.dumps(doc, ensure_ascii=rnd.choice([True, False]), indent=rnd.choice([None, 0, 2, '\t']))
    with open(os.path.join(d, 'in.gen%04d.json' % i), 'w', encoding='utf-8') as f: f.write(s)
)PY";

}  // namespace

TEST(JsonOracle, TreesAgreeWithPython) {
  char tmpl[] = "/tmp/qv-json-oracle-XXXXXX";
  // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
  // is copied to dir afterwards.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  WriteFile(dir + "/compare.py", kCompareScript);
  WriteFile(dir + "/generate.py", kGenerateScript);
  const std::string inputs = dir + "/docs";
  ASSERT_EQ(system(("mkdir -p " + inputs).c_str()), 0);

  // Hand-written cases, standard JSON only.
  const std::vector<std::string> cases = {
      R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})",
      R"([0, -0, 1.5, -2.25e2, 1E+2, 2147483647, -2147483648, 0.000001, 3.14159265358979])",
      R"({"esc": "q\"\\\/\b\f\n\r\t", "u": "\u00e9\u65e5\ud83d\ude00", "nul": "a\u0000b"})",
      R"({"dup": 1, "other": 2, "dup": {"x": [1, 2]}})",
      "  \r\n\t[ [ ] , { } , [ [ [ ] ] ] ]  ",
      "{\"raw\": \"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\", \"\xC3\xA9\": 1}",
      R"({"deep": {"deeper": {"deepest": [{"k": 1e-7}, {"k": 123456.78901234}]}}})",
      R"({"":"empty key first", "x": 1})",
  };
  for (size_t i = 0; i < cases.size(); ++i) WriteFile(inputs + "/in.case" + std::to_string(i) + ".json", cases[i]);
  ASSERT_EQ(system(("python3 " + dir + "/generate.py " + inputs + " 300").c_str()), 0);

  int parsed = 0;
  // The listing is complete before the loop starts, so the out files written into the same folder
  // do not turn up in it.
  std::string listing = RunCommand("ls " + inputs);
  std::istringstream names(listing);
  std::string name;
  while (std::getline(names, name)) {
    if (name.rfind("in.", 0) != 0) continue;
    std::string text = ReadFile(inputs + "/" + name);
    // Adopt takes over the reference that ParseJson returns, and the tree is freed at the end of
    // each round.
    Ref<TJSONItem> root = Ref<TJSONItem>::Adopt(ParseJson(TByteString::FromBytes(text)));
    ASSERT_TRUE(root) << name << ": " << text;
    std::string out;
    Dump(root.Get(), out);
    // Dropping "in." pairs the names: in.case0.json gives out.case0.json, which the script looks
    // up.
    WriteFile(inputs + "/out." + name.substr(3), out);
    ++parsed;
  }
  // Eight written cases and 300 generated ones make 308; a generator that stopped early would show
  // here.
  EXPECT_EQ(parsed, int(cases.size()) + 300);
  std::string report = RunCommand("python3 " + dir + "/compare.py " + inputs);
  // The report has to match exactly, so a single MISMATCH line or a Python error that leaves no
  // output fails the test.
  EXPECT_EQ(report, "COMPARED " + std::to_string(parsed) + "\n");
  std::system(("rm -rf " + dir).c_str());
}
