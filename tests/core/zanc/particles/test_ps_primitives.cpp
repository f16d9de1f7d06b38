// Particles against the five primitives and convex hulls: the registry entry of the Ps type, its
// methods, and the contacts of random clouds against a brute-force sphere test per particle.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "../support/ps_test_util.h"
#include "ZancConvex.h"

namespace {

using ZancTest::PsPair;
using ZancTest::PsScene;
using ZancTest::PsTest;
using ZancTest::Transform;

TEST(PsType, TheFirstCreateRegistersTypeTwelveOnce) {
  // A non-zero count means some other code in this process holds the library, so the type may
  // already be registered and the check for 0xFFFF below would not start from a known state.
  if (KyCollisionDetection_getRefCount() != 0) GTEST_SKIP() << "the library is held elsewhere";
  ZancTerm();
  ZancInit();
  EXPECT_EQ(gZancPsTypeId, 0xFFFF);
  ZancPs* a = ZancPsCreate(nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(gZancPsTypeId, 12);
  EXPECT_EQ(a->header.typeId, 12);
  // The type id is also the index into the table's arrays, so entry 12 needs a count of at least
  // 13.
  EXPECT_GE(gZancGeometryTypeTable->count, 13);
  EXPECT_STREQ(gZancGeometryTypeTable->name[12], "Ps");
  EXPECT_EQ(gZancGeometryTypeTable->destroy[12], ZancPsDestroy);
  // The altered name is a marker: a second registration would write "Ps" back, so finding
  // "changed" after the next create shows that the entry was not rewritten.
  gZancGeometryTypeTable->name[12] = "changed";
  ZancPs* b = ZancPsCreate(nullptr);  // registered already: the entry is left alone
  EXPECT_STREQ(gZancGeometryTypeTable->name[12], "changed");
  ZancPsDestroy(&a->header);
  ZancPsDestroy(&b->header);
  ZancPsDestroy(nullptr);
  ZancTerm();
  EXPECT_EQ(gZancPsTypeId, 0xFFFF) << "a fresh library registers the type again";
}

TEST_F(PsTest, TheInitialisationRegistersTheNineIntersectRoutines) {
  const std::pair<uint16_t, ZancIntersectFn> rows[] = {
      {gZancBoxTypeId, ZancPsBox},       {gZancCapsuleTypeId, ZancPsCapsule},
      {gZancConvexTypeId, ZancPsConvex},
      {gZancCylinderTypeId, ZancPsCylinder}, {gZancPlaneTypeId, ZancPsPlane},
      {gZancHeightFieldQueryInterfaceTypeId, ZancPsHeightFieldIntersect},
      {gZancSphereTypeId, ZancPsSphere}, {gZancTriangleListTypeId, PsTriangleListIntersect},
      {gZancTriangleMeshTypeId, PsTriangleMeshIntersect}};
  for (const auto& row : rows) {
    // The Ps type is the first key in every lookup here, matching the order the particle routines
    // expect: particles as model 0, the shape as model 1.
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(gZancPsTypeId, row.first);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->routines.intersect, row.second) << row.first;
    EXPECT_EQ(e->routines.createPairData, nullptr);
    EXPECT_EQ(e->routines.distance, nullptr);
    EXPECT_EQ(e->resolver, nullptr);
  }
  for (int32_t none : {int32_t(kZancConeTypeId), int32_t(kZancPsTypeId)}) {
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(gZancPsTypeId, none);
    // A pair without a routine may have no element or an element with a null intersect; the test
    // accepts both.
    EXPECT_TRUE(!e || e->routines.intersect == nullptr) << none;
  }
}

TEST_F(PsTest, TheBoxMethodsGrowOnlyTheAABBByTheTolerance) {
  ZancPs* ps = ZancPsCreate(nullptr);
  const double lo[3] = {-1, -2, -3}, hi[3] = {1, 4, 5};
  // The bounds are written straight into the geometry, so the expected values below follow from lo
  // and hi alone and no particles are needed.
  for (int k = 0; k < 3; ++k) {
    ps->aabbMin[k] = lo[k];
    ps->aabbMax[k] = hi[k];
  }
  ps->contactTolerance = 0.5;
  // The pose is far from identity on purpose. No expected value below contains the rotation or the
  // shift of (10, 20, 30), so a method that applied the pose would fail.
  const Transform moved = Transform::rotation(0, 0, 1, 1.0, 10, 20, 30);
  double mn[3], mx[3], box[6];
  ZancPsComputeAABB(&ps->header, moved, mn, mx, box);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(mn[k], lo[k] - 0.5);
    EXPECT_EQ(mx[k], hi[k] + 0.5);
    // The six-value form interleaves the bounds by axis: min x, max x, min y, max y, min z, max z.
    EXPECT_EQ(box[2 * k], mn[k]);
    EXPECT_EQ(box[2 * k + 1], mx[k]);
  }
  double extent[4];
  ZancPsGetXYExtent(&ps->header, moved, extent);
  // The extent is ordered min x, max x, min y, max y and leaves the tolerance out: -1 here, where
  // the AABB above gives -1.5.
  EXPECT_EQ(extent[0], -1);
  EXPECT_EQ(extent[1], 1);
  EXPECT_EQ(extent[2], -2);
  EXPECT_EQ(extent[3], 4);
  double centre[3], radius;
  ZancPsGetBoundingSphere(&ps->header, centre, &radius);
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[1], 1);
  EXPECT_EQ(centre[2], 1);
  // The radius is half the box's diagonal. The sides are 2, 6 and 8, so it is 0.5 * sqrt(104),
  // about 5.1, again without the tolerance.
  EXPECT_DOUBLE_EQ(radius, 0.5 * std::sqrt(4.0 + 36 + 64));
  double frame[16], inertia[9], volume;
  EXPECT_EQ(ZancPsGetMassProperties(&ps->header, frame, inertia, &volume), 1);
  // The half sides are 1, 3 and 4, giving a volume of 96. The inertia is that of a solid box per
  // unit mass: about x it is (3^2 + 4^2) / 3, with no factor of 96.
  EXPECT_DOUBLE_EQ(volume, 8 * 1 * 3 * 4);
  EXPECT_DOUBLE_EQ(inertia[0], (9 + 16) / 3.0);
  EXPECT_DOUBLE_EQ(inertia[4], (1 + 16) / 3.0);
  EXPECT_DOUBLE_EQ(inertia[8], (1 + 9) / 3.0);
  // Elements 12 to 14 of the frame hold the translation, so element 13 is the box centre's y, (-2
  // + 4) / 2 = 1.
  EXPECT_EQ(frame[13], 1.0);
  // The output starts at 5 so that the zeros below prove the method wrote it; the answer is the
  // origin although the direction is +x.
  double d[3] = {1, 0, 0}, p[3] = {5, 5, 5};
  ZancPsGetSupportPoint(&ps->header, moved, d, p);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 0);
  // A point box: radius 0 and volume 0.
  for (int k = 0; k < 3; ++k) ps->aabbMin[k] = ps->aabbMax[k] = 2.0;
  ZancPsGetBoundingSphere(&ps->header, centre, &radius);
  EXPECT_EQ(radius, 0.0);
  ZancPsGetMassProperties(&ps->header, frame, inertia, &volume);
  EXPECT_EQ(volume, 0.0);
  ZancPsDestroy(&ps->header);
}

TEST_F(PsTest, TheCompositePredicateNeedsAPsAndTerrain) {
  ZancSphere a{}, b{};
  a.header.typeId = kZancSphereTypeId;
  b.header.typeId = kZancSphereTypeId;
  ZancModel ma{}, mb{};
  ma.geometry = &a.header;
  mb.geometry = &b.header;
  ZancModelPair pair{};
  pair.model[0] = &ma;
  pair.model[1] = &mb;
  EXPECT_EQ(ZancPsCompositeThreadedPredicate(&pair), 0);
  PsScene scene(4, 0.5, 4, 0.1f);
  // From here one side is a Ps, so the remaining answers depend on what the other model holds.
  pair.model[0] = scene.grid->getZancModel();
  EXPECT_EQ(ZancPsCompositeThreadedPredicate(&pair), 0) << "a sphere holds no terrain";

  ZancComposite* composite = ZancCompositeCreate();
  ZancBox box{};
  box.header.typeId = kZancBoxTypeId;
  ZancModel boxModel{};
  boxModel.geometry = &box.header;
  composite->solidChildren.push_back(&boxModel);
  ZancModel compositeModel{};
  compositeModel.geometry = &composite->header;
  pair.model[1] = &compositeModel;
  EXPECT_EQ(ZancPsCompositeThreadedPredicate(&pair), 0) << "boxes only";
  ZancTriangleList list{};
  list.header.typeId = kZancTriangleListTypeId;
  ZancModel listModel{};
  listModel.geometry = &list.header;
  // The box stays as the first child, so the predicate has to look past it to find the triangle
  // list.
  composite->solidChildren.push_back(&listModel);
  // The answers of 1 below are expected only when the triangle-list routine has threads to use, so
  // a count of zero stops the test here.
  ASSERT_NE(ZancPsTriangleListGetThreadCount(), 0u);
  EXPECT_EQ(ZancPsCompositeThreadedPredicate(&pair), 1) << "a triangle list inside";
  std::swap(pair.model[0], pair.model[1]);
  EXPECT_EQ(ZancPsCompositeThreadedPredicate(&pair), 1) << "either order";
  // The child models are locals of this test. Emptying the list first keeps the destroy call from
  // reaching them.
  composite->solidChildren.clear();
  ZancCompositeDestroy(&composite->header);
}

// Signed distance of a particle centre to a shape in its frame, and whether it lies outside.
struct Oracle {
  std::function<double(const double u[3])> distance;
};

// Outside, the distance is the root of the squared excesses over the axes that stick out; inside,
// it is minus the gap to the nearest face. With half extents (0.8, 0.5, 0.3), the point (1.1, 0.9,
// 0) gives sqrt(0.09 + 0.16) = 0.5 and (0, 0, 0.2) gives -0.1.
double boxDistance(const double u[3], const double e[3]) {
  double out = 0.0, in = DBL_MAX;
  bool inside = true;
  for (int k = 0; k < 3; ++k) {
    const double a = std::fabs(u[k]);
    if (a > e[k]) {
      inside = false;
      out += (a - e[k]) * (a - e[k]);
    }
    in = std::min(in, e[k] - a);
  }
  return inside ? -in : std::sqrt(out);
}

// The axis is z and h is half the height. Inside, the larger of the two negative gaps belongs to
// the nearer surface: with R 0.4 and h 0.5, (0, 0, 0.45) has gaps -0.4 and -0.05 and gives -0.05.
// Outside, clamping at zero drops a direction that is still within bounds, so only (0.7, 0, 0.9),
// past both side and cap, combines 0.3 and 0.4 to 0.5.
double cylinderDistance(const double u[3], double R, double h) {
  const double rho = std::hypot(u[0], u[1]);
  const double dr = rho - R, dz = std::fabs(u[2]) - h;
  if (dr <= 0 && dz <= 0) return std::max(dr, dz);
  return std::hypot(std::max(dr, 0.0), std::max(dz, 0.0));
}

// Clamping z to [-h, h] finds the nearest point of the axis segment, so the caps need no case of
// their own. With R 0.3 and h 0.6, the point (0, 0, 1) is measured from z = 0.6 and gives 0.4 -
// 0.3 = 0.1.
double capsuleDistance(const double u[3], double R, double h) {
  const double z = std::min(std::max(u[2], -h), h);
  return std::sqrt(u[0] * u[0] + u[1] * u[1] + (u[2] - z) * (u[2] - z)) - R;
}

// 10,000 particles of random radii in [-2, 2]^3 against one shape: the contact set equals the
// particles whose sphere test gives a depth within the tolerance, and outside centres agree on
// the depth.
void compareWithBruteForce(ZancGeometry* geometry, const Transform& t, ZancIntersectFn fn,
                           const std::function<double(const double u[3])>& distance,
                           double deepest = -DBL_MAX) {
  const int n = 10000;
  PsScene scene(n, 0.5, 10, 0.0f);
  // The fixed seed gives each shape the same cloud, so a failing particle index can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-2.0, 2.0);
  std::uniform_real_distribution<float> radius(0.02f, 0.2f);
  for (int i = 0; i < n; ++i) scene.add(coord(rng), coord(rng), coord(rng));
  scene.system->initAddedParticles();
  for (int i = 0; i < n; ++i) scene.setRadius(i, radius(rng));
  scene.grid->updateCells(true);
  const double tol = scene.grid->getContactTolerance();

  // Room for n contacts is enough for one per particle, so a full result can't hide a missing
  // contact.
  PsPair pair(scene, geometry, t, n);
  const int32_t count = pair.run(fn);
  EXPECT_EQ(pair.result.touching, count > 0);
  std::map<int32_t, const ZancContact*> found;
  for (int32_t c = 0; c < count; ++c) {
    EXPECT_TRUE(found.emplace(pair.contacts[c].index1, &pair.contacts[c]).second) << "one contact per particle";
    EXPECT_EQ(pair.contacts[c].surfaceIndex, 1);
    EXPECT_EQ(pair.contacts[c].index2, 0);
  }
  int expected = 0;
  for (int i = 0; i < n; ++i) {
    const float* p = scene.position(i);
    // This undoes the pose: subtract the translation, then project on each of the three axes. The
    // projection is the inverse rotation only while the axes are orthonormal, so any pose passed
    // in has to keep them so.
    const double d[3] = {p[0] - t.m[12], p[1] - t.m[13], p[2] - t.m[14]};
    double u[3];
    for (int j = 0; j < 3; ++j) u[j] = d[0] * t.m[4 * j] + d[1] * t.m[4 * j + 1] + d[2] * t.m[4 * j + 2];
    const double dist = distance(u);
    const double r = scene.system->getParticleRadiusValue(i);
    const bool touching = dist - r <= tol;
    const auto it = found.find(i);
    // Positions are stored as floats and the routine may round differently from this check, so a
    // gap this close to the tolerance could fall on either side.
    if (std::fabs(dist - r - tol) < 1e-6) continue;  // on the threshold: either answer
    if (dist < deepest) continue;                      // beyond the cells the routine visits
    EXPECT_EQ(touching, it != found.end()) << "particle " << i << " depth " << dist - r;
    if (!touching || it == found.end()) continue;
    ++expected;
    // For a centre inside the shape only the presence of a contact is checked; its depth and
    // normal are left open.
    if (dist > 0) {
      EXPECT_NEAR(it->second->separation, dist - r, 1e-6) << i;
      // The normal points from the shape towards the particle.
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += (p[k] - it->second->position[k]) * it->second->normal[k];
      EXPECT_GT(s, 0.0) << i;
    }
  }
  // Without this lower bound the loop would pass on a cloud that misses the shape altogether.
  EXPECT_GT(expected, 100) << "the cloud reaches the shape";
}

TEST_F(PsTest, RandomCloudsMatchTheBruteForceSphereTest) {
  {
    ZancBox box{};
    box.header.typeId = kZancBoxTypeId;
    const double e[3] = {0.8, 0.5, 0.3};
    for (int k = 0; k < 3; ++k) box.halfExtents[k] = e[k];
    SCOPED_TRACE("box");
    // Here and below the rotation axis must have unit length: 0.6^2 + 0.8^2 = 1.
    compareWithBruteForce(&box.header, Transform::rotation(0.6, 0, 0.8, 0.7, 0.1, -0.2, 0.3), ZancPsBox,
                          [&](const double u[3]) { return boxDistance(u, e); });
  }
  {
    ZancSphere sphere{};
    sphere.header.typeId = kZancSphereTypeId;
    // The radius is repeated as a literal in the distance function below, and the capsule and
    // cylinder do the same with their sizes; change both together.
    sphere.radius = 0.7;
    SCOPED_TRACE("sphere");
    compareWithBruteForce(&sphere.header, Transform::translation(0.2, -0.1, 0.3), ZancPsSphere,
                          [&](const double u[3]) { return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) - 0.7; });
  }
  {
    ZancCapsule capsule{};
    capsule.header.typeId = kZancCapsuleTypeId;
    capsule.radius = 0.3;
    capsule.halfLength = 0.6;
    SCOPED_TRACE("capsule");
    compareWithBruteForce(&capsule.header, Transform::rotation(1, 0, 0, 0.9, -0.3, 0.2, 0.0), ZancPsCapsule,
                          [&](const double u[3]) { return capsuleDistance(u, 0.3, 0.6); });
  }
  {
    ZancCylinder cylinder{};
    cylinder.header.typeId = kZancCylinderTypeId;
    cylinder.radius = 0.4;
    cylinder.halfHeight = 0.5;
    SCOPED_TRACE("cylinder");
    compareWithBruteForce(&cylinder.header, Transform::rotation(0, 1, 0, 0.5, 0.3, 0.1, -0.2), ZancPsCylinder,
                          [&](const double u[3]) { return cylinderDistance(u, 0.4, 0.5); });
  }
  for (double fat : {0.0, 0.1}) {
    // A box's corners as a hull, bare and rounded: faces, edges and corners of the rounding.
    const double e[3] = {0.7, 0.4, 0.25};
    cnvHull* hull = cnvCreateUnitCubeHull();
    cnvSetBoxHullHalfExtents(hull, e);
    ZancConvex* convex = ZancConvexCreate(hull, fat);
    SCOPED_TRACE(fat == 0.0 ? "hull" : "rounded hull");
    // Rounding moves the whole surface outwards by fat, so the distance to the rounded box is the
    // distance to the bare one less fat.
    compareWithBruteForce(&convex->header, Transform::rotation(0.6, 0, 0.8, 0.7, 0.1, -0.2, 0.3), ZancPsConvex,
                          [&](const double u[3]) { return boxDistance(u, e) - fat; });
    ZancConvexDestroy(&convex->header);
  }
  for (double angle : {0.0, 0.3}) {
    ZancPlane plane{};
    plane.header.typeId = kZancPlaneTypeId;
    SCOPED_TRACE(angle == 0.0 ? "axis plane" : "tilted plane");
    // The signed height, without an absolute value, makes the plane a solid half-space: particles
    // below it must touch too. The axis plane is held to that at any depth, the tilted one only
    // for centres down to 0.5 below the surface.
    compareWithBruteForce(&plane.header, Transform::rotation(0.6, 0.8, 0, angle, 0.1, 0.2, 0.3), ZancPsPlane,
                          [&](const double u[3]) { return u[2]; }, angle == 0.0 ? -DBL_MAX : -0.5);
  }
}

TEST_F(PsTest, ACapsuleEndOnTheAxisGivesTheFullDepthAndAxisNormals) {
  ZancCapsule capsule{};
  capsule.header.typeId = kZancCapsuleTypeId;
  capsule.radius = 0.3;
  capsule.halfLength = 0.6;
  PsScene scene(4, 0.5, 8, 0.1f);
  scene.add(0, 0, 0.6 + 5e-8);   // just beyond the top end
  scene.add(0, 0, -0.6 - 5e-8);  // just beyond the bottom end
  scene.update();
  PsPair pair(scene, &capsule.header, Transform(), 8);
  ASSERT_EQ(pair.run(ZancPsCapsule), 2);
  for (int c = 0; c < 2; ++c) {
    const ZancContact& k = pair.contacts[c];
    const double z = scene.position(k.index1)[2];
    // The depth is exactly the sum of the radii; counting the tiny offset past the end would
    // already break this equality. The particle radius is written 0.1f because it is stored as a
    // float, which differs from 0.1 by about 1.5e-9.
    EXPECT_DOUBLE_EQ(k.separation, -(0.1f + 0.3)) << z;
    EXPECT_EQ(k.normal[2], z > 0 ? 1.0 : -1.0);
    EXPECT_EQ(k.normal[0], 0.0);
    EXPECT_EQ(k.dimension0 | (k.dimension1 << 8), 0x303);
  }
}

// A plane's contact carries its whole normal and the particle's distance from it, on either side of
// the axis path's threshold: within it the contact used to keep the normal's axis component alone
// and measure along that axis, holding grains level on a plane tilted up to 2.6 degrees.
TEST_F(PsTest, PlaneNormalsAreTakenWholeOnBothSidesOfTheAxisThreshold) {
  for (double component : {0.999, 0.9995, 1.0}) {
    PsScene scene(4, 0.5, 8, 0.1f);
    scene.add(0.2, 0.1, 0.05);
    scene.update();
    ZancPlane plane{};
    plane.header.typeId = kZancPlaneTypeId;
    Transform t;
    // A component of 0.999 gives s of about 0.0447, a tilt of about 2.56 degrees; 0.9995 gives
    // about 1.81 degrees and 1.0 none.
    const double s = std::sqrt(1 - component * component);
    // Third axis is the normal: (s, 0, component); first axis completes the frame.
    t.m[8] = s;
    t.m[9] = 0;
    t.m[10] = component;
    // The first axis (component, 0, -s) is perpendicular to the normal, and with the second axis
    // left at y the frame stays right-handed.
    t.m[0] = component;
    t.m[1] = 0;
    t.m[2] = -s;
    PsPair pair(scene, &plane.header, t, 8);
    ASSERT_EQ(pair.run(ZancPsPlane), 1) << component;
    const ZancContact& c = pair.contacts[0];
    EXPECT_EQ(c.normal[0], s) << component;
    EXPECT_EQ(c.normal[2], component);
    // The plane passes through the origin, so the height is the dot product of position and
    // normal. For 0.999 that is 0.00894 + 0.04995 - 0.1 = -0.0411, while measuring along z alone
    // would give about -0.05, far outside the margin.
    EXPECT_NEAR(c.separation, 0.2f * s + 0.05f * component - 0.1f, 1e-7) << component;
  }
}

TEST_F(PsTest, AFullResultKeepsTheFirstParticlesInCellOrder) {
  PsScene scene(10, 0.5, 8, 0.1f);
  for (int i = 9; i >= 0; --i) scene.add(-1.8 + 0.4 * i, 0.1, 0.1);  // one row, added right to left
  scene.update();
  ZancBox box{};
  box.header.typeId = kZancBoxTypeId;
  // The box spans all ten particles, from x = -1.8 to 1.8, so it is the capacity of 3 that ends
  // the list.
  box.halfExtents[0] = 3;
  box.halfExtents[1] = box.halfExtents[2] = 0.1;
  PsPair pair(scene, &box.header, Transform(), 3);
  ASSERT_EQ(pair.run(ZancPsBox), 3);
  for (int c = 0; c < 3; ++c) {
    // Index 0 is the leftmost particle although it was added last: the update renumbers the
    // particles in cell order, and contacts refer to the new numbers.
    EXPECT_EQ(pair.contacts[c].index1, c);
    EXPECT_NEAR(scene.position(c)[0], -1.8 + 0.4 * c, 1e-6) << "the leftmost cells come first";
  }
}

TEST_F(PsTest, ASphereCentreParticleTakesTheXNormal) {
  PsScene scene(2, 0.5, 8, 0.1f);
  // 0.25 is exact in float, so the particle and sphere centres coincide and there is no direction
  // between them to take a normal from.
  scene.add(0.25, 0.25, 0.25);
  scene.update();
  ZancSphere sphere{};
  sphere.header.typeId = kZancSphereTypeId;
  sphere.radius = 0.5;
  PsPair pair(scene, &sphere.header, Transform::translation(0.25, 0.25, 0.25), 4);
  ASSERT_EQ(pair.run(ZancPsSphere), 1);
  EXPECT_EQ(pair.contacts[0].normal[0], 1.0);
  EXPECT_EQ(pair.contacts[0].position[1], 0.25);
  EXPECT_DOUBLE_EQ(pair.contacts[0].separation, -(0.5 + 0.1f));
  // The x normal is found in the contact alone; the result's own normal stays zero.
  EXPECT_EQ(pair.result.contactsNormal[0], 0.0);
}

TEST_F(PsTest, ARadiusOfZeroWithoutAPropertyReadsZero) {
  PsScene scene(2, 0.5, 8, -1.0f);
  scene.system->setParticleRadius(0.0f, 0.0f, false);  // built: no property can be added
  EXPECT_FALSE(scene.system->containsParticleRadiusProp());
  scene.add(0.0, 0.0, 0.7);
  scene.update();
  EXPECT_EQ(scene.system->getParticleRadiusValue(0), 0.0f);
  ZancSphere sphere{};
  sphere.header.typeId = kZancSphereTypeId;
  sphere.radius = 0.5;
  PsPair pair(scene, &sphere.header, Transform(), 4);
  EXPECT_EQ(pair.run(ZancPsSphere), 0) << "a point 0.2 from the sphere";
  // The gap is now 0.7 - 0.695 = 0.005, within the contact tolerance, so a contact is reported
  // with a positive separation although the two do not overlap.
  sphere.radius = 0.695;
  ASSERT_EQ(pair.run(ZancPsSphere), 1);
  EXPECT_NEAR(pair.contacts[0].separation, 0.7f - 0.695, 1e-7);
}

TEST_F(PsTest, AnEmptyGridTouchesNothing) {
  PsScene scene(2, 0.5, 8, 0.1f);
  scene.update();
  // The box covers the middle of the grid, so the empty result comes from the lack of particles
  // and not from a miss.
  ZancBox box{};
  box.header.typeId = kZancBoxTypeId;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 1;
  PsPair pair(scene, &box.header, Transform(), 4);
  EXPECT_EQ(pair.run(ZancPsBox), 0);
  EXPECT_EQ(pair.result.touching, 0);
}

}  // namespace
