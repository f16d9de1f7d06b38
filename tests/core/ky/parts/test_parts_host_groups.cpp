// Merge groups as a host uses them, under every solver, steps of 1/60 and 1/240 s, masses and
// sizes 0.1 to 10 times: contacts made inside a group, however they are made, stay out of the
// solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KyPartsHostScene.h"

namespace parts_host_groups {

using namespace KyPartsHost;
using Ky::KyPart;

Ky::KyCollisionGeometry* geometryOf(const KyPart* p) { return *p->getCollisionGeometries().begin(); }

// A box of 2m resting on a box of m on the ground, merged by the host; then a contact between the
// two members, made by the host or duplicated from the contacts the group keeps between them, or a
// geometry added to the upper member deep in the lower one. Each is inside the group: a contact
// reports so and no force, the root counts only the ground's contacts, and the group rests as it
// did.
TEST(PartsHostGroups, AContactMadeBetweenMembersStaysInsideTheGroup) {
  enum class Made { kByTheHost, kDuplicated, kByAGeometry };
  for (const Made made : {Made::kByTheHost, Made::kDuplicated, Made::kByAGeometry}) {
    SCOPED_TRACE(static_cast<int>(made));
    for (const Case& c : grid()) {
      SCOPED_TRACE(describe(c));
      Scene s(c);
      const double m = c.mass, L = c.size;
      KyPart* a = s.unitBox(Vec(0, 0, 0.5 * L));
      KyPart* b = s.box(2 * m, Vec(L, L, L), Vec(0, 0, 1.5 * L));
      s.step(s.steps(0.5));
      ASSERT_TRUE(KyPart::merge(a, b));
      ASSERT_EQ(b->getMergeRoot(), a);
      const unsigned groundContacts = a->getContactCount();
      Ky::KyDynamicsContact* inside = nullptr;
      if (made == Made::kByTheHost) {
        inside = s.universe->createUserDynamicsContact(a, b, nullptr, Vec(0.3 * L, 0, L), Vec(0, 0, 1), 0.01 * L);
      } else if (made == Made::kByAGeometry) {
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(0.5 * L, 0.5 * L, 0.5 * L), s.material.get());
        g->setTransformRelative(Ky::KyTransform(Vec(0, 0, -0.6 * L), Ky::KyEulerAngles()));
        ASSERT_TRUE(b->addCollisionGeometry(g));
      } else {
        Ky::KyDynamicsContactInput kept = s.universe->getDynamicsContactInputOnPair(geometryOf(a), geometryOf(b));
        ASSERT_NE(kept.dynamicsContactBegin(), kept.dynamicsContactEnd());
        inside = *kept.addDuplicateContact(kept.dynamicsContactBegin());
      }
      if (made != Made::kByAGeometry) {
        ASSERT_NE(inside, nullptr);
        EXPECT_TRUE(inside->isBetweenMergedParts());
      }
      EXPECT_EQ(a->getContactCount(), groundContacts);
      s.step();
      if (inside) {
        EXPECT_EQ(inside->getContactNormalForce(), 0.0);
      }
      EXPECT_EQ(a->getContactCount(), groundContacts);
      s.step(s.steps(0.5));
      EXPECT_NEAR(a->getPosition().z, 0.5 * L, 2e-3 * L);
      EXPECT_NEAR(b->getPosition().z, 1.5 * L, 2e-3 * L);
      EXPECT_LT(a->getLinearVelocity().norm(), 1e-3);
    }
  }
}

}  // namespace parts_host_groups
