// What a host hears of one pair while a box is dropped on a ledge, slides off it and falls to
// the ground: a subscriber on the pair gets a begin, a continue in every later step the two touch,
// and an end in the step they part, in step with the universe's contacts and with what
// KyIntersect finds touching the box; through the public headers, under every solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace host_pair_events {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

enum class Solver { kDirect, kHybrid, kIterative };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};
const double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};

std::string name(Solver s, double h) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  return std::string(names[static_cast<int>(s)]) + ", step 1/" + std::to_string(std::lround(1.0 / h));
}

Ky::KyUniverse* start(Solver s, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
  return u;
}

// Frictionless and dead: the box keeps its speed along the ledge and does not bounce.
Ky::KyMaterial* slick() {
  auto* mat = new Ky::KyMaterial();
  mat->setName("slick");
  mat->setRestitution(0.0);
  mat->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelNone);
  return mat;
}

Ky::KyPart* staticBox(Ky::KyUniverse* u, const Vec& half, const Vec& c) {
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * half.x, 2 * half.y, 2 * half.z), slick()));
  part->setControl(Ky::KyPart::kStatic);
  part->setPosition(c.x, c.y, c.z);
  u->addPart(part);
  return part;
}

Ky::KyPart* cube(Ky::KyUniverse* u, double m, double a, const Vec& c) {
  auto* part = new Ky::KyPart(m);
  const double i = m * a * a / 6.0;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(m, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(a, a, a), slick()));
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  u->addPart(part);
  return part;
}

Ky::KyCollisionGeometry* geometryOf(Ky::KyPart* p) { return *p->getCollisionGeometries().begin(); }

// Hears every rigid-body pair and keeps the events of one pair of geometries, this step's apart.
struct PairListener : Ky::KyUniverse::IntersectSubscriber {
  PairListener(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) : a(a), b(b) {}
  bool mine(Ky::KyIntersectResult* r) const {
    Ky::KyCollisionGeometry *first = nullptr, *second = nullptr;
    if (r) r->getCollisionGeometryPair(&first, &second);
    return (first == a && second == b) || (first == b && second == a);
  }
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* r) override {
    if (mine(r)) events.push_back('d' + std::to_string(static_cast<int>(type)));
  }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* r,
                       Ky::KyDynamicsResponseInput*) override {
    if (mine(r)) events.push_back('i' + std::to_string(static_cast<int>(type)));
  }
  Ky::KyCollisionGeometry* a;
  Ky::KyCollisionGeometry* b;
  std::vector<std::string> events;
};

void listen(Ky::KyUniverse* u, PairListener* l) {
  for (const auto type : {Ky::kIntersectEventBegin, Ky::kIntersectEventContinue, Ky::kIntersectEventEnd})
    u->addIntersectSubscriber(Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseRigidBody, type, l, 0);
}

int contactsBetween(Ky::KyUniverse* u, Ky::KyPart* a, Ky::KyPart* b) {
  int n = 0;
  for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
    Ky::KyPart *first, *second;
    c->getPartPair(first, second);
    if ((first == a && second == b) || (first == b && second == a)) ++n;
  }
  return n;
}

struct Finder : Ky::KyIntersect::IntersectSubscriber {
  bool collisionFound(Ky::KyCollisionGeometry* other) override {
    found.push_back(other);
    return true;
  }
  std::vector<Ky::KyCollisionGeometry*> found;
};

// The narrow phase of the two geometries where they are now.
bool touchingNow(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) {
  Ky::KyIntersectResult r(16);
  Ky::KyIntersect::intersectPair(a, b, &r);
  return r.isPairTouching();
}

bool finds(const Finder& f, Ky::KyCollisionGeometry* g) {
  for (auto* x : f.found)
    if (x == g) return true;
  return false;
}

struct Body {
  double m, a;
};
const Body kBodies[] = {{0.1, 0.2}, {1.0, 0.5}, {10.0, 0.2}, {10.0, 0.8}};

// A ledge 4 m long, its top 1 m up; the box set down on it 1 cm up slides at 2 m/s (no friction),
// tips off its end and falls to the ground. Pair (box, ledge): one begin, then a continue every
// step they touch, then one end; pair (box, ground): a begin after it, and it ends touching. In
// every step each pair's one event agrees with the universe's contacts, and KyIntersect finds
// the ledge mid-slide, nothing mid-fall and the ground at the end.
TEST(HostPairEvents, ABoxSlidingOffALedgeBeginsContinuesAndEndsOnceWithEachPair) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const Body& b : kBodies) {
        SCOPED_TRACE(name(s, h) + ", m " + std::to_string(b.m) + " kg, side " + std::to_string(b.a) + " m");
        Ky::KyUniverse* u = start(s, h);
        Ky::KyPart* ground = staticBox(u, Vec(5, 5, 0.5), Vec(0, 0, -0.5));
        Ky::KyPart* ledge = staticBox(u, Vec(2, 1, 0.5), Vec(0, 0, 0.5));
        Ky::KyPart* box = cube(u, b.m, b.a, Vec(-1.5, 0, 1.0 + 0.5 * b.a + 0.01));
        box->setLinearVelocity(Vec(2.0, 0, 0));
        PairListener onLedge(geometryOf(box), geometryOf(ledge));
        PairListener onGround(geometryOf(box), geometryOf(ground));
        listen(u, &onLedge);
        listen(u, &onGround);

        std::vector<std::string> ledgeSteps, groundSteps;
        bool wasOnLedge = false, wasOnGround = false;
        double xWhenLeft = 0.0;
        const int n = static_cast<int>(std::lround(3.0 / h));
        for (int i = 0; i < n; ++i) {
          onLedge.events.clear();
          onGround.events.clear();
          Ky::KyFrame::instance()->step();
          const bool isOnLedge = contactsBetween(u, box, ledge) > 0;
          const bool isOnGround = contactsBetween(u, box, ground) > 0;
          // The step's one event for the pair, in step with its contacts.
          const std::string expectLedge = isOnLedge ? (wasOnLedge ? "i0" : "i2") : (wasOnLedge ? "d3" : "");
          const std::string expectGround = isOnGround ? (wasOnGround ? "i0" : "i2") : (wasOnGround ? "d3" : "");
          ASSERT_EQ(onLedge.events.size(), expectLedge.empty() ? 0u : 1u) << "step " << i;
          if (!expectLedge.empty()) {
            EXPECT_EQ(onLedge.events[0], expectLedge) << "step " << i;
          }
          ASSERT_EQ(onGround.events.size(), expectGround.empty() ? 0u : 1u) << "step " << i;
          if (!expectGround.empty()) {
            EXPECT_EQ(onGround.events[0], expectGround) << "step " << i;
          }
          if (!onLedge.events.empty() && onLedge.events[0] != "i0") ledgeSteps.push_back(onLedge.events[0]);
          if (!onGround.events.empty() && onGround.events[0] != "i0") groundSteps.push_back(onGround.events[0]);
          if (wasOnLedge && !isOnLedge) xWhenLeft = box->getPosition().x;
          wasOnLedge = isOnLedge;
          wasOnGround = isOnGround;

          // What touches the box: the ledge mid-slide, nothing mid-fall.
          const double x = box->getPosition().x, z = box->getPosition().z;
          if (std::fabs(x) < 1.0 || (x > 2.0 + b.a && z > b.a)) {
            Finder f;
            const bool touching = Ky::KyIntersect::intersect(box, &f, true);
            EXPECT_EQ(touching, std::fabs(x) < 1.0) << "step " << i;
            EXPECT_EQ(f.found, touching ? std::vector<Ky::KyCollisionGeometry*>{geometryOf(ledge)}
                                        : std::vector<Ky::KyCollisionGeometry*>{})
                << "step " << i;
          }
          // Along the ledge, nothing acts along x.
          if (isOnLedge && box->getPosition().x < 2.0 - 0.5 * b.a) {
            EXPECT_NEAR(box->getLinearVelocity().x, 2.0, 1e-6);
          }
        }
        EXPECT_EQ(ledgeSteps, (std::vector<std::string>{"i2", "d3"}));
        // A box landing on a corner may lift off it once as it slaps down flat.
        ASSERT_FALSE(groundSteps.empty());
        EXPECT_EQ(groundSteps.back(), "i2");
        EXPECT_LE(groundSteps.size(), 3u);
        EXPECT_GT(xWhenLeft, 2.0) << "it leaves once its centre is past the end";
        // At rest on the ground beyond the ledge.
        EXPECT_NEAR(box->getPosition().z, 0.5 * b.a, 0.02 * b.a);
        EXPECT_GT(box->getPosition().x, 2.0);
        Finder f;
        EXPECT_TRUE(Ky::KyIntersect::intersect(box, &f, true));
        EXPECT_EQ(f.found, std::vector<Ky::KyCollisionGeometry*>{geometryOf(ground)});
        Ky::KyFrame::release();
      }
    }
  }
}

// A host moves a probe box about between steps and asks what it overlaps, without stepping:
// the query answers for where the probe is now, as the narrow phase of each pair does there.
// Then the host moves the boxes instead, the probe left where it is.
TEST(HostPairEvents, AQueryAnswersForWhereTheHostPutThePartsNow) {
  for (const Solver s : kSolvers) {
    SCOPED_TRACE(name(s, 1.0 / 60));
    Ky::KyUniverse* u = start(s, 1.0 / 60);
    Ky::KyPart* ground = staticBox(u, Vec(5, 5, 0.5), Vec(0, 0, -0.5));
    Ky::KyPart* boxes[3];
    for (int k = 0; k < 3; ++k) boxes[k] = cube(u, 1.0, 1.0, Vec(-2.0 + 2.0 * k, 0, 0.5));
    Ky::KyPart* ledge = staticBox(u, Vec(0.5, 0.5, 0.5), Vec(4.0, 4.0, 0.5));
    Ky::KyPart* probe = cube(u, 1.0, 1.5, Vec(0, 0, 5.0));
    for (int i = 0; i < 30; ++i) Ky::KyFrame::instance()->step();
    const auto g = [](Ky::KyPart* p) { return geometryOf(p); };
    const struct {
      Vec at;
      std::vector<Ky::KyCollisionGeometry*> overlaps;
    } cases[] = {
        {Vec(2.0, 0, 1.6), {g(boxes[2])}},
        {Vec(0.0, 0, 5.0), {}},
        {Vec(-1.0, 0, 0.5), {g(boxes[0]), g(boxes[1]), g(ground)}},
        {Vec(-2.9, 0, 1.0), {g(boxes[0])}},
        {Vec(4.0, 4.0, 1.5), {g(ledge)}},
        {Vec(10.0, 10.0, 10.0), {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE("probe at " + std::to_string(c.at.x) + " " + std::to_string(c.at.y) + " " + std::to_string(c.at.z));
      probe->setPosition(c.at.x, c.at.y, c.at.z);
      probe->setLinearVelocity(Vec(0, 0, 0));
      Finder f;
      EXPECT_EQ(Ky::KyIntersect::intersect(probe, &f, true), !c.overlaps.empty());
      std::vector<Ky::KyCollisionGeometry*> found = f.found, expected = c.overlaps;
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(found, expected);
      for (auto* e : expected) EXPECT_TRUE(touchingNow(g(probe), e));
    }
    // The probe stays up in the air; a box, then the ledge, are put where it is.
    probe->setPosition(0, 0, 5.0);
    Ky::KyFrame::instance()->step();
    boxes[1]->setPosition(0, 0, 4.0);
    Finder f;
    EXPECT_TRUE(Ky::KyIntersect::intersect(probe, &f, true));
    EXPECT_EQ(f.found, std::vector<Ky::KyCollisionGeometry*>{g(boxes[1])});
    boxes[1]->setPosition(0, 0, 0.5);
    ledge->setPosition(0.0, 0.0, 6.0);
    Finder again;
    EXPECT_TRUE(Ky::KyIntersect::intersect(g(probe), &again, true));
    EXPECT_EQ(again.found, std::vector<Ky::KyCollisionGeometry*>{g(ledge)});
    Ky::KyFrame::release();
  }
}

}  // namespace host_pair_events
