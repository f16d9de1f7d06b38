// The universe's part-part collision requests, and a composite's child pairs taking them through
// their geometries' universe.
#include <gtest/gtest.h>

#include <cstring>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectFilter.h"
#include "Ky/universe/KyUniverse.h"
#include "Zanc.h"

namespace {

using Ky::KyUniverse;

// Checks that pair requests are looked up by two ids in either order, are made on demand, and keep
// their inner record while the table of requests grows. It also checks that a composite's child
// pair swaps the request it starts with for the one the universe holds under the children's ids.
// For that, the inner models are built by hand and bound to geometries before the pair setup runs,
// because the setup reaches the universe through those geometries.
TEST(KyUniverseRequests, GrowSymmetricallyAndKeepTheirSettings) {
  KyUniverse universe(10, 10, nullptr);
  EXPECT_EQ(universe.getPartPartCollisionPairRequest(-1, 0), nullptr);
  EXPECT_EQ(universe.getPartPartCollisionPairRequest(0, -2), nullptr);
  Ky::KyCollisionPairRequest* first = universe.getPartPartCollisionPairRequest(0, 0);
  ASSERT_NE(first, nullptr);
  // 9 differs from the 4 that a new request starts with, so a record remade during growth would
  // show.
  first->setContactMaxCount(9);
  // The inner record is saved for the later comparison because the handle in first may no longer
  // be valid once the table has grown.
  ZancRequest* record = first->getZancRequest();
  // Beyond the universe's six default ids.
  Ky::KyCollisionPairRequest* far = universe.getPartPartCollisionPairRequest(8, 1);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far, universe.getPartPartCollisionPairRequest(1, 8));
  EXPECT_EQ(far->getContactMaxCount(), 4);
  // Growing moves the handles but keeps each record and its settings.
  Ky::KyCollisionPairRequest* again = universe.getPartPartCollisionPairRequest(0, 0);
  EXPECT_EQ(again->getContactMaxCount(), 9);
  EXPECT_EQ(again->getZancRequest(), record);
  Ky::KyFrame::release();
}

TEST(KyIntersectFilterDefault, AcceptsEveryPair) {
  Ky::KyIntersectFilter filter;
  // The cast picks the geometry overload, which a bare null could not do.
  EXPECT_TRUE(filter.isPairEnabled(static_cast<Ky::KyCollisionGeometry*>(nullptr), nullptr));
  EXPECT_TRUE(filter.isPairEnabled(static_cast<Ky::KyParticleSystem*>(nullptr), nullptr));
}

// Links a geometry and a hand-built inner model in both directions. The model's pointer back is
// what leads from a bare model pair to a universe.
class PlacedGeometry : public Ky::KyCollisionGeometry {
 public:
  PlacedGeometry(ZancModel* model, KyUniverse* universe) {
    setZancModel(model);
    model->collisionGeometry = this;
    setUniverse(universe);
  }
};

TEST(KyUniverseRequests, CompositeChildPairsUseTheUniverseRequest) {
  {
    KyUniverse universe(10, 10, nullptr);
    double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ZancSphere* ball = static_cast<ZancSphere*>(ZanMemoryAPI.createZeroed(sizeof(ZancSphere)));
    ZancGeometryInitObject(&ball->header, kZancSphereTypeId);
    ball->radius = 1;
    ZancComposite* c = ZancCompositeCreate();
    ZancModel* cm = ZancModelCreate(&c->header);
    ZancModel* child = ZancModelCreate(&ball->header);
    ZancModel* other = ZancModelCreate(&ball->header);
    // The models hold a pointer to this one array, so it has to outlive them.
    for (ZancModel* m : {cm, child, other}) m->transform = identity;
    c->solidChildren.push_back(child);
    child->owner = cm;
    child->requestId = 2;
    other->requestId = 1;
    PlacedGeometry composite(cm, &universe);
    // The child's own geometry has no universe, so the request must be found through the composite
    // or the ground.
    PlacedGeometry part(child, nullptr);
    PlacedGeometry ground(other, &universe);
    ZancModelPair pair{};
    pair.model[0] = cm;
    pair.model[1] = other;
    pair.request = gZancDefaultRequest;
    ZancModelPairSetup(&pair);
    const auto* subs = static_cast<const ZancCompositeChildPairs*>(pair.pairData);
    ASSERT_NE(subs, nullptr);
    ASSERT_EQ(subs->count, 1u);
    EXPECT_EQ(subs->pairs[0]->request, universe.getPartPartCollisionPairRequest(1, 2)->getZancRequest());
    // The same pair is set up again below, so its first set of child pairs has to go before that.
    ZancCompositePairDestroy(&pair);
    // Asking for no contact at all keeps the composite pair's own request.
    ZancRequest none = *gZancDefaultRequest;
    none.contactMaxCount = 0;
    pair.request = &none;
    ZancModelPairSetup(&pair);
    EXPECT_EQ(static_cast<const ZancCompositeChildPairs*>(pair.pairData)->pairs[0]->request, &none);
    ZancCompositePairDestroy(&pair);
    for (PlacedGeometry* g : {&composite, &part, &ground}) g->setUniverse(nullptr);
    ZancModelDestroy(child);
    ZancModelDestroy(other);
    ZancModelDestroy(cm);
    // Both child and other were made on this ball, so it is destroyed once, after the models.
    ZancGeometryDestroyRecord(&ball->header);
  }
  Ky::KyFrame::release();
}

}  // namespace
