// Primitive geometry types: bounds, support points, mass, volume tests, creation and the box hull.
#include <cfloat>

#include "../support/zanc_test_util.h"

using namespace ZancTest;

namespace {

// Builds shapes for the tests and owns them. Each one handed to keep is destroyed once, after the
// test body, so a test must not destroy a kept shape itself.
class ZancPrimitives : public Fixture {
 protected:
  // Frees the shapes through the type table's own destroy entry for each type, since a box needs
  // more than its record released. This runs before the base class tears down, while the table is
  // still needed.
  void TearDown() override {
    for (ZancGeometry* g : geometries_) gZancGeometryTypeTable->destroy[g->typeId](g);
    Fixture::TearDown();
  }
  // Takes ownership of a record of any type that has a header member, and returns that header as
  // the common geometry pointer the type table works with.
  template <typename T>
  ZancGeometry* keep(T* record) {
    geometries_.push_back(&record->header);
    return &record->header;
  }
  // Fills a record by hand. Only the header and the radius are written, so a routine that reads
  // another field would need it set here first.
  ZancGeometry* sphere(double r) {
    ZancSphere* s = static_cast<ZancSphere*>(ZanMemoryAPI.create(sizeof(ZancSphere)));
    ZancGeometryInitObject(&s->header, static_cast<int16_t>(ZancSphereGetTypeId()));
    s->radius = r;
    return keep(s);
  }
  ZancGeometry* plane() {
    ZancPlane* p = static_cast<ZancPlane*>(ZanMemoryAPI.create(sizeof(ZancPlane)));
    ZancGeometryInitObject(&p->header, static_cast<int16_t>(ZancPlaneGetTypeId()));
    return keep(p);
  }
  // The apex lies at +a and the base disc at -b on the local z axis, so the height is a + b. The
  // sine of the half angle is the base radius over the slant length: for (3, 1, 1) it is 1 /
  // sqrt(17), about 0.243.
  ZancGeometry* cone(double a, double b, double R) {
    ZancCone* c = static_cast<ZancCone*>(ZanMemoryAPI.createZeroed(sizeof(ZancCone)));
    ZancGeometryInitObject(&c->header, kZancConeTypeId);
    c->apexHeight = a;
    c->baseDepth = b;
    c->baseRadius = R;
    c->sinHalfAngle = R / std::sqrt(R * R + (a + b) * (a + b));
    return keep(c);
  }
  std::vector<ZancGeometry*> geometries_;
};

// Stands for an unbounded side. Being finite, it can go through EXPECT_NEAR: equal values differ
// by exactly 0, where infinity less infinity would be NaN.
const double kHuge = DBL_MAX;

TEST_F(ZancPrimitives, RegistrarsFillTheirEntries) {
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {{0, "Plane"},    {1, "Sphere"},      {2, "Box"},        {3, "Cylinder"}, {4, "Cone"},
               {6, "Capsule"},  {13, "SphereHole"}, {14, "BoxHole"},   {15, "CylinderHole"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(gZancGeometryTypeTable->name[c.id], c.name);
    EXPECT_NE(gZancGeometryTypeTable->getAABB[c.id], nullptr);
    EXPECT_NE(gZancGeometryTypeTable->getPointInVolume[c.id], nullptr);
  }
  EXPECT_EQ(ZancPlaneGetTypeId(), 0);
  EXPECT_EQ(ZancSphereGetTypeId(), 1);
  EXPECT_EQ(ZancBoxGetTypeId(), 2);
  EXPECT_EQ(ZancCylinderGetTypeId(), 3);
  EXPECT_EQ(ZancCapsuleGetTypeId(), 6);
  // The count is one past the highest id, 15 for the cylinder hole, and not the number of types
  // listed above.
  EXPECT_EQ(gZancGeometryTypeTable->count, 16);
  // A box hole shares the box's bounds routine but has its own volume test, which allows for the
  // skin. Their destroy entries differ too: the box also owns a hull, while the hole is a single
  // record.
  EXPECT_EQ(gZancGeometryTypeTable->getAABB[14], gZancGeometryTypeTable->getAABB[2]);
  EXPECT_NE(gZancGeometryTypeTable->getPointInVolume[14], gZancGeometryTypeTable->getPointInVolume[2]);
  EXPECT_EQ(gZancGeometryTypeTable->destroy[2], &ZancBoxDestroy);
  EXPECT_EQ(gZancGeometryTypeTable->destroy[14], &ZancGeometryDestroyRecord);
}

// Shuts the library down and clears the capsule's id, then expects the create call alone to bring
// back the framework, the type table and id 6. The table is read only after the create, and
// teardown relies on it as well.
TEST_F(ZancPrimitives, CreateRegistersAnUnregisteredType) {
  ZancTerm();
  gZancCapsuleTypeId = 0xFFFF;
  ZancGeometry* c = keep(ZancCapsuleCreate(1, 2));
  ASSERT_NE(gZancFramework, nullptr);
  EXPECT_EQ(c->typeId, 6);
  EXPECT_STREQ(gZancGeometryTypeTable->name[6], "Capsule");
}

// Compares the world bounds and the xy extents of each shape with values worked out by hand. The
// box of 2 x 4 x 6 turned 45 degrees reaches (1 + 2) * sqrt(0.5), about 2.12, along x and y.
TEST_F(ZancPrimitives, BoundsTable) {
  const Transform moved = Transform::translation(1, 2, 3);
  const Transform turned45 = Transform::rotation(0, 0, 1, M_PI / 4);
  // The solid side of a plane is behind its normal, so turning it over at z 5 leaves everything
  // from 5 upwards as its bounds.
  const Transform down = Transform::rotation(1, 0, 0, M_PI, 0, 0, 5);  // normal (0, 0, -1) at z 5
  // The two tilts lie on either side of the angle up to which a plane still counts as level. At
  // 0.05 degree it keeps a finite top at z 2; at 0.1 degree it is unbounded on all six sides.
  const Transform tilted = Transform::rotation(1, 0, 0, 0.1 * M_PI / 180);
  const Transform slightlyTilted = Transform::rotation(1, 0, 0, 0.05 * M_PI / 180, 0, 0, 2);
  const Transform lying = Transform::rotation(1, 0, 0, M_PI / 2);
  const double w = 3 * std::sqrt(0.5);
  struct Case {
    const char* what;
    ZancGeometry* g;
    // Points into the Transforms above, which must outlive the table; null means no pose, and the
    // plane then lies at z 0.
    const double* t;
    double box[6];
  } cases[] = {
      {"box turned 45 about z", keep(ZancBoxCreate(2, 4, 6)), turned45, {-w, w, -w, w, -3, 3}},
      {"sphere moved", sphere(2), moved, {-1, 3, 0, 4, 1, 5}},
      {"cylinder upright", keep(ZancCylinderCreate(1, 4)), moved, {0, 2, 1, 3, 1, 5}},
      {"cylinder lying", keep(ZancCylinderCreate(1, 4)), lying, {-1, 1, -2, 2, -1, 1}},
      {"capsule upright", keep(ZancCapsuleCreate(1, 2)), moved, {0, 2, 1, 3, 1, 5}},
      {"cone", cone(3, 1, 1), moved, {0, 2, 1, 3, 2, 6}},
      {"plane facing down", plane(), down, {-kHuge, kHuge, -kHuge, kHuge, 5, kHuge}},
      {"plane tilted 0.1 degree", plane(), tilted, {-kHuge, kHuge, -kHuge, kHuge, -kHuge, kHuge}},
      {"plane tilted 0.05 degree", plane(), slightlyTilted, {-kHuge, kHuge, -kHuge, kHuge, -kHuge, 2}},
      {"plane without transform", plane(), nullptr, {-kHuge, kHuge, -kHuge, kHuge, -kHuge, 0}},
  };
  for (const Case& c : cases) {
    double mn[3], mx[3], box[6], xy[4];
    gZancGeometryTypeTable->getAABB[c.g->typeId](c.g, c.t, mn, mx, box);
    gZancGeometryTypeTable->getXYExtent[c.g->typeId](c.g, c.t, xy);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], c.box[i], 1e-12) << c.what << " value " << i;
    // The six values run min, max for x, then y, then z, while mn and mx hold the same numbers
    // split by side. They must match exactly, as copies rather than separate results.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(mn[i], box[2 * i]) << c.what;
      EXPECT_EQ(mx[i], box[2 * i + 1]) << c.what;
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(xy[i], c.box[i], 1e-12) << c.what << " extent " << i;
  }
}

// Asks each shape for its farthest world point along a unit direction. Ties are settled by rule: a
// zero component gives the box's face centre, a sideways direction takes the capsule's upper end
// (z 3 + 1 = 4), and straight down gives the centre of a flat base. Off its normal, a plane
// answers with the direction times DBL_MAX, without its position.
TEST_F(ZancPrimitives, SupportTable) {
  const Transform moved = Transform::translation(1, 2, 3);
  ZancGeometry* b = keep(ZancBoxCreate(2, 4, 6));
  ZancGeometry* cap = keep(ZancCapsuleCreate(1, 2));
  ZancGeometry* cyl = keep(ZancCylinderCreate(1, 4));
  ZancGeometry* k = cone(3, 1, 1);
  ZancGeometry* pl = plane();
  const double s = std::sqrt(0.5);
  struct Case {
    const char* what;
    ZancGeometry* g;
    double d[3];
    double p[3];
  } cases[] = {
      {"box face centre", b, {1, 0, 0}, {2, 2, 3}},
      {"box corner", b, {s, -s, 0}, {2, 0, 3}},
      {"sphere", sphere(2), {0, 1, 0}, {1, 4, 3}},
      {"capsule top", cap, {0, 0, 1}, {1, 2, 5}},
      {"capsule side", cap, {1, 0, 0}, {2, 2, 4}},
      {"cylinder rim", cyl, {s, 0, s}, {2, 2, 5}},
      {"cylinder bottom", cyl, {0, 0, -1}, {1, 2, 1}},
      {"cone apex", k, {0, 0, 1}, {1, 2, 6}},
      {"cone base centre", k, {0, 0, -1}, {1, 2, 2}},
      {"cone rim", k, {0, -1, 0}, {1, 1, 2}},
      {"plane along its normal", pl, {0, 0, 1}, {1, 2, 3}},
      {"plane elsewhere", pl, {1, 0, 0}, {kHuge, 0, 0}},
  };
  for (const Case& c : cases) {
    double p[3];
    gZancGeometryTypeTable->getSupport[c.g->typeId](c.g, moved, c.d, p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.p[i], 1e-12) << c.what << " value " << i;
  }
  // These directions need not be of unit length. The radial part is scaled to the rim, so 0.3
  // still gives x 1; with no radial part the point stays on the axis at the cap.
  const double down[3] = {0.3, 0, -1}, flat[3] = {0, 0, 1};
  double p[3];
  ZancCylinderLocalSupportPoint(cyl, down, p);
  EXPECT_DOUBLE_EQ(p[0], 1.0);
  EXPECT_DOUBLE_EQ(p[2], -2.0);
  ZancCylinderLocalSupportPoint(cyl, flat, p);
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(p[2], 2.0);
}

TEST_F(ZancPrimitives, MassTable) {
  struct Case {
    const char* what;
    ZancGeometry* g;
    double diagonal[3];
    double volume;
  } cases[] = {
      {"box", keep(ZancBoxCreate(2, 4, 6)), {13.0 / 3, 10.0 / 3, 5.0 / 3}, 48},
      {"box hole", keep(ZancBoxHoleCreate(2, 4, 6)), {13.0 / 3, 10.0 / 3, 5.0 / 3}, 48},
      {"sphere", sphere(2), {1.6, 1.6, 1.6}, 32 * M_PI / 3},
      {"sphere hole", keep(ZancSphereHoleCreate(2)), {1.6, 1.6, 1.6}, 32 * M_PI / 3},
      {"cylinder", keep(ZancCylinderCreate(1, 2)), {1.0 / 3 + 0.25, 1.0 / 3 + 0.25, 0.5}, 2 * M_PI},
      {"cylinder hole", keep(ZancCylinderHoleCreate(1, 2)), {1.0 / 3 + 0.25, 1.0 / 3 + 0.25, 0.5}, 2 * M_PI},
      {"capsule", keep(ZancCapsuleCreate(1, 2)), {1.21, 1.21, 0.46}, 10 * M_PI / 3},
      {"cone", cone(3, 1, 1), {0.75, 0.75, 0.3}, 4 * M_PI / 3},
      {"plane", plane(), {1, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    double frame[16], I[9], volume = 0;
    EXPECT_EQ(gZancGeometryTypeTable->getMassProperties[c.g->typeId](c.g, frame, I, &volume), 1);
    EXPECT_NEAR(I[0], c.diagonal[0], 1e-12) << c.what;
    EXPECT_NEAR(I[4], c.diagonal[1], 1e-12) << c.what;
    EXPECT_NEAR(I[8], c.diagonal[2], 1e-12) << c.what;
    EXPECT_EQ(I[1], 0.0) << c.what;
    EXPECT_NEAR(volume, c.volume, 1e-12) << c.what;
    // The mass frame must be the identity bit for bit. This holds for the cone because its centre
    // of mass lies a quarter of the height above the base, and 4 / 4 equals the base depth of 1,
    // which is the origin.
    const Transform identity;
    EXPECT_EQ(std::memcmp(frame, identity.m, sizeof(frame)), 0) << c.what;
  }
}

TEST_F(ZancPrimitives, BoundingSpheres) {
  double c[3], r = 0;
  ZancGeometry* k = cone(3, 1, 1);
  gZancGeometryTypeTable->getBoundingSphere[k->typeId](k, c, &r);
  // The sphere passes through both apex and rim. From z 0.875 the apex at 3 is 2.125 away, and the
  // rim at z -1 with radius 1 is sqrt(1.875 * 1.875 + 1) = 2.125 away.
  EXPECT_DOUBLE_EQ(c[2], 0.875);
  EXPECT_DOUBLE_EQ(r, 2.125);
  ZancGeometry* cap = keep(ZancCapsuleCreate(1, 2));
  gZancGeometryTypeTable->getBoundingSphere[cap->typeId](cap, c, &r);
  EXPECT_DOUBLE_EQ(r, 2.0);
  ZancGeometry* b = keep(ZancBoxCreate(2, 4, 4));
  gZancGeometryTypeTable->getBoundingSphere[b->typeId](b, c, &r);
  EXPECT_DOUBLE_EQ(r, 3.0);
  ZancGeometry* pl = plane();
  gZancGeometryTypeTable->getBoundingSphere[pl->typeId](pl, c, &r);
  EXPECT_EQ(r, DBL_MAX);
}

// Pins down which surfaces count as inside. Box faces and cylinder caps do; the sphere, the
// cylinder's side and the plane itself do not. Holes add a skin of 1e-5, so 2.000005 is inside the
// box hole whose face is at 2 and 2.00002 is not.
TEST_F(ZancPrimitives, PointInVolumeBoundaries) {
  const Transform t = Transform::translation(1, 0, 0);
  ZancGeometry* b = keep(ZancBoxCreate(2, 2, 2));
  ZancGeometry* bh = keep(ZancBoxHoleCreate(2, 2, 2));
  ZancGeometry* sp = sphere(1);
  ZancGeometry* sh = keep(ZancSphereHoleCreate(1));
  ZancGeometry* cy = keep(ZancCylinderCreate(1, 2));
  ZancGeometry* ch = keep(ZancCylinderHoleCreate(1, 2));
  ZancGeometry* ca = keep(ZancCapsuleCreate(1, 2));
  ZancGeometry* pl = plane();
  struct Case {
    const char* what;
    ZancGeometry* g;
    double p[3];
    bool inside;
  } cases[] = {
      {"on a box face", b, {2, 0.5, 0}, true},
      {"past a box face", b, {2.000001, 0, 0}, false},
      {"within a box hole's skin", bh, {2.000005, 0, 0}, true},
      {"past a box hole's skin", bh, {2.00002, 0, 0}, false},
      {"on a sphere", sp, {2, 0, 0}, false},
      {"inside a sphere", sp, {1.5, 0, 0}, true},
      {"on a sphere hole", sh, {2, 0, 0}, true},
      {"on a cylinder side", cy, {2, 0, 0}, false},
      {"on a cylinder cap", cy, {1, 0, 1}, true},
      {"above a cylinder cap", cy, {1, 0, 1.000001}, false},
      {"on a cylinder hole side", ch, {2, 0, 0}, true},
      {"above a cylinder hole cap", ch, {1, 0, 1.000005}, true},
      {"in a capsule's end", ca, {1, 0, 1.9}, true},
      {"beside a capsule's end", ca, {1.8, 0, 1.8}, false},
      {"under the plane", pl, {0, 0, -0.1}, true},
      {"on the plane", pl, {5, 0, 0}, false},
      {"above the plane", pl, {0, 0, 0.1}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gZancGeometryTypeTable->getPointInVolume[c.g->typeId](c.g, t, c.p), c.inside) << c.what;

  ZancGeometry* k = cone(3, 1, 1);
  // The point is the cone's own origin, well within it, yet the answer is false: the cone's entry
  // only logs a debug message.
  EXPECT_FALSE(gZancGeometryTypeTable->getPointInVolume[k->typeId](k, t, t.m + 12));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZancConeGetPointInVolume: Not implemented.\n"));
}

TEST_F(ZancPrimitives, PlaneSignedDistance) {
  const double p[3] = {1, 2, -3};
  EXPECT_EQ(ZancPlaneSignedDistance(nullptr, nullptr, p), -3.0);
  const Transform down = Transform::rotation(1, 0, 0, M_PI, 0, 0, 5);
  // The plane faces down from z 5, so the point at z -3 is on its open side, 8 in front of it.
  EXPECT_NEAR(ZancPlaneSignedDistance(nullptr, down, p), 8.0, 1e-12);
}

// Sizes are given in full and stored as halves. A capsule turns negative and NaN sizes into 0,
// while a cylinder keeps a radius of -1 as given; its bounding radius is still sqrt(1 + 4),
// because the radius is squared.
TEST_F(ZancPrimitives, CreateValuesAndAccessors) {
  ZancCapsule* neg = ZancCapsuleCreate(-1, -2);
  keep(neg);
  EXPECT_EQ(neg->radius, 0.0);
  EXPECT_EQ(neg->halfLength, 0.0);
  ZancCapsule* nan = ZancCapsuleCreate(std::nan(""), std::nan(""));
  keep(nan);
  EXPECT_EQ(nan->radius, 0.0);
  EXPECT_EQ(nan->halfLength, 0.0);
  ZancCapsule* cap = ZancCapsuleCreate(0.5, 3);
  keep(cap);
  EXPECT_EQ(ZancCapsuleGetRadius(&cap->header), 0.5);
  EXPECT_EQ(ZancCapsuleGetHalfLength(&cap->header), 1.5);
  EXPECT_EQ(cap->header.userWord, 0u);

  ZancCylinder* cyl = ZancCylinderCreate(-1, 4);
  keep(cyl);
  EXPECT_EQ(ZancCylinderGetRadius(&cyl->header), -1.0);
  EXPECT_EQ(ZancCylinderGetHalfHeight(&cyl->header), 2.0);
  EXPECT_DOUBLE_EQ(cyl->boundingRadius, std::sqrt(5.0));
  EXPECT_EQ(cyl->maxEdgeCosForEdgeContact, 0.9999999);
  EXPECT_EQ(cyl->cullContactAtFlatEdge, 1u);

  ZancBoxHole* bh = ZancBoxHoleCreate(2, 4, 6);
  keep(bh);
  EXPECT_EQ(bh->header.skinThickness, 1e-5);
  EXPECT_EQ(bh->removedFaceMask, 0u);
  EXPECT_EQ(bh->header.typeId, 14);
  ZancCylinderHole* ch = ZancCylinderHoleCreate(1, 2);
  keep(ch);
  EXPECT_EQ(ch->header.skinThickness, 1e-5);
  EXPECT_EQ(ch->removedEndMask, 0u);
  ZancSphereHole* sh = ZancSphereHoleCreate(3);
  keep(sh);
  EXPECT_EQ(sh->header.skinThickness, 1e-5);
  EXPECT_EQ(ZancSphereGetRadius(&sh->header), 3.0);
}

// Checks the exact order of the hull's vertices and that each polygon corner's own copy of a
// position agrees with the vertex it points to. The box is not passed to keep, since the test
// destroys it itself to balance the counts.
TEST_F(ZancPrimitives, BoxCarriesItsHullInTemplateOrder) {
  KyTest::MemoryApiCounter counter;
  ZancBox* box = ZancBoxCreate(2, 4, 6);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->header.typeId, 2);
  EXPECT_EQ(box->header.userWord, 0u);
  EXPECT_DOUBLE_EQ(box->boundingRadius, std::sqrt(14.0));
  double* radii = ZancBoxGetRadii(&box->header);
  EXPECT_EQ(radii[0], 1.0);
  EXPECT_EQ(radii[2], 3.0);
  ASSERT_NE(box->hull, nullptr);
  ASSERT_EQ(box->hull->vertexCount, 8);
  const double expected[8][3] = {{-1, 2, 3},   {1, -2, -3}, {1, 2, -3},  {1, -2, 3},
                                 {-1, -2, -3}, {1, 2, 3},   {-1, -2, 3}, {-1, 2, -3}};
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(box->hull->vertices[i].position[c], expected[i][c]) << i;
  for (int p = 0; p < box->hull->polygonCount; ++p)
    for (int k = 0; k < box->hull->polygons[p].cornerCount; ++k) {
      const cnvPolygonVertex& corner = box->hull->polygons[p].corners[k];
      EXPECT_EQ(std::memcmp(corner.position, corner.vertex->position, sizeof(corner.position)), 0);
    }
  ZancBoxDestroy(&box->header);
  // Destroying null must do nothing, and must leave the create and destroy counts equal.
  ZancBoxDestroy(nullptr);
  ZancGeometryDestroyRecord(nullptr);
  EXPECT_EQ(counter.creates(), counter.destroys());
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

// The first pass counts the allocations of a box create, and the loop then makes each of them fail
// in turn. Every failure must return null and leave nothing live, so the pieces already allocated
// have been given back.
TEST_F(ZancPrimitives, EveryAllocationOfACreateMayFail) {
  int total = 0;
  {
    FailingMemory all(1 << 30);
    ZancBoxDestroy(&ZancBoxCreate(1, 1, 1)->header);
    total = all.allocations();
    EXPECT_EQ(all.live(), 0);
  }
  for (int n = 0; n < total; ++n) {
    FailingMemory failing(n);
    EXPECT_EQ(ZancBoxCreate(1, 1, 1), nullptr) << "allocation " << n;
    EXPECT_EQ(failing.live(), 0) << "allocation " << n;
  }
  // From here not even the first allocation succeeds, so the other creates must return null too.
  FailingMemory none(0);
  EXPECT_EQ(ZancBoxHoleCreate(1, 1, 1), nullptr);
  EXPECT_EQ(ZancCapsuleCreate(1, 1), nullptr);
  EXPECT_EQ(ZancCylinderCreate(1, 1), nullptr);
  EXPECT_EQ(ZancCylinderHoleCreate(1, 1), nullptr);
  EXPECT_EQ(ZancSphereHoleCreate(1), nullptr);
}

}  // namespace
