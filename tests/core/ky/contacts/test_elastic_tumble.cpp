// Boxes tumbling onto a plane and onto each other without friction: at restitution 1 their energy
// never rises, at 0.5 it falls. Over box sizes, masses 0.1 to 10 kg, spins, steps 1/60 to 1/240 s,
// under the direct, hybrid and iterative solvers.
//
// The energy is the one the stepper keeps in a fall: a step moves a part by h v with the velocity at
// the step's end, so the height that goes with that velocity is the middle of the step, z - h v_z / 2.
// Kinetic plus m g z at the step's end rises by m g h v_z / 2 after every rebound of a perfect bounce
// (and falls by as much before it), up to a few percent at 1/60 s, without the motion gaining height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace elastic_tumble {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

struct Solver {
  const char* name;  // empty: the default direct solver
  const char* label;
  // The most energy gained among several moving boxes: the iterative solver's sweeps end short of
  // the exact impulses where contacts share a box (1.1e-4 at its defaults; none at 200 sweeps).
  double stackGain;
};

const Solver kSolvers[] = {{"", "direct", 1e-9},
                           {"HybridDirectIterativeConstraintSolver", "hybrid", 1e-9},
                           {"itr_constraint_solver", "iterative", 2e-4}};

struct Box {
  Ky::KyPart* part;
  double mass;
  double inertia[3];  // about the box's own axes
};

class Scene {
 public:
  Scene(const Solver& solver, double step, double restitution) : h(step) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(step);
    universe->setGravity(0.0, 0.0, -kG);
    universe->setAutoSleep(false);
    if (*solver.name) universe->getSolverParameters(0)->setConstraintSolverByName(solver.name);
    material = new Ky::KyMaterial();
    material->setName("elastic tumble");
    material->setRestitution(restitution);
    KyTest::addGround(universe, material.get());
  }
  ~Scene() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }

  // A box of edges size x 0.6 size x 0.4 size, undamped, spinning.
  void add(double mass, double size, const Vec& at, const Vec& spin) {
    const double d[3] = {size, 0.6 * size, 0.4 * size};
    Box b{new Ky::KyPart(mass), mass, {}};
    for (int i = 0; i < 3; ++i) b.inertia[i] = mass * (d[(i + 1) % 3] * d[(i + 1) % 3] + d[(i + 2) % 3] * d[(i + 2) % 3]) / 12.0;
    b.part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(d[0], d[1], d[2]), material.get()));
    const double tensor[3][3] = {{b.inertia[0], 0.0, 0.0}, {0.0, b.inertia[1], 0.0}, {0.0, 0.0, b.inertia[2]}};
    b.part->setMassAndInertia(mass, tensor);
    b.part->setLinearVelocityDamping(0.0);
    b.part->setAngularVelocityDamping(0.0);
    b.part->setPosition(at.x, at.y, at.z);
    b.part->setAngularVelocity(spin);
    universe->addPart(b.part);
    boxes.push_back(b);
  }

  double energy() const {
    double sum = 0.0;
    for (const Box& b : boxes) {
      const double* t = b.part->getTransformPtr();
      const Vec v = b.part->getLinearVelocity(), w = b.part->getAngularVelocity();
      double kinetic = 0.5 * b.mass * (v.x * v.x + v.y * v.y + v.z * v.z);
      for (int j = 0; j < 3; ++j) {
        const double wj = t[4 * j] * w.x + t[4 * j + 1] * w.y + t[4 * j + 2] * w.z;  // about the box's axis j
        kinetic += 0.5 * b.inertia[j] * wj * wj;
      }
      sum += kinetic + b.mass * kG * (t[14] - 0.5 * h * v.z);
    }
    return sum;
  }

  void step() { Ky::KyFrame::instance()->step(); }

  double h;
  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
  std::vector<Box> boxes;
};

struct Outcome {
  double highest;   // the most energy over the start, relative
  double last;      // the energy at the end over the start
  double rebound;   // the highest the first box's centre climbed after its first touch, over its drop
};

// Steps the scene for `seconds`, following its energy and the first box's rebound.
Outcome follow(Scene& s, double seconds, double drop) {
  const double e0 = s.energy();
  Outcome r{0.0, 1.0, 0.0};
  bool touched = false;
  double lowest = 1e9;
  const int n = static_cast<int>(std::lround(seconds / s.h));
  Ky::KyPart* first = s.boxes.front().part;
  for (int i = 0; i < n; ++i) {
    s.step();
    const double e = s.energy();
    r.highest = std::max(r.highest, e / e0 - 1.0);
    const double z = first->getTransformPtr()[14];
    if (first->getContactCount() > 0) touched = true;
    if (touched) {
      lowest = std::min(lowest, z);
      r.rebound = std::max(r.rebound, (z - lowest) / drop);
    }
  }
  r.last = s.energy() / e0;
  return r;
}

class ElasticTumble : public ::testing::TestWithParam<Solver> {};

// One box dropped 1 m with a spin: the corner impacts turn the fall into fast spin (tens of rad/s
// on a 20 cm box) and back. Before the rebound took the contact point's speed at the step's start
// (faster than the stabilised spin leaves it over the step) a box gained up to 0.08 %.
TEST_P(ElasticTumble, ABoxOnThePlaneNeverGainsEnergy) {
  for (const double e : {1.0, 0.5}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double mass : {0.1, 1.0, 10.0}) {
        for (const double size : {0.2, 1.0}) {
          for (const double spin : {1.0, 4.0}) {
            SCOPED_TRACE(::testing::Message() << "e " << e << " step 1/" << std::lround(1.0 / h) << " mass " << mass
                                              << " size " << size << " spin " << spin);
            Scene s(GetParam(), h, e);
            s.add(mass, size, Vec(0.0, 0.0, 1.0 + size), Vec(3.0 * spin, 5.0 * spin, spin));
            s.boxes.front().part->setLinearVelocity(Vec(0.5, 0.0, 0.0));
            const Outcome r = follow(s, 3.0, 1.0);
            EXPECT_LE(r.highest, 1e-9);
            if (e == 1.0) {
              EXPECT_GT(r.rebound, 0.4);  // it did bounce
            } else {
              EXPECT_LT(r.last, 0.5);
            }
          }
        }
      }
    }
  }
}

// Three spinning boxes of 0.3, 1 and 3 kg dropped on one another: contacts between moving boxes,
// and several at once.
TEST_P(ElasticTumble, BoxesFallingOnEachOtherNeverGainEnergy) {
  for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
    for (const double scale : {0.1, 1.0, 10.0}) {
      SCOPED_TRACE(::testing::Message() << "step 1/" << std::lround(1.0 / h) << " masses x" << scale);
      Scene s(GetParam(), h, 1.0);
      s.add(0.3 * scale, 0.3, Vec(0.0, 0.0, 0.3), Vec(2.0, 7.0, 1.0));
      s.add(1.0 * scale, 0.4, Vec(0.05, 0.02, 0.9), Vec(-4.0, 1.0, 3.0));
      s.add(3.0 * scale, 0.5, Vec(-0.04, 0.03, 1.6), Vec(1.0, -3.0, 6.0));
      const Outcome r = follow(s, 3.0, 0.15);
      EXPECT_LE(r.highest, GetParam().stackGain);
      EXPECT_GT(r.last, 0.3);  // still moving: the test saw collisions, not a heap at rest
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, ElasticTumble, ::testing::ValuesIn(kSolvers),
                         [](const ::testing::TestParamInfo<Solver>& i) { return std::string(i.param.label); });

}  // namespace elastic_tumble
