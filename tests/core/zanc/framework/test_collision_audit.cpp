// Probes of the collision framework through its own entry points: all hits of a segment through
// the primitives, reduction with an unusable normal, the first touch of fast pairs (composites
// among them), and composites holding empty composites.
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "ZancComposite.h"
#include "ZancPairRegistrars.h"
#include "ZancSafeTime.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class CollisionAudit : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    ZancPrimitiveRegisterPairs();
    ZancCapsuleRegisterPairs();
    list.hits = &hits;
  }
  Ky::KyArray<ZancLineSegHit> hits;
  ZancLineSegHitList list{};
};

// A segment along x through a shape centred at the origin meets it where it enters and where it
// leaves: both hits, measured from the given start, nearest first.
TEST_F(CollisionAudit, SegmentThroughAPrimitiveHitsEntryAndExit) {
  struct Case {
    const char* name;
    void (*use)(PrimitivePair&);
    double y, z;       // offset of the segment from the x axis
    double halfChord;  // half the length of the chord at that offset
  };
  const double r = 0.75;
  const Case cases[] = {
      {"sphere", [](PrimitivePair& p) { p.useSphere(0, 0.75); }, 0.3, 0.2, std::sqrt(r * r - 0.13)},
      {"box", [](PrimitivePair& p) { p.useBox(0, 0.75, 1, 1); }, 0.3, -0.4, 0.75},
      {"cylinder", [](PrimitivePair& p) { p.useCylinder(0, 0.75, 2); }, 0.3, 0.5, std::sqrt(r * r - 0.09)},
      {"capsule", [](PrimitivePair& p) { p.useCapsule(0, 0.75, 1); }, 0.3, 0.2, std::sqrt(r * r - 0.09)},
  };
  for (const Case& c : cases)
    for (double start : {-3.0, -1.5}) {
      SCOPED_TRACE(c.name);
      PrimitivePair p;
      c.use(p);
      hits.clear();
      list.sorted = 0;
      const double a[3] = {start, c.y, c.z}, b[3] = {3.0, c.y, c.z};
      ASSERT_EQ(ZancLineSegIntersectList(&p.models[0], a, b, &list, nullptr), 2);
      EXPECT_NEAR(hits[0].distance, -c.halfChord - start, 1e-6);
      EXPECT_NEAR(hits[1].distance, c.halfChord - start, 1e-6);
      EXPECT_NEAR(hits[0].point[0], -c.halfChord, 1e-9);
      EXPECT_NEAR(hits[1].point[0], c.halfChord, 1e-9);
      EXPECT_LT(hits[0].normal[0], 0.0);
      EXPECT_GT(hits[1].normal[0], 0.0);
    }
  // From inside, only the way out; a plane is crossed once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrimitivePair p;
    c.use(p);
    hits.clear();
    const double a[3] = {0.0, c.y, c.z}, b[3] = {3.0, c.y, c.z};
    ASSERT_EQ(ZancLineSegIntersectList(&p.models[0], a, b, &list, nullptr), 1);
    EXPECT_NEAR(hits[0].distance, c.halfChord, 1e-9);
  }
  PrimitivePair p;
  p.usePlane(0);
  p.t[0] = Transform::rotation(0, 1, 0, -0.5 * M_PI, 0.5, 0, 0);  // the plane x = 0.5
  hits.clear();
  const double a[3] = {-2, 0.3, 0.1}, b[3] = {3, 0.3, 0.1};
  ASSERT_EQ(ZancLineSegIntersectList(&p.models[0], a, b, &list, nullptr), 1);
  EXPECT_NEAR(hits[0].distance, 2.5, 1e-9);
  // A model without a geometry has nothing to hit, and leaves the list as it was.
  p.models[0].geometry = nullptr;
  EXPECT_EQ(ZancLineSegIntersectList(&p.models[0], a, b, &list, nullptr), 0);
  EXPECT_EQ(hits.size(), 1u);
}

// The reduction normal is replaced by the first contact's unless it is of unit length; a normal
// of NaNs is not of unit length either.
TEST_F(CollisionAudit, ReductionReplacesANormalOfNaNs) {
  PrimitivePair p;
  p.request.contactMaxCount = 4;
  const double up[3] = {0, 0, 1};
  std::vector<ZancContact> input;
  for (double x : {-1.0, 1.0})
    for (double y : {-1.0, 1.0}) {
      ZancContact c{};
      c.position[0] = x;
      c.position[1] = y;
      for (int i = 0; i < 3; ++i) c.normal[i] = up[i];
      c.separation = -0.01;
      input.push_back(c);
    }
  ZancContact centre = input[0];
  centre.position[0] = centre.position[1] = 0.0;
  input.push_back(centre);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double normal[3] = {nan, nan, nan};
  std::vector<ZancContact> work = input;
  const int32_t n = ZancContactSimplify(normal, work.data(), static_cast<int32_t>(work.size()), &p.result,
                                        &p.request, 0);
  EXPECT_EQ(normal[2], 1.0);
  EXPECT_EQ(n, 4);
  for (int32_t i = 0; i < n; ++i)
    EXPECT_EQ(std::fabs(p.result.contacts[i].position[0]) + std::fabs(p.result.contacts[i].position[1]), 2.0);

  // The patch reduction takes the result's normal the same way.
  for (int i = 0; i < 3; ++i) p.result.contactsNormal[i] = nan;
  work = input;
  work.pop_back();
  ZancContactPatchReduce(work.data(), static_cast<int32_t>(work.size()), &p.result, -0.01);
  EXPECT_EQ(p.result.contactsNormal[2], 1.0);
  EXPECT_EQ(p.result.contactCount, 4);
}

// A fast shape falling onto another through the pairs' own routines: the first touch within the
// step is found at the start of its sub-step, whatever the pair, speed and step.
TEST_F(CollisionAudit, FastFallFindsTheFirstTouchingSubStep) {
  struct Case {
    const char* name;
    void (*use)(PrimitivePair&);
    double bottom;  // distance from the falling shape's centre to its lowest point
    double top;     // height of the resting shape's top above its centre
  };
  const Case cases[] = {
      {"sphere on plane", [](PrimitivePair& p) { p.useSphere(0, 0.1), p.usePlane(1); }, 0.1, 0.0},
      {"box on plane", [](PrimitivePair& p) { p.useBox(0, 0.1, 0.1, 0.1), p.usePlane(1); }, 0.1, 0.0},
      {"sphere on box", [](PrimitivePair& p) { p.useSphere(0, 0.1), p.useBox(1, 1, 1, 0.5); }, 0.1, 0.5},
      {"box on box", [](PrimitivePair& p) { p.useBox(0, 0.1, 0.1, 0.1), p.useBox(1, 1, 1, 0.5); }, 0.1, 0.5},
      {"sphere on sphere", [](PrimitivePair& p) { p.useSphere(0, 0.1), p.useSphere(1, 0.5); }, 0.1, 0.5},
  };
  for (const Case& c : cases)
    for (double dt : {1.0 / 60, 1.0 / 240})
      for (double speed : {50.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << c.name << " dt " << dt << " speed " << speed);
        PrimitivePair p;
        c.use(p);
        p.request.maxPenetrationFactor = 0.05;
        ZancModelPairSetup(&p.pair);
        ASSERT_NE(p.pair.intersect, nullptr);
        // Touches at 0.6 of the step.
        const double tTouch = 0.6 * dt;
        p.t[0] = Transform::translation(0, 0, c.top + c.bottom + speed * tTouch);
        p.v[0][2] = -speed;
        p.models[0].fastMotion = 1;
        ASSERT_EQ(ZancSafeTime(&p.pair, &p.result, dt), 1);
        EXPECT_NE(p.result.touching, 0);
        const double box0[6] = {-c.bottom, c.bottom, -c.bottom, c.bottom, -c.bottom, c.bottom};
        const double box1[6] = {-1, 1, -1, 1, -1, 1};
        const int32_t n = ZancSafeTimeStepCount(&p.models[0], &p.models[1], dt, 0.05, box0, box1);
        const double h = dt / n;
        EXPECT_GE(p.result.safeTime, tTouch - 1e-12);
        EXPECT_LE(p.result.safeTime, tTouch + h + 1e-12);
        EXPECT_GT(p.result.contactCount, 0);
        for (int32_t i = 0; i < p.result.contactCount; ++i) {
          EXPECT_LT(p.result.contacts[i].separation, 1e-9);
          EXPECT_GT(p.result.contacts[i].separation, -speed * h - 1e-9);
        }
      }
}

// A composite child that has no solid children of its own (empty, or holes only) adds nothing to
// its parent's box and support point: its empty answers are not corners of the union.
TEST_F(CollisionAudit, EmptyChildCompositeAddsNothingToItsParent) {
  ZancCompositeRegister();
  ZancSphere sphere{};
  ZancGeometryInitObject(&sphere.header, kZancSphereTypeId);
  sphere.radius = 1.0;
  ZancSphereHole hole{};
  ZancGeometryInitObject(&hole.header, static_cast<int16_t>(gZancSphereHoleTypeId));
  hole.radius = 0.5;
  ZancComposite* empty = ZancCompositeCreate();
  ZancComposite* holesOnly = ZancCompositeCreate();
  ZancComposite* outer = ZancCompositeCreate();
  ZancModel solid{}, emptyChild{}, holesChild{}, holeModel{};
  const Transform at[3] = {Transform::translation(2, 0, 0), Transform::translation(0, 5, 0),
                           Transform::translation(0, 0, -7)};
  solid.geometry = &sphere.header;
  solid.relativeTransform = const_cast<double*>(at[0].m);
  emptyChild.geometry = &empty->header;
  emptyChild.relativeTransform = const_cast<double*>(at[1].m);
  holesChild.geometry = &holesOnly->header;
  holesChild.relativeTransform = const_cast<double*>(at[2].m);
  holeModel.geometry = &hole.header;
  holesOnly->holeChildren.push_back(&holeModel);
  // The empty ones first and last: neither order may matter.
  outer->solidChildren.push_back(&emptyChild);
  outer->solidChildren.push_back(&solid);
  outer->solidChildren.push_back(&holesChild);

  const Transform t = Transform::translation(0, 0, 1);
  double mn[3], mx[3], box[6];
  ZancCompositeGetAABB(&outer->header, t, mn, mx, box);
  const double lo[3] = {1, -1, 0}, hi[3] = {3, 1, 2};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(mn[k], lo[k]);
    EXPECT_DOUBLE_EQ(mx[k], hi[k]);
    EXPECT_DOUBLE_EQ(box[2 * k], lo[k]);
    EXPECT_DOUBLE_EQ(box[2 * k + 1], hi[k]);
  }
  const double dirs[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}};
  const double expect[4][3] = {{3, 0, 1}, {2, 1, 1}, {2, 0, 0}, {1, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    double p[3];
    ZancCompositeGetSupport(&outer->header, t, dirs[i], p);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(p[k], expect[i][k]) << i;
  }
  // With no solid child anywhere, the empty answers of the composite itself.
  outer->solidChildren.clear();
  outer->solidChildren.push_back(&emptyChild);
  ZancCompositeGetAABB(&outer->header, t, mn, mx, box);
  double p[3];
  ZancCompositeGetSupport(&outer->header, t, dirs[0], p);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(mn[k], DBL_MAX);
    EXPECT_EQ(mx[k], DBL_MAX);
    EXPECT_EQ(box[2 * k], DBL_MAX);
    EXPECT_EQ(box[2 * k + 1], -DBL_MAX);
    EXPECT_EQ(p[k], DBL_MAX);
  }
  for (ZancComposite* c : {empty, holesOnly, outer}) ZancCompositeDestroy(&c->header);
}

// A fast composite falling onto a plane: the sub-step search finds the touch through the
// composite's children, and the children's pairs keep no pointer to the search's own request.
TEST_F(CollisionAudit, FastCompositeFindsTheTouchAndKeepsNoPassingRequest) {
  ZancCompositeRegister();
  ZancCompositeRegisterPairs();
  ZancPlane plane{};
  ZancGeometryInitObject(&plane.header, kZancPlaneTypeId);
  ZancSphere sphere{};
  ZancGeometryInitObject(&sphere.header, kZancSphereTypeId);
  sphere.radius = 0.1;
  ZancComposite* composite = ZancCompositeCreate();
  const Transform offset = Transform::translation(0.3, 0, 0);
  ZancModel child{}, body{}, ground{};
  child.geometry = &sphere.header;
  child.relativeTransform = const_cast<double*>(offset.m);
  composite->solidChildren.push_back(&child);
  const double dt = 1.0 / 60, speed = 60.0, tTouch = 0.6 * dt;
  Transform bodyAt = Transform::translation(0, 0, 0.1 + speed * tTouch), groundAt;
  double velocity[3] = {0, 0, -speed};
  body.geometry = &composite->header;
  body.transform = bodyAt;
  body.linearVelocity = velocity;
  body.fastMotion = 1;
  ground.geometry = &plane.header;
  ground.transform = groundAt;
  ZancRequest request = *gZancDefaultRequest;
  ZancModelPair pair{};
  pair.model[0] = &ground;
  pair.model[1] = &body;
  pair.request = &request;
  ZancModelPairSetup(&pair);
  ASSERT_EQ(pair.model[0], &body);
  ZanPool pool{};
  ZanPoolInit(&pool, 4, 16 * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
  ZancIntersectResult result{};
  result.contactPool = &pool;
  result.contacts = static_cast<ZancContact*>(ZanPoolAlloc(&pool));
  result.contactMaxCount = 16;

  ASSERT_EQ(ZancSafeTime(&pair, &result, dt), 1);
  EXPECT_NE(result.touching, 0);
  EXPECT_GE(result.safeTime, tTouch - 1e-12);
  EXPECT_LE(result.safeTime, tTouch + dt / 100);
  ASSERT_GT(result.contactCount, 0);
  EXPECT_NEAR(result.contacts[0].position[0], 0.3, 1e-9);
  const auto* children = static_cast<const ZancCompositeChildPairs*>(pair.pairData);
  ASSERT_NE(children, nullptr);
  ASSERT_EQ(children->count, 1u);
  const ZancRequest* kept = children->pairs[0]->request;
  EXPECT_TRUE(kept == &request || kept == gZancDefaultRequest);
  ZancCompositePairDestroy(&pair);
  ZanPoolRelease(&pool);
  ZancCompositeDestroy(&composite->header);
}

}  // namespace
