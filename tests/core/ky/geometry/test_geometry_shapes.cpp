// The shapes: sizes, prints, clones and class identity of the nine primitives, convex meshes,
// the plane fit, shapes without a record, and material maps in universes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyBoxHole.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KyCylinderHole.h"
#include "Ky/tools/KyGeometryTools.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KySphereHole.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyGeometry;
using Ky::KySmartPtr;
using V3 = KyMath::Vector3T<double>;

// Collects what printContent streams into a string, so tests compare the exact text, with the
// leading space before the first field and whole numbers shown without decimals.
std::string printed(const KyGeometry& g) {
  std::ostringstream out;
  g.printContent(out);
  return out.str();
}

// Reads every size-dependent value before and after setDimensions, so a radius, volume or hull
// left over from the old size would show up.
TEST(Shapes, BoxSizesPrintAndVolume) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 2, 3);
  EXPECT_EQ(printed(*box), " dX=1 dY=2 dZ=3");
  double d[3];
  box->getDimensions(d);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[2], 3);
  // The radius is half the box's diagonal: half edges 0.5, 1 and 1.5 give 0.25 + 1 + 2.25 = 3.5
  // under the root.
  EXPECT_DOUBLE_EQ(box->getBoundingSphereRadius(), std::sqrt(3.5));
  EXPECT_DOUBLE_EQ(box->getVolume(), 6.0);
  box->setDimensions(2, 2, 2);
  EXPECT_DOUBLE_EQ(box->getVolume(), 8.0);
  EXPECT_DOUBLE_EQ(box->getBoundingSphereRadius(), std::sqrt(3.0));
  // The hull the convex routines read follows the new size.
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double up[3] = {0, 0, 1};
  double p[3];
  box->getExtremePoint(identity, up, p);
  // Half of the new height 2 is 1.0; a hull still built for the old height 3 would answer 1.5.
  EXPECT_DOUBLE_EQ(p[2], 1.0);
}

// The two shapes treat negative sizes differently: the capsule turns them into 0, both in its
// constructor and in setDimensions, while the sphere's setter ignores the call and keeps its
// radius.
TEST(Shapes, CapsuleClampsAndSphereRefusesNegativeRadius) {
  KySmartPtr<Ky::KyCapsule> capsule = new Ky::KyCapsule(-1, 4);
  EXPECT_EQ(capsule->getRadius(), 0.0);
  EXPECT_EQ(capsule->getLength(), 4.0);
  // The vector's x is the radius and its y the length, so -2 becomes length 0 and the capsule
  // shrinks to a ball of radius 1.
  capsule->setDimensions(V3(1, -2, 0));
  EXPECT_EQ(capsule->getRadius(), 1.0);
  EXPECT_EQ(capsule->getLength(), 0.0);
  EXPECT_EQ(printed(*capsule), " radius=1 length=0");

  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  EXPECT_NEAR(sphere->getVolume(), 4.0 / 3.0 * M_PI, 1e-12);
  sphere->setRadius(2);
  EXPECT_NEAR(sphere->getVolume(), 32.0 / 3.0 * M_PI, 1e-12);
  // The refused -1 leaves the 2 set just before, not the 1 from construction.
  sphere->setRadius(-1);
  EXPECT_EQ(sphere->getRadius(), 2.0);
}

// A clone carries over the cylinder's dimensions but not its edge settings, which start again at
// the values a new cylinder has.
TEST(Shapes, CylinderEdgeSettingsComeBackInClones) {
  KySmartPtr<Ky::KyCylinder> cylinder = new Ky::KyCylinder(1, 2);
  EXPECT_EQ(cylinder->getMaxEdgeCosForEdgeContact(), 0.996999979019165);
  EXPECT_TRUE(cylinder->getCullContactAtFlatEdge());
  EXPECT_EQ(printed(*cylinder), " radius=1 height=2");
  // Radius 1 and half height 1 reach the rim at the square root of 1 + 1.
  EXPECT_DOUBLE_EQ(cylinder->getBoundingSphereRadius(), std::sqrt(2.0));
  cylinder->setMaxEdgeCosForEdgeContact(0.5);
  cylinder->setCullContactAtFlatEdge(false);
  KySmartPtr<KyGeometry> copy = cylinder->clone();
  auto* c = static_cast<Ky::KyCylinder*>(copy.get());
  // The 0.5 and false set on the source do not reach the copy. A caller that needs them must set
  // them again on the clone.
  EXPECT_EQ(c->getMaxEdgeCosForEdgeContact(), 0.996999979019165);
  EXPECT_TRUE(c->getCullContactAtFlatEdge());
  EXPECT_EQ(c->getHeight(), 2.0);
}

// Reads each volume before the setter runs as well as after, so a value computed once and kept
// would fail the second check.
TEST(Shapes, HoleDimensionSettersRefreshTheVolume) {
  KySmartPtr<Ky::KyCylinderHole> cylinder = new Ky::KyCylinderHole(1, 2);
  EXPECT_NEAR(cylinder->getVolume(), 2 * M_PI, 1e-12);
  cylinder->setRadius(2);
  // Radius 2 and height 2 give pi * 4 * 2, four times the first volume.
  EXPECT_NEAR(cylinder->getVolume(), 8 * M_PI, 1e-12);
  KySmartPtr<Ky::KyBoxHole> box = new Ky::KyBoxHole(1, 1, 1);
  EXPECT_DOUBLE_EQ(box->getVolume(), 1.0);
  box->setDimensions(2, 2, 2);
  EXPECT_DOUBLE_EQ(box->getVolume(), 8.0);
  KySmartPtr<Ky::KySphereHole> sphere = new Ky::KySphereHole(1);
  EXPECT_NEAR(sphere->getVolume(), 4.0 / 3.0 * M_PI, 1e-12);
  sphere->setRadius(2);
  EXPECT_NEAR(sphere->getVolume(), 32.0 / 3.0 * M_PI, 1e-12);
  EXPECT_TRUE(sphere->isHole());
  EXPECT_TRUE(box->isHole());
  EXPECT_TRUE(cylinder->isHole());
}

// A hole remembers open faces for one axis at a time: setting an axis replaces whatever was stored
// before, for that axis and for the others.
TEST(Shapes, BoxHoleFacesOpenOneAxisAtATime) {
  KySmartPtr<Ky::KyBoxHole> hole = new Ky::KyBoxHole(1, 2, 3);
  bool pos = false, neg = false;
  hole->setFaceRemoved(2, true, false);
  hole->setFaceRemoved(0, true, true);
  hole->getFaceRemoved(0, &pos, &neg);
  EXPECT_TRUE(pos && neg);
  hole->getFaceRemoved(2, &pos, &neg);
  // Axis 2 had its positive face opened first, but the later call for axis 0 cleared it.
  EXPECT_FALSE(pos || neg);

  hole->setFaceRemoved(1, true, true);
  hole->setFaceRemoved(1, false, false);
  hole->getFaceRemoved(1, &pos, &neg);
  EXPECT_FALSE(pos || neg);

  // An axis outside 0 to 2 would shift onto the other axes' bits: it changes nothing.
  hole->setFaceRemoved(0, true, false);
  hole->setFaceRemoved(3, true, true);
  hole->setFaceRemoved(-1, false, false);
  hole->getFaceRemoved(0, &pos, &neg);
  EXPECT_TRUE(pos);
  EXPECT_FALSE(neg);
  // Both flags start true, so the check below proves that the getter writes false for an axis out
  // of range instead of leaving its outputs alone.
  pos = neg = true;
  hole->getFaceRemoved(3, &pos, &neg);
  EXPECT_FALSE(pos || neg);

  KySmartPtr<Ky::KyCylinderHole> cylinder = new Ky::KyCylinderHole(1, 2);
  cylinder->setFaceRemoved(true, false);
  // The second call replaces both flags instead of adding to them, so the positive face closes
  // again and only the negative one stays open.
  cylinder->setFaceRemoved(false, true);
  cylinder->getFaceRemoved(&pos, &neg);
  EXPECT_FALSE(pos);
  EXPECT_TRUE(neg);
}

// Clones of holes keep their dimensions and drop the rest: the skin thickness returns to 1e-05 and
// removed faces are closed again.
TEST(Shapes, HoleClonesStartAfresh) {
  KySmartPtr<Ky::KyBoxHole> box = new Ky::KyBoxHole(1, 2, 3);
  box->setSkinThickness(0.5);
  box->setFaceRemoved(0, true, true);
  KySmartPtr<KyGeometry> boxCopy = box->clone();
  auto* b = static_cast<Ky::KyBoxHole*>(boxCopy.get());
  EXPECT_EQ(b->getSkinThickness(), 1e-05);
  // Starting from true shows that the getter really writes the clone's closed faces.
  bool pos = true, neg = true;
  b->getFaceRemoved(0, &pos, &neg);
  EXPECT_FALSE(pos || neg);
  EXPECT_EQ(printed(*b), " dX=1 dY=2 dZ=3");

  KySmartPtr<Ky::KyCylinderHole> cylinder = new Ky::KyCylinderHole(1, 2);
  cylinder->setSkinThickness(0.5);
  cylinder->setFaceRemoved(true, true);
  KySmartPtr<KyGeometry> cylinderCopy = cylinder->clone();
  auto* c = static_cast<Ky::KyCylinderHole*>(cylinderCopy.get());
  EXPECT_EQ(c->getSkinThickness(), 1e-05);
  c->getFaceRemoved(&pos, &neg);
  EXPECT_FALSE(pos || neg);

  KySmartPtr<Ky::KySphereHole> sphere = new Ky::KySphereHole(3);
  sphere->setSkinThickness(0.5);
  KySmartPtr<KyGeometry> sphereCopy = sphere->clone();
  EXPECT_EQ(static_cast<Ky::KySphereHole*>(sphereCopy.get())->getSkinThickness(), 1e-05);
  EXPECT_EQ(static_cast<Ky::KySphereHole*>(sphereCopy.get())->getRadius(), 3.0);
}

// Pins each shape's class number and name, which code that picks behaviour by type relies on
// staying the same.
TEST(Shapes, ClassNumbersAndDefaultRequests) {
  const double cube[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                             {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  struct Case {
    // The smart pointer keeps each shape alive for as long as the table of cases holds it.
    KySmartPtr<KyGeometry> shape;
    int number;
    const char* name;
  };
  const std::vector<Case> cases = {
      {new Ky::KyBox(1, 1, 1), 299, "KyBox"},
      {new Ky::KyBoxHole(1, 1, 1), 415, "KyBoxHole"},
      {new Ky::KySphere(1), 305, "KySphere"},
      {new Ky::KySphereHole(1), 413, "KySphereHole"},
      {new Ky::KyCapsule(1, 1), 300, "KyCapsule"},
      {new Ky::KyPlane(), 304, "KyPlane"},
      {new Ky::KyCylinder(1, 1), 302, "KyCylinder"},
      {new Ky::KyCylinderHole(1, 1), 414, "KyCylinderHole"},
      {new Ky::KyConvexMesh(cube, 8, 0.0), 301, "KyConvexMesh"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shape->getExactClassType(), c.number) << c.name;
    // Each shape counts as type 266 without being exactly that type, so isOfClassType also accepts
    // a more general class, while isOfExactClassType takes just the shape's own number.
    EXPECT_TRUE(c.shape->isOfClassType(266)) << c.name;
    EXPECT_FALSE(c.shape->isOfExactClassType(266)) << c.name;
    EXPECT_STREQ(c.shape->getClassName(), c.name);
    EXPECT_EQ(KyGeometry::getDefaultRequestID(c.shape.get()), 0) << c.name;
  }
}

// Cloning a plane hands back the same object, so a change made through the clone would be seen by
// every holder. A null transform is accepted and leaves the plane level, with its normal along +z.
TEST(Shapes, PlaneIsSharedAndMeasuresAlongItsNormal) {
  KySmartPtr<Ky::KyPlane> plane = new Ky::KyPlane();
  EXPECT_EQ(plane->clone(), plane.get());
  double n[3];
  plane->getNormal(nullptr, n);
  EXPECT_EQ(n[2], 1.0);
  const double p[3] = {4, 5, -2};
  double distance = 0;
  plane->getDistanceToPoint(nullptr, p, &distance);
  // The distance is signed and counts just the part along the normal: x = 4 and y = 5 add nothing,
  // and z = -2 lies 2 below the plane.
  EXPECT_EQ(distance, -2.0);
}

// The fixture supplies the log in which the test looks for the message about too few points.
class PlaneFit : public KyTest::LogTest {};

TEST_F(PlaneFit, LeastSquaresPlaneOfPointsOnALevel) {
  const std::vector<V3> points = {V3(0, 0, 5), V3(2, 0, 5), V3(0, 3, 5), V3(2, 3, 5), V3(1, 1, 5)};
  Ky::KyTransform result;
  Ky::KyPlane::computeLeastSquaresPlane(points.data(), points.size(), &result);
  const double* m = result.data();
  // The third axis of the result, elements 8 to 10, is the plane's normal. Its sign is left free
  // because a fitted plane has no preferred side.
  EXPECT_NEAR(std::fabs(m[10]), 1.0, 1e-12);
  EXPECT_NEAR(m[8], 0.0, 1e-12);
  EXPECT_NEAR(m[9], 0.0, 1e-12);
  // Elements 12 to 14 hold the mean of the points: x is (0 + 2 + 0 + 2 + 1) / 5 = 1 and y is (0 +
  // 0 + 3 + 3 + 1) / 5 = 1.4.
  EXPECT_NEAR(m[12], 1.0, 1e-12);
  EXPECT_NEAR(m[13], 7.0 / 5.0, 1e-12);
  EXPECT_NEAR(m[14], 5.0, 1e-12);
  EXPECT_TRUE(result.isValid());

  // Starts from the valid result, so the loop below can show that a call with no points leaves the
  // caller's transform untouched.
  Ky::KyTransform kept = result;
  Ky::KyPlane::computeLeastSquaresPlane(points.data(), 0, &kept);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyPlane::computeSmallestEnclosing: insufficient number of points (0) specified.\n"));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kept.data()[i], result.data()[i]);
}

// Eigenvalues come largest first, and the eigenvectors are the columns of the output in the same
// order.
TEST(GeometryTools, SortedEigenvectorsOfADiagonalMatrix) {
  const double m[3][3] = {{1, 0, 0}, {0, 3, 0}, {0, 0, 2}};
  double vectors[3][3], values[3];
  ASSERT_TRUE(Ky::KyGeometryTools::computeSortedEigenvectors(m, vectors, values));
  EXPECT_EQ(values[0], 3.0);
  EXPECT_EQ(values[1], 2.0);
  EXPECT_EQ(values[2], 1.0);
  // Row is the component and column the rank: the largest value, 3, belongs to the y axis, so
  // column 0 has its 1 in row 1.
  EXPECT_EQ(vectors[1][0], 1.0);
  EXPECT_EQ(vectors[2][1], 1.0);
  EXPECT_EQ(vectors[0][2], 1.0);
}

class ConvexMesh : public KyTest::LogTest {};

TEST_F(ConvexMesh, CubeCornersGiveSixSquareFaces) {
  const double few[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  KySmartPtr<Ky::KyConvexMesh> mesh = new Ky::KyConvexMesh();
  // Three points span no volume, so the build fails with a logged message, and the same mesh
  // object can still be built afterwards.
  EXPECT_FALSE(mesh->initFromVertices(few, 3, 0.0));
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KyConvexMesh::initFromVertices: vertexCount needs to be larger than 3\n"));

  double cube[8][3];
  // Bit k of i picks the sign of coordinate k, so i = 5 (binary 101) gives the corner (1, -1, 1).
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) cube[i][k] = (i >> k) & 1 ? 1.0 : -1.0;
  ASSERT_TRUE(mesh->initFromVertices(cube, 8, 0.1));
  // Stops here on a wrong count, since the loop below indexes six polygons. Six faces of four
  // corners also mean that coplanar triangles were merged into squares.
  ASSERT_EQ(mesh->getPolygonCount(), 6);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(mesh->getPolygonVertexCount(p), 4);
    double c[3], n[3];
    mesh->getPolygonCenter(p, c);
    mesh->getPolygonNormal(p, n);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], n[k], 1e-12) << p;  // face centre = outward normal on the cube
  }
  // The fatness of 0.1 widens the bounding sphere but does not enter the volume, which stays 2 * 2
  // * 2.
  EXPECT_NEAR(mesh->getVolume(), 8.0, 1e-12);
  EXPECT_NEAR(mesh->getBoundingSphereRadius(), std::sqrt(3.0) + 0.1, 1e-12);
  EXPECT_EQ(mesh->getFatnessRadius(), 0.1);
  EXPECT_EQ(mesh->clone(), mesh.get());

  // A second build marks the cached volume stale.
  for (auto& corner : cube)
    for (double& x : corner) x *= 2.0;
  // Corners at 2 and -2 make an edge of 4 and a volume of 64. The volume was already read as 8
  // above, so a cached value would be caught.
  ASSERT_TRUE(mesh->initFromVertices(cube, 8, 0.0));
  EXPECT_NEAR(mesh->getVolume(), 64.0, 1e-12);
}

// A mesh that was never given vertices answers zero or false to plain queries and leaves output
// arrays as the caller filled them.
TEST(ShapeWithoutRecord, AnswersEmptyValues) {
  KySmartPtr<Ky::KyConvexMesh> mesh = new Ky::KyConvexMesh();
  EXPECT_EQ(mesh->getVolume(), 0.0);
  EXPECT_EQ(mesh->getCOM().x, 0.0);
  EXPECT_EQ(mesh->getBoundingSphereRadius(), 0.0);
  EXPECT_FALSE(mesh->isHole());
  EXPECT_EQ(mesh->getPolygonCount(), 0);
  EXPECT_EQ(mesh->getFatnessRadius(), 0.0);
  const double d[3] = {1, 0, 0};
  // The 7s are markers: finding them afterwards proves that nothing was written, so callers must
  // initialise their own outputs.
  double p[3] = {7, 7, 7};
  mesh->getExtremePoint(nullptr, d, p);
  EXPECT_EQ(p[0], 7.0);
  double min[3] = {7, 7, 7}, max[3] = {7, 7, 7};
  mesh->getBoundingBox(nullptr, min, max);
  EXPECT_EQ(min[0], 7.0);
}

TEST(MaterialMap, CreateAndSetInRange) {
  KySmartPtr<Ky::KyMaterial> m = new Ky::KyMaterial();
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  const auto& map = box->createMaterialMap(3, m.get());
  ASSERT_EQ(map.size(), 3u);
  for (const auto& entry : map) EXPECT_EQ(entry.get(), m.get());
  // Valid indices for a map of three are 0 to 2; an index past either end is refused with false.
  EXPECT_FALSE(box->setMaterial(3, m.get()));
  EXPECT_FALSE(box->setMaterial(-1, m.get()));
  // Null is a permitted entry and empties the slot, so readers of the map must expect null
  // materials.
  EXPECT_TRUE(box->setMaterial(2, nullptr));
  EXPECT_EQ(box->getMaterialMap()[2].get(), nullptr);
  EXPECT_TRUE(box->createMaterialMap(0, m.get()).empty());
}

// Switches on automatic upkeep of the shapes' owner lists, which the test needs to find both
// geometries as owners. The setting is static, so it is switched off afterwards to keep it out of
// later tests.
class SharedShape : public ::testing::Test {
 protected:
  void SetUp() override { Ky::KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(true); }
  void TearDown() override { Ky::KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(false); }
};

// One box shared by two geometries in different universes: its material map is entered in the
// table of the first owner's universe, and the second universe never learns the name.
TEST_F(SharedShape, MapRegistersInTheFirstOwnersUniverseOnly) {
  Ky::KyUniverse first;
  Ky::KyUniverse second;
  KySmartPtr<Ky::KyMaterial> rubber = new Ky::KyMaterial();
  rubber->setName("rubber");
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  auto* a = new Ky::KyCollisionGeometry(box.get());
  auto* b = new Ky::KyCollisionGeometry(box.get());
  EXPECT_EQ(box->getOwners().size(), 2u);
  first.addCollisionGeometry(a);
  second.addCollisionGeometry(b);
  // Both geometries must be in their universes before this call, as the map looks for a table
  // through the box's owners.
  box->createMaterialMap(2, rubber.get());
  Ky::KyMaterialTable* firstTable = first.getRigidBodyResponseModel()->getMaterialTable();
  Ky::KyMaterialTable* secondTable = second.getRigidBodyResponseModel()->getMaterialTable();
  ASSERT_NE(firstTable->getMaterial("rubber"), nullptr);
  EXPECT_EQ(secondTable->getMaterial("rubber"), nullptr);
  // The map's entry is the table's own material of that name, so compare with the table and not
  // with the pointer passed in.
  EXPECT_EQ(box->getMaterialMap()[0].get(), firstTable->getMaterial("rubber"));
}

// A geometry holds the material it was given until it joins a universe; from then on it refers to
// the entry of the same name in that universe's table.
TEST(CollisionGeometryMaterial, TakesTheTablesMaterialOfItsName) {
  Ky::KyUniverse universe;
  KySmartPtr<Ky::KyMaterial> steel = new Ky::KyMaterial();
  steel->setName("steel");
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
  auto* g = new Ky::KyCollisionGeometry(sphere.get(), steel.get());
  EXPECT_EQ(g->getMaterial(), steel.get());
  universe.addCollisionGeometry(g);
  Ky::KyMaterialTable* table = universe.getRigidBodyResponseModel()->getMaterialTable();
  // Checked first, so the comparison below cannot pass on two null pointers.
  ASSERT_NE(table->getMaterial("steel"), nullptr);
  EXPECT_EQ(g->getMaterial(), table->getMaterial("steel"));
  EXPECT_STREQ(g->getMaterial()->getName(), "steel");
}

}  // namespace
