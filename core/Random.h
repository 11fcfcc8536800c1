// Pseudo-random numbers: the fast process-wide sequence for image effects, the
// run-time library generator, and seedable generator objects whose state can be
// saved as text and restored so a random effect replays exactly.
#pragma once
#include <cstdint>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

// ---- Process-wide sequence (linear congruential, Numerical Recipes) -----------
void SetRandomSeed(uint32_t seed);
// seed := seed * 1664525 + 1013904223; returns the new seed.
uint32_t NextRandom();
// A float in [0, 1) from the low 23 bits of NextRandom.
float NextRandomFloat();

// The same sequence with a state of its own, for users that must not share the
// process-wide one (another thread may draw from it between two calls).
struct TFastRandom {
  uint32_t Seed = 0;
  uint32_t Next();
  float NextFloat();
};

// ---- Run-time library generator ------------------------------------------------
// Seeds the run-time generator from the clock.
void RuntimeRandomize();
// Seeds it from the clock unless that was already done in this process.
void RuntimeRandomizeOnce();
void RuntimeSetSeed(uint32_t seed);
// A random integer in 0 .. range - 1 (0 for a range below 1).
int32_t RuntimeRandom(int32_t range);

// ---- Generator objects ---------------------------------------------------------

// A subclass overrides NextUInt32 or NextFloat (each default is defined through
// the other) and the three state operations.
class TRandomGenerator : public TRefObject {
  QV_CLASS(TRandomGenerator, TRefObject)
 public:
  // 0 when n is below 1 (without drawing); else NextUInt32 mod n.
  virtual uint32_t RandomBelow(int32_t n);
  virtual uint32_t NextUInt32();
  virtual float NextFloat();
  // Seeds from two draws of the run-time generator (seeded from the clock once).
  virtual void Randomize();
  virtual void SetSeed(int32_t seed) = 0;
  virtual TByteString GetState() = 0;
  virtual void SetState(const TByteString& state) = 0;
};

// Counter-mode generator over MD5: the state is the 12 bytes seed (LE) + counter (LE).
class THashRandom : public TRandomGenerator {
  QV_CLASS(THashRandom, TRandomGenerator)
 public:
  uint32_t NextUInt32() override;
  void SetSeed(int32_t seed) override;
  // Upper-case hexadecimal of the state bytes up to the last non-zero one.
  TByteString GetState() override;
  // Byte i from characters 2i and 2i+1; a missing pair gives 0.
  void SetState(const TByteString& state) override;

  int32_t Seed = 0;
  int64_t Counter = 0;
};

// A new THashRandom (creation reference for the caller), randomized when asked.
TRandomGenerator* CreateRandomGenerator(bool randomized);

// The process-wide factory for random generators, installed by InitRandom.
using TRandomGeneratorFactory = TRandomGenerator* (*)(bool randomized);
extern TRandomGeneratorFactory RandomGeneratorFactory;

void InitRandom();
void FinalizeRandom();

}  // namespace qv
