// The XML element tree and the entity table.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "data/XmlDom.h"
#include "data/XmlEntity.h"

using namespace qv;

namespace {

Ref<TXMLElement> Element(const std::u16string& name) { return Ref<TXMLElement>::Adopt(NewXMLElement(name)); }

std::u16string Names(const TXMLElement* e) {
  std::u16string s;
  for (int32_t i = 0; i < e->GetChildCount(); ++i) {
    TXMLElement* c = e->GetChild(i);
    s += (c ? c->GetName() : u"-") + u" ";
  }
  return s;
}

// Walks the sibling links both ways and checks them against the child array.
void ExpectLinked(const TXMLElement* e) {
  std::vector<TXMLElement*> children;
  for (int32_t i = 0; i < e->GetChildCount(); ++i)
    if (TXMLElement* c = e->GetChild(i)) children.push_back(c);
  for (size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(children[i]->Parent, e);
    EXPECT_EQ(children[i]->GetPrevSibling(), i ? children[i - 1] : nullptr);
    EXPECT_EQ(children[i]->GetNextSibling(), i + 1 < children.size() ? children[i + 1] : nullptr);
  }
}

}  // namespace

TEST(XmlEntities, Decoding) {
  struct Case {
    std::u16string raw, decoded;
  } cases[] = {
      {u"a &amp; b", u"a & b"},
      {u"&lt;&gt;&apos;&quot;", u"<>'\""},
      {u"&#65;&#x4F;&#X4f;", u"AOO"},
      {u"&#0065;x", u"Ax"},
      {u"&unknown;x", u"x"},           // unlisted: the reference vanishes
      {u"R&D", u"R"},                   // no ";" follows: the rest is swallowed
      {u"&#65 and more", u"A"},         // the digits end at the space, the rest goes too
      {u"&#xE9;&#233;", u"\u00E9\u00E9"},
      {u"&#x65E5;", u"\u65E5"},
      {u"&#x1F600;&#128512;", u"\U0001F600\U0001F600"},  // beyond 16 bits: a surrogate pair
      {u"&#x110041;", u"A"},           // beyond Unicode: the low 16 bits, as before
      {u"&#;", std::u16string(1, u'\0')},  // no digits: code 0
      {u"&;&", u""},
      {u"&AMP;", u""},                  // names are case-sensitive
      {u"no references", u"no references"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeXMLEntities(nullptr, c.raw), c.decoded);
}

TEST(XmlEntities, StorageAddsNamesAndCodes) {
  TEntityStorage* storage = EntityStorage();
  std::u16string value;
  EXPECT_TRUE(storage->EntityValueByName(u"&amp;", value));
  EXPECT_EQ(value, u"&");
  EXPECT_FALSE(storage->EntityValueByName(u"amp", value));
  EXPECT_TRUE(storage->AddEntity(u"&qv;", u"Quorvane"));
  EXPECT_EQ(DecodeXMLEntities(nullptr, u"[&qv;]"), u"[Quorvane]");
  EXPECT_TRUE(storage->AddEntity(u"&qv;", u"changed"));
  EXPECT_EQ(DecodeXMLEntities(nullptr, u"&qv;"), u"changed");
  EXPECT_EQ(storage->EntityValueByCode(0x263A), u"\u263A");
  EXPECT_TRUE(storage->HasCodeEntity(0x263A));
}

TEST(XmlEntities, DecodingOnManyThreads) {
  // Presets load on several threads: the code table fills under its lock.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      for (int code = 0x4E00 + t; code < 0x4E00 + 4000; ++code) {
        std::u16string raw = u"&#" + std::u16string(1, u'0' + (code / 10000) % 10);
        for (int d = 1000; d; d /= 10) raw += char16_t(u'0' + (code / d) % 10);
        raw += u";&amp;";
        if (DecodeXMLEntities(nullptr, raw) != std::u16string{char16_t(code), u'&'}) ++failures[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(XmlTree, ChildListAndSiblingLinks) {
  Ref<TXMLElement> root = Element(u"root");
  TXMLElement* a = root->AddNewChild(u"a");
  TXMLElement* c = root->AddNewChild(u"c");
  TXMLElement* b = root->InsertNewChild(1, u"b");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(Names(root.Get()), u"a b c ");
  ExpectLinked(root.Get());
  // An index past the end leaves empty slots; links skip them.
  TXMLElement* e = root->InsertNewChild(5, u"e");
  ASSERT_TRUE(e);
  EXPECT_EQ(Names(root.Get()), u"a b c - - e ");
  ExpectLinked(root.Get());
  EXPECT_EQ(root->InsertNewChild(-1, u"neg"), nullptr);
  // A node already in a tree is refused.
  EXPECT_FALSE(root->InsertChild(0, a));

  EXPECT_EQ(root->FindChild(u"c"), c);
  EXPECT_EQ(root->FindChild(u"C"), nullptr);
  EXPECT_TRUE(root->RemoveChild(b));
  EXPECT_EQ(b->Parent, nullptr);
  EXPECT_EQ(b->GetNextSibling(), nullptr);
  EXPECT_FALSE(root->RemoveChild(b));
  b->Free();
  ExpectLinked(root.Get());
  // DeleteChild without freeing hands the reference over.
  EXPECT_TRUE(root->DeleteChild(u"c", false));
  EXPECT_EQ(c->Parent, nullptr);
  c->Free();
  EXPECT_TRUE(root->DeleteChild(u"a", true));
  EXPECT_FALSE(root->DeleteChild(u"a", true));
  ExpectLinked(root.Get());
  // Releasing a child through the parent's reference unlinks it.
  int32_t count = root->GetChildCount();
  TRefObject::Release(e);
  EXPECT_EQ(root->GetChildCount(), count - 1);
  ExpectLinked(root.Get());
}

TEST(XmlTree, FindSkipsTextNodesAndFindsNext) {
  Ref<TXMLElement> root = Element(u"root");
  root->AddText(u"hello ");
  TXMLElement* first = root->AddNewChild(u"item");
  root->AddText(u"");  // empty: no node
  auto* comment = Create<TXMLComments>();
  comment->Text = u"<!-- c -->";
  ASSERT_TRUE(root->InsertChild(root->GetChildCount(), comment));
  TXMLElement* second = root->AddNewChild(u"item");
  auto* cdata = Create<TXMLCDATA>();
  cdata->Text = u"<![CDATA[x]]>";
  ASSERT_TRUE(root->InsertChild(root->GetChildCount(), cdata));
  EXPECT_EQ(root->GetChildCount(), 5);
  EXPECT_EQ(root->FindChild(u"item"), first);
  EXPECT_EQ(root->FindNextChild(u"item", first), second);
  EXPECT_EQ(root->FindNextChild(u"item", second), nullptr);
  EXPECT_EQ(root->FindChild(u"#comment"), comment);
  EXPECT_EQ(root->FindChild(u"#CDATA"), cdata);
  EXPECT_EQ(root->FindChild(u"#text")->GetText(), u"hello ");
  // Text nodes take no children and no attributes.
  TXMLText* stray = Create<TXMLText>();
  EXPECT_FALSE(comment->InsertChild(0, stray));
  stray->Free();
  EXPECT_EQ(comment->CheckAttributes(), -1);
  // An element's text is that of all its children, entities decoded.
  first->AddText(u"a&amp;b");
  EXPECT_EQ(first->GetText(), u"a&b");
}

TEST(XmlTree, Attributes) {
  Ref<TXMLElement> e = Element(u"e");
  e->SetAttribute(u"x", u"1");
  e->SetAttribute(u"y", u"a &amp; b");
  e->SetAttribute(u"x", u"2");  // replaces
  EXPECT_EQ(e->AttributeCount, 2);
  EXPECT_EQ(e->GetAttribute(u"x"), u"2");
  EXPECT_EQ(e->GetAttribute(u"y"), u"a & b");
  EXPECT_EQ(e->Attributes[1].Value, u"a &amp; b");  // stored raw
  EXPECT_EQ(e->GetAttribute(u"missing"), u"");
  EXPECT_EQ(e->IndexOfAttribute(u"X"), -1);
  // With two of one name (appended directly), the later one counts.
  e->Attributes.push_back({u"y", u"later", u""});
  e->AttributeCount = 3;
  EXPECT_EQ(e->IndexOfAttribute(u"y"), 2);
  EXPECT_EQ(e->GetAttribute(u"y"), u"later");
}

TEST(XmlTree, EmptyFlagAssignAndCopies) {
  Ref<TXMLElement> e = Element(u"e");
  auto* base = static_cast<TBaseXMLElement*>(e.Get());
  EXPECT_TRUE(e->SetEmptyFlag(true));
  EXPECT_TRUE(base->EmptyFlag);
  e->AddNewChild(u"child")->SetAttribute(u"k", u"v");
  EXPECT_FALSE(base->EmptyFlag);  // inserting clears it
  EXPECT_FALSE(e->SetEmptyFlag(true));
  e->AddText(u"t&lt;");
  e->SetAttribute(u"a", u"1");

  Ref<TXMLElement> copy = Ref<TXMLElement>::Adopt(e->CreateEmpty());
  copy->Assign(e.Get());
  EXPECT_EQ(copy->GetName(), u"e");
  EXPECT_EQ(copy->GetAttribute(u"a"), u"1");
  EXPECT_EQ(Names(copy.Get()), u"child #text ");
  ExpectLinked(copy.Get());
  TXMLElement* child = copy->FindChild(u"child");
  ASSERT_TRUE(child);
  EXPECT_NE(child, e->FindChild(u"child"));
  EXPECT_EQ(child->GetAttribute(u"k"), u"v");
  EXPECT_EQ(copy->GetText(), u"t<");
}
