// Position-based particles against their physics: momentum and energy in
// particle-particle contacts, a particle dropped on and sliding over a box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "../fixtures/ps_pb_scene.h"
#include "test_ps_pb_access.h"
#include "test_ps_pb_support.h"

namespace pb_contact_physics {

using Ky::KyPart;
using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

constexpr double kH = 1.0 / 60.0;

class PbContactPhysics : public KyPsTest::PBUniverse {
 protected:
  void SetUp() override { start(2, -9.81); }
};

struct State {
  Vec x, v;
  float m;
};

std::map<uint32_t, State> stateById(const KyPsPBParticleSystem& ps) {
  std::map<uint32_t, State> out;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const auto* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    const auto* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
    const float m = *reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getMassPropIndex(), i));
    const uint32_t id = *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
    out[id] = State{Vec(p[0], p[1], p[2]), Vec(v[0], v[1], v[2]), m};
  }
  return out;
}

struct Scheme {
  KyPsPBParticleSystem::eSolverType solver;
  bool simd;
  const char* name;
};

const Scheme kSchemes[] = {{KyPsPBParticleSystem::kSolverJacobi, true, "Jacobi lanes"},
                           {KyPsPBParticleSystem::kSolverJacobi, false, "Jacobi scalar"},
                           {KyPsPBParticleSystem::kSolverGaussSeidel, false, "sequential"}};

// Two equal particles meeting head on in free space: the contact pushes them apart with equal and
// opposite corrections, so the momentum stays 0 and no kinetic energy is made.
TEST_F(PbContactPhysics, HeadOnParticlesKeepTheirMomentumAndGainNoEnergy) {
  for (const Scheme& s : kSchemes) {
    start(2, 0.0);
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(2, r, Vec(0.0, 0.0, 0.0));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double a[3] = {-0.2, 0.0, 0.0}, va[3] = {1.0, 0.0, 0.0};
    const double b[3] = {0.2, 0.0, 0.0}, vb[3] = {-1.0, 0.0, 0.0};
    ps->addParticle(a, va);
    ps->addParticle(b, vb);
    double closest = 1.0, worstMomentum = 0.0, worstEnergy = 0.0;
    for (int step = 0; step < 60; ++step) {
      frame->step();
      const auto at = stateById(*ps);
      closest = std::min(closest, at.at(1).x.x - at.at(0).x.x);
      worstMomentum = std::max(worstMomentum, std::fabs(at.at(0).v.x + at.at(1).v.x));
      worstEnergy = std::max(worstEnergy, 0.5 * (at.at(0).v.x * at.at(0).v.x + at.at(1).v.x * at.at(1).v.x));
    }
    const auto at = stateById(*ps);
    EXPECT_LT(worstMomentum, 1e-4) << s.name;
    EXPECT_LE(worstEnergy, 1.0 + 1e-4) << s.name;
    EXPECT_GT(closest, 2.0 * r - 0.02) << s.name;
    EXPECT_NEAR(at.at(1).x.x - at.at(0).x.x, 2.0 * r, 1e-3) << s.name << ": they stay touching, damped";
    EXPECT_LT(std::fabs(at.at(0).v.x), 1e-3) << s.name;
    EXPECT_NEAR(at.at(0).x.y, 0.0, 1e-6) << s.name;
  }
}

// Unequal masses: what the lighter particle is pushed, the heavier one takes back in proportion.
TEST_F(PbContactPhysics, UnequalParticlesShareTheContactByTheirMasses) {
  for (const Scheme& s : kSchemes) {
    start(2, 0.0);
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(2, r, Vec(0.0, 0.0, 0.0));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double a[3] = {-0.2, 0.0, 0.0}, va[3] = {1.0, 0.0, 0.0};
    const double b[3] = {0.2, 0.0, 0.0}, vb[3] = {0.0, 0.0, 0.0};
    ps->addParticle(a, va);
    ps->addParticle(b, vb);
    ps->initAddedParticles();
    for (int32_t i = 0; i < 2; ++i) {
      const uint32_t id = *reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i));
      *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), i)) = id == 0 ? 1.0f : 3.0f;
    }
    double worstMomentum = 0.0, worstEnergy = 0.0;
    for (int step = 0; step < 60; ++step) {
      frame->step();
      const auto at = stateById(*ps);
      const double p = at.at(0).m * at.at(0).v.x + at.at(1).m * at.at(1).v.x;
      worstMomentum = std::max(worstMomentum, std::fabs(p - 1.0));
      worstEnergy = std::max(worstEnergy, 0.5 * (at.at(0).m * at.at(0).v.x * at.at(0).v.x +
                                                 at.at(1).m * at.at(1).v.x * at.at(1).v.x));
    }
    EXPECT_LT(worstMomentum, 0.02) << s.name;
    EXPECT_LE(worstEnergy, 0.5 + 1e-3) << s.name;
  }
}

// A particle dropped on a static box never climbs above where it started and rests on the top.
TEST_F(PbContactPhysics, DroppedParticleRestsOnTheBoxWithoutGainingHeight) {
  for (const Scheme& s : kSchemes) {
    start(2, -9.81);
    const double top = 0.5;
    box(KyPart::kStatic, Vec(0.0, 0.0, top - 0.1), Vec(1.0, 1.0, 0.2));
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(1, r, Vec(0.0, 0.0, 0.6));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double z0 = top + r + 0.2;
    const double p[3] = {0.0, 0.0, z0}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
    double highest = 0.0, lowest = 1e9;
    bool touched = false;
    for (int step = 0; step < 300; ++step) {
      frame->step();
      const State st = stateById(*ps).at(0);
      if (st.x.z < top + r + 0.01) touched = true;
      if (touched) highest = std::max(highest, st.x.z);
      lowest = std::min(lowest, st.x.z);
    }
    const State st = stateById(*ps).at(0);
    EXPECT_TRUE(touched) << s.name;
    EXPECT_LT(highest, z0) << s.name;
    EXPECT_GT(lowest, top + r - 0.02) << s.name;
    EXPECT_NEAR(st.x.z, top + r, 2e-3) << s.name;
    EXPECT_NEAR(st.v.z, 0.0, 0.02) << s.name;
  }
}

// A particle sent sliding over a box top slows down under friction, never speeding up, and stops.
TEST_F(PbContactPhysics, SlidingParticleIsStoppedByFriction) {
  for (const Scheme& s : kSchemes) {
    start(2, -9.81);
    const double top = 0.5;
    box(KyPart::kStatic, Vec(0.0, 0.0, top - 0.1), Vec(2.0, 2.0, 0.2));
    // The default contact material is frictionless: give it the particle law's defaults.
    Ky::KyPsPBContactProperties().toMaterial(
        universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(1, r, Vec(0.0, 0.0, 0.6));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double p[3] = {0.0, 0.0, top + r}, v[3] = {1.0, 0.0, 0.0};
    ps->addParticle(p, v);
    double last = 1.0, worstGain = 0.0;
    for (int step = 0; step < 60; ++step) {
      frame->step();
      const State st = stateById(*ps).at(0);
      worstGain = std::max(worstGain, std::fabs(st.v.x) - last);
      last = std::fabs(st.v.x);
    }
    const State st = stateById(*ps).at(0);
    EXPECT_LT(worstGain, 1e-6) << s.name;
    EXPECT_NEAR(st.v.x, 0.0, 1e-3) << s.name;
    EXPECT_GT(st.x.x, 0.0) << s.name;
    EXPECT_LT(st.x.x, 1.0 / (2.0 * 9.81) + 0.02) << s.name << ": at least Coulomb's deceleration";
  }
}

// A particle on an animated platform moving sideways and rising is carried with it by friction
// and lifted without sinking in: the contact follows the part's own motion.
TEST_F(PbContactPhysics, AnimatedPlatformCarriesAndLiftsAParticle) {
  for (const Scheme& s : kSchemes) {
    start(2, -9.81);
    const double top = 0.5;
    KyPart* platform = box(KyPart::kAnimated, Vec(0.0, 0.0, top - 0.1), Vec(2.0, 2.0, 0.2));
    Ky::KyPsPBContactProperties().toMaterial(
        universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(1, r, Vec(0.0, 0.0, 0.6));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double p[3] = {0.0, 0.0, top + r}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
    // The host drives the animated platform: its place and its velocity.
    const Vec velocity(0.3, 0.0, 0.2);
    double worstGap = 0.0;
    for (int step = 0; step < 60; ++step) {
      const double t = (step + 1) * kH;
      platform->setPosition(velocity.x * t, 0.0, top - 0.1 + velocity.z * t);
      platform->setLinearVelocity(KyPart::Vector3(velocity.x, velocity.y, velocity.z));
      frame->step();
      const State st = stateById(*ps).at(0);
      const double surface = platform->getPosition().z + 0.1 + r;
      worstGap = std::max(worstGap, std::fabs(st.x.z - surface));
    }
    const State st = stateById(*ps).at(0);
    EXPECT_NEAR(platform->getPosition().x, 0.3, 1e-6) << s.name;
    EXPECT_NEAR(st.x.x, platform->getPosition().x, 0.02) << s.name << ": carried along";
    EXPECT_NEAR(st.v.x, 0.3, 0.02) << s.name;
    EXPECT_NEAR(st.v.z, 0.2, 0.02) << s.name;
    EXPECT_LT(worstGap, 0.01) << s.name << ": lifted, neither sinking nor flying off";
  }
}

// A heap of 500 particles poured on a floor box settles without any particle sinking through or
// being thrown up, by the averaging scheme with and without the eight-lane pass (many lane blocks
// per unit); one pool thread and four give the same heap.
TEST_F(PbContactPhysics, HeapSettlesOnTheFloorAlikeOnOneAndFourThreads) {
  for (int lanes = 0; lanes < 2; ++lanes) {
    std::map<uint32_t, State> heaps[2];
    for (int run = 0; run < 2; ++run) {
      const int threads = run == 0 ? 1 : 4;
      start(threads, -9.81);
      const double top = 0.0;
      box(KyPart::kStatic, Vec(0.0, 0.0, top - 0.1), Vec(4.0, 4.0, 0.2));
      // Frictionless by default, the heap would spread beyond the grid: the law's own defaults.
      Ky::KyPsPBContactProperties().toMaterial(
          universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
      const float r = 0.02f;
      KyPsPBParticleSystem* ps = makeSystem(500, r, Vec(0.0, 0.0, 0.5));
      ps->enableSIMD(lanes == 1);
      for (int k = 0; k < 500; ++k) {
        const double p[3] = {-0.1 + 0.041 * (k % 5), -0.1 + 0.041 * ((k / 5) % 5), top + r + 0.041 * (k / 25)};
        const double v[3] = {0.0, 0.0, 0.0};
        ps->addParticle(p, v);
      }
      double lowest = 1e9;
      for (int step = 0; step < 120; ++step) {
        frame->step();
        for (const auto& e : stateById(*ps)) lowest = std::min(lowest, e.second.x.z);
      }
      heaps[run] = stateById(*ps);
      double highest = 0.0;
      for (const auto& e : heaps[run]) {
        ASSERT_TRUE(std::isfinite(e.second.x.z));
        highest = std::max(highest, e.second.x.z);
      }
      EXPECT_EQ(ps->getParticleCount(), 500);
      EXPECT_GT(lowest, top + r - 0.005) << "lanes " << lanes << " threads " << threads;
      EXPECT_LT(highest, top + r + 0.041 * 20) << "lanes " << lanes << " threads " << threads;
    }
    ASSERT_EQ(heaps[0].size(), heaps[1].size());
    for (const auto& e : heaps[0]) {
      const Vec d = e.second.x - heaps[1].at(e.first).x;
      EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-4) << "particle " << e.first << " lanes " << lanes;
    }
  }
}

// Sets the default contact material to the particle law's defaults with the given adhesion.
void stickyLaw(Ky::KyUniverse* universe, double adhesion) {
  Ky::KyPsPBContactProperties law;
  law.setAdhesion(adhesion);
  law.toMaterial(universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
}

// Adhesion: a particle touching the underside of a static box hangs there against gravity, held
// by the water bridge, and one without adhesion falls away.
TEST_F(PbContactPhysics, WaterBridgeHoldsAParticleUnderABox) {
  for (const Scheme& s : kSchemes) {
    for (double adhesion : {0.0, 1e5}) {
      start(2, -9.81);
      const double bottom = 0.5;
      box(KyPart::kStatic, Vec(0.0, 0.0, bottom + 0.1), Vec(1.0, 1.0, 0.2));
      stickyLaw(universe, adhesion);
      const float r = 0.1f;
      KyPsPBParticleSystem* ps = makeSystem(1, r, Vec(0.0, 0.0, 0.5));
      ps->setSolverType(s.solver);
      ps->enableSIMD(s.simd);
      const double p[3] = {0.0, 0.0, bottom - r}, v[3] = {0.0, 0.0, 0.0};
      ps->addParticle(p, v);
      for (int step = 0; step < 60; ++step) frame->step();
      const State st = stateById(*ps).at(0);
      if (adhesion > 0.0) {
        EXPECT_NEAR(st.x.z, bottom - r, 0.005) << s.name << ": hangs";
        EXPECT_NEAR(st.v.z, 0.0, 0.01) << s.name;
      } else {
        EXPECT_LT(st.x.z, bottom - r - 1.0) << s.name << ": falls";
      }
    }
  }
}

// Two particles a little apart, with adhesion and no gravity, are drawn into contact and stay there
// without being flung apart.
TEST_F(PbContactPhysics, WaterBridgeDrawsTwoParticlesTogether) {
  for (const Scheme& s : kSchemes) {
    start(2, 0.0);
    stickyLaw(universe, 1e3);
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(2, r, Vec(0.0, 0.0, 0.0));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double a[3] = {-r - 0.001, 0.0, 0.0}, b[3] = {r + 0.001, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(a, v);
    ps->addParticle(b, v);
    double worstMomentum = 0.0, fastest = 0.0;
    for (int step = 0; step < 60; ++step) {
      frame->step();
      const auto at = stateById(*ps);
      worstMomentum = std::max(worstMomentum, std::fabs(at.at(0).v.x + at.at(1).v.x));
      fastest = std::max(fastest, std::fabs(at.at(0).v.x));
    }
    const auto at = stateById(*ps);
    const double gap = at.at(1).x.x - at.at(0).x.x - 2.0 * r;
    EXPECT_LT(gap, 0.001) << s.name << ": drawn together";
    EXPECT_GT(gap, -0.001) << s.name << ": not into each other";
    EXPECT_LT(worstMomentum, 1e-4) << s.name;
    EXPECT_LT(fastest, 0.2) << s.name;
    EXPECT_NEAR(at.at(0).v.x, 0.0, 0.01) << s.name;
  }
}

// Two particles grazing each other: friction slows their sliding past each other and never speeds
// it up, with the momentum of the pair kept.
TEST_F(PbContactPhysics, GrazingParticlesLoseSlidingSpeedToFriction) {
  for (const Scheme& s : kSchemes) {
    start(2, 0.0);
    Ky::KyPsPBContactProperties().toMaterial(
        universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(2, r, Vec(0.0, 0.0, 0.0));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    // Approaching slowly along x, sliding fast along y.
    const double a[3] = {-r, -0.05, 0.0}, va[3] = {0.3, 0.5, 0.0};
    const double b[3] = {r + 0.002, 0.05, 0.0}, vb[3] = {-0.3, -0.5, 0.0};
    ps->addParticle(a, va);
    ps->addParticle(b, vb);
    double worstMomentum = 0.0;
    for (int step = 0; step < 30; ++step) {
      frame->step();
      const auto at = stateById(*ps);
      worstMomentum = std::max({worstMomentum, std::fabs(at.at(0).v.x + at.at(1).v.x),
                                std::fabs(at.at(0).v.y + at.at(1).v.y)});
    }
    const auto at = stateById(*ps);
    const double sliding = at.at(0).v.y - at.at(1).v.y;
    EXPECT_LT(worstMomentum, 1e-4) << s.name;
    EXPECT_LT(sliding, 1.0 - 0.05) << s.name << ": friction took some of it";
    EXPECT_GT(sliding, -0.01) << s.name << ": and did not reverse it";
  }
}

// A particle striking a free dynamic box in empty space hands its momentum over through the
// contact's part force: the particle and the box together keep what the particle had.
TEST_F(PbContactPhysics, ParticleStrikingAFreeBoxKeepsTheMomentum) {
  for (const Scheme& s : kSchemes) {
    start(2, 0.0);
    KyPart* target = box(KyPart::kDynamic, Vec(0.0, 0.0, 0.0), Vec(0.2, 0.2, 0.2), 2.0);
    const float r = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(1, r, Vec(0.0, 0.0, 0.0));
    ps->setSolverType(s.solver);
    ps->enableSIMD(s.simd);
    const double p[3] = {-0.3, 0.0, 0.0}, v[3] = {1.0, 0.0, 0.0};
    ps->addParticle(p, v);
    for (int step = 0; step < 30; ++step) frame->step();
    const State st = stateById(*ps).at(0);
    const double boxMomentum = 2.0 * target->getLinearVelocity().x;
    EXPECT_GT(boxMomentum, 0.5) << s.name << ": the box was pushed";
    EXPECT_NEAR(st.v.x + boxMomentum, 1.0, 0.05) << s.name;
    EXPECT_LE(0.5 * st.v.x * st.v.x + 0.5 * 2.0 * target->getLinearVelocity().x * target->getLinearVelocity().x,
              0.5 + 1e-3)
        << s.name << ": no energy made";
  }
}

// The sequential kernel evaluates a particle contact from both sides on one record. Each side must
// keep its own factors (from its own mass) and its own bridge budget: the second side used to read
// the first side's, so a heavy particle was corrected with a light one's stiffness and a bridge's
// budget was spent twice.
TEST(PbContactKernels, SequentialContactGivesEachSideItsOwnCaches) {
  KyTest::PBSystem s(2);
  const int a = s.add(0.0f, 0.0f, 0.0f);
  const int b = s.add(0.15f, 0.0f, 0.0f);  // radii 0.1: 5 cm into each other
  s.mass(a) = 1.0f;
  s.mass(b) = 3.0f;
  Ky::KyPsPBContactProperties soft;
  soft.setStiffnessCoefficient(1e4);
  soft.setDampingCoefficient(10.0);
  const double h = 1.0 / 60.0;
  const Ky::KyPsPBConstraintRegistry& registry = s.ps.getConstraintFunctions();
  const uint64_t type = KyPsPBParticleSystem::kUnidirectionalContactType;

  // What each side gets from a record of its own.
  float xa[3], xb[3];
  for (int k = 0; k < 3; ++k) {
    xa[k] = s.predicted(a)[k];
    xb[k] = s.predicted(b)[k];
  }
  Ky::KyPsPBContactConstraint ownA, ownB;
  ownA.properties = ownB.properties = soft;
  float wantA[3] = {0, 0, 0}, wantB[3] = {0, 0, 0}, unused[3] = {0, 0, 0};
  ASSERT_EQ(registry[type](a, b, &ownA, 0, h, xa, xb, wantA, unused), 1);
  ASSERT_EQ(registry[type](b, a, &ownB, 0, h, xb, xa, wantB, unused), 1);
  ASSERT_NE(ownA.positionFactor1, ownB.positionFactor1) << "the masses make different factors";

  auto* shared = static_cast<Ky::KyPsPBContactConstraint*>(s.ps.getContactPool().create());
  shared->properties = soft;
  Ky::ConstraintEntry e{shared, type, &Ky::ConstraintContainer::projectGaussSeidelTwo,
                        &Ky::ConstraintContainer::permuteTwoParticles, a, b, {-1.0f, -1.0f, -1.0f, -1.0f}};
  Ky::VectorAccessor projected, predicted;
  Ky::KyPsPBConstraintCountAccessor counts;
  Ky::FloatAccessor masses;
  s.ps.getProjectedParticlePosition(&projected, 0);
  s.ps.getPredictedParticlePosition(&predicted, 0);
  s.ps.getParticleConstraintCount(&counts, 0);
  s.ps.getParticleMass(&masses, 0);
  e.project(e, projected, predicted, counts, masses, registry, 0, h);

  const float shareA = 1.0f / (1.0f + 1.0f / 3.0f), shareB = (1.0f / 3.0f) / (1.0f + 1.0f / 3.0f);
  EXPECT_NEAR(s.predicted(a)[0], xa[0] + shareA * wantA[0], 1e-7);
  EXPECT_NEAR(s.predicted(b)[0], xb[0] + shareB * wantB[0], 1e-7);
  EXPECT_EQ(shared->positionFactor1, ownA.positionFactor1);
  EXPECT_EQ(shared->positionFactor2, ownB.positionFactor1);
  shared->destroy();
}

// The eight-lane arrays take the capacity of the whole range they project: 300 entries round up
// to 304 lanes, with 80 % of that to spare (truncated to a group of eight). They were capped at
// the pass's internal block of 256 lanes.
TEST(PbContactKernels, LaneArraysHoldTheWholeRange) {
  KyTest::PBSystem s(300);
  for (int k = 0; k < 150; ++k) {
    s.add(0.5f * static_cast<float>(k), 0.0f, 0.0f);
    s.add(0.5f * static_cast<float>(k) + 0.19f, 0.0f, 0.0f);
  }
  Ky::ConstraintContainer c;
  for (int k = 0; k < 150; ++k)
    for (int side = 0; side < 2; ++side)
      c.add(KyPsPBParticleSystem::kUnidirectionalContactType, 2 * k + side, 2 * k + 1 - side,
            s.ps.getContactPool().create());
  Ky::KyPsPBParticleSystemTestAccess::lanePass(s.ps, c, 0, c.size(), 0, true);
  EXPECT_EQ(c.getLaneCapacity(), 304u + 8u * 30u);
  int active = 0;
  Ky::KyPsPBConstraintCountAccessor counts;
  s.ps.getParticleConstraintCount(&counts, 0);
  for (int i = 0; i < 300; ++i) active += counts[i];
  EXPECT_EQ(active, 300) << "every entry of every block projected";
}

}  // namespace pb_contact_physics
