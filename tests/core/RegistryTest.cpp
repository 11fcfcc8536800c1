#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/Registry.h"

using namespace qv;

namespace {

// A registry object serving one key with a few values, to check the string reading
// the class builds on top of the raw calls.
class TFakeRegistry : public TRegistry {
  QV_CLASS(TFakeRegistry, TRegistry)
 public:
  std::map<std::u16string, std::u16string> Values;  // raw data, zero included when wanted
  int32_t Closed = 0;

  bool OpenKeyEx(HKEY root, const std::u16string& subKey, uint32_t, HKEY& result) override {
    if (root != HKEY_CLASSES_ROOT || subKey != u"\\.txt") return false;
    result = 42;
    return true;
  }
  bool CloseKey(HKEY key) override {
    ++Closed;
    return key == 42;
  }
  bool QueryValue(HKEY key, const std::u16string& name, uint32_t* type, uint8_t* data, uint32_t* size) override {
    auto it = Values.find(name);
    if (key != 42 || it == Values.end()) return false;
    uint32_t bytes = static_cast<uint32_t>(it->second.size() * 2);
    if (data) {
      if (*size < bytes) return false;
      std::memcpy(data, it->second.data(), bytes);
    }
    *size = bytes;
    if (type) *type = REG_SZ;
    return true;
  }
};

}  // namespace

TEST(Registry, StandInHasNoKeysAndEveryLookupTakesItsDefault) {
  ASSERT_NE(RegistryFactory, nullptr);
  Ref<TRegistry> reg = Ref<TRegistry>::Adopt(RegistryFactory());
  EXPECT_EQ(reg->GetValueSize(u""), -1);
  EXPECT_EQ(reg->ReadStringDefault(u"", u"def"), u"def");
  for (int mode : {ramRead, ramWrite, ramAll}) {
    EXPECT_FALSE(reg->OpenKey(HKEY_CLASSES_ROOT, u"\\.txt", mode));
    EXPECT_FALSE(reg->KeyOpen);
  }
  EXPECT_EQ(reg->ReadStringDefault(u"x", u"fallback"), u"fallback");
  HKEY created = 0;
  EXPECT_FALSE(reg->CreateKey(HKEY_CURRENT_USER, u"Software\\Quorvane", KEY_WRITE, created));
  EXPECT_FALSE(reg->SetValue(HKEY_CURRENT_USER, u"x", REG_SZ, u"a", 4));
  EXPECT_FALSE(reg->SaveKey(HKEY_CURRENT_USER, u"/tmp/never-written.reg"));
  std::u16string name;
  EXPECT_FALSE(reg->EnumKey(HKEY_CLASSES_ROOT, 0, name));
}

TEST(Registry, ReadsStringsWithoutTheirTerminator) {
  auto reg = MakeRef<TFakeRegistry>();
  reg->Values[u""] = std::u16string(u"abc") + u'\0';  // 8 bytes
  reg->Values[u"empty"] = std::u16string(1, u'\0');   // 2 bytes
  reg->Values[u"one"] = std::u16string(1, u'z');     // 2 bytes, no terminator
  EXPECT_EQ(reg->GetValueSize(u""), -1);  // no key open yet
  ASSERT_TRUE(reg->OpenKey(HKEY_CLASSES_ROOT, u"\\.txt", ramRead));
  EXPECT_TRUE(reg->KeyOpen);
  EXPECT_EQ(reg->GetValueSize(u""), 8);

  std::u16string text(u"old");
  EXPECT_TRUE(reg->ReadString(u"", text));
  EXPECT_EQ(text, u"abc");
  EXPECT_TRUE(reg->ReadString(u"empty", text));
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(reg->ReadString(u"one", text));  // below 3 bytes: empty, success
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(reg->ReadString(u"missing", text));
  EXPECT_EQ(reg->ReadStringDefault(u"missing", u"d"), u"d");

  // Opening another key closes the first; a failed open leaves none open.
  EXPECT_FALSE(reg->OpenKey(HKEY_CLASSES_ROOT, u"\\.none", ramRead));
  EXPECT_EQ(reg->Closed, 1);
  EXPECT_FALSE(reg->KeyOpen);
  reg->CloseCurrent();
  EXPECT_EQ(reg->Closed, 1);
}
