// The default solver's scaled-box friction takes its first boxes from the last step's normal
// forces, and a friction pass (one more LCP call) only where the forces found miss the boxes
// their own normal forces give: a steady slide or a box at rest makes one call a step, and the slide keeps Coulomb's law to the
// bit the closed form allows. Built through the public headers, on the default direct solver.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace friction_passes {

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

// A universe over the static plane z = 0 with scaled-box friction `mu` and gravity tilted by
// `degrees` about y (the plane is then an incline falling along x).
struct Slope {
  Slope(double h, double mu, double degrees) : h(h) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(h);
    universe->setAutoSleep(false);
    const double theta = degrees * kPi / 180.0;
    universe->setGravity(kG * std::sin(theta), 0.0, -kG * std::cos(theta));
    material = new Ky::KyMaterial();
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
    KyTest::addGround(universe, material.get());
  }
  ~Slope() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  Ky::KyPart* box(double side, double mass, double x, double z) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side), material.get()));
    part->setMass(mass);
    part->resetInertiaAndCOMFromCollisionGeometry();
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(x, 0.0, z);
    universe->addPart(part);
    return part;
  }
  // Steps once; the most friction passes any partition took in it.
  int step() {
    Ky::KyFrame::instance()->step();
    Ky::KyPartitionFilter filter(universe);
    int most = 0;
    for (int32_t i = 0; i < filter.getPartitionCount(); ++i)
      most = std::max(most, static_cast<int>(filter.getScaledBoxPassCount(i)));
    return most;
  }
  int steps(double seconds) const { return static_cast<int>(std::lround(seconds / h)); }

  double h;
  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
};

double velocityX(const Ky::KyPart* p) { return p->getLinearVelocityPtr()[0]; }
double positionX(const Ky::KyPart* p) {
  double x[3];
  p->getPosition(x);
  return x[0];
}

// Over slopes, frictions, masses and steps: once the contact is made, every step is one LCP call;
// above the friction angle the box slides at g (sin theta - mu cos theta), below it stays put.
TEST(FrictionPasses, AnInclineSlidesAtCoulombOrHoldsInOneCallAStep) {
  struct Case {
    double mu, degrees;
  };
  for (const Case c : {Case{0.3, 30.0}, Case{0.5, 40.0}, Case{0.1, 15.0}, Case{0.5, 20.0}, Case{0.8, 30.0}}) {
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (double mass : {0.1, 10.0}) {
        SCOPED_TRACE(::testing::Message() << "mu " << c.mu << " at " << c.degrees << " deg, h 1/"
                                          << std::lround(1.0 / h) << ", " << mass << " kg");
        const double theta = c.degrees * kPi / 180.0;
        Slope s(h, c.mu, c.degrees);
        Ky::KyPart* box = s.box(0.2, mass, 0.0, 0.1);
        for (int i = 0; i < s.steps(0.1); ++i) s.step();
        const double v0 = velocityX(box), x0 = positionX(box);
        const int n = s.steps(0.5);
        int passes = 0;
        for (int i = 0; i < n; ++i) passes += s.step();
        EXPECT_EQ(passes, 0) << "friction passes after the first solve";
        if (std::tan(theta) < c.mu) {
          EXPECT_LT(std::fabs(velocityX(box)), 1e-6);
          EXPECT_LT(std::fabs(positionX(box) - x0), 1e-6) << "no creep while it holds";
        } else {
          const double a = kG * (std::sin(theta) - c.mu * std::cos(theta));
          EXPECT_NEAR((velocityX(box) - v0) / (n * h), a, 1e-9 * kG);
          // The implicit step's displacement: the velocity at each step's end times h.
          const double travelled = n * h * v0 + a * h * h * 0.5 * n * (n + 1);
          EXPECT_NEAR(positionX(box) - x0, travelled, 1e-9 + 1e-8 * travelled);
        }
      }
    }
  }
}

// A box resting on its four corners on flat ground, and three boxes stacked: the points' forces
// may shift among them, and their friction rows, at zero force and in balance, make no pass.
TEST(FrictionPasses, BoxesAtRestOnFourPointsMakeOneCallAStep) {
  for (int stacked : {1, 3}) {
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (double mass : {1.0, 100.0}) {
        SCOPED_TRACE(::testing::Message() << stacked << " boxes, h 1/" << std::lround(1.0 / h) << ", " << mass
                                          << " kg");
        Slope s(h, 0.5, 0.0);
        std::vector<Ky::KyPart*> boxes;
        for (int k = 0; k < stacked; ++k) boxes.push_back(s.box(1.0, mass, 0.0, 0.5 + k));
        for (int i = 0; i < s.steps(0.5); ++i) s.step();
        int passes = 0;
        for (int i = 0; i < s.steps(0.5); ++i) passes += s.step();
        EXPECT_EQ(passes, 0);
        for (const Ky::KyPart* b : boxes) EXPECT_LT(std::fabs(velocityX(b)), 1e-6);
      }
    }
  }
}

}  // namespace friction_passes
