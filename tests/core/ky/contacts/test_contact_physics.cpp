// Contacts with the universe's defaults against the closed forms: Coulomb friction on a slide and
// on inclines, and impacts that give back no more energy than restitution allows. Each case runs
// on the default direct solver, the iterative solver and the hybrid solver, at 1/60 s and 1/240 s.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/util/KyPointer.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace {

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

struct Setup {
  const char* solver;  // empty: the default
  double h;
};

std::string setupName(const Setup& s) {
  const std::string solver = s.solver;
  const char* name = solver.empty() ? "direct" : (solver == "itr_constraint_solver" ? "iterative" : "hybrid");
  return std::string(name) + (s.h > 0.01 ? "_60" : "_240");
}

const char* const kHybrid = "HybridDirectIterativeConstraintSolver";
const Setup kSetups[] = {{"", 1.0 / 60.0},
                         {"", 1.0 / 240.0},
                         {"itr_constraint_solver", 1.0 / 60.0},
                         {"itr_constraint_solver", 1.0 / 240.0},
                         {kHybrid, 1.0 / 60.0},
                         {kHybrid, 1.0 / 240.0}};

// A universe over the static plane z = 0, everything of one material, stepped by the frame.
class World {
 public:
  World(const Setup& s, double friction, double restitution) : h(s.h) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(s.h);
    frame = Ky::KyFrame::instance();
    universe->setAutoSleep(false);
    if (*s.solver) universe->getSolverParameters(0)->setConstraintSolverByName(s.solver);
    material = new Ky::KyMaterial();
    material->setName("contact physics");
    material->setRestitution(restitution);
    if (friction > 0.0) {
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, friction);
    }
    auto* ground = new Ky::KyPart(1.0);
    ground->setControl(Ky::KyPart::kStatic);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
    universe->addPart(ground);
  }
  ~World() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }

  Ky::KyPart* add(Ky::KyGeometry* shape, double mass, double x, double y, double z) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
    part->setMass(mass);
    part->setControl(Ky::KyPart::kDynamic);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(x, y, z);
    universe->addPart(part);
    return part;
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) frame->step();
  }
  int steps(double seconds) const { return static_cast<int>(std::lround(seconds / h)); }

  double h;
  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
};

double velocity(const Ky::KyPart* p, int k) { return p->getLinearVelocityPtr()[k]; }
double position(const Ky::KyPart* p, int k) {
  double x[3];
  p->getPosition(x);
  return x[k];
}

class ContactFriction : public ::testing::TestWithParam<Setup> {};

// A 1 kg box 0.2 m wide, friction coefficient 0.5, sliding at 3 m/s on the plane: it slows at
// mu g while it slides, within 2 %.
TEST_P(ContactFriction, SlidingBoxSlowsAtMuG) {
  World w(GetParam(), 0.5, 0.0);
  w.universe->setGravity(0.0, 0.0, -kG);
  Ky::KyPart* box = w.add(new Ky::KyBox(0.2, 0.2, 0.2), 1.0, 0.0, 0.0, 0.1);
  box->setLinearVelocity(Ky::KyPart::Vector3(3.0, 0.0, 0.0));
  w.step(w.steps(0.05));
  const double v0 = velocity(box, 0);
  const int n = w.steps(0.4);
  w.step(n);
  const double a = (v0 - velocity(box, 0)) / (n * w.h);
  EXPECT_NEAR(a / kG, 0.5, 0.02 * 0.5);
  EXPECT_NEAR(position(box, 2), 0.1, 2e-3);
}

// A 500 kg box 0.5 m wide let go at 1 m/s with friction 0.5 stops where and when the step's own
// Coulomb deceleration stops it (the velocity first, then the position, by mu g h a step), within
// 2 %: 0.102 m over 0.204 s less half a step's travel.
TEST_P(ContactFriction, SlidingBoxStopsAtTheCoulombDistance) {
  World w(GetParam(), 0.5, 0.0);
  w.universe->setGravity(0.0, 0.0, -kG);
  Ky::KyPart* box = w.add(new Ky::KyBox(0.5, 0.5, 0.5), 500.0, 0.0, 0.0, 0.25);
  box->setLinearVelocity(Ky::KyPart::Vector3(1.0, 0.0, 0.0));
  double distance = 0.0, time = 0.0;
  for (double v = 1.0; v > 0.0;) {
    v = std::fmax(v - 0.5 * kG * w.h, 0.0);
    distance += v * w.h;
    time += w.h;
  }
  double stopped = -1.0;
  for (int i = 1; i <= w.steps(1.0); ++i) {
    w.step();
    if (stopped < 0.0 && velocity(box, 0) < 1e-3) stopped = i * w.h;
  }
  EXPECT_NEAR(position(box, 0), distance, 0.02 * distance);
  EXPECT_NEAR(stopped, time, w.h + 1e-9) << "to the step";
  EXPECT_NEAR(velocity(box, 0), 0.0, 1e-3) << "it holds once stopped";
}

// Gravity tilted by theta about y: the plane is an incline. Below the friction angle the box
// holds; above it, it slides at g (sin theta - mu cos theta), mu within 2 %.
TEST_P(ContactFriction, BoxOnInclineFollowsCoulomb) {
  struct Case {
    double mu, degrees;
  };
  for (const Case c : {Case{0.5, 20.0}, Case{0.5, 30.0}, Case{0.5, 35.0}, Case{0.5, 45.0}, Case{0.1, 4.0},
                       Case{0.1, 10.0}}) {
    SCOPED_TRACE(::testing::Message() << "mu " << c.mu << " at " << c.degrees << " deg");
    const double theta = c.degrees * kPi / 180.0;
    World w(GetParam(), c.mu, 0.0);
    w.universe->setGravity(kG * std::sin(theta), 0.0, -kG * std::cos(theta));
    Ky::KyPart* box = w.add(new Ky::KyBox(0.2, 0.2, 0.2), 1.0, 0.0, 0.0, 0.1);
    w.step(w.steps(0.1));
    const double v0 = velocity(box, 0), x0 = position(box, 0);
    const int n = w.steps(0.5);
    w.step(n);
    const double a = (velocity(box, 0) - v0) / (n * w.h);
    if (std::tan(theta) < c.mu) {
      EXPECT_LT(std::fabs(velocity(box, 0)), 0.02 * kG * std::sin(theta) * 0.6);
      // Half a second of free sliding would cover a few decimetres.
      EXPECT_LT(std::fabs(position(box, 0) - x0), 1.5e-3) << "no creep while it holds";
    } else {
      // The friction coefficient the slide shows.
      const double mu = (kG * std::sin(theta) - a) / (kG * std::cos(theta));
      EXPECT_NEAR(mu, c.mu, 0.02 * c.mu);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, ContactFriction, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<Setup>& i) { return setupName(i.param); });

// What the README says a tall pile needs under the iterative solver's defaults: friction. A tower
// of ten 1 m cubes of 1 kg with friction 0.5 sways under 0.5 m in 10 s at 1/60 s; with the default
// material's, none, the sweeps' sideways residue slides it apart. The direct solver holds both.
TEST(ContactFriction, ATowerOfTenUnderTheIterativeDefaultsStandsOnlyWithFriction) {
  for (const char* solver : {"", "itr_constraint_solver"}) {
    for (const double mu : {0.5, 0.0}) {
      SCOPED_TRACE(::testing::Message() << "solver \"" << solver << "\", friction " << mu);
      const ::Setup setup{solver, 1.0 / 60.0};
      World w(setup, mu, 0.0);
      std::vector<Ky::KyPart*> cubes;
      for (int k = 0; k < 10; ++k) cubes.push_back(w.add(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 0.5 + k));
      double farthest = 0.0;
      for (int i = 0; i < w.steps(10.0); ++i) {
        w.step();
        for (int k = 0; k < 10; ++k) {
          const double d[3] = {position(cubes[k], 0), position(cubes[k], 1), position(cubes[k], 2) - 0.5 - k};
          farthest = std::fmax(farthest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        }
      }
      if (*solver == 0)
        EXPECT_LT(farthest, 1e-3);
      else if (mu > 0.0)
        EXPECT_LT(farthest, 0.5);
      else
        EXPECT_GT(farthest, 1.0);
    }
  }
}

class ContactRestitution : public ::testing::TestWithParam<Setup> {};

// Two spheres of radius 0.1 without gravity, restitution 1, the first at 1 m/s: the head-on
// impact keeps the kinetic energy and leaves the elastic closed form, for equal masses (the
// velocities swap) and for 1:3.
TEST_P(ContactRestitution, ElasticHeadOnImpactKeepsEnergy) {
  for (const double m2 : {1.0, 3.0}) {
    SCOPED_TRACE(m2);
    World w(GetParam(), 0.0, 1.0);
    w.universe->setGravity(0.0, 0.0, 0.0);
    Ky::KyPart* a = w.add(new Ky::KySphere(0.1), 1.0, 0.0, 0.0, 1.0);
    Ky::KyPart* b = w.add(new Ky::KySphere(0.1), m2, 0.3537, 0.0, 1.0);
    a->setLinearVelocity(Ky::KyPart::Vector3(1.0, 0.0, 0.0));
    w.step(w.steps(0.5));
    const double va = velocity(a, 0), vb = velocity(b, 0);
    const double energy = 0.5 * va * va + 0.5 * m2 * vb * vb;
    EXPECT_NEAR(energy, 0.5, 0.01 * 0.5);
    EXPECT_NEAR(va, (1.0 - m2) / (1.0 + m2), 0.01);
    EXPECT_NEAR(vb, 2.0 / (1.0 + m2), 0.01);
  }
}

// A ball dropped on the plane: no bounce rises higher than the one before, and every rebound
// leaves at most e times the impact speed. With restitution 1 the ball loses only the height of
// its impact step's penetration.
TEST_P(ContactRestitution, BouncesNeverGrow) {
  for (const double e : {1.0, 0.8, 0.5}) {
    for (const double drop : {0.5, 2.0, 10.0}) {
      SCOPED_TRACE(::testing::Message() << "e " << e << " drop " << drop);
      World w(GetParam(), 0.0, e);
      w.universe->setGravity(0.0, 0.0, -kG);
      Ky::KyPart* ball = w.add(new Ky::KySphere(0.1), 1.0, 0.0, 0.0, 0.1 + drop);
      double apex = drop, impact = 0.0, lastV = 0.0;
      int bounces = 0;
      bool rising = false;
      const int n = w.steps(8.0 * std::sqrt(2.0 * drop / kG));
      for (int i = 0; i < n && bounces < 3; ++i) {
        w.step();
        const double v = velocity(ball, 2), z = position(ball, 2) - 0.1;
        if (lastV < -0.2 && v > 0.0) {
          // The step of the impact.
          impact = -lastV;
          EXPECT_LE(v, e * impact * 1.01 + 1e-9);
          rising = true;
        }
        if (rising && v <= 0.0) {
          rising = false;
          ++bounces;
          const double top = z;
          EXPECT_LE(top, apex * 1.01);
          if (e == 1.0) {
            EXPECT_GE(top, drop * 0.99 - impact * w.h);
          }
          apex = top;
        }
        lastV = v;
      }
      EXPECT_GE(bounces, e == 1.0 ? 3 : 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, ContactRestitution, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<Setup>& i) { return setupName(i.param); });

}  // namespace
