// A box on four corner contacts, stepped through the test harness at 60 Hz. The test plays the
// collision detector: each step it writes the corner contacts, with the normal (0, 1, 0) and the
// penetration, and marks them matched from the second step on.
#include <string>

#include "test_box_corners.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;
using Ky::KyMaterialBase;

struct BoxOnGround {
  Scene scene;
  ZandBody* box;
  std::vector<ZandBaseConstraint*> contacts;

  explicit BoxOnGround(const Ky::KyContactMaterial* material = nullptr) {
    const double p[3] = {0.0, 0.5, 0.0};
    box = scene.addBody(1.0, 1.0 / 6.0, nullptr, p);
    for (int i = 0; i < 4; ++i) {
      ZandBaseConstraint* c = scene.addContact(box, nullptr);
      if (material) ZandContactSetMaterial(c, material, nullptr, nullptr, nullptr, nullptr);
      contacts.push_back(c);
    }
    scene.beforeBuild = [this](int step) { detect(step); };
  }

  void detect(int step) {
    for (int i = 0; i < 4; ++i) {
      ZandBaseConstraint* c = contacts[static_cast<size_t>(i)];
      ZandTest::writeBoxCornerContact(box, i, c, step > 0);
      scene.link(c);
    }
  }

  void tilt(double theta) {
    scene.gravity[0] = 9.81 * std::sin(theta);
    scene.gravity[1] = -9.81 * std::cos(theta);
  }

  double normalForceSum() const {
    double sum = 0.0;
    for (const ZandBaseConstraint* c : contacts) sum += c->core.rowForces[0];
    return sum;
  }
  double speed() const {
    const double* v = box->solver.velocity;
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
};

TEST(ContactPhysics, BoxRestsOnItsFourCorners) {
  BoxOnGround s;
  for (int n = 0; n < 60; ++n) s.scene.step();
  EXPECT_NEAR(s.normalForceSum(), 9.81, 9.81e-6);
  EXPECT_LT(s.speed(), 1e-6);
  EXPECT_NEAR(s.box->solver.transform[13], 0.5, 1e-4);
}

// Gravity tilted by theta about z: the box holds or slides along x as Coulomb friction says.
TEST(ContactPhysics, SlopeTable) {
  const double deg = kPi / 180.0;
  struct Case {
    std::string name;
    KyMaterialBase::FrictionModel model;
    double value;  // friction coefficient, or box force per contact
    double theta;
    double acceleration;  // 0: holds
  };
  const Case cases[] = {
      {"scaled box holds", KyMaterialBase::kFrictionModelScaledBox, 0.5, 20 * deg, 0.0},
      {"scaled box slides", KyMaterialBase::kFrictionModelScaledBox, 0.5, 35 * deg,
       9.81 * (std::sin(35 * deg) - 0.5 * std::cos(35 * deg))},
      {"box holds", KyMaterialBase::kFrictionModelBox, 1.0, 20 * deg, 0.0},
      {"box slides", KyMaterialBase::kFrictionModelBox, 1.0, 30 * deg, 9.81 * std::sin(30 * deg) - 4.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ky::KyContactMaterial material;
    for (int a = 0; a < 5; ++a) {
      const KyMaterialBase::FrictionAxis axis = static_cast<KyMaterialBase::FrictionAxis>(a);
      material.setFrictionModel(axis, a < 2 ? k.model : KyMaterialBase::kFrictionModelNone);
      material.setFrictionCoefficient(axis, k.value);
      material.setBoxFrictionForce(axis, k.value);
    }
    BoxOnGround s(&material);
    s.tilt(k.theta);
    for (int n = 0; n < 60; ++n) s.scene.step();
    const double v1 = s.box->solver.velocity[0];
    for (int n = 0; n < 60; ++n) s.scene.step();
    const double v2 = s.box->solver.velocity[0];
    if (k.acceleration == 0.0) {
      EXPECT_LT(s.speed(), 1e-3);
    } else {
      EXPECT_NEAR(v2 - v1, k.acceleration, 0.05 * k.acceleration);
      EXPECT_NEAR(s.box->solver.velocity[2], 0.0, 1e-6);
    }
  }
}

}  // namespace
