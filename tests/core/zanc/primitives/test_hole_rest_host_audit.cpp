// A host's containers: a sphere, a box, a lying capsule and a standing cylinder dropped into a
// box, cylinder or sphere hole cut into a static composite cube come to rest at the bottom at the height the
// container's wall gives, under every solver, over masses and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

// The null entry leaves the solver at whatever the universe starts with; the test reports it as
// "direct".
const char* const kHoleSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

// The enumerator values index the name arrays below, so the order here and there must stay the
// same.
enum class Hole { kBox, kCylinder, kSphere };
enum class Held { kSphere, kBox, kCapsule, kCylinder };

// Inner sizes: sphere radius 0.3; box 0.6 x 0.4 x 0.3; capsule radius 0.2, length 0.6, lying
// along y; cylinder radius 0.25, height 0.4, standing. Containers: 2 x 2 x 2, radius 1 and
// height 2, radius 1; all centred at the origin.
double restHeight(Hole hole, Held held) {
  // Box and cylinder holes both have a flat floor at z = -1, so the centre rests half the shape's
  // vertical extent above it; for the lying capsule that is its radius.
  if (hole != Hole::kSphere) {
    switch (held) {
      case Held::kSphere: return -1.0 + 0.3;
      case Held::kBox: return -1.0 + 0.15;
      case Held::kCapsule: return -1.0 + 0.2;
      case Held::kCylinder: return -1.0 + 0.2;
    }
  }
  switch (held) {
    case Held::kSphere: return -(1.0 - 0.3);
    // The four bottom corners, at x 0.3 and y 0.2 from the axis, meet the unit sphere at depth
    // sqrt(0.87) = 0.933; the centre is 0.15 higher, at about -0.783.
    case Held::kBox: return -(std::sqrt(1.0 - 0.3 * 0.3 - 0.2 * 0.2) - 0.15);
    // The end sphere centres, 0.3 either side along y, can go no further than 1 - 0.2 = 0.8 from
    // the origin, which puts the axis at -sqrt(0.55), about -0.742.
    case Held::kCapsule: return -std::sqrt(0.8 * 0.8 - 0.3 * 0.3);
    // The bottom rim of radius 0.25 meets the sphere all round at depth 0.968, and the centre is
    // 0.2 above it.
    case Held::kCylinder: return -(std::sqrt(1.0 - 0.25 * 0.25) - 0.2);
  }
  return 0.0;
}

class HoleRestHost : public ::testing::TestWithParam<Hole> {};

TEST_P(HoleRestHost, ShapesComeToRestAtTheBottom) {
  struct Case {
    double mass, step;
  };
  // Mass and step vary together, not crossed: three runs for each shape and solver, 36 for each
  // hole.
  const Case cases[] = {{1.0, 1.0 / 60.0}, {0.1, 1.0 / 120.0}, {10.0, 1.0 / 240.0}};
  const char* const holeNames[] = {"box hole", "cylinder hole", "sphere hole"};
  const char* const heldNames[] = {"sphere", "box", "capsule", "cylinder"};
  const Hole hole = GetParam();
  for (Held held : {Held::kSphere, Held::kBox, Held::kCapsule, Held::kCylinder}) {
    for (const char* solver : kHoleSolvers) {
      for (const Case& c : cases) {
        // One test covers all the combinations, so a failure has to name its own. The null solver
        // needs the substitute because a string cannot be built from a null pointer.
        const std::string where = std::string(heldNames[static_cast<int>(held)]) + " in " +
                                  holeNames[static_cast<int>(hole)] + " " + (solver ? solver : "direct") + " mass " +
                                  std::to_string(c.mass) + " step " + std::to_string(c.step);
        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        universe->setEarthGravity();
        if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
        Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
        material->setName("holeRest");
        material->setRestitution(0.0);
        material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                   Ky::KyMaterialBase::kFrictionModelScaledBox);
        material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);

        // The casts give the branches of the conditional one common pointer type.
        Ky::KyGeometry* container = hole == Hole::kBox ? static_cast<Ky::KyGeometry*>(new Ky::KyBoxHole(2, 2, 2))
                                    : hole == Hole::kCylinder
                                        ? static_cast<Ky::KyGeometry*>(new Ky::KyCylinderHole(1, 2))
                                        : static_cast<Ky::KyGeometry*>(new Ky::KySphereHole(1));
        // A hole cuts its cavity into the solid of a composite: here a 3 m cube.
        auto* walls = new Ky::KyCompositeCollisionGeometry();
        // The cube's half size of 1.5 leaves at least 0.5 of solid around a cavity that reaches 1
        // from the centre.
        walls->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(3, 3, 3), material.get()));
        walls->addCollisionGeometry(new Ky::KyCollisionGeometry(container, material.get()));
        auto* ground = new Ky::KyPart(1.0);
        ground->addCollisionGeometry(walls);
        ground->setControl(Ky::KyPart::kStatic);
        universe->addPart(ground);

        Ky::KyGeometry* shape = nullptr;
        switch (held) {
          case Held::kSphere: shape = new Ky::KySphere(0.3); break;
          case Held::kBox: shape = new Ky::KyBox(0.6, 0.4, 0.3); break;
          case Held::kCapsule: shape = new Ky::KyCapsule(0.2, 0.6); break;
          case Held::kCylinder: shape = new Ky::KyCylinder(0.25, 0.4); break;
        }
        auto* part = new Ky::KyPart(c.mass);
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
        // Inertia is taken from the attached shape, so this has to follow addCollisionGeometry.
        part->resetInertiaAndCOMFromCollisionGeometry();
        // A quarter turn about x, scalar part first, lays the capsule's z axis along y, as
        // restHeight assumes.
        if (held == Held::kCapsule) part->setOrientationQuaternion(std::cos(M_PI / 4), std::sin(M_PI / 4), 0.0, 0.0);
        const double rest = restHeight(hole, held);
        part->setPosition(0.0, 0.0, rest + 0.2);
        universe->addPart(part);

        // Two simulated seconds: 120, 240 or 480 steps. Rounding guards against a quotient just
        // below the whole number; the 0.2 fall takes about 0.2 s, leaving the rest for settling.
        const int steps = static_cast<int>(std::lround(2.0 / c.step));
        for (int i = 0; i < steps; ++i) frame->step();
        EXPECT_NEAR(part->getPosition().z, rest, 0.005) << where;
        EXPECT_NEAR(part->getPosition().x, 0.0, 0.01) << where;
        EXPECT_NEAR(part->getPosition().y, 0.0, 0.01) << where;
        EXPECT_LT(part->getLinearVelocity().norm(), 0.01) << where;
        // The checks above are EXPECT, not ASSERT, so a failed one still reaches this release
        // before the next combination starts its own frame.
        Ky::KyFrame::release();
      }
    }
  }
}

// Test name suffixes may hold only letters, digits and underscores, so the spaced names used in
// the messages would not do here.
std::string holeName(const ::testing::TestParamInfo<Hole>& info) {
  static const char* const kNames[] = {"Box", "Cylinder", "Sphere"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Holes, HoleRestHost, ::testing::Values(Hole::kBox, Hole::kCylinder, Hole::kSphere), holeName);

}  // namespace
