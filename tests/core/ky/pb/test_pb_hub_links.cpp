// A hub particle held by hundreds of links, as a net's centre or a tether's anchor is: the
// averaging scheme must still move it by the mean of its links' proposals when their number
// passes what a particle's counter holds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"

namespace pbhub {

using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

struct State {
  std::map<uint32_t, Vec> x, v;
};

State byId(const KyPsPBParticleSystem& ps) {
  State s;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const auto* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    const auto* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
    const uint32_t id = *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
    s.x[id] = Vec(p[0], p[1], p[2]);
    s.v[id] = Vec(v[0], v[1], v[2]);
  }
  return s;
}

double norm(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

class PbHub : public KyPsTest::PBUniverse {
 protected:
  // A hub (identifier 0) of mass `hubMass` `offset` away from the centre of `links` particles of
  // mass 1 spread over a sphere of radius 0.5, each linked to it at length 0.5; no gravity.
  KyPsPBParticleSystem* star(int links, float hubMass, const Vec& centre, const Vec& offset) {
    KyPsPBParticleSystem* ps = makeSystem(links + 1, 0.002f, centre);
    ps->setSolverType(KyPsPBParticleSystem::kSolverJacobi);
    ps->setSolverIterationCount(4);
    const double v[3] = {0, 0, 0};
    const double hub[3] = {centre.x + offset.x, centre.y + offset.y, centre.z + offset.z};
    ps->addParticle(hub, v);
    const double golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
    for (int k = 0; k < links; ++k) {
      const double z = 1.0 - 2.0 * (k + 0.5) / links, r = std::sqrt(1.0 - z * z), a = golden * k;
      const double p[3] = {centre.x + 0.5 * r * std::cos(a), centre.y + 0.5 * r * std::sin(a), centre.z + 0.5 * z};
      ps->addParticle(p, v);
    }
    ps->initAddedParticles();
    *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), 0)) = hubMass;
    for (int k = 1; k <= links; ++k) {
      auto* link = new Ky::KyPsPBDistanceConstraint();
      link->restLength = 0.5f;
      ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, 0, k, link);
    }
    return ps;
  }
};

// Every link at its length: nothing moves, however many links the hub has.
TEST_F(PbHub, AStarAtRestStaysAtRest) {
  for (const int links : {200, 255, 256, 300, 700}) {
    for (const float hubMass : {0.1f, 1.0f, 10.0f}) {
      for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
        SCOPED_TRACE(testing::Message() << links << " links, hub mass " << hubMass << ", h " << h);
        start(2, 0.0);
        frame->setTimeStep(h);
        const Vec centre(1.1, -0.7, 0.4);
        KyPsPBParticleSystem* ps = star(links, hubMass, centre, Vec(0, 0, 0));
        for (int s = 0; s < 3; ++s) frame->step();
        const State after = byId(*ps);
        EXPECT_LT(norm(after.x.at(0) - centre), 1e-4);
        EXPECT_LT(norm(after.v.at(0)), 1e-2);
      }
    }
  }
}

// A hub pulled off the centre is drawn back by its links: towards the centre, by no more than it
// was off.
TEST_F(PbHub, AnOffCentreHubIsDrawnBack) {
  for (const int links : {200, 300, 700}) {
    for (const float hubMass : {0.1f, 1.0f, 10.0f}) {
      SCOPED_TRACE(testing::Message() << links << " links, hub mass " << hubMass);
      start(2, 0.0);
      const Vec centre(-0.9, 0.3, -1.2), offset(0.05, -0.02, 0.0);
      KyPsPBParticleSystem* ps = star(links, hubMass, centre, offset);
      frame->step();
      const Vec off = byId(*ps).x.at(0) - centre;
      EXPECT_LT(norm(off), norm(offset));
      EXPECT_GT(off.x * offset.x + off.y * offset.y + off.z * offset.z, 0.0) << "not past the centre";
    }
  }
}

}  // namespace pbhub
