// A host that stops one pair colliding mid-run, in each of the ways it has (the pair switch, a
// collision rule, an intersect filter on the geometry, the geometry's collision switch): a box
// resting on a ledge with a second box on it falls from the next step on, freely, by g exactly,
// carrying the second box; the pair's subscriber hears it end once. Switched back on, the pair
// collides again. Through the public headers, under every solver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace pair_filtered {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

enum class Solver { kDirect, kHybrid, kIterative };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};

// The filter on the box's geometry, or on the static ledge's.
enum class Way { kPairSwitch, kRule, kFilter, kLedgeFilter, kGeometrySwitch };
const Way kWays[] = {Way::kPairSwitch, Way::kRule, Way::kFilter, Way::kLedgeFilter, Way::kGeometrySwitch};

std::string name(Solver s, Way w, double h, double m) {
  const char* solvers[] = {"direct", "hybrid", "iterative"};
  const char* ways[] = {"pair switch", "rule", "filter", "ledge's filter", "geometry switch"};
  return std::string(solvers[static_cast<int>(s)]) + ", " + ways[static_cast<int>(w)] + ", step 1/" +
         std::to_string(std::lround(1.0 / h)) + ", m " + std::to_string(m);
}

Ky::KyMaterial* dead() {
  auto* mat = new Ky::KyMaterial();
  mat->setName("dead");
  mat->setRestitution(0.0);
  return mat;
}

Ky::KyPart* box(Ky::KyUniverse* u, double m, const Vec& half, const Vec& c, bool isStatic) {
  auto* part = new Ky::KyPart(m);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * half.x, 2 * half.y, 2 * half.z), dead()));
  if (isStatic) part->setControl(Ky::KyPart::kStatic);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  u->addPart(part);
  return part;
}

Ky::KyCollisionGeometry* geometryOf(Ky::KyPart* p) { return *p->getCollisionGeometries().begin(); }

// Refuses one geometry.
struct Refuse : Ky::KyIntersectFilter {
  explicit Refuse(Ky::KyCollisionGeometry* g) : refused(g) {}
  bool isPairEnabled(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) override {
    return on ? (a != refused && b != refused) : true;
  }
  Ky::KyCollisionGeometry* refused;
  bool on = true;
};

// The begins and ends of one pair.
struct PairEvents : Ky::KyUniverse::IntersectSubscriber {
  PairEvents(Ky::KyPart* a, Ky::KyPart* b) : a(a), b(b) {}
  bool mine(Ky::KyIntersectResult* r) const {
    Ky::KyPart *p = nullptr, *q = nullptr;
    if (r) r->getPartPair(&p, &q);
    return (p == a && q == b) || (p == b && q == a);
  }
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* r) override {
    if (mine(r) && type == Ky::kIntersectEventEnd) ++ends;
  }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* r,
                       Ky::KyDynamicsResponseInput*) override {
    if (mine(r) && type == Ky::kIntersectEventBegin) ++begins;
  }
  Ky::KyPart* a;
  Ky::KyPart* b;
  int begins = 0, ends = 0;
};

// A static ledge 1 m up over the ground; a 0.4 m box on it, a 0.2 m box on that. The host stops
// the pair (box, ledge) and both boxes fall through the ledge together, by g from the next step:
// after n steps their speed is n h g and they have dropped h^2 g n (n + 1) / 2. Switched back
// on once they rest on the ground, nothing changes; the ledge meets the box again when the host
// puts it back on top.
TEST(PairFilteredMidRun, ABoxWhosePairWithTheLedgeIsStoppedFallsThroughByGAndLandsOnTheGround) {
  for (const Solver s : kSolvers) {
    for (const Way way : kWays) {
      for (const double h : {1.0 / 60, 1.0 / 240}) {
        for (const double m : {0.1, 10.0}) {
          SCOPED_TRACE(name(s, way, h, m));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, -kG);
          Ky::KySolverParameters* p = u->getSolverParameters(0);
          if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
          if (s == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
          KyTest::addGround(u, dead());
          Ky::KyPart* ledge = box(u, 1.0, Vec(1, 1, 0.05), Vec(0, 0, 1.0), true);
          Ky::KyPart* lower = box(u, m, Vec(0.2, 0.2, 0.2), Vec(0, 0, 1.25), false);
          Ky::KyPart* upper = box(u, m, Vec(0.1, 0.1, 0.1), Vec(0, 0, 1.55), false);
          PairEvents events(lower, ledge);
          for (const auto type : {Ky::kIntersectEventBegin, Ky::kIntersectEventEnd})
            u->addIntersectSubscriber(0, 0, type, &events, 0);
          Refuse refuse(way == Way::kFilter ? geometryOf(ledge) : geometryOf(lower));
          unsigned rule = 0;
          const int rest = static_cast<int>(std::lround(0.5 / h));
          for (int i = 0; i < rest; ++i) Ky::KyFrame::instance()->step();
          ASSERT_EQ(events.begins, 1);
          ASSERT_EQ(events.ends, 0);
          const double z0 = lower->getPosition().z, gap = upper->getPosition().z - z0;
          ASSERT_EQ(upper->getMass(), lower->getMass());
          const double vz0 = 0.5 * (lower->getLinearVelocity().z + upper->getLinearVelocity().z);

          switch (way) {
            case Way::kPairSwitch: Ky::KyUniverse::disablePairIntersect(lower, ledge); break;
            case Way::kRule: rule = u->addCollisionRule(Ky::KyCollisionRule(lower, ledge, false, 0)); break;
            case Way::kFilter: geometryOf(lower)->setIntersectFilter(&refuse); break;
            case Way::kLedgeFilter: geometryOf(ledge)->setIntersectFilter(&refuse); break;
            case Way::kGeometrySwitch: geometryOf(ledge)->enableCollision(false); break;
          }
          const int n = static_cast<int>(std::lround(0.2 / h));
          for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
          // The two boxes' centre of mass falls by g exactly from the speed it had (an iterative
          // solve leaves a pile still settling); the boxes keep together but for the overlap an
          // iterative solve left between them, which they shed as they fall.
          const double fallen = kG * h * h * n * (n + 1) / 2.0;
          const double vz = 0.5 * (lower->getLinearVelocity().z + upper->getLinearVelocity().z);
          EXPECT_NEAR(vz, vz0 - kG * n * h, 1e-8);
          EXPECT_NEAR(z0 + 0.5 * gap + vz0 * n * h - 0.5 * (lower->getPosition().z + upper->getPosition().z), fallen, 1e-8);
          const double apart = s == Solver::kIterative ? 1e-3 : 1e-6;
          EXPECT_NEAR(z0 - lower->getPosition().z, fallen, apart);
          EXPECT_NEAR(upper->getPosition().z - lower->getPosition().z, gap, apart) << "carried along";
          EXPECT_EQ(events.ends, 1);

          // A landing at 1/60 s sinks it a step's travel deep, which the contact sheds over a
          // second.
          for (int i = 0; i < 2 * rest; ++i) Ky::KyFrame::instance()->step();
          EXPECT_NEAR(lower->getPosition().z, 0.2, 1e-3) << "on the ground";
          switch (way) {
            case Way::kPairSwitch: Ky::KyUniverse::enablePairIntersect(lower, ledge); break;
            case Way::kRule: u->removeCollisionRule(rule); break;
            case Way::kFilter:
            case Way::kLedgeFilter: refuse.on = false; break;
            case Way::kGeometrySwitch: geometryOf(ledge)->enableCollision(true); break;
          }
          for (int i = 0; i < rest; ++i) Ky::KyFrame::instance()->step();
          EXPECT_NEAR(lower->getPosition().z, 0.2, 1e-3) << "under the ledge, untouched";
          EXPECT_EQ(events.begins, 1);
          // Back on top: the pair holds it again.
          lower->setPosition(0, 0, 1.25);
          upper->setPosition(0.5, 0, 1.15);
          lower->setLinearVelocity(Vec(0, 0, 0));
          for (int i = 0; i < rest; ++i) Ky::KyFrame::instance()->step();
          EXPECT_NEAR(lower->getPosition().z, 1.25, 1e-3) << "on the ledge again";
          EXPECT_EQ(events.begins, 2);
          geometryOf(lower)->setIntersectFilter(nullptr);
          geometryOf(ledge)->setIntersectFilter(nullptr);
          Ky::KyFrame::release();
        }
      }
    }
  }
}

}  // namespace pair_filtered
