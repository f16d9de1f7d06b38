// Level-set trees of overlapping spheres against their closed-form volumes, and shape fits of
// turned solids whose tightness must not depend on their scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/tools/KyGeometryTools.h"
#include "Ky/tools/KyLevelSetSDF.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/tools/KyRayCastSensor.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/util/BSpline.h"
#include "KyTestSupport.h"

namespace tools_audit {

using Ky::KyGeometry;
using Ky::KyLevelSet;
using Ky::KyLevelSetSDF;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

const double kAuditPi = 3.14159265358979323846;

KyTransform placedAt(const V3& p) {
  KyTransform t = KyTransform::createIdentity();
  t.setTranslation(p);
  return t;
}

// Two unit spheres d apart combined by each boolean operation: the volumes of the union, the
// lens and the sphere less the lens.
TEST(ToolsAuditLevelSetTree, TwoSpheresCombineToTheirClosedFormVolumes) {
  const uint32_t cells[3] = {8, 8, 8};
  for (double d : {0.6, 1.0, 1.4}) {
    const double ball = 4.0 * kAuditPi / 3.0;
    const double lens = kAuditPi * (4.0 + d) * (2.0 - d) * (2.0 - d) / 12.0;
    struct Case {
      KyLevelSet::eBooleanOpType op;
      double volume;
    } cases[] = {{KyLevelSet::kBooleanUnion, 2.0 * ball - lens},
                 {KyLevelSet::kBooleanIntersection, lens},
                 {KyLevelSet::kBooleanSubtraction, ball - lens}};
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "d " << d << " op " << c.op);
      KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
      KySmartPtr<KyLevelSetSDF> ls(
          KyLevelSetSDF::createFromGeometry(sphere.get(), placedAt(V3(-0.5 * d, 0, 0)), 0.4f, cells, 0.1, 8, V3()));
      auto* first = new KyLevelSet::CSGGeometry(
          static_cast<const KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID());
      auto* node = new KyLevelSet::CSGBoolean(c.op);
      ASSERT_TRUE(node->setChild(0, first));
      ASSERT_TRUE(node->setChild(1, ls->createCSGGeometry(sphere.get(), placedAt(V3(0.5 * d, 0, 0)))));
      ls->setCSGTree(node);
      ls->setBoundingBox(V3(-0.5 * d - 1.0, -1, -1), V3(0.5 * d + 1.0, 1, 1));
      ls->flushCache();
      V3 com;
      double inertia[9];
      double volume = 0.0;
      ls->computeMassProperties(&com, inertia, &volume);
      EXPECT_NEAR(volume, c.volume, 0.03 * c.volume);
      // Symmetric about x = 0 except the difference, whose solid lies on the first sphere's side.
      if (c.op != KyLevelSet::kBooleanSubtraction) EXPECT_NEAR(com.x, 0.0, 0.01);
      else EXPECT_LT(com.x, -0.5 * d);
      EXPECT_NEAR(com.y, 0.0, 0.01);
      EXPECT_NEAR(com.z, 0.0, 0.01);
    }
  }
}

V3 axisOf(const KyTransform& t, int k) { return V3(t.data()[4 * k], t.data()[4 * k + 1], t.data()[4 * k + 2]); }

// A turned box's corners at scales 0.001 to 100: the free box fit finds the box and the sphere fit
// its circumsphere; cylinder and capsule fits of points on a turned cylinder and capsule find them.
TEST(ToolsAuditFitScale, FreeFitsAreAsTightAtEveryScale) {
  KyTransform turn = KyTransform::createRotation(Ky::KyEulerAngles(0.3, -0.6, 1.1, 0));
  for (double s : {0.001, 0.01, 0.1, 1.0, 10.0, 100.0}) {
    SCOPED_TRACE(::testing::Message() << "scale " << s);
    const V3 centre = V3(1.0, -2.0, 0.5) * s;
    turn.setTranslation(centre);
    const double half[3] = {0.5 * s, 1.0 * s, 1.5 * s};
    std::vector<V3> corners;
    for (int i = 0; i < 8; ++i) {
      V3 p = centre;
      for (int k = 0; k < 3; ++k) p += axisOf(turn, k) * ((i >> k & 1) ? half[k] : -half[k]);
      corners.push_back(p);
    }
    Ky::KyBox box(1.0, 1.0, 1.0);
    KyTransform t = KyTransform::createIdentity();
    static_cast<KyGeometry&>(box).computeSmallestEnclosing(corners.data(), corners.size(), &t,
                                                           KyGeometry::kLockedAxesNone, false);
    double d[3];
    box.getDimensions(d);
    EXPECT_NEAR(d[0] * d[1] * d[2], 8.0 * half[0] * half[1] * half[2], 0.01 * 6.0 * s * s * s);
    EXPECT_LT((t.getTranslation() - centre).norm(), 1e-3 * s);

    // Two rings of radius r at +-l/2 along the turned z axis.
    const double r = 0.7 * s, l = 2.0 * s;
    std::vector<V3> rings;
    for (int i = 0; i < 24; ++i) {
      const double a = 2.0 * kAuditPi * i / 24.0;
      for (double z : {-0.5 * l, 0.5 * l})
        rings.push_back(centre + axisOf(turn, 0) * (r * std::cos(a)) + axisOf(turn, 1) * (r * std::sin(a)) +
                        axisOf(turn, 2) * z);
    }
    Ky::KyCylinder cylinder(1.0, 1.0);
    KyTransform tc = KyTransform::createIdentity();
    cylinder.computeSmallestEnclosing(rings.data(), rings.size(), &tc, false, false);
    EXPECT_NEAR(cylinder.getRadius(), r, 0.01 * r);
    EXPECT_NEAR(cylinder.getHeight(), l, 0.01 * l);
    EXPECT_GT(std::fabs(axisOf(tc, 2).dot(axisOf(turn, 2))), 0.999);

    // Points over a capsule's surface: its rings and its caps' rings at 45 degrees and poles.
    std::vector<V3> capsulePoints = rings;
    const double c45 = std::sqrt(0.5);
    for (int i = 0; i < 24; ++i) {
      const double a = 2.0 * kAuditPi * i / 24.0;
      for (double side : {-1.0, 1.0})
        capsulePoints.push_back(centre + axisOf(turn, 0) * (c45 * r * std::cos(a)) +
                                axisOf(turn, 1) * (c45 * r * std::sin(a)) +
                                axisOf(turn, 2) * (side * (0.5 * l + c45 * r)));
    }
    for (double side : {-1.0, 1.0}) capsulePoints.push_back(centre + axisOf(turn, 2) * (side * (0.5 * l + r)));
    Ky::KyCapsule capsule(1.0, 1.0);
    KyTransform tk = KyTransform::createIdentity();
    capsule.computeSmallestEnclosing(capsulePoints.data(), capsulePoints.size(), &tk, false, false);
    EXPECT_NEAR(capsule.getRadius(), r, 0.01 * r);
    EXPECT_NEAR(capsule.getLength(), l, 0.02 * l);
    EXPECT_GT(std::fabs(axisOf(tk, 2).dot(axisOf(turn, 2))), 0.999);

    Ky::KySphere sphere(1.0);
    KyTransform ts = KyTransform::createIdentity();
    sphere.computeSmallestEnclosing(corners.data(), corners.size(), &ts, false);
    const double circum = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
    EXPECT_NEAR(sphere.getRadius(), circum, 1e-9 * circum);
    EXPECT_LT((ts.getTranslation() - centre).norm(), 1e-9 * s);
  }
}

// The principal axes of a turned box's corners are the box's axes at every size, a set a few
// centimetres across included.
TEST(ToolsAuditFitScale, PrincipalAxesDoNotDependOnTheSetsSize) {
  KyTransform turn = KyTransform::createRotation(Ky::KyEulerAngles(0.3, -0.6, 1.1, 0));
  for (double s : {0.001, 0.01, 0.1, 1.0, 10.0, 100.0}) {
    SCOPED_TRACE(::testing::Message() << "scale " << s);
    const double half[3] = {1.5 * s, 1.0 * s, 0.5 * s};
    std::vector<V3> corners;
    for (int i = 0; i < 8; ++i) {
      V3 p(s, -s, 2.0 * s);
      for (int k = 0; k < 3; ++k) p += axisOf(turn, k) * ((i >> k & 1) ? half[k] : -half[k]);
      corners.push_back(p);
    }
    double vectors[3][3], values[3], covariance[3][3];
    V3 mean;
    ASSERT_TRUE(Ky::KyGeometryTools::performPrincipalComponentAnalysis(corners.data(), corners.size(), vectors,
                                                                       values, covariance, &mean));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(values[k], half[k] * half[k], 1e-6 * s * s) << k;
      const V3 e(vectors[0][k], vectors[1][k], vectors[2][k]);
      EXPECT_NEAR(std::fabs(e.dot(axisOf(turn, k))), 1.0, 1e-6) << k;
    }
  }
}

}  // namespace tools_audit

namespace tools_audit {

class ToolsAuditSensor : public KyTest::LogTest {};

// A range or near plane that is NaN or infinite is refused like one that meets the other, and
// leaves the rays as they were.
TEST_F(ToolsAuditSensor, NonFiniteRangeAndNearPlaneAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Ky::KyRayCastSensor sensor(10.0, 1.0, 4.0, 2.0);
  sensor.setRayArrayDimensions(1, 1);
  for (double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    log.clear();
    EXPECT_FALSE(sensor.setRange(bad));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                             "KyRayCastSensor::setRange: near plane can't be farther than mRange. "
                             "mRange left unchanged. \n"));
    log.clear();
    EXPECT_FALSE(sensor.setNearPlane(bad));
    EXPECT_TRUE(log.contains(
        Ky::KY_LOG_DEBUG,
        "KyRayCastSensor::setNearPlane: near plane can't be farther than mRange. mNearPlane is left unchanged. \n"));
    EXPECT_EQ(sensor.getRange(), 10.0);
    EXPECT_EQ(sensor.getNearPlane(), 1.0);
    EXPECT_EQ(sensor.getRays()[0].y, 10.0);
  }
  // The near plane is still held below the range afterwards.
  EXPECT_FALSE(sensor.setNearPlane(12.0));
  EXPECT_TRUE(sensor.setNearPlane(-1.0));
}

}  // namespace tools_audit

namespace tools_audit {

// One sphere sampled at the same resolution at every size, a millimetre sphere in tenth-millimetre
// cells included: its volume, its centre and a ray's hit scale with it.
TEST(ToolsAuditLevelSetScale, ASpheresVolumeScalesWithItsSize) {
  const uint32_t cells[3] = {8, 8, 8};
  for (double s : {0.001, 0.01, 0.1, 1.0, 10.0, 100.0}) {
    SCOPED_TRACE(::testing::Message() << "scale " << s);
    KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(s));
    const V3 centre = V3(0.13, -0.21, 0.07) * s;
    KySmartPtr<KyLevelSetSDF> ls(KyLevelSetSDF::createFromGeometry(sphere.get(), placedAt(centre), float(0.4 * s),
                                                                   cells, 0.1 * s, 8, V3()));
    V3 com;
    double inertia[9];
    double volume = 0.0;
    ls->computeMassProperties(&com, inertia, &volume);
    const double exact = 4.0 * kAuditPi / 3.0 * s * s * s;
    EXPECT_NEAR(volume, exact, 0.01 * exact);
    EXPECT_LT((com - centre).norm(), 0.01 * s);
    // A ray along x through the centre meets the surface about a radius before it.
    Ky::KyUniverse universe;
    auto* geometry = new Ky::KyCollisionGeometry(ls.get());
    universe.addCollisionGeometry(geometry);
    const double start[3] = {centre.x - 4.0 * s, centre.y, centre.z};
    const double end[3] = {centre.x + 4.0 * s, centre.y, centre.z};
    Ky::KyLineSegIntersectResult hit;
    ASSERT_TRUE(Ky::KyLineSegIntersectWithCollisionGeometry(geometry, start, end, false, &hit, nullptr));
    EXPECT_NEAR(hit.distance, 3.0 * s, 0.015 * s);
  }
}

}  // namespace tools_audit

namespace tools_audit {

double levelSetVolume(const KyLevelSet& ls) {
  V3 com;
  double inertia[9];
  double volume = 0.0;
  ls.computeMassProperties(&com, inertia, &volume);
  return volume;
}

// A host grows the tree around its present root, then cuts it back to one of its branches: each
// node stays owned exactly once and the volume follows the tree.
TEST(ToolsAuditLevelSetTree, ATreeBuiltAroundTheRootOrCutToABranchKeepsItsNodes) {
  const uint32_t cells[3] = {8, 8, 8};
  const double d = 1.0;
  const double ball = 4.0 * kAuditPi / 3.0, lens = kAuditPi * (4.0 + d) * (2.0 - d) * (2.0 - d) / 12.0;
  KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(sphere.get(), placedAt(V3(-0.5 * d, 0, 0)), 0.4f, cells, 0.1, 8, V3()));
  ls->setBoundingBox(V3(-0.5 * d - 1.0, -1, -1), V3(0.5 * d + 1.0, 1, 1));
  KyLevelSet::CSGNode* first = ls->getCSGTree();
  auto* both = new KyLevelSet::CSGBoolean(KyLevelSet::kBooleanUnion);
  ASSERT_TRUE(both->setChild(0, first));
  KyLevelSet::CSGNode* second = ls->createCSGGeometry(sphere.get(), placedAt(V3(0.5 * d, 0, 0)));
  ASSERT_TRUE(both->setChild(1, second));
  ls->setCSGTree(both);
  ls->flushCache();
  ASSERT_EQ(both->getChild(0), first);
  EXPECT_EQ(first->getParent(), both);
  EXPECT_NEAR(levelSetVolume(*ls), 2.0 * ball - lens, 0.03 * (2.0 * ball - lens));

  // The second sphere alone: the branch leaves the tree, the rest of the tree goes.
  ls->setCSGTree(second);
  ls->flushCache();
  EXPECT_EQ(ls->getCSGTree(), second);
  EXPECT_EQ(second->getParent(), nullptr);
  EXPECT_NEAR(levelSetVolume(*ls), ball, 0.03 * ball);
}

}  // namespace tools_audit

namespace tools_audit {

class ToolsAuditTreeLoops : public KyTest::LogTest {};

// A node cannot become its own child or the child of a node below it: the loop would never end.
TEST_F(ToolsAuditTreeLoops, ANodeAboveIsRefusedAsAChild) {
  auto* top = new KyLevelSet::CSGBoolean(KyLevelSet::kBooleanUnion);
  auto* middle = new KyLevelSet::CSGBoolean(KyLevelSet::kBooleanIntersection);
  ASSERT_TRUE(top->setChild(0, middle));
  EXPECT_FALSE(top->setChild(1, top));
  EXPECT_FALSE(middle->setChild(0, top));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "CSGBoolean::setChild: given child node holds this node.\n"));
  EXPECT_EQ(top->getParent(), nullptr);
  EXPECT_EQ(top->getChild(1), nullptr);
  EXPECT_EQ(middle->getChild(0), nullptr);
  delete top;  // frees middle too
}

}  // namespace tools_audit

namespace tools_audit {

// Curves given too few points or weights, or a weight index past them, answer NaN instead of
// reading or writing past the vectors.
TEST(ToolsAuditBezier, MalformedInputGivesNaNWithoutTouchingMemoryOutside) {
  const Ky::Bezier::Points three = {V3(0, 0, 0), V3(1, 1, 0), V3(2, 0, 0)};
  const Ky::Bezier::Weights unit = {1.0, 1.0, 1.0};
  struct Case {
    const char* name;
    Ky::Bezier::Points points;
    Ky::Bezier::Weights weights;
  } cases[] = {{"no points", {}, {}}, {"a weight missing", three, {1.0, 1.0}}};
  for (const Case& c : cases) {
    for (double t : {0.0, 0.5, 1.0}) {
      const V3 p = Ky::Bezier::RationalBezier(t, c.points, c.weights, 1e-9);
      EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z)) << c.name << " " << t;
    }
  }
  // A well-formed quadratic still gives its midpoint.
  const V3 mid = Ky::Bezier::RationalBezier(0.5, three, unit, 1e-9);
  EXPECT_NEAR((mid - V3(1.0, 0.5, 0.0)).norm(), 0.0, 1e-12);

  EXPECT_TRUE(std::isnan(Ky::Bezier::F_k(2, 3.0, three, unit, 3)(1.0)));
  EXPECT_TRUE(std::isnan(Ky::Bezier::F_k(2, 3.0, three, {1.0, 1.0}, 1)(1.0)));
  EXPECT_TRUE(std::isnan(Ky::Bezier::F_k(2, 3.0, {V3(0, 0, 0), V3(1, 0, 0)}, unit, 1)(1.0)));
  // Zero levels: the polygon's length less (target - 1).
  EXPECT_NEAR(Ky::Bezier::F_k(0, 3.0, three, unit, 1)(1.0), 2.0 * std::sqrt(2.0) - 2.0, 1e-12);
}

}  // namespace tools_audit

namespace tools_audit {

class ToolsAuditUnboundedField : public KyTest::LogTest {};

// A plane has no bounded box: its field is refused with a message instead of walking cells without
// end, and so is an update over a box with NaN corners.
TEST_F(ToolsAuditUnboundedField, AnUnboundedOrNaNBoxWritesNothing) {
  const char* message =
      "KyLevelSetSDF::_updateDistanceFieldImplementation: the update box is unbounded or beyond the grid; "
      "nothing is written.\n";
  const uint32_t cells[3] = {8, 8, 8};
  KySmartPtr<Ky::KyPlane> plane(new Ky::KyPlane());
  KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(plane.get(), KyTransform::createIdentity(), 0.4f, cells, 0.1, 8, V3()));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, message));
  EXPECT_EQ(ls->getHashGrid()->getMacroCellCount(), 0u);
  EXPECT_EQ(levelSetVolume(*ls), 0.0);

  log.clear();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  const uint32_t id = static_cast<const KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID();
  ls->updateDistanceField(id, KyLevelSet::kBooleanUnion, sphere.get(), KyTransform::createIdentity(), V3(nan, 0, 0),
                          V3(1, 1, 1));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, message));
  EXPECT_EQ(ls->getHashGrid()->getMacroCellCount(), 0u);
}

}  // namespace tools_audit
