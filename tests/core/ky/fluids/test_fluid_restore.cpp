// Bodies in water rolled back by the host to a saved universe state: a geometry that floats by the
// default coefficients keeps them after the restore (no record appears in its place), one with
// its own record gets that record back, and the run after the restore replays the saved run bit
// for bit. Over spheres, boxes, cylinders, capsules and a composite of spheres, bodies 0.1 to 10
// times the size, at 1/60 and 1/240 s; a sphere restored while sinking keeps the drag law of its
// default coefficient (0.4) and reaches that law's terminal speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace fluid_restore {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

enum Shape { kSphere, kBox, kCylinder, kCapsule, kComposite };
const char* shapeName(Shape s) {
  const char* names[] = {"sphere", "box", "cylinder", "capsule", "composite"};
  return names[s];
}

Ky::KyUniverse* startWater(double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  u->setAutoSleep(false);
  auto* water = new Ky::KyPlanarFluidState(0.0);
  water->setDefaultVelocity(Vec(0.3, 0.0, 0.0));  // a current, so drag and lift work from the start
  u->addFluidState(water);
  return u;
}

// A body of size s, half as dense as water, tilted and spinning, its centre at the level; the
// composite carries two spheres, the second with a record of its own.
Ky::KyPart* addBody(Ky::KyUniverse* u, Shape shape, double s, std::vector<Ky::KyCollisionGeometry*>* floats) {
  auto* part = new Ky::KyPart(1.0);
  Ky::KyCollisionGeometry* g = nullptr;
  if (shape == kComposite) {
    auto* composite = new Ky::KyCompositeCollisionGeometry();
    for (int i = 0; i < 2; ++i) {
      auto* child = new Ky::KyCollisionGeometry(new Ky::KySphere(0.3 * s));
      Ky::KyTransform t = Ky::KyTransform::createIdentity();
      t.setTranslation(Vec(i ? 0.4 * s : -0.4 * s, 0.0, 0.0));
      child->setTransformRelative(t);
      composite->addCollisionGeometry(child);
      floats->push_back(child);
    }
    g = composite;
  } else {
    Ky::KyGeometry* geometry = shape == kSphere ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(0.3 * s))
                               : shape == kBox  ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(s, 0.6 * s, 0.4 * s))
                               : shape == kCylinder ? static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(0.2 * s, s))
                                                    : static_cast<Ky::KyGeometry*>(new Ky::KyCapsule(0.2 * s, s));
    g = new Ky::KyCollisionGeometry(geometry);
    floats->push_back(g);
  }
  part->addCollisionGeometry(g);
  part->resetInertiaAndCOMFromCollisionGeometry();
  double volume = 0.0;
  for (Ky::KyCollisionGeometry* f : *floats) volume += f->getGeometry()->getVolume();
  part->setMass(0.5 * kRho * volume);
  part->setOrientationQuaternion(std::cos(0.2), std::sin(0.2) * 0.6, std::sin(0.2) * 0.8, 0.0);
  part->setPosition(0.0, 0.0, 0.0);
  part->setAngularVelocity(Vec(0.5, -0.3, 0.2));
  u->addPart(part);
  g->enableFluidInteraction(true);
  if (shape == kComposite) {
    // The second sphere drags twice as hard and lifts with its spin; the first keeps the defaults.
    Ky::KyCollisionGeometry::FluidInteractionData own;
    for (double& c : own.second) c = 2.0;
    own.fourth = 0.5;
    (*floats)[1]->setFluidInteractionData(own);
  }
  return part;
}

std::vector<double> poseAndVelocity(const Ky::KyPart* part) {
  const Ky::KyTransform t = part->getTransform();
  std::vector<double> out(t.data(), t.data() + 16);
  const Vec v = part->getLinearVelocity(), w = part->getAngularVelocity();
  out.insert(out.end(), {v.x, v.y, v.z, w.x, w.y, w.z});
  return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FluidRestore, ARestoredFloatKeepsItsCoefficientsAndReplaysBitForBit) {
  for (Shape shape : {kSphere, kBox, kCylinder, kCapsule, kComposite})
    for (double s : {0.1, 1.0, 10.0})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        SCOPED_TRACE(testing::Message() << shapeName(shape) << " x" << s << " at 1/" << std::lround(1.0 / h) << " s");
        Ky::KyUniverse* u = startWater(h);
        std::vector<Ky::KyCollisionGeometry*> floats;
        Ky::KyPart* part = addBody(u, shape, s, &floats);
        std::vector<const Ky::KyCollisionGeometry::FluidInteractionData*> records;
        for (Ky::KyCollisionGeometry* f : floats) records.push_back(f->getFluidInteractionData());
        const std::vector<double> ownRecord =
            shape == kComposite ? std::vector<double>(floats[1]->getFluidInteractionData()->second,
                                                      floats[1]->getFluidInteractionData()->second + 3)
                                : std::vector<double>();
        KyTest::runSteps(10);
        std::unique_ptr<Ky::KyUniverseState> saved(u->createState());
        KyTest::runSteps(30);
        const std::vector<double> first = poseAndVelocity(part);
        ASSERT_TRUE(u->restoreState(saved.get()));
        for (size_t i = 0; i < floats.size(); ++i) {
          if (!records[i]) {
            EXPECT_EQ(nullptr, floats[i]->getFluidInteractionData()) << "float " << i << " keeps the defaults";
          } else {
            ASSERT_NE(nullptr, floats[i]->getFluidInteractionData());
            EXPECT_EQ(ownRecord, std::vector<double>(floats[i]->getFluidInteractionData()->second,
                                                     floats[i]->getFluidInteractionData()->second + 3));
          }
        }
        KyTest::runSteps(30);
        EXPECT_TRUE(sameBits(first, poseAndVelocity(part))) << "the restored run replays the saved one";
        Ky::KyFrame::release();
      }
}

// Restored while sinking, a sphere twice as dense as water keeps sinking at v_t^2 = 2 |m - rho V| g
// / (rho 0.4 pi R^2), not at the speed of a drag coefficient of 1.
TEST(FluidRestore, ASphereRestoredWhileSinkingKeepsItsTerminalSpeed) {
  for (double r : {0.03, 0.3, 3.0})
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(testing::Message() << "radius " << r << " at 1/" << std::lround(1.0 / h) << " s");
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
      u->setGravity(0.0, 0.0, -kG);
      u->setAutoSleep(false);
      u->addFluidState(new Ky::KyPlanarFluidState(0.0));
      const double volume = 4.0 / 3.0 * M_PI * r * r * r, m = 2.0 * kRho * volume;
      const double vt = std::sqrt(2.0 * (m - kRho * volume) * kG / (kRho * static_cast<double>(0.4f) * M_PI * r * r));
      auto* part = new Ky::KyPart(m);
      auto* g = new Ky::KyCollisionGeometry(new Ky::KySphere(r));
      part->addCollisionGeometry(g);
      part->setPosition(0.0, 0.0, -1e4);
      u->addPart(part);
      g->enableFluidInteraction(true);
      std::unique_ptr<Ky::KyUniverseState> saved(u->createState());
      ASSERT_TRUE(u->restoreState(saved.get()));
      // Ten time constants of the approach (v_t / g' with g' = g/2).
      KyTest::runSteps(static_cast<int>(std::ceil(10.0 * vt / (0.5 * kG) / h)));
      EXPECT_NEAR(-vt, part->getLinearVelocity().z, 1e-3 * vt);
      Ky::KyFrame::release();
    }
}

// A clone carries what a saved state carries: a float without a record of its own clones without
// one and sinks by the default coefficient, one with a record clones with it.
TEST(FluidRestore, AClonedFloatKeepsTheCoefficientsOfItsOriginal) {
  for (double r : {0.03, 0.3, 3.0})
    for (bool own : {false, true}) {
      SCOPED_TRACE(testing::Message() << "radius " << r << (own ? " with its own record" : ""));
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 240.0);
      u->setGravity(0.0, 0.0, -kG);
      u->setAutoSleep(false);
      u->addFluidState(new Ky::KyPlanarFluidState(0.0));
      std::unique_ptr<Ky::KyCollisionGeometry> original(new Ky::KyCollisionGeometry(new Ky::KySphere(r)));
      original->enableFluidInteraction(true);
      const double cd = own ? 2.0 : static_cast<double>(0.4f);
      if (own) {
        Ky::KyCollisionGeometry::FluidInteractionData data;
        for (double& c : data.second) c = cd;
        original->setFluidInteractionData(data);
      }
      Ky::KyCollisionGeometry* g = original->clone(true);
      EXPECT_EQ(own, g->getFluidInteractionData() != nullptr);
      const double volume = 4.0 / 3.0 * M_PI * r * r * r, m = 2.0 * kRho * volume;
      const double vt = std::sqrt(2.0 * (m - kRho * volume) * kG / (kRho * cd * M_PI * r * r));
      auto* part = new Ky::KyPart(m);
      part->addCollisionGeometry(g);
      part->setPosition(0.0, 0.0, -1e4);
      u->addPart(part);
      KyTest::runSteps(static_cast<int>(std::ceil(10.0 * vt / (0.5 * kG) * 240.0)));
      EXPECT_NEAR(-vt, part->getLinearVelocity().z, 1e-3 * vt);
      Ky::KyFrame::release();
    }
}

}  // namespace fluid_restore
