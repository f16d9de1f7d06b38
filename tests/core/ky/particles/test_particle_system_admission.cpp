// Writing, admitting, queuing and deleting particles; the force table.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/particles/KyPsForce.h"
#include "KyTestSupport.h"

using namespace Ky;

namespace {

// Follows particles through a KyParticleSystem: addParticle writes them, initAddedParticles admits
// them, removeParticle queues them and deleteParticles compacts them away. Line builds a system
// whose x coordinates act as labels, so a test can read from the position stream which particle
// ended up in which slot. Its Recorder copies the lists that the birth and deleted events deliver,
// for comparison after the call. Further tests cover reset, the lent scratch array, calls made
// before build and the force table.
struct Recorder : KyPsEventListener {
  void listen(int32_t event, KyParticleSystem*, double, int32_t, void*) override { events.push_back(event); }
  void listen(int32_t event, KyParticleSystem*, int32_t* particles, int32_t count, int32_t, void*) override {
    events.push_back(event);
    counts.push_back(count);
    // The elements are copied so they can be compared after the call returns; a null pointer
    // becomes an empty list whatever the count says.
    lists.emplace_back(particles, particles ? particles + count : particles);
  }
  std::vector<int32_t> events, counts;
  std::vector<std::vector<int32_t>> lists;
};

// A built system whose particle i sits at x = i.
struct Line {
  explicit Line(int32_t n, int32_t max = 16) : ps(max, KyParticleSystem::kLayoutSeparate) {
    ps.build();
    write(n, 0);
    ps.initAddedParticles();
    // Attached after the first admission, so the recorder starts empty and holds just what the
    // test itself causes.
    for (int32_t e : {KyParticleSystem::kEventBirth, KyParticleSystem::kEventDeleted}) ps.addEventListener(e, rec);
  }
  // Labels run upward from `from`: write(2, 100) writes x = 100 and x = 101. They stay uncounted
  // until initAddedParticles.
  void write(int32_t n, int32_t from) {
    for (int32_t i = 0; i < n; ++i) {
      const double p[3] = {static_cast<double>(from + i), 0, 0};
      ps.addParticle(p, nullptr);
    }
  }
  // The stream holds three floats per particle, so particle 2 has its x at index 6.
  float x(int32_t i) const { return ps.getParticlePositionStream()[3 * i]; }
  uint32_t id(int32_t i) const { return ps.getParticleIDStream()[i]; }
  KyParticleSystem ps;
  // The events hold the references to the recorder, so Line does not delete it.
  Recorder* rec = new Recorder;
};

TEST(ParticleAdmission, WrittenParticlesCountOnlyOnceAdmitted) {
  KyParticleSystem none(0, KyParticleSystem::kLayoutSeparate);
  none.build();
  auto* rec = new Recorder;
  none.addEventListener(KyParticleSystem::kEventBirth, rec);
  const double p[3] = {1, 2, 3};
  // With room for zero particles the write leaves nothing to admit, and admitting nothing sends no
  // birth event.
  none.addParticle(p, p);
  none.initAddedParticles();
  EXPECT_EQ(none.getParticleCount(), 0);
  EXPECT_TRUE(rec->events.empty());

  Line l(0);
  l.write(3, 10);
  EXPECT_EQ(l.ps.getParticleCount(), 0);
  l.ps.initAddedParticles();
  EXPECT_EQ(l.ps.getParticleCount(), 3);
  EXPECT_EQ(l.rec->events, std::vector<int32_t>{KyParticleSystem::kEventBirth});
  EXPECT_EQ(l.rec->counts, std::vector<int32_t>{3});
  // Listeners are told which particles were born: the last ones.
  EXPECT_EQ(l.rec->lists.back(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(l.x(2), 12.0f);
  l.write(2, 20);
  l.ps.initAddedParticles();
  EXPECT_EQ(l.rec->lists.back(), (std::vector<int32_t>{3, 4}));
  const float* v = reinterpret_cast<const float*>(l.ps.getPropertyValueAt(l.ps.getVelocityIndex(), 1));
  EXPECT_EQ(v[0], 0.0f) << "a null velocity writes zero";
}

TEST(ParticleAdmission, CompactionFillsHolesWithTheLastParticle) {
  Line l(6);
  // Holes are filled from the highest index down: 5 is the last and simply drops off, then 4 is
  // the last and fills 2. Going upward would move the dying particle 5 into hole 2.
  int32_t queue[] = {5, 2};
  l.ps.removeParticle(queue, 2);
  l.ps.deleteParticles();
  EXPECT_EQ(l.ps.getParticleCount(), 4);
  EXPECT_EQ(l.x(2), 4.0f) << "particle 4 moved into 2";
  EXPECT_EQ(l.id(2), 4u);
  EXPECT_EQ(l.rec->lists.back(), (std::vector<int32_t>{2, 5}));
  EXPECT_TRUE(l.ps.getPendingRemovals().empty());

  // The same index twice: one particle goes, the list keeps both.
  l.ps.removeParticle(3);
  // Four particles are left, so 3 is the last index. Acting on the second entry too would bring
  // the count down to 2.
  l.ps.removeParticle(3);
  l.ps.deleteParticles();
  EXPECT_EQ(l.ps.getParticleCount(), 3);
  EXPECT_EQ(l.rec->lists.back(), (std::vector<int32_t>{3, 3}));

  // Everyone: the system empties.
  int32_t all[] = {0, 1, 2};
  l.ps.removeParticle(all, 3);
  l.ps.deleteParticles();
  EXPECT_EQ(l.ps.getParticleCount(), 0);
}

TEST(ParticleAdmission, IdsKeepCountingPastDeletions) {
  Line l(3);
  EXPECT_EQ(l.id(0), 0u);
  EXPECT_EQ(l.id(2), 2u);
  // Particle 2 moves into slot 0, so the ids read 2, 1. The next write lands in slot 2 with id 3,
  // because ids come from a running count and not from the slot.
  l.ps.removeParticle(0);
  l.ps.deleteParticles();
  l.write(1, 7);
  l.ps.initAddedParticles();
  EXPECT_EQ(l.id(2), 3u);
  EXPECT_EQ(l.id(0), 2u) << "the last took the hole";
}

TEST(ParticleAdmission, WrittenParticlesFollowTheCompaction) {
  Line l(4);
  // Still waiting for admission when the deletion runs. The live count shrinks from 4 to 2, so
  // these two must end up in slots 2 and 3 instead of 4 and 5.
  l.write(2, 100);
  int32_t queue[] = {0, 1};
  l.ps.removeParticle(queue, 2);
  l.ps.deleteParticles();
  ASSERT_EQ(l.ps.getParticleCount(), 2);
  l.ps.initAddedParticles();
  ASSERT_EQ(l.ps.getParticleCount(), 4);
  std::vector<float> xs;
  for (int32_t i = 0; i < 4; ++i) xs.push_back(l.x(i));
  EXPECT_EQ(xs, (std::vector<float>{2, 3, 100, 101})) << "1 took 3, then 0 took 2";
}

TEST(ParticleAdmission, ResetDropsQueuedRemovals) {
  Line l(5);
  l.write(2, 50);
  // If this entry survived the reset, the next deletion would take one from a count that is
  // already 0.
  l.ps.removeParticle(4);
  l.ps.reset(nullptr);
  EXPECT_EQ(l.ps.getAddedParticleCount(), 0);
  l.ps.preCollision();
  EXPECT_EQ(l.ps.getParticleCount(), 0) << "never negative";
}

TEST(ParticleAdmission, TheScratchArrayIsLentOnce) {
  Line l(1);
  int32_t* a = l.ps.getTmpArray();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(l.ps.getTmpArray(), nullptr);
  l.ps.releaseTmpArray();
  EXPECT_EQ(l.ps.getTmpArray(), a);
}

TEST(ParticleAdmission, BeforeTheBuildNothingIsWrittenOrQueued) {
  KyTest::LogCapture log;
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  const double p[3] = {0, 0, 0};
  ps.addParticle(p, p);
  ps.removeParticle(0);
  EXPECT_EQ(ps.getAddedParticleCount(), 0);
  EXPECT_TRUE(ps.getPendingRemovals().empty());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyParticleSystem::addParticle: particle system not built, call ignored.\n"));
}

TEST(ParticleForceTable, TenForcesRemovalMovesTheLast) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  // Each handle holds one reference, so a count of 2 means the table has its own and 1 means it
  // has none.
  KySmartPtr<KyPsForce> f[11];
  for (auto& x : f) x = new KyPsGravityForce;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(ps.addForce(f[i].get()));
  EXPECT_FALSE(ps.addForce(f[10].get()));
  EXPECT_EQ(f[10]->getRefCount(), 1);
  EXPECT_EQ(f[0]->getRefCount(), 2);
  EXPECT_TRUE(ps.removeForce(f[0].get()));
  EXPECT_EQ(f[0]->getRefCount(), 1);
  // The last entry fills the hole, so an index kept across a removal may name another force.
  EXPECT_EQ(ps.getForce(0), f[9].get());
  EXPECT_EQ(ps.getForceCount(), 9);
  EXPECT_FALSE(ps.removeForce(f[0].get()));

  // Three forces tell the two ways of closing a hole apart: shifting down would leave f[1], f[2],
  // while moving the last leaves f[2], f[1].
  KyParticleSystem three(4, KyParticleSystem::kLayoutSeparate);
  for (int i = 0; i < 3; ++i) three.addForce(f[i].get());
  three.removeForce(f[0].get());
  EXPECT_EQ(three.getForce(0), f[2].get());
  EXPECT_EQ(three.getForce(1), f[1].get());
}

}  // namespace
