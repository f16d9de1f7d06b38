// Initialisers write only inside the entries their property holds: one attached to a fixed
// property, a float drawn into a narrower datum, or an index naming no property leaves every other
// byte of the store as it was. The store's blocks are fenced to catch a write past their end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Ky/Ky.h"
#include "particles/StructuredArrayKernelTable.h"

namespace ps_initializer_reach {

using Ky::KyParticleSystem;
namespace Sets = Ky::StructuredArrayKernelSets;

// Every block of the store gets a fence of known bytes behind it, checked when it is released.
constexpr size_t kFence = 4096;
constexpr unsigned char kMark = 0xA5;
std::map<void*, uint64_t>& fencedBlocks() {
  static std::map<void*, uint64_t> blocks;
  return blocks;
}
int gBrokenFences = 0;

bool fenceHolds(void* block, uint64_t bytes) {
  const unsigned char* fence = static_cast<unsigned char*>(block) + bytes;
  for (size_t k = 0; k < kFence; ++k)
    if (fence[k] != kMark) return false;
  return true;
}
void* fencedAllocate(uint64_t bytes) {
  void* block = std::aligned_alloc(32, ((static_cast<size_t>(bytes) + kFence + 31) / 32) * 32);
  std::memset(static_cast<char*>(block) + bytes, kMark, kFence);
  fencedBlocks()[block] = bytes;
  return block;
}
void fencedRelease(void* block) {
  const auto it = fencedBlocks().find(block);
  if (it != fencedBlocks().end()) {
    if (!fenceHolds(block, it->second)) ++gBrokenFences;
    fencedBlocks().erase(it);
  }
  std::free(block);
}

// Installs the fenced allocation for a scope; blocks made before it are released as they were.
struct Fenced {
  Ky::StructuredArrayKernels previous;
  Fenced() {
    previous = Sets::install(Sets::Set::Plain);
    Ky::StructuredArrayKernels k = Sets::make(Sets::Set::Plain);
    k.allocateBlock = fencedAllocate;
    k.releaseBlock = fencedRelease;
    Sets::restore(k);
    gBrokenFences = 0;
  }
  ~Fenced() { Sets::restore(previous); }
  static int broken() {
    int n = gBrokenFences;
    for (const auto& block : fencedBlocks())
      if (!fenceHolds(block.first, block.second)) ++n;
    return n;
  }
};

enum class Init { kZero, kCopy, kGaussian };

// A system with fixed properties (a float, a two-byte datum and a float behind it) beside
// per-particle ones; the initialiser under test is attached to a fixed one, and particles come in
// two batches.
void admitTwoBatches(Init kind, KyParticleSystem::MemoryLayoutEnum layout, bool throughFiller) {
  SCOPED_TRACE("initialiser " + std::to_string(static_cast<int>(kind)) + " layout " +
               std::to_string(static_cast<int>(layout)) + (throughFiller ? " filler" : " addParticle"));
  Fenced fenced;
  {
    const int32_t n = 200;
    KyParticleSystem ps(n, layout);
    ps.setParticleMass(2.0f, 0.0f, false);
    const float fixedValue = 3.5f;
    const int32_t fixed = ps.addFixedProperty(4, &fixedValue);
    const uint16_t narrowValue = 9;
    const int32_t narrow = ps.addFixedProperty(2, &narrowValue);
    const float guardValue = 7.25f;
    const int32_t guard = ps.addFixedProperty(4, &guardValue);
    const int32_t tag = ps.addVariableProperty(4, true);
    ASSERT_GE(fixed, 0);
    ASSERT_GE(guard, 0);
    Ky::KyPsPropertyInitializer* init = nullptr;
    int32_t target = fixed;
    switch (kind) {
      case Init::kZero: init = new Ky::KyPsPropertyInitializerToZero(); break;
      case Init::kCopy: init = new Ky::KyPsPropertyInitializerCopyOtherProp(tag); break;
      case Init::kGaussian:
        init = new Ky::KyPsFloatGaussianPropertyInitializer(1.0f, 0.5f);
        target = narrow;
        break;
    }
    ps.setPropertyInitializer(init, target);
    ps.setPropertyInitializer(nullptr, tag);
    ps.build();
    const float box[3] = {1.0f, 1.0f, 1.0f};
    Ky::KyPsBoxFiller filler(box, nullptr, n / 2);
    if (throughFiller) filler.setPropertyInitializer(init, target);
    for (int batch = 0; batch < 2; ++batch) {
      if (throughFiller) {
        filler.fill(&ps);
      } else {
        for (int32_t i = 0; i < n / 2; ++i) {
          const double p[3] = {0.01 * i, 0.0, 0.0};
          ps.addParticle(p, nullptr);
        }
        ps.initAddedParticles();
      }
      // The host tags the live particles; the next batch must leave the tags alone.
      for (int32_t i = batch * (n / 2); i < ps.getParticleCount(); ++i) {
        const float t = 100.0f + static_cast<float>(i);
        std::memcpy(ps.getPropertyValueAt(tag, i), &t, 4);
      }
    }
    ASSERT_EQ(ps.getParticleCount(), n);
    for (int32_t i = 0; i < n; ++i) {
      float t;
      std::memcpy(&t, ps.getPropertyValueAt(tag, i), 4);
      ASSERT_EQ(t, 100.0f + static_cast<float>(i)) << "particle " << i;
      uint32_t id;
      std::memcpy(&id, ps.getPropertyValueAt(ps.getParticleIDIndex(), i), 4);
      ASSERT_EQ(id, static_cast<uint32_t>(i));
      ASSERT_EQ(ps.getParticleMassValue(i), 2.0f);
    }
    float g;
    std::memcpy(&g, ps.getPropertyValueAt(guard, 0), 4);
    EXPECT_EQ(g, guardValue) << "the fixed float behind the one initialised";
    EXPECT_EQ(Fenced::broken(), 0) << "a write past the end of a block of the store";
  }
  EXPECT_EQ(gBrokenFences, 0);
}

TEST(PsInitializerReach, InitialisersWriteOnlyTheEntriesTheirPropertyHolds) {
  for (Init kind : {Init::kZero, Init::kCopy, Init::kGaussian})
    for (auto layout : {KyParticleSystem::kLayoutSeparate, KyParticleSystem::kLayoutInterleaved})
      for (bool filler : {false, true}) admitTwoBatches(kind, layout, filler);
}

// Called by a host with an index naming no property, or a range past the store, an initialiser
// writes nothing.
TEST(PsInitializerReach, IndicesAndRangesOutsideTheStoreWriteNothing) {
  Fenced fenced;
  {
    KyParticleSystem ps(8, KyParticleSystem::kLayoutSeparate);
    ps.build();
    Ky::KyPsPropertyInitializerToZero zero;
    Ky::KyPsFloatGaussianPropertyInitializer gaussian(1.0f, 0.5f);
    Ky::KyPsPropertyInitializerCopyOtherProp copy(ps.getVelocityIndex());
    Ky::KyPsParticleIDPropertyInitializer ids;
    for (int32_t property : {-1, 19, 40})
      for (Ky::KyPsPropertyInitializer* init :
           {static_cast<Ky::KyPsPropertyInitializer*>(&zero), static_cast<Ky::KyPsPropertyInitializer*>(&gaussian),
            static_cast<Ky::KyPsPropertyInitializer*>(&copy)})
        init->initProperty(&ps, property, 0, 4);
    const int32_t position = ps.getParticlePositionIndex();
    for (Ky::KyPsPropertyInitializer* init : {static_cast<Ky::KyPsPropertyInitializer*>(&zero),
                                             static_cast<Ky::KyPsPropertyInitializer*>(&copy),
                                             static_cast<Ky::KyPsPropertyInitializer*>(&ids)}) {
      init->initProperty(&ps, position, 6, 100);
      init->initProperty(&ps, position, 50, 4);
    }
    EXPECT_EQ(Fenced::broken(), 0);
  }
  EXPECT_EQ(gBrokenFences, 0);
}

}  // namespace ps_initializer_reach
