#pragma once
// Shapes, models and the pair distance query as the public query runs it, for the distance tests.
#include <cfloat>
#include <memory>
#include <utility>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "ZancConvex.h"
#include "ZancConvexPairData.h"
#include "ZancDistance.h"
#include "ZancGjkDistance.h"
#include "zanc_test_util.h"

namespace ZancTest {

// The hull of a box's eight corners, half extents hx, hy, hz, about its centre.
inline cnvHull* boxHull(double hx, double hy, double hz) {
  const double half[3] = {hx, hy, hz};
  double p[8][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) p[i][k] = (i >> k) & 1 ? half[k] : -half[k];
  return cnvComputeHull(8, &p[0][0]);
}

inline cnvHull* cubeHull(double h) { return boxHull(h, h, h); }

// The library as the engine starts it, with shapes and models freed after each test.
class DistanceFixture : public KyTest::LogTest {
 protected:
  void SetUp() override {
    ZancTerm();
    KyCollisionDetection_INCREF();
  }
  void TearDown() override {
    for (ZancModel* m : models_) ZancModelDestroy(m);
    for (ZancGeometry* g : shapes_) gZancGeometryTypeTable->destroy[g->typeId](g);
    models_.clear();
    shapes_.clear();
    KyCollisionDetection_DECREF();
  }
  ZancGeometry* keep(ZancGeometry* g) {
    shapes_.push_back(g);
    return g;
  }
  ZancGeometry* sphere(double r) {
    auto* s = static_cast<ZancSphere*>(ZanMemoryAPI.createZeroed(sizeof(ZancSphere)));
    ZancGeometryInitObject(&s->header, kZancSphereTypeId);
    s->radius = r;
    return keep(&s->header);
  }
  ZancGeometry* plane() {
    auto* p = static_cast<ZancPlane*>(ZanMemoryAPI.createZeroed(sizeof(ZancPlane)));
    ZancGeometryInitObject(&p->header, static_cast<int16_t>(gZancPlaneTypeId));
    return keep(&p->header);
  }
  ZancGeometry* box(double sx, double sy, double sz) { return keep(&ZancBoxCreate(sx, sy, sz)->header); }
  ZancGeometry* capsule(double r, double length) { return keep(&ZancCapsuleCreate(r, length)->header); }
  ZancGeometry* cylinder(double r, double height) { return keep(&ZancCylinderCreate(r, height)->header); }
  ZancGeometry* convex(cnvHull* hull, double fatness) { return keep(&ZancConvexCreate(hull, fatness)->header); }
  ZancModel* model(ZancGeometry* g, const Transform& t) {
    transforms_.push_back(std::make_unique<Transform>(t));
    ZancModel* m = ZancModelCreate(g);
    m->transform = *transforms_.back();
    models_.push_back(m);
    return m;
  }
  ZancModel* model(ZancGeometry* g, double x, double y = 0, double z = 0) {
    return model(g, Transform::translation(x, y, z));
  }

  // The public query: the element of (first, second), the models exchanged on its flag (one type:
  // the larger bounding sphere second), slots 0, 6 and 1, and the answer exchanged back.
  static ZancDistanceResult query(ZancModel* first, ZancModel* second,
                                  ZancDistanceRequest request = {0.0, DBL_MAX, 0.0}, bool* swappedOut = nullptr) {
    const int32_t a = first->geometry->typeId, b = second->geometry->typeId;
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(a, b);
    bool swapped = e->swapped != 0;
    if (a == b) {
      double c[3], ra = 0.0, rb = 0.0;
      ZancModelGetBoundingSphere(first, c, &ra);
      ZancModelGetBoundingSphere(second, c, &rb);
      swapped = ra > rb;
    }
    ZancModelPair pair{};
    pair.model[0] = swapped ? second : first;
    pair.model[1] = swapped ? first : second;
    pair.request = gZancDefaultRequest;
    ZancDistanceResult r{};
    r.modelA = pair.model[0];
    r.modelB = pair.model[1];
    r.lower = r.upper = DBL_MAX;
    r.featureA = r.featureB = -1;
    ZancInteractionRoutines routines = e->routines;
    if (routines.createPairData) routines.createPairData(&pair, &routines);
    if (routines.distanceWithRequest) routines.distanceWithRequest(&pair, &request, &r);
    if (routines.destroyPairData) routines.destroyPairData(&pair);
    if (swapped) {
      for (int k = 0; k < 3; ++k) std::swap(r.pointA[k], r.pointB[k]);
      std::swap(r.featureA, r.featureB);
      std::swap(r.modelA, r.modelB);
    }
    if (swappedOut) *swappedOut = swapped;
    return r;
  }

 private:
  std::vector<ZancGeometry*> shapes_;
  std::vector<ZancModel*> models_;
  std::vector<std::unique_ptr<Transform>> transforms_;
};

// The distance fixture with a contact buffer, a request and the contact pool of a result, for
// running pair routines as the narrow phase does.
class ContactFixture : public DistanceFixture {
 protected:
  ZancContact contacts[64]{};
  ZancIntersectResult result{};
  ZancRequest request{};
  ZanPool pool{};

  void SetUp() override {
    DistanceFixture::SetUp();
    ZanPoolInit(&pool, 4, 64 * static_cast<int32_t>(sizeof(ZancContact)), 4, 1.0f, 0);
  }
  void TearDown() override {
    ZanPoolRelease(&pool);
    DistanceFixture::TearDown();
  }
};

}  // namespace ZancTest
