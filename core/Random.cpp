/*
 * Produces pseudo-random numbers from two process-wide seeds and from generator objects that carry
 * their own state. The run-time generator also supplies the seeds when a generator object is
 * randomized. THashRandom hashes its seed and a counter, so saving and restoring that pair replays
 * its values. InitRandom has to run before RandomGeneratorFactory can be called.
 */
#include "core/Random.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/MD5.h"
#include "core/ByteOrder.h"

namespace qv {

namespace {

// Relaxed loads and stores: a race between threads may repeat a value but is never
// undefined behaviour, and the sequence stays as fast as a plain variable.
std::atomic<uint32_t> GSeed{0};

std::atomic<uint32_t> GRuntimeSeed{0};
// Set by an explicit seed as well, so a later RuntimeRandomizeOnce keeps that seed.
std::atomic<bool> GRuntimeSeeded{false};

uint32_t ClockSeed() {
  auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  return uint32_t(uint64_t(now) ^ (uint64_t(now) >> 32));
}

// The low 23 bits become the fraction of a float in [1, 2), then 1 is taken off: 0x400000 gives
// 1.5 - 1 = 0.5.
float FloatFromBits(uint32_t bits) {
  return std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u) - 1.0f;
}

}  // namespace

void SetRandomSeed(uint32_t seed) { GSeed.store(seed, std::memory_order_relaxed); }

uint32_t NextRandom() {
  uint32_t s = GSeed.load(std::memory_order_relaxed) * 1664525u + 1013904223u;
  GSeed.store(s, std::memory_order_relaxed);
  return s;
}

float NextRandomFloat() { return FloatFromBits(NextRandom()); }

uint32_t TFastRandom::Next() {
  Seed = Seed * 1664525u + 1013904223u;
  return Seed;
}

float TFastRandom::NextFloat() { return FloatFromBits(Next()); }

void RuntimeSetSeed(uint32_t seed) {
  GRuntimeSeed.store(seed, std::memory_order_relaxed);
  GRuntimeSeeded.store(true, std::memory_order_relaxed);
}

void RuntimeRandomize() { RuntimeSetSeed(ClockSeed()); }

void RuntimeRandomizeOnce() {
  if (!GRuntimeSeeded.load(std::memory_order_relaxed)) RuntimeRandomize();
}

int32_t RuntimeRandom(int32_t range) {
  if (range < 1) return 0;
  uint32_t s = GRuntimeSeed.load(std::memory_order_relaxed) * 134775813u + 1u;
  GRuntimeSeed.store(s, std::memory_order_relaxed);
  // The high half of the 64-bit product scales s to the range: s = 0x80000000 with range 10 gives
  // 5.
  return int32_t((uint64_t(s) * uint32_t(range)) >> 32);
}

uint32_t TRandomGenerator::RandomBelow(int32_t n) {
  if (n < 1) return 0;
  return NextUInt32() % uint32_t(n);
}

uint32_t TRandomGenerator::NextUInt32() {
  // The largest float below 1 from FloatFromBits gives 4294966784, so the conversion cannot
  // overflow. A subclass that overrides neither this nor NextFloat would recurse without end.
  float f = NextFloat() * 4294967296.0f;
  return uint32_t(std::nearbyint(f));
}

float TRandomGenerator::NextFloat() { return FloatFromBits(NextUInt32()); }

void TRandomGenerator::Randomize() {
  RuntimeRandomizeOnce();
  int32_t a = RuntimeRandom(2147483647);
  int32_t b = RuntimeRandom(2147483647);
  // Each draw has only 31 bits; the shift lets the first one reach the top bit.
  SetSeed(int32_t((uint32_t(a) << 1) ^ uint32_t(b)));
}

uint32_t THashRandom::NextUInt32() {
  uint8_t state[12];
  uint32_t seed = uint32_t(Seed);
  uint64_t counter = uint64_t(Counter);
  for (int i = 0; i < 4; ++i) state[i] = uint8_t(seed >> (8 * i));
  for (int i = 0; i < 8; ++i) state[4 + i] = uint8_t(counter >> (8 * i));
  TMD5Digest d;
  MD5Digest(d, state, 0, 12);
  uint32_t r = 0;
  // The four digest words are folded into one by exclusive or.
  for (int w = 0; w < 4; ++w)
    r ^= ReadLE32(&d[4 * w]);
  // Counted unsigned, so that wrapping round is defined.
  Counter = int64_t(counter + 1);
  return r;
}

// The counter restarts too, so equal seeds give equal sequences.
void THashRandom::SetSeed(int32_t seed) {
  Seed = seed;
  Counter = 0;
}

TByteString THashRandom::GetState() {
  uint8_t state[12];
  for (int i = 0; i < 4; ++i) state[i] = uint8_t(uint32_t(Seed) >> (8 * i));
  for (int i = 0; i < 8; ++i) state[4 + i] = uint8_t(uint64_t(Counter) >> (8 * i));
  // Seed 1 with counter 0 is saved as "01", with counter 2 as "0100000002"; SetState fills the
  // dropped bytes with zeros.
  int used = 12;
  while (used > 0 && state[used - 1] == 0) --used;
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < used; ++i) {
    text += kHex[state[i] >> 4];
    text += kHex[state[i] & 15];
  }
  return TByteString::FromBytes(text);
}

void THashRandom::SetState(const TByteString& state) {
  uint8_t bytes[12];
  for (int i = 0; i < 12; ++i) bytes[i] = uint8_t(state.HexToIntDef(0, 2 * i, 2));
  uint32_t seed = 0;
  uint64_t counter = 0;
  for (int i = 0; i < 4; ++i) seed |= uint32_t(bytes[i]) << (8 * i);
  for (int i = 0; i < 8; ++i) counter |= uint64_t(bytes[4 + i]) << (8 * i);
  Seed = int32_t(seed);
  Counter = int64_t(counter);
}

// Without randomizing, the generator starts at seed 0 and counter 0 and so repeats the same
// sequence.
TRandomGenerator* CreateRandomGenerator(bool randomized) {
  THashRandom* r = Create<THashRandom>();
  if (randomized) r->Randomize();
  return r;
}

TRandomGeneratorFactory RandomGeneratorFactory = nullptr;

void InitRandom() { RandomGeneratorFactory = &CreateRandomGenerator; }

void FinalizeRandom() { RandomGeneratorFactory = nullptr; }

}  // namespace qv
