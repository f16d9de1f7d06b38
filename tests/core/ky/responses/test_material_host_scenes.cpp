// Contact materials as a host sets them, through the public headers, under every solver at 1/60
// and 1/240 s, over masses and sizes 0.1 to 10 times: bounces, fixed and per-axis friction,
// torsional and rolling friction, adhesion, compliance, a sliding belt, and values changed
// between steps, each against its closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/material_floor.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace materialhost {
namespace {

using Vec = Ky::KyPart::Vector3;
using MB = Ky::KyMaterialBase;

constexpr double kG = 9.81;

class Scene : public KyTest::MaterialFloor {
 public:
  Scene(const char* solver, double h) : MaterialFloor(solver, h, kG) {}
  // Both materials on this axis: the model and its value (a coefficient or a box force).
  void friction(MB::FrictionAxis axis, MB::FrictionModel model, double value) {
    for (Ky::KyMaterial* m : {floor, part}) {
      m->setFrictionModel(axis, model);
      if (model == MB::kFrictionModelBox)
        m->setBoxFrictionForce(axis, value);
      else
        m->setFrictionCoefficient(axis, value);
    }
  }
};

std::string name(const char* solver, double h, double mass, double size) {
  return (::testing::Message() << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h) << " s, " << mass
                               << " kg, size x" << size)
      .GetString();
}

// The heights (of the ball's bottom) at each bounce's top, over `seconds`.
std::vector<double> apexes(Scene& s, Ky::KyPart* ball, double r, double seconds, double* last = nullptr) {
  std::vector<double> tops;
  double vz = ball->getLinearVelocity().z;
  for (int i = 0; i < s.steps(seconds); ++i) {
    s.step();
    const double v = ball->getLinearVelocity().z;
    // A top above the ground, not the rest's rounding.
    if (vz > 0.0 && v <= 0.0 && ball->getPosition().z - r > 1e-4) tops.push_back(ball->getPosition().z - r);
    vz = v;
  }
  if (last) *last = ball->getPosition().z - r;
  return tops;
}

// A bounce from `from` at restitution e: at most e^2 of it, and at least that less a step of the
// impact speed, by which a falling ball may sink into the ground before its contact forms.
void expectBounce(double top, double e, double from, double h) {
  const double expected = e * e * from;
  EXPECT_LE(top, 1.05 * expected + 1e-4);
  EXPECT_GE(top, 0.95 * expected - std::sqrt(2.0 * kG * from) * h);
}

// A ball dropped from H bounces to e^2 H, and each bounce to e^2 of the one before, never higher;
// once it meets the ground slower than the restitution threshold it stays down. At e = 0.5 and a
// threshold of 0.7 m/s from 1 m: impacts at 4.43, 2.21 and 1.11 m/s bounce, 0.55 does not.
TEST(MaterialHostScenes, ABallBouncesToESquaredEachTimeAndStopsBelowTheThreshold) {
  const double e = 0.5, H = 1.0;
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.5, 2.0}) {
          SCOPED_TRACE(name(solver, h, mass, size));
          Scene s(solver, h);
          for (Ky::KyMaterial* m : {s.floor, s.part}) {
            m->setRestitution(e);
            m->setRestitutionThreshold(0.7);
          }
          const double r = 0.1 * size;
          Ky::KyPart* ball = s.add(new Ky::KySphere(r), mass, Vec(0.0, 0.0, H + r));
          double rest = 0.0;
          const std::vector<double> tops = apexes(s, ball, r, 2.0, &rest);
          EXPECT_EQ(tops.size(), 3u);
          double before = H;
          for (size_t k = 0; k < tops.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "bounce " << k);
            expectBounce(tops[k], e, before, h);
            before = tops[k];
          }
          EXPECT_NEAR(rest, 0.0, 2e-3);
          EXPECT_LT(ball->getLinearVelocity().norm(), 1e-2);
        }
}

// Of two materials the more compliant one gives the pair's restitution, whichever side it is on.
TEST(MaterialHostScenes, ThePairBouncesAtTheMoreCompliantMaterialsRestitution) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (bool softFloor : {true, false}) {
        SCOPED_TRACE(name(solver, h, 1.0, 1.0) + (softFloor ? ", soft floor" : ", soft ball"));
        Scene s(solver, h);
        Ky::KyMaterial* soft = softFloor ? s.floor : s.part;
        Ky::KyMaterial* hard = softFloor ? s.part : s.floor;
        soft->setRestitution(0.3);
        soft->setCompliance(1e-8);
        hard->setRestitution(0.9);
        Ky::KyPart* ball = s.add(new Ky::KySphere(0.1), 1.0, Vec(0.0, 0.0, 1.1));
        const std::vector<double> tops = apexes(s, ball, 0.1, 0.8);
        if (tops.empty()) {
          ADD_FAILURE() << "no bounce";
          continue;
        }
        expectBounce(tops[0], 0.3, 1.0, h);
      }
}

// Box friction of a fixed force F at each of a sliding cube's four contacts slows it at 4 F / m,
// whatever its speed or load.
TEST(MaterialHostScenes, BoxFrictionSlowsASlidingBoxByItsFixedForce) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.2, 1.0}) {
          SCOPED_TRACE(name(solver, h, mass, size));
          Scene s(solver, h);
          const double F = 0.3 * mass * kG / 4.0;
          s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelBox, F);
          const double a = 0.5 * size;
          Ky::KyPart* box = s.add(new Ky::KyBox(a, a, a), mass, Vec(0.0, 0.0, a / 2.0));
          s.step(s.steps(0.1));
          box->setLinearVelocity(Vec(3.0, 0.0, 0.0));
          const double v0 = box->getLinearVelocity().x;
          s.step(s.steps(0.5));
          const double decel = (v0 - box->getLinearVelocity().x) / 0.5;
          EXPECT_NEAR(decel, 4.0 * F / mass, 0.05 * 4.0 * F / mass);
          EXPECT_NEAR(box->getLinearVelocity().y, 0.0, 1e-3);
        }
}

// Friction of 0.1 along the floor's primary direction (x) and 1 across it, gravity tilted 20
// degrees: down x the box slides at g (sin - 0.1 cos); down y it holds.
TEST(MaterialHostScenes, AnisotropicFrictionSlidesAlongTheLowAxisAndHoldsAcrossTheHighOne) {
  const double t = 20.0 * M_PI / 180.0;
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (bool alongX : {true, false}) {
          SCOPED_TRACE(name(solver, h, mass, 1.0) + (alongX ? ", down x" : ", down y"));
          Scene s(solver, h);
          s.friction(MB::kFrictionAxisLinearPrimary, MB::kFrictionModelScaledBox, 0.1);
          s.friction(MB::kFrictionAxisLinearSecondary, MB::kFrictionModelScaledBox, 1.0);
          auto* direction = new Ky::KyFrictionDirectionParallelToAxisSub();
          direction->setReferenceDirection(Vec(1.0, 0.0, 0.0));
          s.ground->setFrictionDirectionSubscriber(direction);
          s.universe->getSolverParameters(0)->setScaleBoxMaxIteration(5);
          Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), mass, Vec(0.0, 0.0, 0.25));
          s.step(s.steps(0.1));
          const double down = kG * std::sin(t);
          s.universe->setGravity(alongX ? down : 0.0, alongX ? 0.0 : down, -kG * std::cos(t));
          s.step(s.steps(0.25));
          const Vec v1 = box->getLinearVelocity();
          s.step(s.steps(0.5));
          const Vec v2 = box->getLinearVelocity();
          if (alongX) {
            const double expected = kG * (std::sin(t) - 0.1 * std::cos(t));
            EXPECT_NEAR((v2.x - v1.x) / 0.5, expected, 0.05 * expected);
            EXPECT_NEAR(v2.y, 0.0, 1e-3);
          } else {
            EXPECT_LT(v2.norm(), 1e-3);
          }
        }
}

// Torsional friction of coefficient k (m) on the normal axis: a puck spinning on its face slows
// at k m g / I = 2 k g / r^2, whatever its mass. No linear friction, so only that axis acts.
TEST(MaterialHostScenes, ASpinningPuckSlowsAtTheTorsionalFrictionsRate) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.5, 2.0}) {
          SCOPED_TRACE(name(solver, h, mass, size));
          Scene s(solver, h);
          const double r = 0.2 * size, k = 0.02 * size;
          s.friction(MB::kFrictionAxisAngularNormal, MB::kFrictionModelScaledBox, k);
          Ky::KyPart* puck = s.add(new Ky::KyCylinder(r, 0.05 * size), mass, Vec(0.0, 0.0, 0.025 * size));
          s.step(s.steps(0.1));
          const double w0 = 5.0 / size;
          puck->setAngularVelocity(Vec(0.0, 0.0, w0));
          s.step(s.steps(0.2));
          const double rate = 2.0 * k * kG / (r * r);
          EXPECT_NEAR((w0 - puck->getAngularVelocity().z) / 0.2, rate, 0.05 * rate);
          // It spins in place on its face (the iterative sweeps leave it trembling by cm/s).
          EXPECT_LT(std::hypot(puck->getLinearVelocity().x, puck->getLinearVelocity().y), 1e-3);
          EXPECT_NEAR(puck->getPosition().z, 0.025 * size, 1e-3);
        }
}

// Rolling friction of arm k (m) on both tangent angular axes: a ball rolling without slip slows
// at 5 k g / (7 r), whatever its mass.
TEST(MaterialHostScenes, ARollingBallSlowsAtTheRollingResistancesRate) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.5, 2.0}) {
          SCOPED_TRACE(name(solver, h, mass, size));
          Scene s(solver, h);
          const double r = 0.1 * size, k = 0.1 * r;
          s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, 0.8);
          s.friction(MB::kFrictionAxisAngularPrimary, MB::kFrictionModelScaledBox, k);
          s.friction(MB::kFrictionAxisAngularSecondary, MB::kFrictionModelScaledBox, k);
          s.universe->getSolverParameters(0)->setScaleBoxMaxIteration(5);
          Ky::KyPart* ball = s.add(new Ky::KySphere(r), mass, Vec(0.0, 0.0, r));
          s.step(s.steps(0.1));
          const double v0 = 2.0;
          ball->setLinearVelocity(Vec(v0, 0.0, 0.0));
          ball->setAngularVelocity(Vec(0.0, v0 / r, 0.0));
          s.step(s.steps(0.5));
          const double rate = 5.0 * k * kG / (7.0 * r);
          EXPECT_NEAR((v0 - ball->getLinearVelocity().x) / 0.5, rate, 0.05 * rate);
          EXPECT_NEAR(ball->getAngularVelocity().y * r, ball->getLinearVelocity().x, 1e-3);
          EXPECT_NEAR(ball->getLinearVelocity().y, 0.0, 1e-3);
        }
}

// A cube built against a static ceiling, adhesion A at each of its four contacts: it hangs while
// its weight is below 4 A and falls above it. (Held at first, it fell from the second step: the
// first step's rounding left a gap of 1e-11 m, and a contact across a gap lost its adhesion.)
TEST(MaterialHostScenes, ABoxHangsUnderACeilingWhileItsWeightIsBelowTheAdhesion) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double share : {1.25, 0.8}) {
          SCOPED_TRACE(name(solver, h, mass, 1.0) + ", adhesion x" + std::to_string(share));
          Scene s(solver, h);
          // The pair takes the larger adhesion: the box's alone holds it.
          s.part->setAdhesiveForce(share * mass * kG / 4.0);
          s.add(new Ky::KyBox(4.0, 4.0, 1.0), s.floor, 1.0, Vec(0.0, 0.0, 3.5), Ky::KyPart::kStatic);
          Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), mass, Vec(0.0, 0.0, 2.75));
          s.step(s.steps(1.0));
          if (share > 1.0)
            EXPECT_NEAR(box->getPosition().z, 2.75, 2e-3);
          else
            EXPECT_LT(box->getPosition().z, 2.0);
        }
}

// A compliant cube built touching the ground settles by m g c / 4 (four contacts, each of
// compliance c), never rising above where it was built, damped (the error relaxed over 0.03 s)
// or not (the implicit step takes the swing out).
TEST(MaterialHostScenes, ACompliantBoxSettlesByItsWeightTimesTheCompliance) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.2, 1.0})
          for (bool damped : {true, false}) {
            SCOPED_TRACE(name(solver, h, mass, size) + (damped ? ", damped" : ", undamped"));
            Scene s(solver, h);
            const double sink = 2e-3, c = 4.0 * sink / (mass * kG);
            s.floor->setCompliance(c);
            s.floor->setDamping(damped ? 0.03 / c : 0.0);
            const double a = 0.5 * size;
            Ky::KyPart* box = s.add(new Ky::KyBox(a, a, a), mass, Vec(0.0, 0.0, a / 2.0));
            double highest = -1.0;
            for (int i = 0; i < s.steps(1.5); ++i) {
              s.step();
              highest = std::max(highest, box->getPosition().z);
            }
            EXPECT_LE(highest, a / 2.0 + 1e-6);
            EXPECT_NEAR(a / 2.0 - box->getPosition().z, sink, 0.05 * sink);
            EXPECT_LT(std::fabs(box->getLinearVelocity().z), 1e-3);
          }
}

// A box set down on a floor whose material slides at 1 m/s along x reaches the belt's speed
// after v^2 / (2 mu g) of travel and is carried at it.
TEST(MaterialHostScenes, ABoxOnABeltMaterialCatchesUpOverTheCoulombDistance) {
  const double belt = 1.0, mu = 0.5;
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.2, 1.0}) {
          SCOPED_TRACE(name(solver, h, mass, size));
          Scene s(solver, h);
          s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, mu);
          s.floor->setSlide(MB::kFrictionAxisLinearPrimary, belt);
          auto* direction = new Ky::KyFrictionDirectionParallelToAxisSub();
          direction->setReferenceDirection(Vec(1.0, 0.0, 0.0));
          s.ground->setFrictionDirectionSubscriber(direction);
          s.universe->getSolverParameters(0)->setScaleBoxMaxIteration(5);
          const double a = 0.4 * size;
          Ky::KyPart* box = s.add(new Ky::KyBox(a, a, a), mass, Vec(0.0, 0.0, a / 2.0));
          double caught = -1.0;
          for (int i = 0; i < s.steps(1.0); ++i) {
            s.step();
            if (caught < 0.0 && box->getLinearVelocity().x > 0.99 * belt) caught = box->getPosition().x;
          }
          const double expected = belt * belt / (2.0 * mu * kG);
          EXPECT_NEAR(caught, expected, 0.1 * expected + belt * h);
          EXPECT_NEAR(box->getLinearVelocity().x, belt, 1e-3);
          EXPECT_NEAR(box->getLinearVelocity().y, 0.0, 2e-3);
        }
}

// Values the host changes between steps act from the next step: a sliding box's friction raised
// from 0.1 to 0.4 on both materials slows it at 0.4 g from then on, and the ball's restitution lowered mid-flight
// sets its next bounce.
TEST(MaterialHostScenes, AMaterialChangedBetweenStepsActsFromTheNextStep) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps) {
      SCOPED_TRACE(name(solver, h, 1.0, 1.0));
      {
        Scene s(solver, h);
        s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, 0.1);
        s.universe->getSolverParameters(0)->setScaleBoxMaxIteration(5);
        Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), 1.0, Vec(0.0, 0.0, 0.25));
        s.step(s.steps(0.1));
        box->setLinearVelocity(Vec(5.0, 0.0, 0.0));
        s.step(s.steps(0.25));
        const double v1 = box->getLinearVelocity().x;
        EXPECT_NEAR((5.0 - v1) / 0.25, 0.1 * kG, 0.05 * 0.1 * kG);
        // The pair takes the smaller coefficient: the floor's alone changes nothing.
        s.floor->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.4);
        s.step(s.steps(0.25));
        const double v2 = box->getLinearVelocity().x;
        EXPECT_NEAR((v1 - v2) / 0.25, 0.1 * kG, 0.05 * 0.1 * kG);
        s.part->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.4);
        s.step(s.steps(0.25));
        EXPECT_NEAR((v2 - box->getLinearVelocity().x) / 0.25, 0.4 * kG, 0.05 * 0.4 * kG);
      }
      {
        Scene s(solver, h);
        for (Ky::KyMaterial* m : {s.floor, s.part}) m->setRestitution(0.8);
        Ky::KyPart* ball = s.add(new Ky::KySphere(0.1), 1.0, Vec(0.0, 0.0, 1.1));
        std::vector<double> tops = apexes(s, ball, 0.1, 0.5);
        ASSERT_EQ(tops.size(), 0u);
        tops = apexes(s, ball, 0.1, 0.4);  // lands at 0.45 s, tops at 0.81 s
        ASSERT_EQ(tops.size(), 1u);
        expectBounce(tops[0], 0.8, 1.0, h);
        const double first = tops[0];
        for (Ky::KyMaterial* m : {s.floor, s.part}) m->setRestitution(0.4);
        tops = apexes(s, ball, 0.1, 1.2);
        ASSERT_GE(tops.size(), 1u);
        expectBounce(tops[0], 0.4, first, h);
      }
    }
}

// A material handed to a geometry is copied into the universe's table when the part goes in: a
// value set afterwards on the object handed in never reaches the contacts; set on the table's
// material of that name, it does from the next step.
TEST(MaterialHostScenes, AMaterialHandedToAGeometryActsThroughTheTablesCopy) {
  for (const char* solver : KyTest::kHostSolverNames) {
    Scene s(solver, 1.0 / 60.0);
    s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, 0.8);
    Ky::KySmartPtr<Ky::KyMaterial> mine = new Ky::KyMaterial();
    mine->setName("mine");
    mine->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
    mine->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.8);
    Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), mine.get(), 1.0, Vec(0.0, 0.0, 0.25));
    s.step(30);
    // Pushed along at 0.5 g: held by friction 0.8.
    const auto push = [&](int n) {
      for (int i = 0; i < n; ++i) {
        box->addForceAtAbsolutePosition(Vec(0.5 * kG, 0.0, 0.0), box->getPosition());
        s.step();
      }
    };
    mine->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.1);
    push(30);
    EXPECT_LT(std::fabs(box->getLinearVelocity().x), 1e-3) << solver << ": the handed-in object's value acted";
    Ky::KyMaterialTable* table = s.universe->getRigidBodyResponseModel()->getMaterialTable();
    Ky::KyMaterial* copy = table->registerMaterial(mine.get());
    ASSERT_NE(copy, mine.get());
    copy->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.1);
    const double v0 = box->getLinearVelocity().x;
    push(30);
    // Friction 0.1 on the box's side (the pair takes the smaller): (0.5 - 0.1) g.
    EXPECT_NEAR((box->getLinearVelocity().x - v0) / 0.5, 0.4 * kG, 0.05 * kG) << solver;
  }
}

// A box held asleep on a 20 degree slope by friction 0.8 slides at (sin - 0.1 cos) g from rest
// once the host lowers the pair's friction to 0.1, however it does so: a setter on a material,
// a material assigned whole, the table's entry for the pair set, assigned or unlocked back to
// the materials' merge, or a slippery material given to the box's or the ground's geometry.
TEST(MaterialHostScenes, LoweredFrictionSlidesABoxThatFellAsleepHeldOnASlope) {
  enum Change {
    kSetter, kAssignMaterial, kSetContactMaterial, kAssignEntry, kUnlockEntry, kBoxGeometry, kGroundGeometry,
    kChangeCount
  };
  const char* changeName[] = {"setter", "material assigned", "setContactMaterial", "entry assigned",
                              "entry unlocked", "box geometry's material", "ground geometry's material"};
  const double theta = 20.0 * 3.14159265358979323846 / 180.0;
  const double a = kG * (std::sin(theta) - 0.1 * std::cos(theta));
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 10.0})
        for (int change = 0; change < kChangeCount; ++change) {
          SCOPED_TRACE(name(solver, h, mass, 1.0) + ", " + changeName[change]);
          Scene s(solver, h);
          s.universe->setAutoSleep(true);
          s.universe->setGravity(kG * std::sin(theta), 0.0, -kG * std::cos(theta));
          s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, 0.8);
          Ky::KyMaterialTable* table = s.universe->getRigidBodyResponseModel()->getMaterialTable();
          Ky::KyContactMaterial* entry = table->getContactMaterial(s.floor, s.part);
          if (change == kUnlockEntry) {
            s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, 0.1);
            entry->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.8);  // locks the entry at 0.8
          }
          Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), mass, Vec(0.0, 0.0, 0.25));
          s.step(s.steps(3.0));
          ASSERT_FALSE(box->isDynamicsAwake());
          Ky::KyContactMaterial lowered(*entry);
          lowered.setFrictionCoefficient(MB::kFrictionAxisLinear, 0.1);
          Ky::KySmartPtr<Ky::KyMaterial> slippery = new Ky::KyMaterial();
          *slippery = *s.part;
          slippery->setName("slippery");
          slippery->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.1);
          switch (change) {
            case kSetter:
              s.part->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.1);
              break;
            case kAssignMaterial:
              *s.part = *slippery;
              break;
            case kSetContactMaterial:
              ASSERT_TRUE(table->setContactMaterial(s.floor, s.part, lowered));
              break;
            case kAssignEntry:
              *entry = lowered;
              break;
            case kUnlockEntry:
              entry->setLocked(false);
              break;
            case kBoxGeometry:
              (*box->getCollisionGeometries().begin())->setMaterial(slippery.get());
              break;
            case kGroundGeometry:
              (*s.ground->getCollisionGeometries().begin())->setMaterial(slippery.get());
              break;
          }
          const double x0 = box->getPosition().x;
          s.step(s.steps(0.5));
          EXPECT_NEAR(box->getPosition().x - x0, 0.5 * a * 0.25, 0.05 * 0.5 * a * 0.25);
        }
}

// What the host set on the table keeps acting after the only part that uses a material left
// the universe and came back: a box sliding at 3 m/s slows at 0.2 g once the host lowers the
// friction from 0.5 to 0.2 on the ground's or the box's material after that part went out and
// in, or on the table's entry for the pair before the box went out and in.
TEST(MaterialHostScenes, WhatTheHostSetActsAfterAPartLeftAndCameBack) {
  enum Change { kGroundMaterial, kBoxMaterial, kPairEntry };
  const char* changeName[] = {"ground out and in, its material lowered", "box out and in, its material lowered",
                              "pair entry lowered, box out and in"};
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 10.0})
        for (Change change : {kGroundMaterial, kBoxMaterial, kPairEntry}) {
          SCOPED_TRACE(name(solver, h, mass, 1.0) + ", " + changeName[change]);
          Scene s(solver, h);
          Ky::KyMaterialTable* table = s.universe->getRigidBodyResponseModel()->getMaterialTable();
          s.friction(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox, 0.5);
          Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), mass, Vec(0.0, 0.0, 0.25));
          s.step(s.steps(0.1));
          if (change == kPairEntry)
            table->getContactMaterial(s.floor, s.part)->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.2);
          Ky::KyPart* mover = change == kGroundMaterial ? s.ground : box;
          s.universe->removePart(mover);
          s.step();
          s.universe->addPart(mover);
          if (change != kPairEntry) {
            Ky::KyMaterial* lowered = change == kGroundMaterial ? s.floor : s.part;
            lowered->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.2);
            EXPECT_EQ(table->getMaterial(lowered->getName()), lowered);
          }
          box->setPosition(0.0, 0.0, 0.25);
          box->setLinearVelocity(Vec(3.0, 0.0, 0.0));
          s.step(s.steps(0.1));
          const double v0 = box->getLinearVelocity().x;
          s.step(s.steps(0.3));
          EXPECT_NEAR((v0 - box->getLinearVelocity().x) / 0.3, 0.2 * kG, 0.03 * 0.2 * kG);
        }
}

}  // namespace
}  // namespace materialhost
