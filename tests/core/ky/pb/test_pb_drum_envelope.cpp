// Position-based particles gather part contacts a tenth of their radius ahead by default: a bed
// turning in a drum at 1/60 s pushes some into the wall by a good share of a radius for a step. A
// wider envelope (setPotentialCollisionEnvelopeScale(0.3)) meets the wall sooner and keeps them
// nearer its face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "test_pb_drum.h"

namespace pb_drum_envelope {

using Vec = KyMath::Vector3T<double>;
using Ky::KyPsPBParticleSystem;
constexpr double kPi = 3.14159265358979323846;

// The deepest any particle of a 300-particle bed goes past the inner face of a drum of radius
// 0.5 m (24 staves and two end plates, one animated part) turning about y at `omega`, over 3 s,
// in particle radii; the envelope scale as given (below 0, the default).
double deepestIntoTheWall(double h, double omega, float envelope) {
  const double radius = 0.5, wall = 0.05, halfLength = 0.2;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setMaxThreadCount(2);
  universe->setGravity(0.0, 0.0, -9.81);
  Ky::KyPsPBContactProperties law;
  law.setFrictionCoefficient(1.0);
  law.toMaterial(universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
  Ky::KyPart* drum = KyTest::makeDrum(radius, halfLength, wall);
  universe->addPart(drum);
  const float r = 0.03f;
  auto* ps = new KyPsPBParticleSystem(300, r);
  ps->setParticleMass(0.05f, 0.0f, true);
  ps->setParticleRadius(r, 0.0f, true);
  if (envelope >= 0.0f) ps->setPotentialCollisionEnvelopeScale(envelope);
  ps->build();
  const uint32_t cells[3] = {16, 16, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), cells, 0.1));
  universe->addExtension(ps);
  KyTest::fillDrumBed(ps, radius, r);
  double deepest = 0.0;
  for (int s = 1; s <= static_cast<int>(std::lround(3.0 / h)); ++s) {
    const double angle = omega * s * h;
    drum->setOrientationQuaternion(std::cos(0.5 * angle), 0.0, std::sin(0.5 * angle), 0.0);
    drum->setAngularVelocity(Ky::KyPart::Vector3(0.0, omega, 0.0));
    frame->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      for (int k = 0; k < KyTest::kDrumStaves; ++k) {
        const double a = 2.0 * kPi * k / KyTest::kDrumStaves + angle;
        deepest = std::max(deepest, p[0] * std::sin(a) + p[2] * std::cos(a) + r - radius);
      }
    }
  }
  Ky::KyFrame::release();
  return deepest / r;
}

// Over steps of 1/60 and 1/120 s and drums turning either way at 2 and 4 rad/s: by default the
// deepest particle goes about half a radius into the wall (0.42 r here), with the wider envelope a
// fraction of that (0.12 r). Not every run gains: which particle goes deepest turns on the bed's
// tumbling, so the bound is over the runs.
TEST(PbDrumEnvelope, AWiderEnvelopeKeepsTheBedNearerTheWall) {
  double byDefault = 0.0, wider = 0.0;
  for (double h : {1.0 / 60.0, 1.0 / 120.0})
    for (double omega : {2.0, -2.0, 4.0}) {
      byDefault = std::max(byDefault, deepestIntoTheWall(h, omega, -1.0f));
      wider = std::max(wider, deepestIntoTheWall(h, omega, 0.3f));
    }
  EXPECT_GT(byDefault, 0.25);
  EXPECT_LT(byDefault, 0.6);
  EXPECT_LT(wider, 0.2);
}

}  // namespace pb_drum_envelope
