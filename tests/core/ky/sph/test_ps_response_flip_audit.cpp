// A particle contact pair answers alike whichever side of the pair the particles are on: with the
// particles as model 1 the contact's normal points the other way and the particle is its second
// index, and the response on the particle and on the part is the same, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "../fixtures/ps_response_contact.h"

namespace {

using Ky::KyPart;
using Vec = KyMath::Vector3T<double>;

struct Outcome {
  float position[3], velocity[3], force[3];
  Vec partForce;
};

Outcome respond(bool flipped, bool sph, KyPart::EntityControlTypeEnum control, const Vec& velocity, double depth) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(0.01);
  auto* part = new KyPart(2.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 0.2)));
  part->setControl(control);
  universe->addPart(part);
  Ky::KyParticleSystem* ps =
      sph ? new Ky::KySphParticleSystem(4, 0.05f, 0.1f, 1000.0f, 1, Ky::KyParticleSystem::kLayoutSeparate)
          : new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
  KyPsTest::ParticleContact<Ky::KyParticleSystem> c(universe, part, ps, velocity, depth);
  if (flipped) {
    std::swap(c.modelPair.model[0], c.modelPair.model[1]);
    ZancContact& contact = c.result.getZancIntersectResult()->contacts[0];
    contact.normal[2] = -contact.normal[2];
    contact.index2 = contact.index1;
    contact.index1 = 3;  // no particle of the system: must not be read
  }
  if (sph)
    c.respond(*universe->getPsSphResponseModel()->getBodyResponse());
  else
    c.respond(*universe->getPsStdResponseModel()->getBodyResponse());
  Outcome out{};
  std::memcpy(out.position, c.at(ps->getParticlePositionIndex()), sizeof(out.position));
  std::memcpy(out.velocity, c.at(ps->getVelocityIndex()), sizeof(out.velocity));
  std::memcpy(out.force, c.at(ps->getForceIndex()), sizeof(out.force));
  out.partForce = part->getForce();
  Ky::KyFrame::release();
  return out;
}

TEST(PsResponseFlipAudit, EitherSideOfThePairGetsTheSameResponse) {
  for (bool sph : {false, true})
    for (auto control : {KyPart::kStatic, KyPart::kDynamic})
      for (double depth : {-0.02, -0.01, 0.01}) {
        SCOPED_TRACE(testing::Message() << (sph ? "SPH" : "plain") << ", control " << control << ", depth " << depth);
        const Vec velocity(0.7, -0.2, -1.5);
        const Outcome a = respond(false, sph, control, velocity, depth);
        const Outcome b = respond(true, sph, control, velocity, depth);
        EXPECT_EQ(0, std::memcmp(a.position, b.position, sizeof(a.position)));
        EXPECT_EQ(0, std::memcmp(a.velocity, b.velocity, sizeof(a.velocity)));
        EXPECT_EQ(0, std::memcmp(a.force, b.force, sizeof(a.force)));
        EXPECT_EQ(a.partForce.x, b.partForce.x);
        EXPECT_EQ(a.partForce.y, b.partForce.y);
        EXPECT_EQ(a.partForce.z, b.partForce.z);
        // SPH against a part that does not move with it, deeper than its approach over the step
        // (1.5 cm) took it: moved out, not pushed.
        const bool movedOut = sph && control == KyPart::kStatic && depth < -0.015;
        if (depth < 0.0 && !movedOut) {
          EXPECT_GT(a.force[2], 0.0f) << "pushed away from the part";
        }
      }
}

}  // namespace
