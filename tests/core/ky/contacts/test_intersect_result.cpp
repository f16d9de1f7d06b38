// Intersect results as views and as owners, their contacts, groups and iterator, and the model
// accessors that lead from a collision model to its engine objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/geometry/KySphere.h"
#include "KyPlatform/KyMemory.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancTriangleList.h"

namespace {

using Ky::KyCollisionContact;
using Ky::KyCollisionGeometry;
using Ky::KyIntersectResult;

// Tracks the blocks of the memory table that are live, and blocks freed twice or never handed out.
struct TableTracker {
  // These are static because the table takes plain function pointers: the lambdas stored in it
  // cannot capture a tracker, so they reach its set through live. That allows one tracker at a
  // time.
  static inline std::set<void*>* live = nullptr;
  static inline int badFrees = 0;
  static inline ZanMemoryAPIType saved;

  TableTracker() {
    live = &blocks;
    badFrees = 0;
    // The copy must come before the entries are replaced. The replacements allocate and free
    // through saved, and would call themselves if it held them.
    saved = ZanMemoryAPI;
    ZanMemoryAPI.create = [](uint64_t n) { return note(saved.create(n)); };
    ZanMemoryAPI.createZeroed = [](uint64_t n) { return note(saved.createZeroed(n)); };
    // Erasing returns 0 for a block that is not in the set, which covers a second free as well as
    // a block created before the tracker. So the tracker has to be constructed ahead of the
    // results it watches. A null pointer is neither counted nor passed on.
    ZanMemoryAPI.destroy = [](void* p) {
      if (p && live->erase(p) == 0) ++badFrees;
      if (p) saved.destroy(p);
    };
  }
  ~TableTracker() {
    // The table is put back before live is cleared, since the replaced entries dereference live.
    ZanMemoryAPI = saved;
    live = nullptr;
  }
  TableTracker(const TableTracker&) = delete;
  TableTracker& operator=(const TableTracker&) = delete;

  // Records a block on its way to the caller. A failed allocation returns null and is left out, so
  // it cannot show up later as a leak.
  static void* note(void* p) {
    if (p) live->insert(p);
    return p;
  }

  std::set<void*> blocks;
};

// A result record over a fixed contact array with two groups (2 + 1 contacts), between two models.
struct ResultRecord {
  ZancContact contacts[3]{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancIntersectResult inner{};

  ResultRecord() {
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    // The record and the pair point at members of this same object, so it has to stay where it was
    // built for as long as a view reads it.
    inner.pair = &pair;
    inner.contacts = contacts;
    inner.contactMaxCount = 3;
    inner.contactCount = 3;
    inner.groupCount = 2;
    // Groups take their contacts as consecutive runs of the array: group 0 has contacts 0 and 1,
    // group 1 has contact 2. The two counts must add up to contactCount.
    inner.groups[0].contactCount = 2;
    inner.groups[1].contactCount = 1;
    inner.groups[1].surface = 0.25;
    inner.groups[1].volume = 0.5;
    inner.groups[1].normal[2] = 1.0;
    inner.groups[1].volumeCenter[0] = 7.0;
    inner.touching = 1;
    inner.safeTime = 0.004;
    inner.contactsNormal[1] = -1.0;
    for (int i = 0; i < 3; ++i) {
      contacts[i].normal[2] = 1.0;
      // Separation is negative when the surfaces overlap: -0.01, -0.02 and -0.03 here. The feature
      // indices run 10 to 12 and 20 to 22, so a test can tell from the index which contact it was
      // given.
      contacts[i].separation = -0.01 * (i + 1);
      contacts[i].index1 = 10 + i;
      contacts[i].index2 = 20 + i;
      contacts[i].surfaceIndex = 0;
    }
  }
};

TEST(IntersectResult, AViewOverNullReadsEmptyAndWritesNothing) {
  KyIntersectResult view;
  EXPECT_FALSE(view.ownsResult());
  EXPECT_EQ(view.getContactCount(), 0);
  EXPECT_EQ(view.getContactMaxCount(), 0);
  EXPECT_EQ(view.getGroupCount(), 0);
  EXPECT_FALSE(view.isPairTouching());
  EXPECT_EQ(view.getSafeTime(), 0.0);
  EXPECT_STREQ(view.getClassName(), "KyIntersectResult");
  int id1 = 0, id2 = 0;
  view.getResponseIDPair(id1, id2);
  EXPECT_EQ(id1, -1);
  EXPECT_EQ(id2, -1);

  // The marker addresses are compared and never dereferenced. They are not null, so a getter that
  // wrote null into its out arguments would be caught, as would one that wrote anything else.
  auto* marker = reinterpret_cast<KyCollisionGeometry*>(uintptr_t{0x10});
  KyCollisionGeometry* g1 = marker;
  KyCollisionGeometry* g2 = marker;
  view.getCollisionGeometryPair(&g1, &g2);
  EXPECT_EQ(g1, marker);
  EXPECT_EQ(g2, marker);
  auto* partMarker = reinterpret_cast<Ky::KyPart*>(uintptr_t{0x20});
  Ky::KyPart* p1 = partMarker;
  Ky::KyPart* p2 = partMarker;
  view.getPartPair(&p1, &p2);
  EXPECT_EQ(p1, partMarker);
  EXPECT_EQ(p2, partMarker);
  auto* psMarker = reinterpret_cast<Ky::KyParticleSystem*>(uintptr_t{0x30});
  Ky::KyParticleSystem* s1 = psMarker;
  Ky::KyParticleSystem* s2 = psMarker;
  view.getParticleSystemPair(&s1, &s2);
  EXPECT_EQ(s1, psMarker);
  EXPECT_EQ(s2, psMarker);
  EXPECT_TRUE(view.collisionContactBegin() == view.collisionContactEnd());
  view.reset();  // nothing to clear
}

TEST(IntersectResult, AViewReadsItsRecordAndLeavesItWithItsOwner) {
  ResultRecord r;
  {
    // The two ids are given to the view itself and read back in the same order. The inner block
    // ends the view's life early, so the record can be checked after its destructor has run.
    KyIntersectResult view(&r.inner, 3, 1);
    EXPECT_EQ(view.getZancIntersectResult(), &r.inner);
    int id1 = 0, id2 = 0;
    view.getResponseIDPair(id1, id2);
    EXPECT_EQ(id1, 3);
    EXPECT_EQ(id2, 1);
    EXPECT_EQ(view.getContactCount(), 3);
    EXPECT_EQ(view.getContactMaxCount(), 3);
    EXPECT_EQ(view.getGroupCount(), 2);
    EXPECT_TRUE(view.isPairTouching());
    EXPECT_DOUBLE_EQ(view.getSafeTime(), 0.004);
    double n[3];
    view.getContactsNormal(n);
    EXPECT_EQ(n[1], -1.0);
    view.getGroupNormal(1, n);
    EXPECT_EQ(n[2], 1.0);
    EXPECT_EQ(view.getGroupSurface(1), 0.25);
    EXPECT_EQ(view.getGroupVolume(1), 0.5);
    EXPECT_EQ(view.getGroupVolumeCenter(1).x, 7.0);
    view.getGroupVolumeCenter(1).y = 2.0;  // a reference into the record
    EXPECT_EQ(r.inner.groups[1].volumeCenter[1], 2.0);
    EXPECT_EQ(view.getGroupContactCount(0), 2);
    // The first contact of a group is the sum of the counts of the groups before it: 0 for group
    // 0, 2 for group 1, and 2 + 1 = 3 for index 2, one past the last group. A negative index has
    // no groups before it and gives 0.
    EXPECT_EQ(view.getGroupFirstContactIndex(-1), 0);
    EXPECT_EQ(view.getGroupFirstContactIndex(0), 0);
    EXPECT_EQ(view.getGroupFirstContactIndex(1), 2);
    EXPECT_EQ(view.getGroupFirstContactIndex(2), 3);
    EXPECT_EQ(view.getContact(2).getIndex1(), 12);
  }
  EXPECT_EQ(r.inner.contactCount, 3);  // the view freed and cleared nothing

  KyIntersectResult view(&r.inner, 0, 0);
  // Reset on a view does write to the record it looks at: counts, touching flag and safe time go
  // to zero. The contact array stays attached, so the record can be filled again.
  view.reset();
  EXPECT_EQ(r.inner.contactCount, 0);
  EXPECT_EQ(r.inner.groupCount, 0);
  EXPECT_EQ(r.inner.touching, 0);
  EXPECT_EQ(r.inner.safeTime, 0.0);
  EXPECT_EQ(r.inner.contacts, r.contacts);
}

TEST(IntersectResult, IteratorWalksEveryContactWithTheResultsModels) {
  ResultRecord r;
  r.contacts[1].model0 = &r.models[1];  // the contact's own models are not the ones reported
  KyIntersectResult view(&r.inner, 0, 0);
  int seen = 0;
  KyIntersectResult::CollisionContactIterator it = view.collisionContactBegin();
  for (; it != view.collisionContactEnd(); ++it, ++seen) {
    KyCollisionContact c = *it;
    EXPECT_EQ(c.getZancContact(), &r.contacts[seen]);
    EXPECT_EQ(c.getIndex2(), 20 + seen);
  }
  EXPECT_EQ(seen, 3);
  KyIntersectResult::CollisionContactIterator post = view.collisionContactBegin();
  // Post-increment returns the old position, so before still equals begin. With the two increments
  // below, post has moved three times, once per contact, and reaches the end.
  KyIntersectResult::CollisionContactIterator before = post++;
  EXPECT_TRUE(before == view.collisionContactBegin());
  post++;
  post++;
  EXPECT_TRUE(post == view.collisionContactEnd());
}

TEST(CollisionContact, PenetrationPositionAndFeatures) {
  ZancContact raw{};
  raw.normal[2] = 1.0;
  raw.separation = -0.01;
  raw.surfaceIndex = 0;
  raw.dimension0 = 2;
  raw.dimension1 = 1;
  raw.index1 = 4;
  raw.index2 = 9;
  KyCollisionContact c(&raw, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(c.getPenetration(), 0.01);

  struct Case {
    int storedOn;
    int asked;
    double z;
  };
  // Stored on surface 0 at the origin, penetration 0.01 along +z; surface -1 is neither.
  const Case cases[] = {{0, 0, 0.0}, {0, 1, 0.01}, {1, 1, 0.0}, {1, 0, -0.01}, {-1, 0, 0.0}, {-1, 1, 0.0}};
  for (const Case& k : cases) {
    raw.surfaceIndex = static_cast<int16_t>(k.storedOn);
    double p[3] = {9, 9, 9};
    // The position is stored for one surface, and the other surface lies a penetration away along
    // the normal. Stored on 0 and asked for 1 gives 0 + 0.01; stored on 1 and asked for 0 gives 0
    // - 0.01. Equal surfaces, or a stored -1, return the position as it is. Starting p at 9 shows
    // that the call wrote it.
    c.getPosition(p, k.asked);
    EXPECT_DOUBLE_EQ(p[2], k.z) << "stored on " << k.storedOn << ", asked " << k.asked;
    EXPECT_EQ(p[0], 0.0);
  }

  // The contact works on the raw record through its pointer, so the new depth lands there with its
  // sign turned: 0.02 becomes a separation of -0.02.
  c.setPenetration(0.02);
  EXPECT_DOUBLE_EQ(c.getPenetration(), 0.02);
  EXPECT_DOUBLE_EQ(raw.separation, -0.02);

  short d1 = 0, d2 = 0;
  c.getDimensions(d1, d2);
  EXPECT_EQ(d1, 2);
  EXPECT_EQ(d2, 1);
  int i1 = 0, i2 = 0;
  c.getIndices(i1, i2);
  EXPECT_EQ(i1, 4);
  EXPECT_EQ(i2, 9);
  // The last case of the loop left -1 in the raw record.
  EXPECT_EQ(c.getSurfaceIndex(), -1);
  double n[3];
  c.getNormal(n);
  EXPECT_EQ(n[2], 1.0);
  // Models without geometry: no materials, geometries or shapes.
  EXPECT_EQ(c.getMaterial1(), nullptr);
  EXPECT_EQ(c.getMaterialIndex2(), Ky::KyMaterial::kInvalidID);
  EXPECT_EQ(c.getCollisionGeometry1(), nullptr);
  EXPECT_FALSE(c.isOfExactClassType(1, Ky::KyBox::getStaticClassType()));
}

TEST(CollisionContact, ReadsGeometriesShapesAndMaterialsOfTheResultsModels) {
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(0.5);
  KyCollisionGeometry a(box.get());
  KyCollisionGeometry b(sphere.get());
  Ky::KySmartPtr<Ky::KyMaterial> steel = new Ky::KyMaterial();
  a.setMaterial(steel.get());

  ResultRecord r;
  // The pair now leads to the models of real geometries instead of the record's blank ones. The
  // geometries a and b must outlive the view, which finds them through these models.
  r.pair.model[0] = a.getZancModel();
  r.pair.model[1] = b.getZancModel();
  KyIntersectResult view(&r.inner, 0, 0);
  KyCollisionGeometry* first = nullptr;
  KyCollisionGeometry* second = nullptr;
  view.getCollisionGeometryPair(&first, &second);
  EXPECT_EQ(first, &a);
  EXPECT_EQ(second, &b);
  // Both start non-null so that the null written for a geometry without a part can be seen. A view
  // without a record leaves its arguments alone instead.
  Ky::KyPart* p1 = reinterpret_cast<Ky::KyPart*>(uintptr_t{0x20});
  Ky::KyPart* p2 = p1;
  view.getPartPair(&p1, &p2);
  EXPECT_EQ(p1, nullptr);  // geometries without parts
  EXPECT_EQ(p2, nullptr);

  KyCollisionContact c = view.getContact(0);
  EXPECT_EQ(c.getCollisionGeometry1(), &a);
  EXPECT_EQ(c.getCollisionGeometry2(), &b);
  EXPECT_TRUE(c.isOfExactClassType(1, Ky::KyBox::getStaticClassType()));
  EXPECT_TRUE(c.isOfExactClassType(2, Ky::KySphere::getStaticClassType()));
  EXPECT_FALSE(c.isOfExactClassType(2, Ky::KyBox::getStaticClassType()));
  Ky::KyMaterial* m1 = nullptr;
  Ky::KyMaterial* m2 = nullptr;
  c.getMaterials(m1, m2);
  EXPECT_EQ(m1, steel.get());
  // Materials are looked up with the contact's feature index on each side, 10 and 20 for contact
  // 0, so they must agree with asking the geometry for that same index.
  EXPECT_EQ(m1, a.getMaterial(c.getIndex1()));
  EXPECT_EQ(m2, b.getMaterial(c.getIndex2()));
  EXPECT_EQ(Ky::getCollisionGeometry(a.getZancModel()), &a);
  EXPECT_EQ(Ky::getCollisionGeometry(nullptr), nullptr);
}

TEST(IntersectResult, ParticleSystemsComeFromTheModels) {
  ResultRecord r;
  auto* ps = reinterpret_cast<Ky::KyParticleSystem*>(uintptr_t{0x40});
  // Only the second model gets a particle system. Below, s1 starts at the fake address and s2 at
  // null, so both results prove that the getter wrote them.
  Ky::setParticleSystem(&r.models[1], ps);
  Ky::setParticleSystem(nullptr, ps);  // ignored
  KyIntersectResult view(&r.inner, 0, 0);
  Ky::KyParticleSystem* s1 = ps;
  Ky::KyParticleSystem* s2 = nullptr;
  view.getParticleSystemPair(&s1, &s2);
  EXPECT_EQ(s1, nullptr);
  EXPECT_EQ(s2, ps);
}

TEST(IntersectResult, AnOwningResultHoldsItsCapacityAndATriangleList) {
  // The tracker comes before the inner block so that it sees the owner's allocations, and the
  // block ends before the checks so that it has seen the frees too.
  TableTracker tracker;
  {
    KyIntersectResult owner(5);
    EXPECT_TRUE(owner.ownsResult());
    ZancIntersectResult* inner = owner.getZancIntersectResult();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(owner.getContactMaxCount(), 5);
    EXPECT_EQ(owner.getContactCount(), 0);
    EXPECT_FALSE(owner.isPairTouching());
    int id1 = 0, id2 = 0;
    owner.getResponseIDPair(id1, id2);
    EXPECT_EQ(id1, -1);
    EXPECT_EQ(id2, -1);
    ASSERT_NE(inner->contacts, nullptr);
    ASSERT_NE(inner->contactPool, nullptr);
    // The pool's records must be large enough to hold all five contacts in one piece, since the
    // contacts are indexed as an array.
    EXPECT_GE(inner->contactPool->record_size, static_cast<int32_t>(5 * sizeof(ZancContact)));
    ASSERT_NE(inner->scratchTriangleList, nullptr);
    EXPECT_EQ(inner->scratchTriangleList->triangleCapacity, 128);
    EXPECT_NE(inner->scratchTriangleList->triangles, nullptr);
    // The whole buffer is writable (ASan checks the bounds).
    inner->contacts[4].separation = -0.5;
    inner->contactCount = 5;
    EXPECT_DOUBLE_EQ(owner.getContact(4).getPenetration(), 0.5);
    // No pair yet: the getters write nothing.
    KyCollisionGeometry* g = nullptr;
    owner.getCollisionGeometryPair(&g, nullptr);
    EXPECT_EQ(g, nullptr);
    // Reset drops the five contacts but keeps the storage, so the capacity stays 5.
    owner.reset();
    EXPECT_EQ(owner.getContactCount(), 0);
    EXPECT_EQ(owner.getContactMaxCount(), 5);
  }
  EXPECT_TRUE(tracker.blocks.empty());
  EXPECT_EQ(TableTracker::badFrees, 0);

  // A count of zero still gets a record's worth of storage, but no capacity.
  KyIntersectResult empty(0);
  EXPECT_EQ(empty.getContactMaxCount(), 0);
  EXPECT_NE(empty.getZancIntersectResult()->contacts, nullptr);
}

TEST(IntersectResult, CopiesOfAnOwnerAreViewsAndItsRecordIsFreedOnce) {
  TableTracker tracker;
  {
    // The owner is on the heap so that it can be deleted while views of its record still exist.
    auto* owner = new KyIntersectResult(4);
    owner->setResponseIDPair(2, 5);
    ZancIntersectResult* inner = owner->getZancIntersectResult();
    KyIntersectResult copy(*owner);
    EXPECT_FALSE(copy.ownsResult());
    EXPECT_EQ(copy.getZancIntersectResult(), inner);
    int id1 = 0, id2 = 0;
    copy.getResponseIDPair(id1, id2);
    EXPECT_EQ(id1, 2);
    EXPECT_EQ(id2, 5);

    {
      KyIntersectResult second(*owner);
      second = copy;  // assignment too yields a view
      EXPECT_FALSE(second.ownsResult());
    }
    EXPECT_EQ(owner->getContactMaxCount(), 4);  // still alive after the copies went

    // An owner assigned another result gives its own record back first.
    KyIntersectResult other(2);
    // At this point the set holds the blocks of both owners. After the assignment it must be
    // smaller, because other has released its own and only looks at the first owner's record.
    const size_t before = tracker.blocks.size();
    other = *owner;
    EXPECT_FALSE(other.ownsResult());
    EXPECT_EQ(other.getZancIntersectResult(), inner);
    EXPECT_LT(tracker.blocks.size(), before);
    KyIntersectResult& alias = other;
    other = alias;  // self-assignment keeps it as it is
    EXPECT_EQ(other.getZancIntersectResult(), inner);

    // The views copy and other outlive the record by a moment. Their destructors must not free it
    // again, which the empty set and the zero count of bad frees confirm.
    delete owner;
  }
  EXPECT_TRUE(tracker.blocks.empty());
  EXPECT_EQ(TableTracker::badFrees, 0);
}

TEST(CollisionGeometryPair, DynamicsContactInputOfThePair) {
  ZancModelPair raw{};
  Ky::KyCollisionGeometryPair none;
  EXPECT_EQ(none.getDynamicsContactInput().getFirstContact(), nullptr);
  // A made-up address is enough, because the input only hands back the pair's responseData as its
  // first contact. A pair object without a raw pair gives null.
  auto* chain = reinterpret_cast<Ky::KyDynamicsContact*>(uintptr_t{0x50});
  raw.responseData = chain;
  Ky::KyCollisionGeometryPair pair(&raw);
  EXPECT_EQ(pair.getDynamicsContactInput().getFirstContact(), chain);
}

}  // namespace
