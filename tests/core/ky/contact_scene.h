#pragma once
// A universe stepped by the frame at 1/60 s under earth gravity, over the physics ground: a large
// static box (half extents (50, 50, 0.5)) whose top face is at z = 0, or the static plane z = 0.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/KyBox.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyDynamicsContact.h"
#include "Ky/KyFrame.h"
#include "Ky/KyMaterial.h"
#include "Ky/KyPart.h"
#include "Ky/KyPlane.h"
#include "Ky/KySphere.h"
#include "Ky/KyRigidBodyResponseModel.h"
#include "Ky/KySolverParameters.h"
#include "Ky/KyUniverse.h"
#include "Ky/KyBridge.h"
#include "Ky/KyCollisionGeometryState.h"
#include "Ky/KyIntersectResult.h"
#include "KyFrameFixture.h"
#include "ZancContact.h"
#include "ZancFramework.h"
#include "ZandWorld.h"
#include "KyTestSupport.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandContact.h"
#include "ZanPool.h"
#include "KyPlatform/KyMemory.h"

namespace KyTest {

class ContactScene : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  static constexpr double kH = 1.0 / 60.0;
  static constexpr double kG = 9.80665;

  Ky::KyPart* ground = nullptr;
  Ky::KyCollisionGeometry* groundGeometry = nullptr;
  bool planeGround = false;  // set before SetUp

  void SetUp() override {
    startFrame(kH);
    universe->setEarthGravity();
    ground = new Ky::KyPart(1.0);
    if (planeGround)
      groundGeometry = new Ky::KyCollisionGeometry(new Ky::KyPlane());
    else
      groundGeometry = new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0));
    ground->addCollisionGeometry(groundGeometry);
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0.0, 0.0, planeGround ? 0.0 : -0.5);
    universe->addPart(ground);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // A dynamic part of mass m with one geometry of the shape, undamped.
  Ky::KyPart* body(Ky::KyGeometry* shape, double mass, double x, double y, double z,
                   Ky::KyCollisionGeometry** geometry = nullptr) {
    auto* part = new Ky::KyPart(mass);
    auto* g = new Ky::KyCollisionGeometry(shape);
    part->addCollisionGeometry(g);
    part->setMass(mass);
    part->setControl(Ky::KyPart::kDynamic);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(x, y, z);
    universe->addPart(part);
    if (geometry) *geometry = g;
    return part;
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) frame->step();
  }

  // The chain of the pair of two geometries; empty when they are no pair.
  std::vector<Ky::KyDynamicsContact*> chain(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) const {
    std::vector<Ky::KyDynamicsContact*> out;
    ZancModelPair* pair = pairOf(a, b);
    if (!pair) return out;
    for (auto* r = static_cast<ZandBaseConstraint*>(pair->responseData); r; r = ZandContactFromRecord(r)->nextContact)
      out.push_back(Ky::KyDynamicsContact::fromRecord(r));
    return out;
  }
  static ZancModelPair* pairOf(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) {
    ZancModel* ma = a->getZancModel();
    ZancModel* mb = b->getZancModel();
    return ma->space ? ma->space->getPairData(ma->spaceId, mb->spaceId) : nullptr;
  }
};

// The rigid-body response called by hand: one pair of two dynamic boxes (A above B) that the
// broad phase never sees, and a result of contacts in the plane z = 0 that the test writes.
class ResponseScene : public ContactScene {
 protected:
  Ky::KyCollisionGeometry* a = nullptr;
  Ky::KyCollisionGeometry* b = nullptr;
  Ky::KyPart* partA = nullptr;
  Ky::KyPart* partB = nullptr;
  ZancModelPair pair{};
  ZancRequest request{};
  std::vector<ZancContact> contacts;
  ZancIntersectResult result{};

  void SetUp() override {
    ContactScene::SetUp();
    partA = body(new Ky::KyBox(1, 1, 1), 1.0, 100.0, 0.0, 0.5, &a);
    partB = body(new Ky::KyBox(1, 1, 1), 3.0, 100.0, 0.0, -0.5, &b);
    pair.model[0] = a->getZancModel();
    pair.model[1] = b->getZancModel();
    request.contactMaxCount = 4;
    request.groupMaxCount = 4;
    request.contactMatchingEpsilon = 0.001;
    pair.request = &request;
    result.pair = &pair;
  }
  void TearDown() override {
    goodbye();
    ContactScene::TearDown();
  }

  ZandWorld* world() const { return universe->getZandWorld(); }
  // n contacts on a row along x from (100 + dx, 0, 0), one group each when grouped.
  void setContacts(int n, double dx = 0.0, bool grouped = false) {
    contacts.assign(static_cast<size_t>(n), ZancContact{});
    for (int i = 0; i < n; ++i) {
      ZancContact& c = contacts[static_cast<size_t>(i)];
      c.position[0] = 100.0 + dx + 0.01 * i;
      c.normal[2] = 1.0;
      c.separation = -0.001;
      c.index1 = c.index2 = -1;
      c.model0 = pair.model[0];
      c.model1 = pair.model[1];
    }
    result.contacts = contacts.data();
    result.contactMaxCount = n;
    result.contactCount = n;
    result.groupCount = 0;
    if (grouped) {
      result.groupCount = n < 6 ? n : 6;
      for (int g = 0; g < result.groupCount; ++g) {
        result.groups[g].contactCount = 1;
        result.groups[g].surface = 0.5;
      }
    }
    result.touching = n > 0;
  }
  void active(Ky::KyIntersectEventType type = Ky::kIntersectEventContinue) {
    Ky::KyCollisionGeometryPair view(&pair);
    Ky::KyIntersectResult r(&result, 0, 0);
    (*universe->getRigidBodyResponseModel()->getActiveFunctor())(universe->getBridge(), &view, type, &r, nullptr);
  }
  void goodbye() {
    if (!universe) return;
    Ky::KyCollisionGeometryPair view(&pair);
    (*universe->getRigidBodyResponseModel()->getGoodbyeFunctor())(universe->getBridge(), &view, nullptr);
  }
  std::vector<Ky::KyDynamicsContact*> contactChain() const {
    std::vector<Ky::KyDynamicsContact*> out;
    for (auto* r = static_cast<ZandBaseConstraint*>(pair.responseData); r; r = ZandContactFromRecord(r)->nextContact)
      out.push_back(Ky::KyDynamicsContact::fromRecord(r));
    return out;
  }
  // Both geometries get a material of this name with the given linear friction.
  void linearFriction(const char* name, Ky::KyMaterialBase::FrictionModel model, double boxForce) {
    for (Ky::KyCollisionGeometry* g : {a, b}) {
      auto* m = new Ky::KyMaterial();
      m->setName(name);
      m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, model);
      m->setBoxFrictionForce(Ky::KyMaterialBase::kFrictionAxisLinear, boxForce);
      g->setMaterial(m);
    }
  }
};

// Takes every record the pool can give without growing; gives them back when it goes.
class ExhaustedPool {
 public:
  explicit ExhaustedPool(ZanPool* pool) : m_pool(pool), m_saved(ZanMemoryAPI.create) {
    ZanMemoryAPI.create = [](uint64_t) -> void* { return nullptr; };
    while (void* r = ZanPoolAlloc(pool)) m_taken.push_back(r);
  }
  ~ExhaustedPool() {
    ZanMemoryAPI.create = m_saved;
    for (void* r : m_taken) ZanPoolFree(m_pool, r);
  }
  // Gives one record back.
  void release(size_t n = 1) {
    for (size_t i = 0; i < n && !m_taken.empty(); ++i) {
      ZanPoolFree(m_pool, m_taken.back());
      m_taken.pop_back();
    }
  }

 private:
  ZanPool* m_pool;
  void* (*m_saved)(uint64_t);
  std::vector<void*> m_taken;
};

}  // namespace KyTest
