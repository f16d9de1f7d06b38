// The order in which a position-based particle's part contacts are projected: the contacts of one
// particle are projected one after another, so their order shows in the result. It must be the
// order they came in, whatever the other particles' contacts around them, or the same scene
// differs with the thread count that laid out the contact list.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"
#include "test_ps_pb_access.h"
#include "test_ps_pb_support.h"

namespace pb_part_contact_order {

using Ky::ConstraintContainer;
using PB = Ky::KyPsPBParticleSystem;
using Access = Ky::KyPsPBParticleSystemTestAccess;

class PsPBPartContactOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    Ky::KyFrame::release();
    Ky::KyFrame::instance()->setTimeStep(1.0 / 60.0);
  }
  void TearDown() override { Ky::KyFrame::release(); }
};

// 300 part contacts of 7 particles, interleaved, each numbered by its place in the list (in its
// position's x): after the unit's pass each particle's contacts are together, in list order, and
// its key points at them; a second pass (the next iteration) keeps them so.
TEST_F(PsPBPartContactOrder, EachParticlesContactsKeepTheirListOrder) {
  KyTest::PBSystem s(8);
  for (int i = 0; i < 7; ++i) s.add(static_cast<float>(i), 1.0f, 2.0f);
  Access::startStep(s.ps);
  Access::ParticleKeyView keys = Access::keys(s.ps);
  for (int i = 0; i < 7; ++i) keys[i] = PB::ParticleKey{0, -1, 0, -1, 0};
  Ky::ProjectionWorkUnit unit(&s.ps);
  unit.sortOtherEntries = true;
  unit.splitIndex = 0;
  for (int k = 0; k < 300; ++k) {
    auto* r = static_cast<Ky::KyPsPBPartContactConstraint*>(s.ps.getPartContactPool().create());
    r->normal[2] = 1.0;
    r->position[0] = k;
    r->position[2] = -10.0;  // far below: nothing to correct
    unit.container.add(PB::kPartContactType, (k * 5 + k / 7) % 7, r, &ConstraintContainer::projectGaussSeidelOne);
  }
  for (int pass = 0; pass < 2; ++pass) {
    unit.execute();
    int count[7] = {};
    for (uint64_t i = 0; i < unit.container.size(); ++i) {
      const int p = unit.container[i].particle1;
      ++count[p];
      if (i == 0) continue;
      const int before = unit.container[i - 1].particle1;
      ASSERT_LE(before, p) << "pass " << pass << ", entry " << i;
      if (before == p) {
        const auto* a = static_cast<const Ky::KyPsPBPartContactConstraint*>(unit.container[i - 1].constraint);
        const auto* b = static_cast<const Ky::KyPsPBPartContactConstraint*>(unit.container[i].constraint);
        EXPECT_LT(a->position[0], b->position[0]) << "pass " << pass << ", particle " << p;
      }
    }
    int first = 0;
    for (int p = 0; p < 7; ++p) {
      EXPECT_EQ(keys[p].firstOtherEntry, first) << p;
      EXPECT_EQ(keys[p].otherEntryCount, count[p]) << p;
      first += count[p];
    }
  }
}

}  // namespace pb_part_contact_order
