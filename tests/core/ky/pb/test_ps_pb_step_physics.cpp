// Position-based particles stepped by a universe: a rope hanging from an anchor and swinging,
// solved sequentially and by the averaging (Jacobi) scheme; a cloth dropped on a static box; a
// layer of particles weighing on a dynamic box, with one and four pool threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/pb/KyPsPBGatherContactsModel.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "../fixtures/ps_pb_scene.h"

namespace {

using Ky::KyPart;
using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

class PBScene : public KyPsTest::PBUniverse {
 protected:
  void SetUp() override { start(4); }
};

// Positions by particle identifier: the grid re-sorts the particles every step.
std::map<uint32_t, Vec> positionsById(const KyPsPBParticleSystem& ps) {
  std::map<uint32_t, Vec> out;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const auto* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    const uint32_t id = *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
    out[id] = Vec(p[0], p[1], p[2]);
  }
  return out;
}

double length(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Holds particle 1 at an anchor: the correction is the way back to it.
struct PinAnchor {
  Vec at;
  unsigned char operator()(int, int, Ky::KyPsPBConstraint*, unsigned, double, float* x, float*, float* c1,
                           float*) const {
    c1[0] = static_cast<float>(at.x) - x[0];
    c1[1] = static_cast<float>(at.y) - x[1];
    c1[2] = static_cast<float>(at.z) - x[2];
    return 1;
  }
};

struct RopeResult {
  double worstHanging = 0.0;  // largest relative link error over the run
  double worstSwinging = 0.0;
  double worstAnchor = 0.0;
};

class PBRope : public PBScene {
 protected:
  // Ten particles 0.1 m apart from the anchor, either hanging down or laid out horizontally.
  double run(KyPsPBParticleSystem::eSolverType solver, unsigned iterations, bool horizontal, double* anchorError) {
    const Vec anchor(0.0, 0.0, 1.0);
    KyPsPBParticleSystem* ps = makeSystem(10, 0.03f, anchor);
    const uint64_t type = ps->registerConstraintType(PinAnchor{anchor});
    ps->setSolverType(solver);
    ps->setSolverIterationCount(iterations);
    for (int k = 0; k < 10; ++k) {
      const double p[3] = {horizontal ? 0.1 * k : 0.0, 0.0, horizontal ? 1.0 : 1.0 - 0.1 * k}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
    ps->initAddedParticles();
    ps->addConstraint(type, KyPsPBParticleSystem::kDurationPersistent, 0, new Ky::KyPsPBConstraint());
    for (int k = 0; k + 1 < 10; ++k) {
      auto* link = new Ky::KyPsPBDistanceConstraint();
      link->restLength = 0.1f;
      ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, k, k + 1,
                        link);
    }
    double worst = 0.0;
    *anchorError = 0.0;
    for (int step = 1; step <= 180; ++step) {
      frame->step();
      const std::map<uint32_t, Vec> at = positionsById(*ps);
      *anchorError = std::max(*anchorError, length(at.at(0) - anchor));
      if (horizontal && step < 60) continue;  // judged from t = 1 s on
      for (uint32_t k = 0; k + 1 < 10; ++k)
        worst = std::max(worst, std::fabs(length(at.at(k + 1) - at.at(k)) - 0.1) / 0.1);
    }
    return worst;
  }
};

TEST_F(PBRope, SequentialSchemeKeepsTheLinksHangingAndSwinging) {
  double anchor = 0.0;
  EXPECT_LT(run(KyPsPBParticleSystem::kSolverGaussSeidel, 30, false, &anchor), 0.015);
  EXPECT_LT(anchor, 1e-5);
  start(4);
  EXPECT_LT(run(KyPsPBParticleSystem::kSolverGaussSeidel, 30, true, &anchor), 0.03);
  EXPECT_LT(anchor, 1e-5);
}

TEST_F(PBRope, JacobiSchemeKeepsTheLinksHangingAndSwinging) {
  double anchor = 0.0;
  EXPECT_LT(run(KyPsPBParticleSystem::kSolverJacobi, 50, false, &anchor), 0.02);
  EXPECT_LT(anchor, 3e-3);
  start(4);
  EXPECT_LT(run(KyPsPBParticleSystem::kSolverJacobi, 50, true, &anchor), 0.04);
  EXPECT_LT(anchor, 3e-3);
}

// A 10 x 10 cloth, dropped 0.3 m onto a static box, lies on its top after 2 s with its links kept.
TEST_F(PBScene, ClothDroppedOnAStaticBoxRestsOnItsTop) {
  const double top = 0.5;
  box(KyPart::kStatic, Vec(0.0, 0.0, top - 0.1), Vec(2.0, 2.0, 0.2));
  const float radius = 0.04f;
  KyPsPBParticleSystem* ps = makeSystem(100, radius, Vec(0.0, 0.0, 0.6));
  const double z0 = top + radius + 0.3;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const double p[3] = {-0.45 + 0.1 * i, -0.45 + 0.1 * j, z0}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
  ps->initAddedParticles();
  std::vector<std::pair<uint32_t, uint32_t>> links;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const int k = 10 * i + j;
      if (i + 1 < 10) links.emplace_back(k, k + 10);
      if (j + 1 < 10) links.emplace_back(k, k + 1);
    }
  for (const auto& l : links) {
    auto* link = new Ky::KyPsPBDistanceConstraint();
    link->restLength = 0.1f;
    ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent,
                      static_cast<int>(l.first), static_cast<int>(l.second), link);
  }
  for (int step = 0; step < 120; ++step) frame->step();
  const std::map<uint32_t, Vec> at = positionsById(*ps);
  double lowest = 1e9, worstLink = 0.0, fastest = 0.0;
  for (const auto& p : at) lowest = std::min(lowest, p.second.z);
  for (const auto& l : links)
    worstLink = std::max(worstLink, std::fabs(length(at.at(l.second) - at.at(l.first)) - 0.1) / 0.1);
  for (int32_t i = 0; i < ps->getParticleCount(); ++i)
    fastest = std::max(fastest, std::fabs(static_cast<double>(
                                    reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i))[2])));
  EXPECT_GT(lowest, top + radius - 0.01) << "no particle sinks into the box";
  EXPECT_LT(lowest, top + radius + 0.01) << "the cloth lies on the box";
  EXPECT_LT(worstLink, 0.03);
  EXPECT_LT(fastest, 0.05) << "at rest";
  // The last solve's part contacts stay listed per particle until the next fill.
  int touching = 0;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    auto it = ps->particleContactBegin(KyPsPBParticleSystem::kPartContact, i);
    if (it == ps->particleContactEnd()) continue;
    ++touching;
    EXPECT_EQ(it.getParticleIndex1(), i);
    EXPECT_NE(static_cast<const Ky::KyPsPBPartContactConstraint*>(it.getContactConstraint())->collisionGeometry,
              nullptr);
  }
  EXPECT_EQ(touching, 100) << "every particle lies on the box";
  // A solver change empties the units' containers before the next fill: the keys still name
  // their old ranges, which are gone (read past the end before; the sanitizer build checks it).
  ps->setSolverType(KyPsPBParticleSystem::kSolverProjectedInPlace);
  for (int32_t i = 0; i < ps->getParticleCount(); ++i)
    EXPECT_EQ(ps->particleContactBegin(KyPsPBParticleSystem::kPartContact, i), ps->particleContactEnd()) << i;
}

// A column of four particles dropped on a static box comes to rest stacked on it, carried by
// particle contacts, whether the contacts are projected eight at a time or one by one.
TEST_F(PBScene, AColumnRestsStackedWithAndWithoutTheLanes) {
  std::vector<std::map<uint32_t, Vec>> finals;
  const double top = 0.5;
  const float radius = 0.05f;
  for (bool simd : {true, false}) {
    start(4);
    box(KyPart::kStatic, Vec(0.0, 0.0, top - 0.1), Vec(1.0, 1.0, 0.2));
    KyPsPBParticleSystem* ps = makeSystem(4, radius, Vec(0.0, 0.0, 0.8));
    ps->enableSIMD(simd);
    ps->setSolverIterationCount(10);
    for (int k = 0; k < 4; ++k) {
      const double p[3] = {0.0, 0.0, top + radius + 0.05 + 0.11 * k}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
    for (int step = 0; step < 120; ++step) frame->step();
    const std::map<uint32_t, Vec> at = positionsById(*ps);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(at.at(k).z, top + radius + 2.0 * radius * k, 0.01) << "particle " << k << (simd ? " lanes" : "");
      EXPECT_NEAR(at.at(k).x, 0.0, 1e-6);
    }
    finals.push_back(at);
  }
  for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(finals[0].at(k).z, finals[1].at(k).z, 2e-3);
}

// Subscribers of the particle and part response ids hear of every step's part contacts.
struct ContactListener : Ky::KyUniverse::IntersectSubscriber {
  void notifyDisjoint(Ky::KyIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyIntersectEventType, Ky::KyIntersectResult*, Ky::KyDynamicsResponseInput* in) override {
    auto* pb = dynamic_cast<Ky::KyPsPBDynamicsContactInput*>(in);
    if (!pb) return;
    ++calls;
    part = pb->getPart();
    system = pb->getParticleSystem();
    contacts = pb->getContactCount();
    if (contacts > 0) normalZ = pb->getContact(0).getConstraint()->normal[2];
  }
  int calls = 0;
  uint64_t contacts = 0;
  double normalZ = 0.0;
  KyPart* part = nullptr;
  KyPsPBParticleSystem* system = nullptr;
};

TEST_F(PBScene, SubscribersSeeThePartContacts) {
  KyPart* table = box(KyPart::kAnimated, Vec(0.0, 0.0, 0.4), Vec(1.0, 1.0, 0.2));
  KyPsPBParticleSystem* ps = makeSystem(3, 0.05f, Vec(0.0, 0.0, 0.6));
  for (int k = 0; k < 3; ++k) {
    const double p[3] = {-0.2 + 0.2 * k, 0.0, 0.55}, v[3] = {0, 0, 0};
    ps->addParticle(p, v);
  }
  ContactListener listener;
  universe->addIntersectSubscriber(ps->getResponseType(), 0, Ky::kIntersectEventContinue, &listener, 0);
  for (int step = 0; step < 30; ++step) frame->step();
  universe->removeIntersectSubscriber(ps->getResponseType(), 0, Ky::kIntersectEventContinue, &listener);
  EXPECT_GT(listener.calls, 20);
  EXPECT_EQ(listener.part, table);
  EXPECT_EQ(listener.system, ps);
  EXPECT_EQ(listener.contacts, 3u);
  EXPECT_NEAR(listener.normalZ, 1.0, 1e-9);
}

// Sums what a part's accumulator holds at the end of each particle step.
struct PartLoad : Ky::KyPsEventListener {
  void listen(int32_t, Ky::KyParticleSystem*, double, int32_t, void*) override { loads.push_back(part->getForce().z); }
  using Ky::KyPsEventListener::listen;
  KyPart* part = nullptr;
  std::vector<double> loads;
};

class PBLayer : public PBScene {
 protected:
  // 25 particles of 1 kg in a 5 x 5 layer on a dynamic box resting on the floor, for 2 s.
  std::map<uint32_t, Vec> run(int threads, std::vector<double>* loads) {
    start(threads);
    auto* floor = new KyPart(1.0);
    floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
    floor->setControl(KyPart::kStatic);
    universe->addPart(floor);
    KyPart* base = box(KyPart::kDynamic, Vec(0.0, 0.0, 0.1), Vec(1.0, 1.0, 0.2), 10.0);
    const float radius = 0.05f;
    KyPsPBParticleSystem* ps = makeSystem(25, radius, Vec(0.0, 0.0, 0.4));
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        const double p[3] = {-0.2 + 0.1 * i, -0.2 + 0.1 * j, 0.2 + radius}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
    auto* probe = new PartLoad();
    probe->part = base;
    ps->addEventListener(Ky::KyParticleSystem::kEventPostStep, probe);
    for (int step = 0; step < 120; ++step) frame->step();
    *loads = probe->loads;
    return positionsById(*ps);
  }
};

TEST_F(PBLayer, ADynamicBoxCarriesTheLayersWeightAndThreadsAgree) {
  std::vector<double> loads, loads1;
  const std::map<uint32_t, Vec> four = run(4, &loads);
  ASSERT_EQ(loads.size(), 120u);
  double sum = 0.0;
  for (size_t k = 60; k < 120; ++k) sum += loads[k];
  EXPECT_NEAR(sum / 60.0, -25 * 9.81, 0.1 * 25 * 9.81) << "the weight, downward, over the second second";
  const std::map<uint32_t, Vec> one = run(1, &loads1);
  ASSERT_EQ(one.size(), four.size());
  for (const auto& p : four) {
    EXPECT_NEAR(p.second.x, one.at(p.first).x, 1e-4);
    EXPECT_NEAR(p.second.y, one.at(p.first).y, 1e-4);
    EXPECT_NEAR(p.second.z, one.at(p.first).z, 1e-4);
    EXPECT_GT(p.second.z, 0.2) << "on the box";
  }
}

}  // namespace
