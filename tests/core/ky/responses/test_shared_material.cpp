// A material the host made once and gave to several holders lives until the last lets it go.
#include <gtest/gtest.h>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyRefCount.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyMaterial;
using Ky::KySmartPtr;
using Ky::KyWeakPtr;

TEST(SharedMaterial, GivenToSeveralGeometriesItLivesUntilTheLastLetsGo) {
  Ky::KyUniverse universe;
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  auto* a = new KyCollisionGeometry(box.get());
  auto* b = new KyCollisionGeometry(box.get());
  universe.addCollisionGeometry(a);
  universe.addCollisionGeometry(b);

  auto* shared = new KyMaterial();
  shared->setName("shared");
  // The weak pointer watches without keeping the material alive, so get() turning null is how the
  // test sees the deletion. The raw pointer from new holds no count either, which leaves the
  // geometries as the only holders.
  KyWeakPtr<KyMaterial> watch(shared);
  a->setMaterial(shared);
  ASSERT_NE(watch.get(), nullptr) << "freed by its first registration";
  b->setMaterial(shared);
  // The table looks materials up by name, so the name has to be set before the first setMaterial.
  // Both geometries are compared with the table's object, not with the one the host made.
  Ky::KyMaterial* registered = universe.getRigidBodyResponseModel()->getMaterialTable()->getMaterial("shared");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(a->getMaterial(), registered);
  EXPECT_EQ(b->getMaterial(), registered);

  // Each holder's letting go counts: a replaced material, then a deleted geometry.
  a->setMaterial(nullptr);
  // One of two holders has let go and b still counts. Once b is deleted too the watch reads null,
  // although the universe and its table still exist: neither keeps the host's object alive.
  EXPECT_NE(watch.get(), nullptr);
  delete b;
  EXPECT_EQ(watch.get(), nullptr);
  delete a;
}

TEST(SharedMaterial, AHostOwnedMaterialStaysWithItsHost) {
  Ky::KyUniverse universe;
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  auto* a = new KyCollisionGeometry(box.get());
  universe.addCollisionGeometry(a);
  KySmartPtr<KyMaterial> owned = new KyMaterial();
  owned->setName("owned");
  a->setMaterial(owned.get());
  // Giving the same material twice must not leave a second count behind: after the geometry is
  // gone, only the host's smart pointer remains, hence exactly 1.
  a->setMaterial(owned.get());
  delete a;
  EXPECT_EQ(owned->getRefCount(), 1);
}

TEST(SharedMaterial, SharedByTheEntriesOfTwoShapes) {
  // Shapes know their universe through their owner list.
  struct OwnerLists {
    // The setting is static, shared by all geometries, so the destructor turns it off again even
    // when the ASSERT below leaves the test early.
    OwnerLists() { KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(true); }
    ~OwnerLists() { KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(false); }
  } ownerLists;
  Ky::KyUniverse universe;
  KySmartPtr<Ky::KyBox> first = new Ky::KyBox(1, 1, 1);
  KySmartPtr<Ky::KyBox> second = new Ky::KyBox(1, 1, 1);
  first->createMaterialMap(2, nullptr);
  second->createMaterialMap(1, nullptr);
  universe.addCollisionGeometry(new KyCollisionGeometry(first.get()));
  universe.addCollisionGeometry(new KyCollisionGeometry(second.get()));
  auto* shared = new KyMaterial();
  shared->setName("entry");
  KyWeakPtr<KyMaterial> watch(shared);
  EXPECT_TRUE(first->setMaterial(0, shared));
  // The raw pointer is used for two more entries, so the test stops here rather than pass on a
  // freed material.
  ASSERT_NE(watch.get(), nullptr);
  EXPECT_TRUE(first->setMaterial(1, shared));
  EXPECT_TRUE(second->setMaterial(0, shared));
  EXPECT_EQ(first->getMaterialMap()[1].get(), second->getMaterialMap()[0].get());
  EXPECT_NE(first->getMaterialMap()[1].get(), shared) << "the table's copy";
}

TEST(SharedMaterial, GivenBeforeItsPartJoinsAUniverseItLivesWithTheGeometry) {
  Ky::KyUniverse universe;
  auto* m = new KyMaterial();
  m->setName("steel");
  KyWeakPtr<KyMaterial> watch(m);
  auto* part = new Ky::KyPart(1.0);
  // The material comes in through the constructor, before there is a universe to register it with;
  // that happens when addPart brings the geometry in.
  auto* first = new KyCollisionGeometry(new Ky::KyBox(1, 1, 1), m);
  part->addCollisionGeometry(first);
  universe.addPart(part);
  ASSERT_NE(watch.get(), nullptr) << "freed when its part joined the universe";
  EXPECT_EQ(first->getMaterial(), universe.getRigidBodyResponseModel()->getMaterialTable()->getMaterial("steel"));

  // The host uses it again: a second geometry, on a part added the same way.
  auto* other = new Ky::KyPart(1.0);
  auto* second = new KyCollisionGeometry(new Ky::KyBox(1, 1, 1), m);
  other->addCollisionGeometry(second);
  universe.addPart(other);
  EXPECT_EQ(second->getMaterial(), first->getMaterial());
  EXPECT_STREQ(watch.get()->getName(), "steel");

  universe.removePart(part);
  universe.removePart(other);
  // Deleting a part deletes its geometry and drops that geometry's hold. The second geometry still
  // has the material, until its own part goes.
  delete part;
  EXPECT_NE(watch.get(), nullptr);
  delete other;
  EXPECT_EQ(watch.get(), nullptr) << "the last geometry lets it go";
}

}  // namespace
