// The particle system's collision settings: response data, pair switches, the intersect filter
// and the material that travels with the system between universes.
#include <gtest/gtest.h>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectFilter.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancModel.h"
#include "ZancSpace.h"

using namespace Ky;

namespace {

// Checks the collision settings of a particle system: response values, switches against another
// system, a geometry or a part, the intersect filter and the material. The switches and the filter
// depend on a grid. For the switches, the tests also insert the grid's ZancModel into a universe's
// space by hand and take it out again before the universe goes. The material test instead adds the
// whole system to one universe and then another, and follows the material by name through their
// tables.
class ParticleCollisionSettings : public KyTest::LogTest {
 protected:
  void SetUp() override { KyFrame::release(); }
  void TearDown() override { KyFrame::release(); }
  // Makes a new grid on each call, so that two systems in one test get separate models.
  static KyPsGrid* grid() {
    const uint32_t cells[3] = {4, 4, 4};
    return new KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), cells, 1.0);
  }
  static KyMaterialTable* table(KyUniverse& u) { return u.getRigidBodyResponseModel()->getMaterialTable(); }
};

TEST_F(ParticleCollisionSettings, ResponseDataDefaults) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  const KyParticleSystem::ResponseData* r = ps.getResponseData();
  EXPECT_EQ(r->getRestitution(), 0.1);
  EXPECT_EQ(r->getFrictionCoefficient(), 0.2);
  EXPECT_TRUE(r->getMoveParticleAtSurface());
  EXPECT_FALSE(r->getForceKinematicPartResponse());
  KyParticleSystem::ResponseData copy;
  // Moved away from the default 0.1, so the read below proves that the assignment through the
  // pointer reached the system's own data.
  copy.setRestitution(0.5);
  *ps.getResponseData() = copy;
  EXPECT_EQ(ps.getResponseData()->getRestitution(), 0.5);
  EXPECT_EQ(ps.getResponseType(), 2);
}

TEST_F(ParticleCollisionSettings, PairSwitchesNeedGridsInOneSpace) {
  KyParticleSystem a(4, KyParticleSystem::kLayoutSeparate);
  KyParticleSystem b(4, KyParticleSystem::kLayoutSeparate);
  a.setCollisionEnable(&b, false);
  EXPECT_FALSE(a.getCollisionEnable(&b)) << "no grids";
  a.setGrid(grid());
  b.setGrid(grid());
  EXPECT_FALSE(a.getCollisionEnable(&b)) << "grids in no space";
  {
    KyUniverse u;
    ZancModel* ma = a.getGrid()->getZancModel();
    ZancModel* mb = b.getGrid()->getZancModel();
    ASSERT_NE(ma, nullptr);
    ZancSpaceInsertModel(u.getZancSpace(), ma);
    ZancSpaceInsertModel(u.getZancSpace(), mb);
    // True although the pair was switched off before the grids existed: that early call left no
    // trace, and a pair in one space starts out enabled.
    EXPECT_TRUE(a.getCollisionEnable(&b));
    a.setCollisionEnable(&b, false);
    EXPECT_FALSE(a.getCollisionEnable(&b));
    EXPECT_FALSE(b.getCollisionEnable(&a)) << "one pair, both directions";
    b.setCollisionEnable(&a, true);
    EXPECT_TRUE(a.getCollisionEnable(&b));
    // Both systems and their grids outlive u, so the models have to leave its space before the
    // block ends.
    ZancSpaceRemoveModel(ma);
    ZancSpaceRemoveModel(mb);
  }
}

TEST_F(ParticleCollisionSettings, PairSwitchesWithGeometriesAndParts) {
  KySmartPtr<KySphere> ball = new KySphere(0.5);
  KyUniverse u;
  auto* part = new KyPart(1.0);
  auto* a = new KyCollisionGeometry(ball.get());
  auto* b = new KyCollisionGeometry(ball.get());
  part->addCollisionGeometry(a);
  part->addCollisionGeometry(b);
  u.addPart(part);
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  EXPECT_FALSE(ps.getCollisionEnable(a)) << "no grid";
  ps.setGrid(grid());
  ZancModel* m = ps.getGrid()->getZancModel();
  ZancSpaceInsertModel(u.getZancSpace(), m);
  EXPECT_TRUE(ps.getCollisionEnable(a));
  ps.setCollisionEnable(a, false);
  EXPECT_FALSE(ps.getCollisionEnable(a));
  EXPECT_TRUE(ps.getCollisionEnable(b));
  // The part form reaches the geometries of the part, so b goes off here without being named.
  ps.setCollisionEnable(part, false);
  EXPECT_FALSE(ps.getCollisionEnable(b));
  // This also turns a back on, though it was first switched off by itself: the call for the part
  // overrides the earlier choice for a single geometry.
  ps.setCollisionEnable(part, true);
  EXPECT_TRUE(ps.getCollisionEnable(a));
  b->enableCollision(false);
  EXPECT_FALSE(ps.getCollisionEnable(b)) << "a geometry whose collision is off";
  ps.setCollisionEnable(b, false);  // ignored for that geometry
  b->enableCollision(true);
  // True shows that the ignored call stored nothing; had it been kept, b would come back switched
  // off.
  EXPECT_TRUE(ps.getCollisionEnable(b));
  ZancSpaceRemoveModel(m);
}

TEST_F(ParticleCollisionSettings, TheIntersectFilterLivesInTheGridModel) {
  KyParticleSystem ps(4, KyParticleSystem::kLayoutSeparate);
  KyIntersectFilter filter;
  ps.setIntersectFilter(&filter);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyParticleSystem::setIntersectFilter: no grid set in particle system. This call will have "
                           "no effect.\n"));
  // The filter is kept in the grid's model, so without a grid there is nowhere to read it from.
  EXPECT_EQ(ps.getIntersectFilter(), nullptr);
  // A grid set later does not bring the filter back. Callers have to set the grid first and the
  // filter second.
  ps.setGrid(grid());
  EXPECT_EQ(ps.getIntersectFilter(), nullptr) << "the earlier filter was lost";
  ps.setIntersectFilter(&filter);
  EXPECT_EQ(ps.getIntersectFilter(), &filter);
}

TEST_F(ParticleCollisionSettings, TheMaterialMovesWithTheSystem) {
  KyUniverse u1;
  KyUniverse u2;
  auto* ps = new KyParticleSystem(4, KyParticleSystem::kLayoutSeparate);
  KySmartPtr<KyMaterial> sand(new KyMaterial);
  sand->setName("sand");
  ps->setMaterial(sand.get());
  EXPECT_EQ(ps->getMaterial(), sand.get()) << "outside a universe the given one is kept";

  // Joining a universe swaps the system's pointer from the given material to the copy in that
  // universe's table, which is found by name.
  u1.addExtension(ps);
  KyMaterial* inU1 = table(u1)->getMaterial("sand");
  ASSERT_NE(inU1, nullptr);
  EXPECT_EQ(ps->getMaterial(), inU1);
  EXPECT_NE(inU1, sand.get()) << "the table's copy";
  EXPECT_TRUE(inU1->isRegisteredAsUsed());

  // No explicit removal from u1 is needed. Moving gives up the use of u1's copy, which then leaves
  // that table, and "sand" is registered afresh in u2.
  u2.addExtension(ps);  // leaves u1 for u2
  EXPECT_EQ(table(u1)->getMaterial("sand"), nullptr);
  KyMaterial* inU2 = table(u2)->getMaterial("sand");
  ASSERT_NE(inU2, nullptr);
  EXPECT_EQ(ps->getMaterial(), inU2);

  // Set while in the universe: the table's material is stored.
  KySmartPtr<KyMaterial> ice(new KyMaterial);
  ice->setName("ice");
  // The handle still holds the given object, so it outlives the call even though the system uses
  // the table's copy.
  ps->setMaterial(ice.get());
  EXPECT_EQ(ps->getMaterial(), table(u2)->getMaterial("ice"));
  EXPECT_EQ(table(u2)->getMaterial("sand"), nullptr) << "the old one, unused, left the table";
  // A material made with plain new and handed over: the table's copy serves, the given one is
  // freed (it was never freed before).
  struct CountedMaterial : KyMaterial {
    int* deaths;
    explicit CountedMaterial(int* d) : deaths(d) {}
    ~CountedMaterial() override { ++*deaths; }
  };
  int deaths = 0;
  // Unlike sand and ice, no handle holds this one, so the system alone decides when it is freed.
  auto* mud = new CountedMaterial(&deaths);
  mud->setName("mud");
  ps->setMaterial(mud);
  EXPECT_EQ(ps->getMaterial(), table(u2)->getMaterial("mud"));
  // Checked before the system is deleted, so the release belongs to setMaterial and not to the
  // destructor.
  EXPECT_EQ(deaths, 1);
  delete ps;
  EXPECT_EQ(table(u2)->getMaterial("ice"), nullptr);
}

}  // namespace
