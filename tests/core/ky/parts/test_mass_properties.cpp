// Mass models, inertia tensors and added-mass tensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "Ky/parts/KyAddedMassTensor.h"
#include "Ky/parts/KyInertiaTensor.h"
#include "Ky/parts/KyMassProperties.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "ZandBody.h"

namespace {

using Ky::KyAddedMassTensor;
using Ky::KyInertiaTensor;
using Ky::KyMassProperties;
using Ky::KyTransform;
using Vec = KyMath::Vector3T<double>;

void setDiag(double m[3][3], double a, double b, double c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = 0.0;
  m[0][0] = a, m[1][1] = b, m[2][2] = c;
}

void expectTensor(const double m[3][3], double a, double b, double c, double tol, const char* what) {
  const double want[3][3] = {{a, 0, 0}, {0, b, 0}, {0, 0, c}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], want[i][j], tol) << what << " (" << i << ", " << j << ")";
}

KyMassProperties model(double mass, Vec com, double a, double b, double c) {
  KyMassProperties mp;
  mp.setMass(mass);
  mp.setCOMPositionLocal(com);
  double i[3][3];
  setDiag(i, a, b, c);
  mp.setInertiaTensorLocal(i);
  return mp;
}

TEST(KyMassProperties, CombinationTable) {
  // Mass 2 at (1, 0, 0) into an empty model: that centre and its inertia.
  {
    KyMassProperties sum;
    sum += model(2.0, Vec(1, 0, 0), 1, 2, 3);
    EXPECT_EQ(sum.getMass(), 2.0);
    EXPECT_EQ(sum.getCOMPositionLocal(), Vec(1, 0, 0));
    expectTensor(sum.getInertiaTensorLocal(), 1, 2, 3, 1e-12, "into empty");
  }
  // Two point masses at (+-1, 0, 0).
  {
    KyMassProperties sum = model(1.0, Vec(-1, 0, 0), 0, 0, 0);
    sum += model(1.0, Vec(1, 0, 0), 0, 0, 0);
    EXPECT_EQ(sum.getMass(), 2.0);
    EXPECT_NEAR(sum.getCOMPositionLocal().x, 0.0, 1e-15);
    expectTensor(sum.getInertiaTensorLocal(), 0, 2, 2, 1e-12, "two points");
  }
  // A model built from a part turned a quarter about z, into an identity-frame model.
  {
    Ky::KyPart part(1.0);
    const KyTransform quarter(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    std::copy(quarter.data(), quarter.data() + 16, part.getZandBody()->partTransform);
    KyMassProperties local(part);
    EXPECT_FALSE(local.getHasIdentityReferenceFrame());
    local.setMass(1.0);
    local.setCOMPositionLocal(Vec(1, 0, 0));
    double i[3][3];
    setDiag(i, 1, 2, 3);
    local.setInertiaTensorLocal(i);
    KyMassProperties sum;
    EXPECT_TRUE(sum.getHasIdentityReferenceFrame());
    sum += local;
    EXPECT_NEAR(sum.getCOMPositionLocal().x, 0.0, 1e-15);
    EXPECT_NEAR(sum.getCOMPositionLocal().y, 1.0, 1e-15);
    expectTensor(sum.getInertiaTensorLocal(), 2, 1, 3, 1e-12, "turned");
    EXPECT_EQ(local.getCOMPositionAbsolute(), Vec(0, 1, 0));
  }
  // An identical model subtracted leaves the empty model; a tiny mass changes nothing.
  {
    KyMassProperties a = model(3.0, Vec(1, 2, 3), 1, 2, 3);
    const KyMassProperties b = a;
    a += model(1e-15, Vec(9, 9, 9), 5, 5, 5);
    EXPECT_EQ(a.getMass(), 3.0);
    EXPECT_EQ(a.getCOMPositionLocal(), Vec(1, 2, 3));
    a -= b;
    EXPECT_EQ(a.getMass(), 0.0);
    EXPECT_EQ(a.getCOMPositionLocal(), Vec(0, 0, 0));
    expectTensor(a.getInertiaTensorLocal(), 0, 0, 0, 0.0, "subtracted");
  }
}

class MassLog : public KyTest::LogTest {};

TEST_F(MassLog, KyMassPropertiesRefusesItself) {
  KyMassProperties a = model(2.0, Vec(1, 0, 0), 1, 1, 1);
  a += a;
  a -= a;
  a.addMassProperties(a, KyTransform::kIdentity);
  a.subtractMassProperties(a, KyTransform::kIdentity);
  a.copy(a);
  EXPECT_EQ(a.getMass(), 2.0);
  for (const char* text :
       {"KyMassProperties::operator+=: can't add self.\n", "KyMassProperties::operator-=: can't subtract self.\n",
        "KyMassProperties::addMassProperties: can't add self.\n",
        "KyMassProperties::subtractMassProperties: can't subtract self.\n",
        "KyMassProperties::copy: can't copy from self.\n"})
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, text)) << text;
}

TEST(KyMassProperties, MakeValidInertiaTensor) {
  struct Case {
    double d[3];
    bool changed;
    double want[3];
  };
  for (const Case& c :
       {Case{{1, 1, 1}, false, {1, 1, 1}}, Case{{0.001, 1, 1}, true, {0.01, 1, 1}}, Case{{1, 1, 5}, true, {1, 1, 1}}}) {
    double i[3][3];
    setDiag(i, c.d[0], c.d[1], c.d[2]);
    EXPECT_EQ(KyMassProperties::makeValidInertiaTensor(i), c.changed) << c.d[0] << " " << c.d[2];
    expectTensor(i, c.want[0], c.want[1], c.want[2], 1e-12, "made valid");
  }
  KyMassProperties::setInertiaRatioLimit(0.0);
  KyMassProperties::setInertiaRatioLimit(1.0);
  EXPECT_EQ(KyMassProperties::getInertiaRatioLimit(), 0.01);
  KyMassProperties::setInertiaRatioLimit(0.5);
  EXPECT_EQ(KyMassProperties::getInertiaRatioLimit(), 0.5);
  KyMassProperties::setInertiaRatioLimit(0.01);
}

TEST(KyMassProperties, OrthogonalInertiaAndAddedMass) {
  KyMassProperties mp = model(1.0, Vec(1, 2, 3), 2, 2, 3);
  double i[3][3];
  mp.getInertiaTensorLocal(i);
  i[0][1] = i[1][0] = 1.0;
  mp.setInertiaTensorLocal(i);
  double principal[3][3];
  KyTransform frame;
  mp.getOrthogonalInertiaTensor(principal, frame);
  double moments[3] = {principal[0][0], principal[1][1], principal[2][2]};
  std::sort(moments, moments + 3);
  EXPECT_NEAR(moments[0], 1.0, 1e-6);
  EXPECT_NEAR(moments[1], 3.0, 1e-6);
  EXPECT_NEAR(moments[2], 3.0, 1e-6);
  EXPECT_EQ(frame.getTranslation(), Vec(1, 2, 3));
  EXPECT_TRUE(frame.isValid());

  double added[6][6] = {};
  added[4][1] = 7.0;  // lower triangle only: ignored
  mp.setAddedMassTensor(added);
  EXPECT_FALSE(mp.getAddedMassTensorEnabled());
  added[1][4] = 2.0;
  mp.setAddedMassTensor(added);
  EXPECT_TRUE(mp.getAddedMassTensorEnabled());
  EXPECT_EQ(mp.getAddedMassTensor()[6 * 4 + 1], 2.0);
  // Added mass rotates with the frame and adds up.
  KyMassProperties sum;
  sum.addMassProperties(mp, KyTransform::kIdentity);
  sum.addMassProperties(mp, KyTransform::kIdentity);
  EXPECT_EQ(sum.getAddedMassTensor()[6 * 1 + 4], 4.0);
  sum.subtractMassProperties(mp, KyTransform::kIdentity);
  sum.subtractMassProperties(mp, KyTransform::kIdentity);
  EXPECT_FALSE(sum.getAddedMassTensorEnabled());

  double inertia[3][3];
  setDiag(inertia, 1, 1, 1);
  double zero[6][6] = {};
  EXPECT_TRUE(KyMassProperties::addedMassTensorValid(1.0, inertia, zero));
  EXPECT_FALSE(KyMassProperties::addedMassTensorValid(0.0, inertia, zero));
}

// The principal tensor of a part is diagonal and holds its shape's principal moments about
// the shape's own axes, whatever the scale: boxes and cylinders of 0.1 to 10 kg and 1 mm to 10 m,
// turned in their part and with the part turned in the world, a rod along the part's diagonal
// (a tensor whose three diagonal entries are equal but which is not round) and a bar thin enough
// for its least moment to be raised to the ratio limit.
TEST(KyMassProperties, PrincipalInertiaOfTurnedShapesAtEveryScale) {
  const Vec diagonal = Vec(1, 1, 1) / std::sqrt(3.0);
  const Vec across = Vec(1, -1, 0) / std::sqrt(2.0);
  KyTransform alongDiagonal;
  alongDiagonal.setRotation(across, diagonal.cross(across), diagonal);
  const KyTransform turned =
      KyTransform::createRotation(Ky::KyEulerAngles(0.4, -0.7, 1.1, Ky::KyEulerAngles::kEulerOrderDefault));
  KyTransform placed =
      KyTransform::createRotation(Ky::KyEulerAngles(-0.3, 0.2, 0.9, Ky::KyEulerAngles::kEulerOrderDefault));
  placed.setTranslation(Vec(1, -2, 3));
  struct Shape {
    const char* name;
    int kind;  // 0 box, 1 cylinder (axis z)
    double x, y, z;  // box edges, or radius, height and unused, per metre of size
    const KyTransform* in;  // the shape's frame in its part
  };
  const Shape shapes[] = {{"box", 0, 1.0, 0.6, 0.3, &turned},
                          {"cylinder", 1, 0.3, 1.0, 0.0, &turned},
                          {"rod along the diagonal", 0, 0.2, 0.2, 1.0, &alongDiagonal},
                          {"thin bar, its least moment raised to the ratio limit", 0, 0.01, 0.05, 1.0, &turned}};
  for (const Shape& shape : shapes)
    for (double mass : {0.1, 1.0, 10.0})
      for (double size : {0.001, 0.01, 0.1, 1.0, 10.0}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(mass) + " kg, " + std::to_string(size) + " m");
        const double a = shape.x * size, b = shape.y * size, c = shape.z * size;
        Ky::KyGeometry* g = shape.kind == 0 ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(a, b, c))
                                            : static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(a, b));
        double want[3];
        if (shape.kind == 0) {
          want[0] = mass * (b * b + c * c) / 12, want[1] = mass * (a * a + c * c) / 12;
          want[2] = mass * (a * a + b * b) / 12;
        } else {
          want[0] = want[1] = mass * (3 * a * a + b * b) / 12, want[2] = mass * a * a / 2;
        }
        const double limit = KyMassProperties::getInertiaRatioLimit() * std::max(want[0], std::max(want[1], want[2]));
        for (double& w : want) w = std::max(w, limit);
        auto* geometry = new Ky::KyCollisionGeometry(g);
        geometry->setTransformRelative(*shape.in);
        Ky::KyPart part(mass);
        part.addCollisionGeometry(geometry);
        part.resetInertiaAndCOMFromCollisionGeometry();
        part.setTransform(placed);
        const KyMassProperties& mp = part.getMassProperties();
        double principal[3][3], world[3][3];
        KyTransform frame;
        mp.getOrthogonalInertiaTensor(principal, frame);
        mp.getInertiaTensorAbsolute(world);
        const double trace = want[0] + want[1] + want[2];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            if (i == j) continue;
            EXPECT_NEAR(principal[i][j], 0.0, 1e-9 * trace) << i << ", " << j;
          }
        // Each column of the frame is an axis of its moment, in the world.
        const double* f = frame.data();
        for (int k = 0; k < 3; ++k)
          for (int i = 0; i < 3; ++i) {
            const double turnedAxis = world[i][0] * f[4 * k] + world[i][1] * f[4 * k + 1] + world[i][2] * f[4 * k + 2];
            EXPECT_NEAR(turnedAxis, principal[k][k] * f[4 * k + i], 1e-9 * trace) << "axis " << k;
          }
        double got[3] = {principal[0][0], principal[1][1], principal[2][2]};
        std::sort(got, got + 3);
        std::sort(want, want + 3);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-9 * trace) << "moment " << k;
        EXPECT_TRUE(frame.isValid());
      }
}

// An added mass is valid exactly when the body keeps a positive mass matrix with it: a part
// takes such a tensor and, pushed along x, speeds up at F / (m + a); it refuses the others.
// Masses 0.1 to 10 kg, steps of 1/60 and 1/240 s.
TEST(KyMassProperties, AddedMassIsValidExactlyWhenTheBodyKeepsAPositiveMass) {
  struct Case {
    const char* name;
    double xx;        // added mass along x, per kg of the body
    double coupling;  // between x and the turn about y, per kg
    bool valid;
  };
  const Case cases[] = {{"none", 0.0, 0.0, true},
                        {"heavier along x", 2.0, 0.0, true},
                        {"lighter along x", -0.5, 0.0, true},
                        {"more negative than the body", -3.0, 0.0, false},
                        {"as negative as the body", -1.0, 0.0, false},
                        {"weak coupling", 0.0, 0.05, true},
                        {"coupling beyond mass and inertia", 0.0, 2.0, false}};
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double mass : {0.1, 1.0, 10.0})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(mass) + " kg, step 1/" +
                     std::to_string(std::lround(1.0 / h)));
        const double inertia = mass / 6.0;  // a unit cube
        double unit[3][3];
        setDiag(unit, inertia, inertia, inertia);
        double added[6][6] = {};
        added[0][0] = c.xx * mass;
        added[0][4] = c.coupling * mass;
        EXPECT_EQ(KyMassProperties::addedMassTensorValid(mass, unit, added), c.valid);

        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
        universe->setGravity(0.0, 0.0, 0.0);
        auto* part = new Ky::KyPart(mass);
        part->setMassAndInertia(mass, unit);
        part->setLinearVelocityDamping(0.0);
        part->setAngularVelocityDamping(0.0);
        part->setAddedMassTensor(added);
        universe->addPart(part);
        ASSERT_EQ(part->getMassProperties().getAddedMassTensorEnabled(), c.valid && (c.xx != 0 || c.coupling != 0));
        if (c.valid && c.coupling == 0.0) {
          const int n = static_cast<int>(std::lround(1.0 / h));
          for (int i = 0; i < n; ++i) {
            part->addForce(Vec(1.0, 0.0, 0.0));
            Ky::KyFrame::instance()->step();
          }
          EXPECT_NEAR(part->getLinearVelocity().x, 1.0 / (mass * (1.0 + c.xx)), 1e-9 / mass);
        }
        Ky::KyFrame::release();
      }
}

TEST(KyInertiaTensor, PhysicalTests) {
  KyInertiaTensor t(1, 1, 10, 0, 0, 0);
  EXPECT_TRUE(t.isSymmetric());
  EXPECT_TRUE(t.isPositiveDefinite());
  EXPECT_FALSE(t.isPhysical());
  EXPECT_FALSE(t.makePhysical());
  expectTensor(t, 90.0 / 34, 90.0 / 34, 180.0 / 34, 1e-12, "made physical");
  // Equality in the triangle inequality passes within the default epsilon.
  auto physical = [](double a, double b, double c) {
    KyInertiaTensor d(a, b, c, 0, 0, 0);
    d.setValidationEpsilon(KyInertiaTensor::kDefaultValidationEpsilon);
    return d.isPhysical();
  };
  EXPECT_TRUE(physical(1, 2, 3));
  EXPECT_TRUE(physical(1, 1, 2));
  EXPECT_FALSE(physical(1, 1, 2.0001));

  KyInertiaTensor six(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(six(1, 2), 4.0);
  EXPECT_EQ(six(2, 0), 5.0);
  EXPECT_EQ(six(1, 0), 6.0);
  EXPECT_EQ(six.getValidationEpsilon(), 0.0);
  six(1, 0) += 1e-300;
  EXPECT_TRUE(six.isSymmetric());
  six(1, 0) = 6.0 + 1e-15;
  EXPECT_FALSE(six.isSymmetric());
  six.setValidationEpsilon(-1.0);
  EXPECT_EQ(six.getValidationEpsilon(), 0.0);
  six.setValidationEpsilon(std::nan(""));
  EXPECT_EQ(six.getValidationEpsilon(), 0.0);

  // The zero tensor stays zero and gives zero moments with the reference frame.
  KyInertiaTensor zero;
  EXPECT_TRUE(zero.makePhysical());
  expectTensor(zero, 0, 0, 0, 0.0, "zero");
  double moments[3] = {9, 9, 9};
  KyTransform frame(
      KyTransform::createRotation(Ky::KyEulerAngles(0.1, 0.2, 0.3, Ky::KyEulerAngles::kEulerOrderDefault)));
  zero.get(moments, frame, nullptr);
  EXPECT_EQ(moments[0] + moments[1] + moments[2], 0.0);
  EXPECT_TRUE(frame.isIdentity(0.0));
  expectTensor(zero, 0, 0, 0, 0.0, "zero after get");
}

TEST(KyInertiaTensor, PrincipalMomentsOfRandomRotations) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), positive(0.1, 1.0);
  for (int n = 0; n < 100; ++n) {
    Ky::KyTransform::Quaternion q(unit(random), unit(random), unit(random), unit(random));
    KyTransform rotation;
    rotation.makeRotation(q);
    // Physical moments: each below the sum of the other two.
    double m[3] = {positive(random), positive(random), 0.0};
    m[2] = std::fabs(m[0] - m[1]) + positive(random) * (m[0] + m[1] - std::fabs(m[0] - m[1]));
    KyInertiaTensor t(m, rotation);
    const KyInertiaTensor original(t);
    const double trace = m[0] + m[1] + m[2];
    double got[3];
    KyTransform frame;
    t.get(got, frame, nullptr);
    double sortedGot[3] = {got[0], got[1], got[2]}, sortedWant[3] = {m[0], m[1], m[2]};
    std::sort(sortedGot, sortedGot + 3);
    std::sort(sortedWant, sortedWant + 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sortedGot[k], sortedWant[k], 1e-10 * trace) << n;
    EXPECT_TRUE(frame.isValid()) << n;  // proper orthonormal: right-handed
    const double* f = frame.data();
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        const double ie = original(i, 0) * f[4 * k] + original(i, 1) * f[4 * k + 1] + original(i, 2) * f[4 * k + 2];
        EXPECT_NEAR(ie, got[k] * f[4 * k + i], 1e-10 * trace) << n << " axis " << k;
      }
  }
}

TEST(KyInertiaTensor, PrincipalFrameFollowsTheReference) {
  // Diagonal, unequal: moments and axes arranged onto a reference that cycles the axes.
  const KyTransform cyclic(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 5, 6, 7, 1);  // x->y, y->z, z->x
  KyInertiaTensor t(1, 2, 3, 0, 0, 0);
  double moments[3];
  KyTransform frame;
  frame.setTranslation(Vec(1, 1, 1));
  t.get(moments, frame, &cyclic);
  EXPECT_EQ(moments[0], 2.0);  // about the reference's first axis, world y
  EXPECT_EQ(moments[1], 3.0);
  EXPECT_EQ(moments[2], 1.0);
  for (int v = 0; v < 11; ++v) EXPECT_EQ(frame.data()[v], cyclic.data()[v]) << v;
  EXPECT_EQ(frame.getTranslation(), Vec(1, 1, 1));
  // Without a reference, in order with the identity rotation.
  t.get(moments, frame, nullptr);
  EXPECT_EQ(moments[0], 1.0);
  EXPECT_EQ(moments[2], 3.0);
  EXPECT_EQ(frame.getTranslation(), Vec(1, 1, 1));  // only the rotation is written
  frame.setTranslation(Vec(0, 0, 0));
  EXPECT_TRUE(frame.isIdentity(0.0));
  // Equal moments: the reference frame itself, translation included.
  KyInertiaTensor round(2, 2, 2, 0, 0, 0);
  round.get(moments, frame, &cyclic);
  EXPECT_EQ(moments[1], 2.0);
  EXPECT_EQ(frame.getTranslation(), Vec(5, 6, 7));
  // A general tensor turned by the reference comes back in the reference's axes.
  const double diag[3] = {1.0, 1.5, 2.0};
  KyTransform turned =
      KyTransform::createRotation(Ky::KyEulerAngles(0.3, -0.2, 0.5, Ky::KyEulerAngles::kEulerOrderDefault));
  KyInertiaTensor general(diag, turned);
  general.get(moments, frame, &turned);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(moments[k], diag[k], 1e-12);
  for (int v = 0; v < 11; ++v) EXPECT_NEAR(frame.data()[v], turned.data()[v], 1e-12) << v;
}

TEST(KyInertiaTensor, RotationAndBoxes) {
  KyInertiaTensor t(1, 2, 3, 0, 0, 0);
  const KyTransform quarter(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  t.rotateBy(quarter);
  expectTensor(t, 2, 1, 3, 1e-15, "rotated");
  const double box[3] = {1, 2, 3};
  double moments[3];
  KyInertiaTensor::unitMassBoxDimensionsToMomentsOfInertia(box, moments);
  EXPECT_NEAR(moments[0], 13.0 / 12, 1e-15);
  EXPECT_NEAR(moments[1], 10.0 / 12, 1e-15);
  EXPECT_NEAR(moments[2], 5.0 / 12, 1e-15);
  double dims[3] = {-1, -1, -1};
  ASSERT_TRUE(KyInertiaTensor::momentsOfInertiaToUnitMassBoxDimensions(moments, dims));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(dims[k], box[k], 1e-12);
  const double impossible[3] = {1, 1, 3};
  dims[0] = -1;
  EXPECT_FALSE(KyInertiaTensor::momentsOfInertiaToUnitMassBoxDimensions(impossible, dims));
  EXPECT_EQ(dims[0], -1.0);
}

TEST(KyAddedMassTensor, BlocksAndMirror) {
  double values[36] = {};
  values[6 * 4 + 1] = 7.0;
  values[6 * 1 + 4] = 2.0;
  KyAddedMassTensor t;
  t.set(values);
  EXPECT_EQ(t(4, 1), 2.0);
  EXPECT_EQ(t(1, 4), 2.0);
  t(5, 0) = 5.0;
  EXPECT_EQ(t(0, 5), 5.0);

  double tr[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, ro[3][3] = {{11, 0, 0}, {0, 12, 0}, {0, 0, 13}},
         co[3][3] = {{21, 22, 23}, {24, 25, 26}, {27, 28, 29}};
  KyAddedMassTensor blocks(tr, ro, co);
  double full[36];
  blocks.get(full);
  EXPECT_EQ(full[6 * 1 + 2], 6.0);   // translational, top left
  EXPECT_EQ(full[6 * 0 + 4], 22.0);  // coupling, top right
  EXPECT_EQ(full[6 * 4 + 0], 22.0);  // its transpose, bottom left
  EXPECT_EQ(full[6 * 5 + 5], 13.0);  // rotational, bottom right
  EXPECT_TRUE(blocks == KyAddedMassTensor(tr, ro, co));
  KyAddedMassTensor withNaN(blocks);
  withNaN(3, 3) = std::nan("");
  EXPECT_FALSE(withNaN == withNaN);
}

}  // namespace
