// Composite geometry: bounds, sphere, mass, support, the child walk with hole culling, line
// segments, the pair registry under threads; and the pair registrars.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/tools/KyLineSegIntersectSub.h"
#include "../support/zanc_test_util.h"

namespace {

using ZancTest::Transform;

// A collision geometry around one model, as the shape classes will hold it.
class TestGeometry : public Ky::KyCollisionGeometry {
 public:
  // Links model and geometry both ways. The geometry's enable flags must be reachable from the
  // model, because the tests below switch a child off through its geometry and expect the
  // composite's walks over its models to notice.
  explicit TestGeometry(ZancModel* model) {
    setZancModel(model);
    model->collisionGeometry = this;
  }
};

// A model with its own world and relative transforms.
struct Child {
  // The model is given pointers into these two transforms, not copies, so a composite's update
  // shows up in world, and tests read it there. A Child must therefore stay at one address while
  // its model is in use, which is why the fixture holds children by unique_ptr.
  Transform world;
  Transform relative;
  ZancModel* model;
  std::unique_ptr<TestGeometry> geometry;
  Child(ZancGeometry* g, double x, double y = 0, double z = 0, bool withGeometry = true)
      : relative(Transform::translation(x, y, z)), model(ZancModelCreate(g)) {
    model->transform = world;
    model->relativeTransform = relative;
    if (withGeometry) geometry = std::make_unique<TestGeometry>(model);
  }
};

// Stub pair routines: the (Sphere, Sphere) routine and friends write one contact at the child's
// world centre, pointing along +z, 0.01 deep, and count their calls.
std::atomic<int> sCalls{0};
int32_t oneContact(ZancModelPair* pair, ZancIntersectResult* result, const double* t0, const double*) {
  ++sCalls;
  // With no room the touch is told by the return value alone: contacts may have no slot to write
  // to, and contactCount stays as the caller left it.
  if (result->contactMaxCount < 1) return 1;
  ZancContact& c = result->contacts[0];
  std::memset(&c, 0, sizeof(c));
  // Elements 12 to 14 of a transform are its translation. t0 belongs to whichever model the pair
  // holds first, so in a swapped pair this is the other model's centre, not the composite child's.
  for (int k = 0; k < 3; ++k) c.position[k] = t0[12 + k];
  c.normal[2] = 1.0;
  c.separation = -0.01;
  c.surfaceIndex = -1;
  (void)pair;
  result->contactCount = 1;
  result->contactsNormal[2] = 1.0;
  return 1;
}

struct Result {
  ZanPool pool{};
  ZancIntersectResult r{};
  // The same number sizes the pool block and sets contactMaxCount, so a routine that fills up to
  // the maximum stays inside the block. A test may lower r.contactMaxCount afterwards but must not
  // raise it. The contacts live in the pool, so read them before the Result goes out of scope.
  explicit Result(int contacts = 16) {
    ZanPoolInit(&pool, 4, contacts * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
    r.contactPool = &pool;
    r.contacts = static_cast<ZancContact*>(ZanPoolAlloc(&pool));
    r.contactMaxCount = contacts;
  }
  ~Result() { ZanPoolRelease(&pool); }
};

// The library as the engine starts it: collision geometries hold counts on it, so the test holds
// one too until its models and shapes are gone.
class Composite : public KyTest::LogTest {
 protected:
  // The count must be 0 here, or a test before this one still holds the library. ZancTerm drops
  // the tables that earlier tests may have overwritten, and the count taken next brings up fresh
  // ones. sCalls is shared by the whole program, so it starts again from 0 for each test.
  void SetUp() override {
    ASSERT_EQ(KyCollisionDetection_getRefCount(), 0);
    ZancTerm();
    KyCollisionDetection_INCREF();
    sCalls = 0;
  }
  // The order matters. The children's geometries hold counts on the library and go first, then the
  // models that refer to the shapes, then the shapes, whose destroy functions are looked up in the
  // library's own type table. The fixture's count is given back last, so that table is still there
  // when it is needed.
  void TearDown() override {
    children_.clear();
    for (ZancModel* m : models_) ZancModelDestroy(m);
    for (ZancGeometry* g : shapes_) gZancGeometryTypeTable->destroy[g->typeId](g);
    KyCollisionDetection_DECREF();
  }
  // Builds the record by hand: zeroed memory, then the header with its type id, which is what
  // later picks the table rows and the destroy function. Entering it in shapes_ hands it to
  // TearDown.
  ZancGeometry* sphere(double r) {
    ZancSphere* s = static_cast<ZancSphere*>(ZanMemoryAPI.createZeroed(sizeof(ZancSphere)));
    ZancGeometryInitObject(&s->header, kZancSphereTypeId);
    s->radius = r;
    shapes_.push_back(&s->header);
    return &s->header;
  }
  // The arguments are full edge lengths: box(1, 1, 1) has volume 1 and reaches 0.5 from its
  // centre.
  ZancGeometry* box(double sx, double sy, double sz) {
    shapes_.push_back(&ZancBoxCreate(sx, sy, sz)->header);
    return shapes_.back();
  }
  ZancGeometry* boxHole(double sx, double sy, double sz, double skin) {
    ZancBoxHole* h = ZancBoxHoleCreate(sx, sy, sz);
    h->header.skinThickness = skin;
    shapes_.push_back(&h->header);
    return shapes_.back();
  }
  // Puts the model in one of the composite's two lists and returns a reference that stays good
  // when children_ grows, since the vector holds pointers. The index in children_ is the order of
  // the calls, and tests rely on it. Bounds and world transforms are not refreshed here, so a test
  // that needs them calls the update functions itself.
  Child& addChild(ZancComposite* c, ZancGeometry* g, double x, double y = 0, double z = 0, bool hole = false) {
    children_.push_back(std::make_unique<Child>(g, x, y, z));
    (hole ? c->holeChildren : c->solidChildren).push_back(children_.back()->model);
    return *children_.back();
  }
  // A composite model at the origin; the model owns the record.
  ZancModel* compositeModel(ZancComposite* c) {
    ZancModel* m = ZancModelCreate(&c->header);
    m->transform = origin_;
    models_.push_back(m);
    return m;
  }
  // The model points at the transform, so it is kept on the heap by unique_ptr: a plain vector of
  // transforms would move them as it grows and leave earlier models pointing at freed memory.
  ZancModel* model(ZancGeometry* g, double x, double y = 0, double z = 0) {
    transforms_.push_back(std::make_unique<Transform>(Transform::translation(x, y, z)));
    ZancModel* m = ZancModelCreate(g);
    m->transform = *transforms_.back();
    models_.push_back(m);
    return m;
  }
  // The pair starts zeroed, so pairData is null until ZancModelPairSetup. Setup may also exchange
  // the two models, so after it read them from the pair and not from the arguments given here.
  static ZancModelPair pairOf(ZancModel* a, ZancModel* b) {
    ZancModelPair p{};
    p.model[0] = a;
    p.model[1] = b;
    p.request = gZancDefaultRequest;
    return p;
  }
  // Enters the stub for one order of the types. The other order is served by the same routine
  // through the table's swapped flag, so a row (sphere, hole) also answers for a hole child met by
  // a sphere. The other routines of the row stay null.
  void stubRow(int a, int b) {
    ZancInteractionRoutines r{};
    r.intersect = oneContact;
    ZancInteractionTableSetElement(a, b, &r, nullptr);
  }

  Transform origin_;
  std::vector<std::unique_ptr<Child>> children_;
  // Freed after TearDown has run, with the other members, so the models' transform pointers are
  // still good while the models are destroyed.
  std::vector<std::unique_ptr<Transform>> transforms_;
  std::vector<ZancModel*> models_;
  std::vector<ZancGeometry*> shapes_;
};

TEST_F(Composite, BoundingSphereOfTwoSpheresAndOfNone) {
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* m = compositeModel(c);
  addChild(c, sphere(1), 0);
  addChild(c, sphere(1), 3);
  ZancCompositeUpdateBoundingSphere(c);
  // The spheres span x from -1 to 4, hence centre 1.5 and radius 2.5.
  EXPECT_DOUBLE_EQ(c->boundingCentre[0], 1.5);
  EXPECT_DOUBLE_EQ(c->boundingRadius, 2.5);
  // One sphere inside the other: the larger stays.
  addChild(c, sphere(5), 1);
  ZancCompositeUpdateBoundingSphere(c);
  // The new sphere spans -4 to 6 and holds the old span of -1 to 4, so the result is that sphere
  // itself and not a larger one around both.
  EXPECT_DOUBLE_EQ(c->boundingCentre[0], 1.0);
  EXPECT_DOUBLE_EQ(c->boundingRadius, 5.0);
  // Empties the composite's list only; children_ still holds the objects. An update with no solid
  // child must reset the sphere to radius 0 at the origin and not keep the last one.
  c->solidChildren.clear();
  ZancCompositeUpdateBoundingSphere(c);
  EXPECT_EQ(c->boundingRadius, 0.0);
  EXPECT_EQ(c->boundingCentre[0], 0.0);
  (void)m;
}

TEST_F(Composite, MassOfTwoCubesAndOfHolesOnly) {
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* m = compositeModel(c);
  addChild(c, box(1, 1, 1), -0.5);
  addChild(c, box(1, 1, 1), 0.5);
  double frame[16], I[9], volume;
  ASSERT_EQ(ZancModelGetMassProperties(m, frame, I, &volume), 1);
  EXPECT_NEAR(volume, 2.0, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(frame[12 + k], 0.0, 1e-12);
  // The tensor is per unit of mass, not summed over the volume of 2. The cubes form a 2 x 1 x 1
  // bar: about x it is (1 + 1) / 12 = 1/6, about y and z (4 + 1) / 12 = 5/12.
  const double want[3] = {1.0 / 6, 5.0 / 12, 5.0 / 12};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(I[3 * i + j], i == j ? want[i] : 0.0, 1e-12);

  ZancComposite* holes = ZancCompositeCreate();
  ZancModel* hm = compositeModel(holes);
  addChild(holes, boxHole(1, 1, 1, 0), 0, 0, 0, true);
  double mn[3], mx[3], b6[6];
  // Holes add no extent, so nothing is gathered: both corners come back as DBL_MAX, and each
  // interval in b6 is inverted, its minimum above its maximum. A caller has to expect these values
  // from a composite without solids.
  ZancCompositeGetAABB(&holes->header, origin_, mn, mx, b6);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(mn[k], DBL_MAX);
    EXPECT_EQ(mx[k], DBL_MAX);
    EXPECT_EQ(b6[2 * k], DBL_MAX);
    EXPECT_EQ(b6[2 * k + 1], -DBL_MAX);
  }
  ZancCompositeUpdateBoundingSphere(holes);
  // The call still succeeds with a volume of 0, so its return value does not tell a caller that
  // there is mass to divide by.
  ASSERT_EQ(ZancModelGetMassProperties(hm, frame, I, &volume), 1);
  EXPECT_EQ(volume, 0.0);
  double p[3];
  const double d[3] = {1, 0, 0};
  ZancCompositeGetSupport(&holes->header, origin_, d, p);
  EXPECT_EQ(p[0], DBL_MAX);
  Result res;
  ZancModelPair pair = pairOf(hm, model(sphere(1), 0));
  ZancModelPairSetup(&pair);
  // The return value 1 says that a routine ran, not that the models touch; that is read from
  // touching. With no solid child the walk ends before the sphere is tested against the hole, so
  // the stub count stays 0.
  EXPECT_EQ(ZancModelPairIntersect(&pair, &res.r, hm->transform, pair.model[1]->transform), 1);
  EXPECT_EQ(res.r.touching, 0);
  EXPECT_EQ(sCalls.load(), 0);
  ZancCompositePairDestroy(&pair);
}

TEST_F(Composite, SupportAndBoxesComeFromTheChildren) {
  ZancComposite* c = ZancCompositeCreate();
  compositeModel(c);
  addChild(c, sphere(1), -2);
  addChild(c, sphere(1), 2);
  double p[3];
  const double left[3] = {-1, 0, 0};
  ZancCompositeGetSupport(&c->header, origin_, left, p);
  // The child at -2 with radius 1 reaches furthest to the left, to -3.
  EXPECT_DOUBLE_EQ(p[0], -3.0);
  EXPECT_DOUBLE_EQ(p[1], 0.0);
  Transform up = Transform::translation(0, 0, 10);
  double mn[3], mx[3], b6[6];
  ZancCompositeGetAABB(&c->header, up, mn, mx, b6);
  EXPECT_DOUBLE_EQ(mn[0], -3.0);
  EXPECT_DOUBLE_EQ(mx[0], 3.0);
  EXPECT_DOUBLE_EQ(mn[2], 9.0);
  // The XY extent places the children first, and skips a disabled child.
  children_[1]->geometry->enableCollision(false);
  double e[4];
  ZancCompositeGetXYExtent(&c->header, up, e);
  // Only the child at -2 is left, spanning -3 to -1; with the disabled one the second value would
  // be 3. The call also wrote the children's world transforms, which the check on z = 10 shows.
  EXPECT_DOUBLE_EQ(e[0], -3.0);
  EXPECT_DOUBLE_EQ(e[1], -1.0);
  EXPECT_DOUBLE_EQ(children_[0]->world.m[14], 10.0);
  // This is the centre of the child disabled above. It still counts as inside, so the volume test
  // does not follow the collision flag as the XY extent does.
  const double inside[3] = {2, 0, 10};
  EXPECT_TRUE(ZancCompositeGetPointInVolume(&c->header, up, inside));
}

TEST_F(Composite, ContactsInsideAHoleGoAndTheHoleWallsStay) {
  stubRow(kZancBoxTypeId, kZancSphereTypeId);
  stubRow(kZancSphereTypeId, kZancBoxHoleTypeId);  // the other model first: swapped back
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  // Solid boxes whose stub contacts lie at their centres: one just inside the hole's skin, one
  // clear of it.
  const double h = 0.5, skin = 1e-3;
  // The hole's faces lie at 0.5 and its skin reaches 0.501. This box's contact falls at x =
  // 0.5005, outside the faces but within the skin, and is dropped. The next one, at 5, is far
  // outside and stays.
  addChild(c, box(4, 4, 4), h + 0.5 * skin);
  addChild(c, box(4, 4, 4), 5.0);
  addChild(c, boxHole(2 * h, 2 * h, 2 * h, skin), 0, 0, 0, true);
  ZancCompositeUpdateBoundingSphere(c);
  // Placed to meet every child's bounds: the ball spans x from -1 to 5 and the far box 3 to 7, so
  // all three child pairs are run. Three calls but two contacts then show that one was culled
  // afterwards.
  ZancModel* ball = model(sphere(3), 2, 0, 0);
  ZancModelPair pair = pairOf(cm, ball);
  ZancModelPairSetup(&pair);
  EXPECT_EQ(pair.model[0], cm);
  Result res;
  ZancModelPairIntersect(&pair, &res.r, cm->transform, ball->transform);
  EXPECT_EQ(res.r.touching, 1);
  EXPECT_EQ(sCalls.load(), 3);
  ASSERT_EQ(res.r.contactCount, 2);
  const ZancContact* wall = &res.r.contacts[0];
  const ZancContact* solid = &res.r.contacts[1];
  // The order of the contacts in the result is not part of what is tested, so they are told apart
  // by their model.
  if (solid->model0 != children_[1]->model) std::swap(wall, solid);
  EXPECT_EQ(solid->model0, children_[1]->model);
  EXPECT_DOUBLE_EQ(solid->position[0], 5.0);
  EXPECT_EQ(solid->normal[2], 1.0);
  // The hole's wall contact, written (sphere, hole), comes in the pair's order: hole first.
  EXPECT_EQ(wall->model0, children_[2]->model);
  EXPECT_EQ(wall->model1, ball);
  // The stub wrote +1 for (sphere, hole). Putting the hole first exchanges the models, and the
  // normal has to turn with them.
  EXPECT_EQ(wall->normal[2], -1.0);
  EXPECT_DOUBLE_EQ(wall->position[0], 2.0);  // the stub's point: the sphere's centre
  ZancCompositePairDestroy(&pair);
  EXPECT_EQ(pair.pairData, nullptr);
}

TEST_F(Composite, NoContactsWantedStopsAtTheFirstTouchingChild) {
  stubRow(kZancSphereTypeId, kZancSphereTypeId);
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  // Centres at 0, 1 and 2 with radius 1 all overlap the ball at 1, so a walk without the early
  // stop would make three calls.
  for (int k = 0; k < 3; ++k) addChild(c, sphere(1), k);
  ZancModel* ball = model(sphere(1), 1);
  // A copy, so that the shared default request is left as it was. The pair holds a pointer to it,
  // so it has to outlive the pair.
  ZancRequest none = *gZancDefaultRequest;
  none.contactMaxCount = 0;
  ZancModelPair pair = pairOf(cm, ball);
  pair.request = &none;
  ZancModelPairSetup(&pair);
  Result res;
  ZancModelPairIntersect(&pair, &res.r, cm->transform, ball->transform);
  EXPECT_EQ(res.r.touching, 1);
  EXPECT_EQ(res.r.contactCount, 0);
  EXPECT_EQ(sCalls.load(), 1);
  ZancCompositePairDestroy(&pair);
}

TEST_F(Composite, ManyChildrenAreSimplifiedOnTheWayAndParticlesAreCopied) {
  stubRow(kZancSphereTypeId, kZancSphereTypeId);
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  for (int k = 0; k < 12; ++k) addChild(c, sphere(1), 0.1 * k, 0.05 * (k % 3));
  ZancModel* ball = model(sphere(2), 0.5);
  ZancModelPair pair = pairOf(cm, ball);
  ZancModelPairSetup(&pair);
  {
    Result res(16);
    ZancModelPairIntersect(&pair, &res.r, cm->transform, ball->transform);
    EXPECT_EQ(sCalls.load(), 12);
    EXPECT_EQ(res.r.touching, 1);
    EXPECT_GE(res.r.contactCount, 1);
    // The result has room for 16 and the twelve children give 12 contacts, so it is the request's
    // limit that applies here and not the room.
    EXPECT_LE(res.r.contactCount, gZancDefaultRequest->contactMaxCount);
  }
  // With a particle system on either side the contacts are copied as they are, up to the result's room.
  int particles = 0;
  // The value only has to be non-null to mark the model as having a particle system; the int
  // behind it is no real one. It is cleared again below because it points at a local.
  ball->particleSystem = &particles;
  {
    Result res(16);
    res.r.contactMaxCount = 5;
    ZancModelPairIntersect(&pair, &res.r, cm->transform, ball->transform);
    // Twelve contacts meet room for 5: five are kept, the rest are lost, and the debug message
    // says so.
    EXPECT_EQ(res.r.contactCount, 5);
    EXPECT_TRUE(log.contains(
        Ky::KY_LOG_DEBUG, "ZancCompositeGenericIntersect: pool contact count too small. Some contacts may be lost.\n"));
  }
  ball->particleSystem = nullptr;
  ZancCompositePairDestroy(&pair);
}

TEST_F(Composite, TwoCompositesAreWalkedOverTheOneWithoutHoles) {
  ZancComposite* a = ZancCompositeCreate();
  ZancComposite* b = ZancCompositeCreate();
  ZancModel* am = compositeModel(a);
  ZancModel* bm = compositeModel(b);
  addChild(a, sphere(1), 0);
  addChild(a, boxHole(1, 1, 1, 0), 0, 0, 0, true);
  addChild(b, sphere(1), 0);
  addChild(b, sphere(1), 1);
  ZancModelPair pair = pairOf(am, bm);
  ZancModelPairSetup(&pair);
  // The check that matters for the choice: a has two children as well, one solid and one hole, so
  // the count of 2 below could not tell which composite is walked.
  EXPECT_EQ(pair.model[0], bm);
  const ZancCompositeChildPairs* subs = static_cast<const ZancCompositeChildPairs*>(pair.pairData);
  ASSERT_NE(subs, nullptr);
  EXPECT_EQ(subs->count, 2u);
  ZancCompositePairDestroy(&pair);
  // Each child of b against a is itself a composite pair: three arrays come back.
  EXPECT_EQ(ZancCompositeRegistryPooledCount(), 3u);
}

TEST_F(Composite, AChildPairTheMemoryTableCannotGiveGivesNoContact) {
  stubRow(kZancSphereTypeId, kZancSphereTypeId);
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  addChild(c, sphere(1), 0);
  ZancModel* ball = model(sphere(1), 0);
  ZancModelPair pair = pairOf(cm, ball);
  // Error 5 aborts by default; a host may re-level it to a warning and go on.
  ZancErrorDescription* entry = gZancCoreErrorList;
  while (entry->code != 5) ++entry;
  // The error list is global, so the whole entry is put back straight after the setup, before any
  // check can end the test early.
  const ZancErrorDescription saved = *entry;
  entry->severity = 1;
  {
    ZancTest::FailingMemory failing(2);  // the array and its storage come, the record does not
    ZancModelPairSetup(&pair);
  }
  *entry = saved;
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_WARN, "Zanc: Allocation failed for object of type:  in ZancCompositePairCreate.\n"));
  Result res;
  // The pair is used and ended as usual after the failed setup. Both calls have to cope with a
  // child pair that was not made.
  ZancModelPairIntersect(&pair, &res.r, cm->transform, ball->transform);
  EXPECT_EQ(res.r.touching, 0);
  EXPECT_EQ(sCalls.load(), 0);
  ZancCompositePairDestroy(&pair);
}

// Answers by geometry, and 0 for one that is not listed. As the test below shows, 0 lets the child
// be tried, 1 skips it and 2 ends the search, keeping what was found so far.
class Filter : public Ky::KyLineSegIntersectSub {
 public:
  std::vector<std::pair<Ky::KyCollisionGeometry*, int>> answers;
  int collisionFilter(Ky::KyCollisionGeometry* g) override {
    for (auto& a : answers)
      if (a.first == g) return a.second;
    return 0;
  }
};

// Hits every sphere at distance |x of its centre|.
int32_t sphereHit(ZancModel* m, const double*, const double*, ZancLineSegHit* hit, void*) {
  // The segment is not looked at. The distance comes from the model's world transform, so the
  // child transforms must be updated before the search, or all children would lie at the same
  // distance.
  hit->distance = std::fabs(m->transform[12]);
  hit->point[0] = m->transform[12];
  hit->featureIndex = 7;
  return 1;
}

TEST_F(Composite, LineSegmentFilterAndNearestChild) {
  gZancLineSegFirstHitTable[kZancSphereTypeId] = sphereHit;
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  // The children are added from far to near, so neither taking the first hit nor stopping there
  // would pass.
  Child& far = addChild(c, sphere(1), 5);
  Child& near = addChild(c, sphere(1), 2);
  Child& nearest = addChild(c, sphere(1), 1);
  ZancCompositeUpdateChildTransforms(c, origin_);
  const double s[3] = {0, 0, 0}, e[3] = {10, 0, 0};
  ZancLineSegHit hit{};
  ASSERT_EQ(gZancLineSegFirstHitTable[kZancCompositeTypeId], ZancCompositeLineSegIntersect);
  ASSERT_TRUE(ZancCompositeLineSegIntersect(cm, s, e, &hit, nullptr));
  EXPECT_EQ(hit.subModel, nearest.model);
  EXPECT_EQ(hit.distance, 1.0);
  EXPECT_EQ(hit.featureIndex, 7);

  Filter skipNearest;
  skipNearest.answers = {{nearest.geometry.get(), 1}};
  hit = {};
  ASSERT_TRUE(ZancCompositeLineSegIntersect(cm, s, e, &hit, &skipNearest));
  // With the child at 1 skipped, the one at 2 is next.
  EXPECT_EQ(hit.subModel, near.model);

  Filter endAtNear;
  endAtNear.answers = {{near.geometry.get(), 2}};
  hit = {};
  ASSERT_TRUE(ZancCompositeLineSegIntersect(cm, s, e, &hit, &endAtNear));
  EXPECT_EQ(hit.subModel, far.model);  // found before the search ended
  Filter endAtOnce;
  endAtOnce.answers = {{far.geometry.get(), 2}};
  hit = {};
  // The end comes at the first child in the walk, before anything was hit, so there is no result
  // to keep.
  EXPECT_FALSE(ZancCompositeLineSegIntersect(cm, s, e, &hit, &endAtOnce));
}

TEST_F(Composite, ComputeMassPropertiesOverMassEnabledGeometries) {
  // The offsets are in the relative transforms alone, as no update has written the world ones. The
  // 5/12 below needs the half unit between each cube and the centre, so it is the relative
  // transforms that are read.
  Child a(box(1, 1, 1), -0.5), b(box(1, 1, 1), 0.5), c(box(1, 1, 1), 10);
  c.geometry->enableMass(false);
  Ky::KyCollisionGeometry* list[3] = {a.geometry.get(), b.geometry.get(), c.geometry.get()};
  double frame[16], I[9], volume;
  ZancCompositeComputeMassProperties(list, list + 3, frame, I, &volume);
  EXPECT_NEAR(volume, 2.0, 1e-12);
  EXPECT_NEAR(frame[12], 0.0, 1e-12);
  EXPECT_NEAR(I[4], 5.0 / 12, 1e-12);
  a.geometry->enableMass(false);
  b.geometry->enableMass(false);
  ZancCompositeComputeMassProperties(list, list + 3, frame, I, &volume);
  // With no geometry left to count, the result is well defined: volume and inertia 0 and an
  // identity frame, not values left from the call before.
  EXPECT_EQ(volume, 0.0);
  EXPECT_EQ(I[0], 0.0);
  EXPECT_EQ(frame[0], 1.0);
  // These are locals, in neither children_ nor models_, so the test ends their models itself.
  // Their boxes are in shapes_ and go in TearDown, after the models.
  for (Child* ch : {&a, &b, &c}) ZancModelDestroy(ch->model);
}

TEST_F(Composite, EightThreadsMakeAndEndPairs) {
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  for (int k = 0; k < 4; ++k) addChild(c, sphere(1), k);
  std::vector<ZancModel*> others;
  for (int t = 0; t < 8; ++t) others.push_back(model(sphere(1), 0));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        ZancModelPair pair = pairOf(cm, others[static_cast<size_t>(t)]);
        ZancModelPairSetup(&pair);
        const auto* subs = static_cast<const ZancCompositeChildPairs*>(pair.pairData);
        // The child pair at index 2 must name the composite's third solid child. Two threads
        // handed the same array would mix their entries or counts. Failures are tallied in an
        // atomic and checked once the threads have joined.
        if (!subs || subs->count != 4 || subs->pairs[2]->model[1] != c->solidChildren[2]) ++bad;
        ZancCompositePairDestroy(&pair);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(ZancCompositeRegistryPooledCount(), 1u);
  // Each thread has one pair alive at a time, so at most 8 arrays are in use at once. More than
  // that in the pool after 4000 pairs would mean that returned arrays are not used again.
  EXPECT_LE(ZancCompositeRegistryPooledCount(), 8u);
}

// The distance of two spheres, written on the pair's model order.
void sphereDistance(ZancModelPair* pair, const ZancDistanceRequest*, ZancDistanceResult* r) {
  const double* a = pair->model[0]->transform + 12;
  const double* b = pair->model[1]->transform + 12;
  // The cast from the header to the sphere holds because the header is the first member of the
  // record.
  const double ra = reinterpret_cast<ZancSphere*>(pair->model[0]->geometry)->radius;
  const double rb = reinterpret_cast<ZancSphere*>(pair->model[1]->geometry)->radius;
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The gap between the surfaces, negative when the spheres overlap. The points below divide by
  // len, so the centres must differ.
  r->lower = r->upper = len - ra - rb;
  for (int k = 0; k < 3; ++k) {
    r->pointA[k] = a[k] + ra * d[k] / len;
    r->pointB[k] = b[k] - rb * d[k] / len;
  }
}

TEST_F(Composite, DistanceTakesTheNearestChildInThePairOrder) {
  ZancInteractionRoutines r{};
  r.distanceWithRequest = sphereDistance;
  ZancInteractionTableSetElement(kZancSphereTypeId, kZancSphereTypeId, &r, nullptr);
  ZancCompositeRegisterDistance();
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  addChild(c, sphere(1), 0);
  addChild(c, sphere(1), 5);
  // sphereDistance reads world transforms, so the children have to be placed before the distance
  // call.
  ZancCompositeUpdateChildTransforms(c, origin_);
  // The smaller sphere comes first in a sphere pair: the child's points are exchanged back.
  ZancModel* ball = model(sphere(0.5), 8);
  ZancModelPair pair = pairOf(cm, ball);
  ZancDistanceResult result{};
  result.modelA = cm;
  result.modelB = ball;
  // Start from the largest value, so that the first child measured is an improvement.
  result.lower = result.upper = DBL_MAX;
  const ZancDistanceRequest request{0.0, DBL_MAX, 0.0};
  ZancInteractionTableGetElementPtr(kZancCompositeTypeId, kZancSphereTypeId)
      ->routines.distanceWithRequest(&pair, &request, &result);
  // The child at 5 is nearest: 8 - 5 - 1 - 0.5 = 1.5, against 6.5 for the one at 0. Its surface
  // point is at 6 and the ball's at 7.5. Without the exchange back, the two points would come out
  // the other way round.
  EXPECT_DOUBLE_EQ(result.lower, 1.5);
  EXPECT_DOUBLE_EQ(result.pointA[0], 6.0);
  EXPECT_DOUBLE_EQ(result.pointB[0], 7.5);
  EXPECT_EQ(result.modelA, cm);
}

TEST_F(Composite, NestedCompositesRecurse) {
  ZancComposite* inner = ZancCompositeCreate();
  addChild(inner, box(1, 1, 1), -0.5);
  addChild(inner, box(1, 1, 1), 0.5);
  ZancComposite* outer = ZancCompositeCreate();
  ZancModel* om = compositeModel(outer);
  Child& nested = addChild(outer, &inner->header, 10);
  models_.push_back(nested.model);  // its model frees the inner record
  ZancCompositeUpdateBoundingSphere(outer);
  double mn[3], mx[3], b6[6];
  ZancCompositeGetAABB(&outer->header, origin_, mn, mx, b6);
  // The inner boxes span -1 to 1 about the nested composite, which sits at 10.
  EXPECT_DOUBLE_EQ(mn[0], 9.0);
  EXPECT_DOUBLE_EQ(mx[0], 11.0);
  double frame[16], I[9], volume;
  ZancModelGetMassProperties(om, frame, I, &volume);
  EXPECT_NEAR(volume, 2.0, 1e-12);
  EXPECT_NEAR(frame[12], 10.0, 1e-12);
  EXPECT_NEAR(I[4], 5.0 / 12, 1e-12);
  EXPECT_TRUE(ZancCompositeGeometryContainsGeometryType(outer, kZancBoxTypeId));
  EXPECT_FALSE(ZancCompositeGeometryContainsGeometryType(outer, kZancSphereTypeId));
  // Child transforms follow through both levels.
  Transform up = Transform::translation(0, 0, 2);
  ZancCompositeUpdateChildTransforms(outer, up);
  // 10 from the nested composite plus 0.5 from the box inside it; the 2 in z comes down from the
  // outer one.
  EXPECT_DOUBLE_EQ(children_[1]->world.m[12], 10.5);
  EXPECT_DOUBLE_EQ(children_[1]->world.m[14], 2.0);
  nested.geometry->enableCollision(false);
  // The type search does not go into a disabled child, so the boxes inside it are no longer found
  // though they are enabled themselves.
  EXPECT_FALSE(ZancCompositeGeometryContainsGeometryType(outer, kZancBoxTypeId));
}

TEST_F(Composite, UpdateCallbackAndMotionPointersReachTheChildren) {
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  Child& child = addChild(c, sphere(1), 1);
  Transform parent = Transform::translation(0, 5, 0), relative = Transform::translation(2, 0, 0);
  cm->parentTransform = parent;
  cm->relativeTransform = relative;
  cm->updateCallback = ZancCompositeUpdateTransform;
  double mn[3], mx[3];
  // Asking for the bounds runs the update callback first: the composite moves to (2, 5, 0), parent
  // times relative, and its child to (3, 5, 0). With radius 1 the bounds then start at x = 2.
  ZancModelGetAABB(cm, mn, mx);
  EXPECT_DOUBLE_EQ(cm->transform[12], 2.0);
  EXPECT_DOUBLE_EQ(child.world.m[12], 3.0);
  EXPECT_DOUBLE_EQ(child.world.m[13], 5.0);
  EXPECT_DOUBLE_EQ(mn[0], 2.0);
  double v[3] = {1, 2, 3}, w[3] = {0, 0, 1}, a[3] = {0, 0, 0};
  ZancCompositeSetMotionPointers(cm, v, w, a);
  // These compare addresses: the models keep the caller's pointers and copy nothing, so the three
  // arrays must live as long as the models use them.
  EXPECT_EQ(cm->linearVelocity, v);
  EXPECT_EQ(child.model->angularVelocity, w);
  EXPECT_EQ(child.model->linearAcceleration, a);
}

TEST_F(Composite, SolidContactsNearAHoleContactLoseTheirDepth) {
  stubRow(kZancBoxTypeId, kZancSphereTypeId);
  stubRow(kZancSphereTypeId, kZancBoxHoleTypeId);
  ZancComposite* c = ZancCompositeCreate();
  ZancModel* cm = compositeModel(c);
  addChild(c, box(1, 1, 1), 0);
  addChild(c, boxHole(1, 1, 1, 1e-3), 3, 0, 0, true);
  // The stubs put the box's contact at x = 0 and the hole's at the ball's centre, 0.005, so the
  // two are close. The hole itself spans 2.5 to 3.5, so the box's contact is not culled: it stays
  // with separation 0, while the hole's keeps -0.01.
  ZancModel* ball = model(sphere(3), 0.005);
  ZancModelPair pair = pairOf(cm, ball);
  ZancModelPairSetup(&pair);
  Result res;
  ZancModelPairIntersect(&pair, &res.r, cm->transform, ball->transform);
  ASSERT_EQ(res.r.contactCount, 2);
  for (int i = 0; i < 2; ++i) {
    const ZancContact& k = res.r.contacts[i];
    EXPECT_EQ(k.separation, k.model0 == children_[0]->model ? 0.0 : -0.01);
  }
  ZancCompositePairDestroy(&pair);
}

// ---- Registrars ----

int32_t serially(ZancModelPair*) { return 1; }

TEST_F(Composite, RegistrarsFillTheCompositeRowsAndDistance) {
  for (int t = 0; t < kZancGeometryTypeCapacity; ++t) {
    SCOPED_TRACE(t);
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(kZancCompositeTypeId, t);
    EXPECT_EQ(e->routines.createPairData, ZancCompositePairCreate);
    EXPECT_EQ(e->routines.destroyPairData, ZancCompositePairDestroy);
    EXPECT_EQ(e->routines.intersect, ZancCompositeGenericIntersect);
    EXPECT_EQ(e->routines.safeTime, nullptr);
    EXPECT_EQ(e->swapped, 0u);
    const ZancInteractionElement* m = ZancInteractionTableGetElementPtr(t, kZancCompositeTypeId);
    EXPECT_EQ(m->routines.intersect, ZancCompositeGenericIntersect);
    // Both orders hold the same routine, and swapped marks the one whose models must be exchanged.
    // On the diagonal there is nothing to exchange.
    EXPECT_EQ(m->swapped, t == kZancCompositeTypeId ? 0u : 1u);
  }
  // A marker put in before the distance registrar runs. It must still be there afterwards, which
  // shows that the registrar adds to a filled row and does not replace it.
  ZancInteractionTableGetElementPtr(kZancCompositeTypeId, 2)->routines.handleSerially = serially;
  ZancCompositeRegisterDistance();
  for (int t = 0; t < kZancGeometryTypeCapacity; ++t) {
    EXPECT_EQ(ZancInteractionTableGetElementPtr(kZancCompositeTypeId, t)->routines.distanceWithRequest,
              ZancCompositeDistance);
    EXPECT_EQ(ZancInteractionTableGetElementPtr(t, kZancCompositeTypeId)->routines.distanceWithRequest,
              ZancCompositeDistance);
    EXPECT_EQ(ZancInteractionTableGetElementPtr(t, kZancCompositeTypeId)->swapped, t == kZancCompositeTypeId ? 0u : 1u);
  }
  EXPECT_EQ(ZancInteractionTableGetElementPtr(kZancCompositeTypeId, 2)->routines.handleSerially, serially);
  EXPECT_EQ(ZancInteractionTableGetElementPtr(kZancCompositeTypeId, 2)->routines.intersect,
            ZancCompositeGenericIntersect);
}

// The start-up order of the registrars, the capsule type registered by its own registrar.
void runRegistrars() {
  // Types come before pairs, because a pair row asks for its types to be registered. The composite
  // distance comes last and adds to rows that are already filled.
  ZancSphereRegister();
  ZancBoxRegister();
  ZancPlaneRegister();
  ZancCylinderRegister();
  ZancConeRegister();
  ZancSphereHoleRegister();
  ZancBoxHoleRegister();
  ZancCylinderHoleRegister();
  ZancTriangleListRegister();
  ZancHeightFieldQueryInterfaceRegister();
  ZancTriangleMeshRegister();
  ZancCompositeRegister();
  ZancCompositeRegisterPairs();
  ZancPrimitiveRegisterPairs();
  ZancHoleRegisterPairs();
  ZancCapsuleRegisterPairs();
  ZancHeightFieldRegisterPairs();
  ZancTriangleMeshRegisterPairs();
  ZancCompositeRegisterDistance();
}

TEST(PairRegistrars, CapsuleRegistrarRegistersItsType) {
  KyTest::LogCapture log;  // the box-capsule row wants the box type, not registered here
  ZancTerm();
  ZancInit();
  // The name is null at first, so the check after the call shows that this registrar entered the
  // type.
  EXPECT_EQ(gZancGeometryTypeTable->name[kZancCapsuleTypeId], nullptr);
  EXPECT_EQ(ZancCapsuleRegisterPairs(), 1);
  ASSERT_NE(gZancGeometryTypeTable->name[kZancCapsuleTypeId], nullptr);
  EXPECT_STREQ(gZancGeometryTypeTable->name[kZancCapsuleTypeId], "Capsule");
  ZancTerm();
}

TEST(PairRegistrars, APairWithoutItsRoutineYetGivesNothing) {
  ZancTerm();
  ZancInit();
  runRegistrars();
  ZancBoxHole* hole = ZancBoxHoleCreate(2, 2, 2);
  // Two cavities: no routine serves that pair.
  ZancBoxHole* capsule = ZancBoxHoleCreate(1, 1, 1);
  Transform t;
  ZancModel* a = ZancModelCreate(&hole->header);
  ZancModel* b = ZancModelCreate(&capsule->header);
  a->transform = b->transform = t;
  ZancModelPair pair{};
  pair.model[0] = a;
  pair.model[1] = b;
  ZancModelPairSetup(&pair);
  ZancIntersectResult r{};
  // 0 here means that no routine ran, unlike the 1 that a composite without solids returns.
  EXPECT_EQ(ZancModelPairIntersect(&pair, &r, t, t), 0);
  EXPECT_EQ(r.touching, 0);
  ZancModelDestroy(a);
  ZancModelDestroy(b);
  // The models do not own these records, so they are freed separately, after the models that refer
  // to them and before ZancTerm.
  ZancGeometryDestroyRecord(&hole->header);
  ZancGeometryDestroyRecord(&capsule->header);
  ZancTerm();
}

TEST(PairRegistrars, ARerunAfterTermBuildsTheSameTable) {
  ZancTerm();
  ZancInit();
  runRegistrars();
  const size_t n = static_cast<size_t>(kZancGeometryTypeCapacity) * kZancGeometryTypeCapacity;
  // Copied before ZancTerm, which takes the live table down. Comparing the bytes afterwards covers
  // every routine pointer and flag of every row at once.
  std::vector<ZancInteractionElement> first(gZancInteractionTable.elements, gZancInteractionTable.elements + n);
  std::vector<ZancLineSegFirstHitFn> lines(gZancLineSegFirstHitTable, gZancLineSegFirstHitTable + 36);
  ZancTerm();
  EXPECT_EQ(ZancCompositeRegistryPooledCount(), 0u);
  ZancInit();
  runRegistrars();
  EXPECT_EQ(std::memcmp(first.data(), gZancInteractionTable.elements, n * sizeof(ZancInteractionElement)), 0);
  EXPECT_EQ(std::memcmp(lines.data(), gZancLineSegFirstHitTable, 36 * sizeof(ZancLineSegFirstHitFn)), 0);
  ZancTerm();
}

TEST(PairRegistrars, AnUnregisteredCompositeIdWritesNoLineSegmentOrDistance) {
  KyTest::LogCapture log;
  ZancTerm();
  ZancInit();
  // The id is a global that later tests use, so it is put back as soon as the two registrars have
  // run.
  const uint16_t saved = gZancCompositeTypeId;
  gZancCompositeTypeId = 0xFFFF;
  ZancCompositeRegisterPairs();
  ZancCompositeRegisterDistance();
  gZancCompositeTypeId = saved;
  for (int t = 0; t < kZancGeometryTypeCapacity; ++t) EXPECT_EQ(gZancLineSegFirstHitTable[t], nullptr);
  // An id outside the table still gives an element that can be read, so a registrar that wrote
  // with the bad id could leave its routine there unnoticed.
  EXPECT_EQ(ZancInteractionTableGetElementPtr(-1, 0)->routines.distanceWithRequest, nullptr);
  for (int t = 0; t < kZancGeometryTypeCapacity; ++t)
    EXPECT_EQ(ZancInteractionTableGetElementPtr(kZancCompositeTypeId, t)->routines.intersect, nullptr);
  ZancTerm();
}

TEST(PairRegistrars, BoxRowsAreEnteredWithTheirSafeTimeAndFirstContact) {
  ZancTerm();
  ZancInit();
  ZancBoxRegister();
  ZancSphereRegister();
  ZancCylinderRegister();
  // The primitive registrar alone also enters the base rows.
  ZancPrimitiveRegisterPairs();
  ZancCapsuleRegisterPairs();
  struct Row {
    int other;
    ZancIntersectFn intersect;
    ZancTimeOfFirstContactFn first;
  } rows[] = {{kZancBoxTypeId, ZancBoxBox, ZancBoxBoxFirstContact},
              {kZancSphereTypeId, ZancBoxSphere, ZancBoxSphereFirstContact},
              {kZancCylinderTypeId, ZancBoxCylinder, ZancBoxCylinderFirstContact},
              {kZancCapsuleTypeId, ZancBoxCapsule, ZancBoxCapsuleFirstContact}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.other);
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
      const ZancInteractionElement* e = mirrored ? ZancInteractionTableGetElementPtr(row.other, kZancBoxTypeId)
                                                 : ZancInteractionTableGetElementPtr(kZancBoxTypeId, row.other);
      EXPECT_EQ(e->routines.intersect, row.intersect);
      EXPECT_EQ(e->routines.safeTime, ZancSafeTimeGeneric);
      EXPECT_EQ(e->routines.timeOfFirstContact, row.first);
      EXPECT_EQ(e->routines.createPairData, nullptr);
      EXPECT_EQ(e->swapped, mirrored && row.other != kZancBoxTypeId ? 1u : 0u);
    }
  }
  // Capsule against box: the routine gets the box first, and a touching pair has contacts.
  ZancBox* box = ZancBoxCreate(2, 2, 2);
  ZancCapsule* capsule = ZancCapsuleCreate(0.5, 2);
  // The box's top is at z = 1 and the capsule reaches down to 0.9 or lower, so the two overlap.
  Transform at, above = Transform::translation(0, 0, 1.4);
  ZancModel* b = ZancModelCreate(&box->header);
  ZancModel* c = ZancModelCreate(&capsule->header);
  b->transform = at;
  c->transform = above;
  ZancModelPair pair{};
  pair.model[0] = c;
  pair.model[1] = b;
  pair.request = gZancDefaultRequest;
  ZancModelPairSetup(&pair);
  EXPECT_EQ(pair.model[0], b);
  ZanPool pool{};
  ZanPoolInit(&pool, 2, 8 * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
  ZancIntersectResult r{};
  r.contactPool = &pool;
  r.contacts = static_cast<ZancContact*>(ZanPoolAlloc(&pool));
  r.contactMaxCount = 8;
  // Setup has exchanged the models, so the transforms are taken from the pair. Passing them in the
  // order the pair was filled would give the box the capsule's place.
  ZancModelPairIntersect(&pair, &r, pair.model[0]->transform, pair.model[1]->transform);
  EXPECT_NE(r.touching, 0);
  EXPECT_GT(r.contactCount, 0);
  ZanPoolRelease(&pool);
  ZancModelDestroy(b);
  ZancModelDestroy(c);
  ZancBoxDestroy(&box->header);
  ZancGeometryDestroyRecord(&capsule->header);
  ZancTerm();
}

}  // namespace
