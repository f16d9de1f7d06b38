// Interaction table, pair set-up with the swap rule, overlap, intersect dispatch and contacts.
#include <stdexcept>

#include "../support/zanc_test_util.h"

using namespace ZancTest;

namespace {

// The routines below are plain function pointers and can't carry state, so what createPairData saw
// is kept in these two globals. SetUp clears them before each test.
int32_t sCreateCalls = 0;
ZancInteractionRoutines* sCreateSlots = nullptr;

// The return value 7 is there to be recognised when ZancModelPairSetup hands it on, and pairData
// points back at the pair so a test can tell that the routine got the pair itself.
int32_t createPairData(ZancModelPair* pair, ZancInteractionRoutines* slots) {
  ++sCreateCalls;
  sCreateSlots = slots;
  pair->pairData = pair;
  return 7;
}
void destroyPairData(ZancModelPair* pair) { pair->pairData = nullptr; }
// Reports two contacts but writes none of their fields, so whatever a test finds in the contacts
// was put there by the caller of this routine.
int32_t twoContacts(ZancModelPair*, ZancIntersectResult* r, const double*, const double*) {
  r->contactCount = 2;
  return 1;
}
int32_t safeTime(ZancModelPair*, ZancIntersectResult*, double) { return 0; }
int32_t serially(ZancModelPair*) { return 1; }

// timeOfFirstContact stays null through the value initialisation, which lets the set-up test check
// that an empty slot is copied as empty.
ZancInteractionRoutines routines() {
  ZancInteractionRoutines r{};
  r.createPairData = createPairData;
  r.destroyPairData = destroyPairData;
  r.intersect = twoContacts;
  r.safeTime = safeTime;
  r.handleSerially = serially;
  return r;
}

// Owns the models and geometries that tests create and frees them in TearDown. A test that builds
// its own model adds it to models_; only geometries that their type's destroy function may free
// belong in geometries_.
class ZancDispatch : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    sCreateCalls = 0;
    sCreateSlots = nullptr;
  }
  void TearDown() override {
    // Models go first, so none is left pointing at a freed geometry, and both go before the base
    // fixture is torn down.
    for (ZancModel* m : models_) ZancModelDestroy(m);
    for (ZancGeometry* g : geometries_) gZancGeometryTypeTable->destroy[g->typeId](g);
    Fixture::TearDown();
  }
  // The model keeps the pointer, not a copy, so the transform must stay alive while the model is
  // used.
  ZancModel* boxModel(double size, double* transform) {
    ZancBox* b = ZancBoxCreate(size, size, size);
    geometries_.push_back(&b->header);
    ZancModel* m = ZancModelCreate(&b->header);
    m->transform = transform;
    models_.push_back(m);
    return m;
  }
  // The pair carries models and the default request but no routines; its intersect slot is null
  // until ZancModelPairSetup fills it.
  ZancModelPair pairOf(ZancModel* a, ZancModel* b) {
    ZancModelPair p{};
    p.model[0] = a;
    p.model[1] = b;
    p.request = gZancDefaultRequest;
    return p;
  }
  std::vector<ZancModel*> models_;
  std::vector<ZancGeometry*> geometries_;
  Transform identity_;
};

TEST_F(ZancDispatch, SetElementMirrorsWithTheSwapFlag) {
  const ZancInteractionRoutines r = routines();
  ZancInteractionTableSetElement(2, 6, &r, nullptr);
  // The element for types (a, b) sits at 36 * b + a, so (2, 6) is element 218 and its mirror (6,
  // 2) is element 78. The order given at registration gets swapped = 0, the mirror 1.
  const ZancInteractionElement& e26 = gZancInteractionTable.elements[36 * 6 + 2];
  const ZancInteractionElement& e62 = gZancInteractionTable.elements[36 * 2 + 6];
  EXPECT_EQ(e26.swapped, 0u);
  EXPECT_EQ(e62.swapped, 1u);
  EXPECT_EQ(ZancInteractionTableGetElementPtr(2, 6), &e26);
  EXPECT_EQ(ZancInteractionTableGetElementPtr(6, 2), &e62);
  EXPECT_EQ(std::memcmp(&e26.routines, &r, sizeof(r)), 0);
  EXPECT_EQ(std::memcmp(&e62.routines, &r, sizeof(r)), 0);

  // The last registration wins for both orders.
  ZancInteractionRoutines other{};
  other.intersect = twoContacts;
  // Registering the reverse order turns both flags around. The null createPairData shows that the
  // earlier routines are replaced as a whole, not merged with the new ones.
  ZancInteractionTableSetElement(6, 2, &other, nullptr);
  EXPECT_EQ(e62.swapped, 0u);
  EXPECT_EQ(e26.swapped, 1u);
  EXPECT_EQ(e26.routines.createPairData, nullptr);

  // A diagonal element is written once, unswapped.
  std::vector<ZancInteractionElement> before(gZancInteractionTable.elements,
                                             gZancInteractionTable.elements + 36 * 36);
  ZancInteractionTableSetElement(3, 3, &r, nullptr);
  // Compares the table with the snapshot everywhere but at element 111, the diagonal one, to catch
  // a stray mirror write.
  for (int i = 0; i < 36 * 36; ++i) {
    if (i == 36 * 3 + 3) continue;
    ASSERT_EQ(std::memcmp(&before[i], &gZancInteractionTable.elements[i], sizeof(before[i])), 0);
  }
  EXPECT_EQ(gZancInteractionTable.elements[36 * 3 + 3].swapped, 0u);
  EXPECT_EQ(gZancInteractionTable.elements[36 * 3 + 3].routines.intersect, twoContacts);
}

TEST_F(ZancDispatch, TypesOutsideTheTableWriteAndReadNothing) {
  const ZancInteractionRoutines r = routines();
  std::vector<ZancInteractionElement> before(gZancInteractionTable.elements,
                                             gZancInteractionTable.elements + 36 * 36);
  // One type out of range is enough to reject a registration, as the valid 2 in the first two
  // calls shows. 36 is the first value past the end. Each rejected call logs one warning, three in
  // all.
  ZancInteractionTableSetElement(0xFFFF, 2, &r, nullptr);
  ZancInteractionTableSetElement(2, -1, &r, nullptr);
  ZancInteractionTableSetElement(36, 36, &r, nullptr);
  EXPECT_EQ(std::memcmp(before.data(), gZancInteractionTable.elements, before.size() * sizeof(before[0])), 0);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 3u);
  EXPECT_NE(log.lines()[0].text.find("Attempt to register an interaction involving an invalid geometry type."),
            std::string::npos);

  // Drops the three registration warnings, so that the count and the first line below belong to
  // the lookup.
  log.clear();
  // A failed lookup still returns an element, with null routines and no swap, so the caller can
  // read it without a null check.
  const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(2, 0xFFFF);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->swapped, 0u);
  EXPECT_EQ(e->routines.intersect, nullptr);
  EXPECT_EQ(e->resolver, nullptr);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 1u);
  EXPECT_NE(log.lines()[0].text.find("Attempt to find an interaction involving an unregistered geometry type."),
            std::string::npos);
}

TEST_F(ZancDispatch, SetupCopiesSlotsAndSwapsTheLargerBoxSecond) {
  const ZancInteractionRoutines r = routines();
  ZancInteractionTableSetElement(2, 2, &r, nullptr);
  ZancModel* big = boxModel(4, identity_);
  ZancModel* small = boxModel(2, identity_);
  ZancModelPair p = pairOf(big, small);
  // All bits are set beforehand so that any cleared one shows: 0xFF without bit 0x04 is 0xFB.
  p.flags = 0xFF;
  p.ownerByte = 0x5A;
  // The 7 comes from createPairData. The pair was given with the larger box first, and the set-up
  // exchanges the two although a diagonal element has no swap flag.
  EXPECT_EQ(ZancModelPairSetup(&p), 7);
  EXPECT_EQ(p.model[0], small);
  EXPECT_EQ(p.model[1], big);
  EXPECT_EQ(p.intersect, twoContacts);
  EXPECT_EQ(p.safeTime, safeTime);
  EXPECT_EQ(p.timeOfFirstContact, nullptr);
  EXPECT_EQ(p.destroyPairData, destroyPairData);
  EXPECT_EQ(p.handleSerially, serially);
  EXPECT_EQ(p.pairData, &p);
  EXPECT_EQ(p.flags, 0xFBu);  // only the goodbye bit is cleared
  EXPECT_EQ(p.ownerByte, 0x5A);
  EXPECT_EQ(sCreateCalls, 1);
  // createPairData receives the address of the slots inside the table, not of a copy, so a write
  // through that pointer would change the table for later pairs.
  EXPECT_EQ(sCreateSlots, &gZancInteractionTable.elements[36 * 2 + 2].routines);

  // Equal radii, or already in order: not exchanged.
  ZancModel* same = boxModel(2, identity_);
  ZancModelPair q = pairOf(small, same);
  ZancRequest request = *gZancDefaultRequest;
  // This form puts the caller's request in the pair in place of the default one that pairOf set.
  ZancModelPairSetupWithRequest(&q, &request);
  EXPECT_EQ(q.model[0], small);
  EXPECT_EQ(q.request, &request);
  ZancModelPair s = pairOf(small, big);
  ZancModelPairSetup(&s);
  EXPECT_EQ(s.model[0], small);
}

TEST_F(ZancDispatch, MixedPairFollowsTheElementSwapFlag) {
  const ZancInteractionRoutines r = routines();
  // Registered as sphere then box, while the pair below is box then sphere. The lookup thus lands
  // on the mirrored element, and the set-up must exchange the models so that the routines see the
  // sphere first.
  ZancInteractionTableSetElement(kZancSphereTypeId, kZancBoxTypeId, &r, nullptr);
  ZancSphere sphere{};
  ZancGeometryInitObject(&sphere.header, kZancSphereTypeId);
  // The sphere lives on the stack, so it is left out of geometries_, whose entries TearDown passes
  // to their destroy functions.
  sphere.radius = 1;
  ZancModel* sm = ZancModelCreate(&sphere.header);
  models_.push_back(sm);
  ZancModel* bm = boxModel(2, identity_);
  ZancModelPair p = pairOf(bm, sm);
  uint32_t swapped = 0;
  ZancModelPairGetInteraction(&p, &swapped);
  EXPECT_EQ(swapped, 1u);
  ZancModelPairSetup(&p);
  EXPECT_EQ(p.model[0], sm);
}

// Composite records answering a bounding sphere of their own radius.
struct FakeComposite {
  // Must stay the first member: fakeSphere casts the header pointer back to the whole record to
  // reach the radius.
  ZancGeometry header;
  double radius;
};
void fakeSphere(ZancGeometry* g, double c[3], double* r) {
  c[0] = c[1] = c[2] = 0;
  *r = reinterpret_cast<FakeComposite*>(g)->radius;
}

TEST_F(ZancDispatch, CompositePairsAndTypesWithoutSphereAreNotSwappedByRadius) {
  // Registers a sphere function for composites, so radii of 5 and 1 are available. The larger is
  // given first, an order that would be exchanged for boxes, and it must stay.
  ZancGeometryRegisterType(kZancCompositeTypeId, "Composite", nullptr, nullptr, nullptr, fakeSphere, nullptr,
                           nullptr, nullptr);
  // Type 20 has no sphere function, so there is no radius to compare and the given order must
  // stand.
  ZancGeometryRegisterType(20, "NoSphere", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const ZancInteractionRoutines r = routines();
  ZancInteractionTableSetElement(kZancCompositeTypeId, kZancCompositeTypeId, &r, nullptr);
  ZancInteractionTableSetElement(20, 20, &r, nullptr);
  FakeComposite big{{kZancCompositeTypeId, {0}}, 5}, small{{kZancCompositeTypeId, {0}}, 1};
  ZancModel* a = ZancModelCreate(&big.header);
  ZancModel* b = ZancModelCreate(&small.header);
  models_.push_back(a);
  models_.push_back(b);
  ZancModelPair p = pairOf(a, b);
  ZancModelPairSetup(&p);
  EXPECT_EQ(p.model[0], a);
  // A model frees its composite record; these stand-ins live on the stack.
  a->geometry = b->geometry = nullptr;

  ZancGeometry n0{}, n1{};
  n0.typeId = n1.typeId = 20;
  ZancModel* c = ZancModelCreate(&n0);
  ZancModel* d = ZancModelCreate(&n1);
  models_.push_back(c);
  models_.push_back(d);
  ZancModelPair q = pairOf(c, d);
  ZancModelPairSetup(&q);
  EXPECT_EQ(q.model[0], c);
}

ZancInteractionRoutines sResolved;
// The set-up reads the routines through this pointer, so they are kept in a static rather than in
// a local of the resolver.
ZancInteractionRoutines* resolver(ZancModelPair*) { return &sResolved; }

TEST_F(ZancDispatch, ResolverChoosesTheRoutines) {
  ZancInteractionRoutines r{};
  sResolved = ZancInteractionRoutines{};
  sResolved.intersect = twoContacts;
  // The element's own routines are all null, so twoContacts can reach the pair only through the
  // resolver.
  ZancInteractionTableSetElement(2, 2, &r, resolver);
  ZancModelPair p = pairOf(boxModel(2, identity_), boxModel(2, identity_));
  // The resolved set has no createPairData, and the set-up then returns 0.
  EXPECT_EQ(ZancModelPairSetup(&p), 0);
  EXPECT_EQ(p.intersect, twoContacts);
}

TEST_F(ZancDispatch, IntersectWritesModelsIntoContacts) {
  const ZancInteractionRoutines r = routines();
  ZancInteractionTableSetElement(2, 2, &r, nullptr);
  ZancModel* a = boxModel(2, identity_);
  ZancModel* b = boxModel(2, identity_);
  ZancModelPair p = pairOf(a, b);
  ZancModelPairSetup(&p);
  ZancContact contacts[4] = {};
  ZancIntersectResult result{};
  result.contacts = contacts;
  result.contactMaxCount = 4;
  // A stale value, so that the 0.0 checked below shows the call resets it.
  result.safeTime = 9;
  EXPECT_EQ(ZancModelPairIntersect(&p, &result, identity_, identity_), 1);
  EXPECT_EQ(result.pair, &p);
  EXPECT_EQ(result.touching, 1);
  EXPECT_EQ(result.safeTime, 0.0);
  // Compared with the pair's models rather than a and b, because the set-up has the right to
  // exchange them. The routine reported two contacts, so entries 0 and 1 are filled in and entry 2
  // stays null.
  EXPECT_EQ(contacts[0].model0, p.model[0]);
  EXPECT_EQ(contacts[1].model1, p.model[1]);
  EXPECT_EQ(contacts[2].model0, nullptr);

  // No routine: nothing touches.
  ZancModelPair none = pairOf(a, b);
  // This pair was never set up, so its intersect slot is null. The counts and the touching flag
  // are made non-zero first to prove that the call clears them instead of leaving the last result
  // standing.
  result.contactCount = 3;
  result.groupCount = 2;
  result.touching = 1;
  EXPECT_EQ(ZancModelPairIntersect(&none, &result, identity_, identity_), 0);
  EXPECT_EQ(result.contactCount, 0);
  EXPECT_EQ(result.groupCount, 0);
  EXPECT_EQ(result.touching, 0);
}

TEST_F(ZancDispatch, AABBOverlapCountsTouchingFaces) {
  // Boxes of width 2 at x = 0 and x = 2 share the face at x = 1, and these values are exact in
  // binary, so the equality is reliable. At 2.001 the second box starts at 1.001 and leaves a gap.
  Transform t0, t1 = Transform::translation(2, 0, 0), t2 = Transform::translation(2.001, 0, 0);
  ZancModel* a = boxModel(2, t0);
  ZancModel* b = boxModel(2, t1);
  ZancModel* c = boxModel(2, t2);
  ZancModelPair touching = pairOf(a, b), apart = pairOf(a, c), reversed = pairOf(c, a);
  EXPECT_EQ(ZancModelPairAABBOverlap(&touching), 1);
  EXPECT_EQ(ZancModelPairAABBOverlap(&apart), 0);
  EXPECT_EQ(ZancModelPairAABBOverlap(&reversed), 0);
  // A model without geometry has no box, and the pair must count as apart.
  ZancModel* empty = ZancModelCreate(nullptr);
  models_.push_back(empty);
  ZancModelPair noGeometry = pairOf(a, empty);
  EXPECT_EQ(ZancModelPairAABBOverlap(&noGeometry), 0);
}

TEST_F(ZancDispatch, PerStepCallsAllocateNothing) {
  ZancInteractionRoutines r{};
  r.intersect = twoContacts;
  ZancInteractionTableSetElement(2, 2, &r, nullptr);
  Transform t0, t1 = Transform::translation(1, 0, 0);
  ZancModel* a = boxModel(2, t0);
  ZancModel* b = boxModel(4, t1);
  double v[3] = {1, 2, 3}, w[3] = {0.1, 0.2, 0.3}, acc[3] = {0, 0, -9.81};
  a->fastMotion = 1;
  a->setMotionPointers(a, v, w, acc);
  ZancContact contacts[4] = {};
  ZancIntersectResult result{};
  result.contacts = contacts;
  result.contactMaxCount = 4;
  double mn[3], mx[3], p[3], d = 0;

  // Created after the models, boxes and table entry, whose allocations are allowed. Only the calls
  // from here to the final check are counted, so new set-up work belongs above this line.
  KyTest::MemoryApiCounter counter;
  ZancModelGetAABB(a, mn, mx);
  ZancModelGetStepAABB(a, mn, mx, 0.01);
  ZancModelGetSweptAABB(a, mn, mx, 0.01, t1);
  ZancModelPair pair = pairOf(a, b);
  EXPECT_NE(ZancInteractionTableGetElementPtr(2, 2), nullptr);
  ZancModelPairSetup(&pair);
  ZancModelPairAABBOverlap(&pair);
  ZancIntersectResultReset(&result);
  ZancModelPairIntersect(&pair, &result, t0, t1);
  ZancContactGetPosition(&contacts[0], 1, p);
  ZancContactSwap(&contacts[0]);
  ZancPointSurfaceDistance(a, p, &d, p);
  EXPECT_EQ(counter.allocations(), 0u);
}

// ---- Contacts ----

TEST(ZancContactTest, PositionAndSwapTable) {
  ZancBox b0{}, b1{};
  b0.header.typeId = 2;
  b1.header.typeId = 6;
  ZancModel m0{}, m1{};
  m0.geometry = &b0.header;
  m1.geometry = &b1.header;
  ZancModelPair pair{};
  // surfaceIndex tells whose surface the stored position lies on: 0 or 1 for that model, -1 for
  // both. The other point is found along the normal by the separation: for index 0 it is 3 -
  // (-0.1) = 3.1 on model 1, and for index 1 it is 3 + (-0.1) = 2.9 on model 0.
  struct Case {
    int16_t surface;
    double on0[3];  // expected point on model 0's surface
    double on1[3];  // and on model 1's
  } cases[] = {
      {-1, {1, 2, 3}, {1, 2, 3}},
      {0, {1, 2, 3}, {1, 2, 3.1}},  // separation -0.1 along +z: surface 1 lies 0.1 above
      {1, {1, 2, 2.9}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    ZancContact k{};
    k.position[0] = 1;
    k.position[1] = 2;
    k.position[2] = 3;
    k.normal[2] = 1;
    k.separation = -0.1;
    k.volume = 0.5;
    k.dimension0 = 3;
    k.dimension1 = 2;
    k.surfaceIndex = c.surface;
    k.index1 = 11;
    k.index2 = -4;
    k.model0 = &m0;
    k.model1 = &m1;
    k.pair = &pair;
    double p[3];
    for (int s = 0; s < 2; ++s) {
      const double* expected = s == 0 ? c.on0 : c.on1;
      EXPECT_EQ(ZancContactGetPosition(&k, s, p), p);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], expected[i], 1e-15) << "surface index " << c.surface;
    }

    // A swap exchanges the paired fields and turns the normal round; separation and volume belong
    // to the contact as a whole and keep their values.
    ZancContact once = k;
    ZancContactSwap(&once);
    EXPECT_EQ(once.model0, &m1);
    EXPECT_EQ(once.model1, &m0);
    EXPECT_EQ(once.dimension0, 2);
    EXPECT_EQ(once.dimension1, 3);
    EXPECT_EQ(once.index1, -4);
    EXPECT_EQ(once.index2, 11);
    EXPECT_EQ(once.normal[2], -1.0);
    EXPECT_EQ(once.separation, -0.1);
    EXPECT_EQ(once.volume, 0.5);
    EXPECT_EQ(once.pair, &pair);
    // Both 0 and 1 become 0. Starting from 1, the position already lies on the new model 0 and
    // stays at 3; starting from 0, it has to move across to 3.1.
    EXPECT_EQ(once.surfaceIndex, c.surface == -1 ? -1 : 0);
    // The two surfaces trade places.
    for (int s = 0; s < 2; ++s) {
      const double* expected = s == 0 ? c.on1 : c.on0;
      ZancContactGetPosition(&once, s, p);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], expected[i], 1e-15) << "surface index " << c.surface;
    }

    ZancContact twice = once;
    ZancContactSwap(&twice);
    EXPECT_EQ(twice.model0, k.model0);
    EXPECT_EQ(twice.model1, k.model1);
    EXPECT_EQ(twice.dimension0, k.dimension0);
    EXPECT_EQ(twice.index1, k.index1);
    EXPECT_EQ(twice.index2, k.index2);
    EXPECT_EQ(twice.normal[2], k.normal[2]);
    for (int s = 0; s < 2; ++s) {
      const double* expected = s == 0 ? c.on0 : c.on1;
      ZancContactGetPosition(&twice, s, p);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], expected[i], 1e-15) << "surface index " << c.surface;
    }
    // After two swaps a contact that began with index 1 has index 0 and its position at 2.9
    // instead of 3. It describes the same two points, as checked above, but its bytes differ.
    if (c.surface != 1) {
      EXPECT_EQ(std::memcmp(&twice, &k, sizeof(k)), 0);
    }
  }
}

TEST(ZancContactTest, InvalidSurfaceIndexLogsBothTypes) {
  KyTest::LogCapture log;
  ZancBox b0{}, b1{};
  b0.header.typeId = 2;
  b1.header.typeId = 6;
  ZancModel m0{}, m1{};
  m0.geometry = &b0.header;
  m1.geometry = &b1.header;
  ZancContact k{};
  k.position[0] = 4;
  k.separation = -1;
  k.normal[0] = 1;
  // 2 is none of the known indices -1, 0 and 1. The position then comes back as stored, 4, not
  // moved by the separation of -1 along x, and the log names the type ids of both geometries.
  k.surfaceIndex = 2;
  k.model0 = &m0;
  k.model1 = &m1;
  double p[3];
  ZancContactGetPosition(&k, 0, p);
  EXPECT_EQ(p[0], 4.0);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>{"ZancContactGetPosition: surfaceIndex between 2 6 not set\n"});
}

TEST(ZancContactTest, ResetClearsCountsAndKeepsBuffersAndOwnerWords) {
  ZancIntersectResult r;
  // Fills every byte with a non-zero pattern, so a field that the reset forgets can't pass as
  // cleared. The pointers are then replaced by real ones, since the reset follows at least the
  // triangle list.
  std::memset(&r, 0x11, sizeof(r));
  ZancContact contacts[1];
  ZanPool pool{};
  // Only the addresses of these two are compared; they stand for data owned by others that the
  // reset has to leave alone.
  int threaded = 0, bridge = 0;
  ZancTriangleList triangles{};
  // The list itself is kept, but its count must drop to 0.
  triangles.triangleCount = 7;
  r.contacts = contacts;
  r.contactMaxCount = 1;
  r.contactPool = &pool;
  r.scratchTriangleList = &triangles;
  r.threadedData = reinterpret_cast<ZancIntersectThreadedData*>(&threaded);
  r.bridge = &bridge;
  // Group normals are not cleared by the reset, unlike the other group fields checked below. 0.25
  // is exact in binary, so it can be compared directly.
  for (ZancContactGroup& g : r.groups) g.normal[0] = g.normal[1] = g.normal[2] = 0.25;
  ZancIntersectResultReset(&r);
  EXPECT_EQ(r.pair, nullptr);
  EXPECT_EQ(r.contactCount, 0);
  EXPECT_EQ(r.groupCount, 0);
  EXPECT_EQ(r.touching, 0);
  EXPECT_EQ(r.contactsNormal[1], 0.0);
  EXPECT_EQ(r.safeTime, 0.0);
  EXPECT_EQ(r.contacts, contacts);
  EXPECT_EQ(r.contactMaxCount, 1);
  EXPECT_EQ(r.contactPool, &pool);
  EXPECT_EQ(r.threadedData, reinterpret_cast<ZancIntersectThreadedData*>(&threaded));
  EXPECT_EQ(r.bridge, &bridge);
  EXPECT_EQ(r.scratchTriangleList, &triangles);
  EXPECT_EQ(triangles.triangleCount, 0);
  for (const ZancContactGroup& g : r.groups) {
    EXPECT_EQ(g.contactCount, 0);
    EXPECT_EQ(g.surface, 0.0);
    EXPECT_EQ(g.volume, 0.0);
    EXPECT_EQ(g.depth, 0.0);
    EXPECT_EQ(g.volumeCenter[2], 0.0);
    EXPECT_EQ(g.normal[1], 0.25);
  }
}

TEST(ZancContactTest, ScopedBufferComesBackOnException) {
  ZanPool pool;
  ZanPoolInit(&pool, 2, 4 * sizeof(ZancContact), 0, 2.0f, 8);
  void* seen = nullptr;
  try {
    // Takes a block from the pool and gives it back in its destructor. The pool is declared
    // outside the try block, so it is still there when unwinding returns the block.
    ZancScopedContactBuffer buffer(&pool);
    ASSERT_NE(buffer.get(), nullptr);
    seen = buffer.get();
    EXPECT_EQ(pool.in_use, 1);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool.in_use, 0);
  // The returned block is at the head of the free list, ready to be handed out again.
  EXPECT_EQ(pool.free_list, seen);
  ZanPoolRelease(&pool);
}

}  // namespace

namespace {

// Pair routines called directly (without the bridge) may hand over a result with no pool.
TEST(ZancContactTest, ScopedBufferOfNoPoolIsEmpty) {
  // Both ends are tested: construction yields a null buffer, and the destructor at the end of the
  // test has no pool to return anything to.
  ZancScopedContactBuffer buffer(nullptr);
  EXPECT_EQ(buffer.get(), nullptr);
}

}  // namespace
