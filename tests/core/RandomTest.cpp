#include <gtest/gtest.h>

#include <set>

#include "core/Random.h"

using namespace qv;

TEST(Random, ProcessWideSequence) {
  SetRandomSeed(0);
  EXPECT_EQ(NextRandom(), 1013904223u);
  EXPECT_EQ(NextRandom(), 1196435762u);
  SetRandomSeed(0);
  NextRandom();
  NextRandom();
  // The float uses the low 23 bits of the next value as its mantissa.
  uint32_t next = 1196435762u * 1664525u + 1013904223u;
  float want = float(next & 0x7FFFFF) / float(1 << 23);
  EXPECT_EQ(NextRandomFloat(), want);
  for (int i = 0; i < 1000; ++i) {
    float f = NextRandomFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
}

TEST(Random, HashRandomIsReproducibleAndRestorable) {
  auto a = Ref<THashRandom>::Adopt(Create<THashRandom>());
  auto b = Ref<THashRandom>::Adopt(Create<THashRandom>());
  a->SetSeed(0);
  b->SetSeed(0);
  std::set<uint32_t> seen;
  for (int i = 0; i < 20; ++i) {
    uint32_t v = a->NextUInt32();
    EXPECT_EQ(v, b->NextUInt32());
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(a->Counter, 20);

  // Save the state, draw, restore: the same draws repeat.
  a->SetSeed(-123456);
  for (int i = 0; i < 300; ++i) a->NextUInt32();  // counter past one byte
  TByteString saved = a->GetState();
  uint32_t draws[5];
  for (uint32_t& d : draws) d = a->NextUInt32();
  b->SetState(saved);
  EXPECT_EQ(b->Seed, -123456);
  EXPECT_EQ(b->Counter, 300);
  for (uint32_t d : draws) EXPECT_EQ(b->NextUInt32(), d);
}

// Saved effects replay only while the draws stay the same: pinned against an
// independent MD5 of the 12 state bytes (seed LE, counter LE), words xor-ed,
// computed with Python's hashlib.
TEST(Random, HashRandomDrawsArePinned) {
  auto r = Ref<THashRandom>::Adopt(Create<THashRandom>());
  r->SetSeed(0);
  EXPECT_EQ(r->NextUInt32(), 3431745953u);
  EXPECT_EQ(r->NextUInt32(), 2180917279u);
  EXPECT_EQ(r->NextUInt32(), 1847641271u);
  r->SetSeed(1);
  EXPECT_EQ(r->NextUInt32(), 4134762334u);
  r->SetSeed(-123456);
  r->Counter = 300;
  EXPECT_EQ(r->NextUInt32(), 339319747u);
  EXPECT_EQ(r->NextUInt32(), 1275596381u);
}

TEST(Random, HashRandomStateText) {
  auto r = Ref<THashRandom>::Adopt(Create<THashRandom>());
  r->SetSeed(1);
  EXPECT_EQ(r->GetState().ToStdString(), "01");
  r->SetSeed(0);
  EXPECT_EQ(r->GetState().ToStdString(), "");
  r->SetSeed(0x0A0B0C0D);
  r->Counter = 0x1FF;
  EXPECT_EQ(r->GetState().ToStdString(), "0D0C0B0AFF01");
  // Missing pairs read as 0; lower-case digits are accepted.
  r->SetState(TByteString::FromBytes("ff"));
  EXPECT_EQ(r->Seed, 255);
  EXPECT_EQ(r->Counter, 0);
  r->SetState(TByteString());
  EXPECT_EQ(r->Seed, 0);
}

namespace {
// A generator that only supplies NextFloat, to exercise the defaults built on it.
class TFixedFloat : public TRandomGenerator {
  QV_CLASS(TFixedFloat, TRandomGenerator)
 public:
  float NextFloat() override {
    ++Draws;
    return Value;
  }
  void SetSeed(int32_t) override {}
  TByteString GetState() override { return {}; }
  void SetState(const TByteString&) override {}
  float Value = 0.25f;
  int Draws = 0;
};
}  // namespace

TEST(Random, GeneratorDefaults) {
  auto g = Ref<TFixedFloat>::Adopt(Create<TFixedFloat>());
  EXPECT_EQ(g->NextUInt32(), 1073741824u);  // 0.25 * 2^32
  EXPECT_EQ(g->RandomBelow(10), 1073741824u % 10);
  int before = g->Draws;
  EXPECT_EQ(g->RandomBelow(0), 0u);
  EXPECT_EQ(g->RandomBelow(-5), 0u);
  EXPECT_EQ(g->Draws, before);  // no draw for an empty range

  // The hash generator's NextFloat is built on its NextUInt32.
  auto h = Ref<THashRandom>::Adopt(Create<THashRandom>());
  for (int i = 0; i < 200; ++i) {
    float f = h->NextFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
    ASSERT_LT(h->RandomBelow(7), 7u);
  }
}

TEST(Random, FactoryAndRandomize) {
  ASSERT_NE(RandomGeneratorFactory, nullptr);
  auto plain = Ref<TRandomGenerator>::Adopt(RandomGeneratorFactory(false));
  EXPECT_TRUE(plain->Is<THashRandom>());
  EXPECT_EQ(static_cast<THashRandom*>(plain.Get())->Seed, 0);
  // Randomized generators get seeds from the run-time generator: two in a row differ.
  auto r1 = Ref<THashRandom>::Adopt(static_cast<THashRandom*>(CreateRandomGenerator(true)));
  auto r2 = Ref<THashRandom>::Adopt(static_cast<THashRandom*>(CreateRandomGenerator(true)));
  EXPECT_NE(r1->Seed, r2->Seed);
  EXPECT_EQ(r1->Counter, 0);

  RuntimeSetSeed(42);
  int counts[6] = {};
  for (int i = 0; i < 6000; ++i) {
    int32_t v = RuntimeRandom(6);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 6);
    ++counts[v];
  }
  for (int c : counts) EXPECT_GT(c, 800);
  EXPECT_EQ(RuntimeRandom(0), 0);
}
