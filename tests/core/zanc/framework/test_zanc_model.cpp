// Collision models: defaults, boxes over a step, mass properties and point distances.
#include "../support/zanc_test_util.h"

#include "Ky/contacts/KyIntersectResult.h"
#include "KyPlatform/Mutex.h"

using namespace ZancTest;

namespace {

class ZancModelTest : public Fixture {
 protected:
  void TearDown() override {
    for (ZancModel* m : models_) ZancModelDestroy(m);
    for (ZancGeometry* g : geometries_) gZancGeometryTypeTable->destroy[g->typeId](g);
    Fixture::TearDown();
  }
  ZancModel* model(ZancGeometry* g, double* transform) {
    ZancModel* m = ZancModelCreate(g);
    m->transform = transform;
    models_.push_back(m);
    return m;
  }
  ZancGeometry* box(double sx, double sy, double sz) { return keep(&ZancBoxCreate(sx, sy, sz)->header); }
  // A zeroed record that outlives the test's models (a model reads its geometry when it ends).
  template <typename T>
  T& record() {
    T* r = static_cast<T*>(ZanMemoryAPI.createZeroed(sizeof(T)));
    keep(&r->header);
    return *r;
  }
  ZancGeometry* keep(ZancGeometry* g) {
    geometries_.push_back(g);
    return g;
  }
  std::vector<ZancModel*> models_;
  std::vector<ZancGeometry*> geometries_;
};

TEST_F(ZancModelTest, NewModelDefaults) {
  ZancGeometry* g = box(2, 2, 2);
  ZancModel* m = ZancModelCreate(g);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->geometry, g);
  EXPECT_EQ(ZancModelGetGeometry(m), g);
  EXPECT_EQ(m->transform, nullptr);
  EXPECT_EQ(m->spaceId, -1);
  EXPECT_EQ(m->space, nullptr);
  EXPECT_EQ(ZancModelGetContactTolerance(m), 0.005000000237487257);
  EXPECT_EQ(m->responseIds.size(), 0u);
  EXPECT_EQ(m->responseIds.capacity(), 8u);
  EXPECT_FALSE(m->responseIds.onHeap());
  // One shared zero vector for all three motions.
  EXPECT_EQ(m->linearVelocity, m->angularVelocity);
  EXPECT_EQ(m->linearVelocity, m->linearAcceleration);
  EXPECT_EQ(m->linearVelocity[0], 0.0);
  EXPECT_EQ(m->linearVelocity[1], 0.0);
  EXPECT_EQ(m->linearVelocity[2], 0.0);
  EXPECT_EQ(m->setMotionPointers, &ZancModelSetMotionPointersDefault);
  EXPECT_EQ(m->updateCallback, nullptr);
  EXPECT_EQ(m->relativeTransform, nullptr);
  EXPECT_EQ(m->fastMotion, 0);
  EXPECT_EQ(m->state, 0);
  EXPECT_EQ(m->mutex, nullptr);
  EXPECT_EQ(m->requestId, 0u);
  EXPECT_EQ(gZancFramework->modelPool.in_use, 1);
  ZancModelDestroy(m);
  EXPECT_EQ(gZancFramework->modelPool.in_use, 0);
}

TEST_F(ZancModelTest, OwnersLockEndsWithTheModel) {
  ZancModel* m = ZancModelCreate(box(1, 1, 1));
  ASSERT_NE(m, nullptr);
  m->mutex = new KyPlatform::Mutex;
  m->mutex->lock();
  m->mutex->unlock();
  ZancModelDestroy(m);  // the leak checker sees the lock freed
  EXPECT_EQ(gZancFramework->modelPool.in_use, 0);
}

TEST_F(ZancModelTest, AccessorsAndMotionPointers) {
  Transform t;
  ZancModel* m = model(box(2, 2, 2), nullptr);
  ZancModelSetTransformPtr(m, t);
  EXPECT_EQ(ZancModelGetTransformPtr(m), t.m);
  ZancModelSetContactTolerance(m, 0.25);
  EXPECT_EQ(ZancModelGetContactTolerance(m), 0.25);
  double v[3] = {1, 2, 3}, w[3] = {4, 5, 6}, a[3] = {7, 8, 9};
  m->setMotionPointers(m, v, w, a);
  EXPECT_EQ(m->linearVelocity, v);
  EXPECT_EQ(m->angularVelocity, w);
  EXPECT_EQ(m->linearAcceleration, a);
  for (uint32_t i = 0; i < 20; ++i) m->responseIds.push_back(100 + i);  // moves to the heap; freed on destroy
  EXPECT_EQ(ZancModelGetResponseID(m, 13), 113u);
  int owner = 0, particles = 0;
  m->collisionGeometry = &owner;
  EXPECT_EQ(static_cast<void*>(Ky::getCollisionGeometry(m)), &owner);
  Ky::setParticleSystem(m, reinterpret_cast<Ky::KyParticleSystem*>(&particles));
  EXPECT_EQ(m->particleSystem, &particles);
}

TEST_F(ZancModelTest, ModelWithoutGeometryLeavesBoxesUntouched) {
  Transform t;
  ZancModel* m = model(nullptr, t);
  double mn[3] = {7, 7, 7}, mx[3] = {8, 8, 8};
  ZancModelGetAABB(m, mn, mx);
  ZancModelGetStepAABB(m, mn, mx, 0.1);
  ZancModelGetSweptAABB(m, mn, mx, 0.1, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mn[i], 7);
    EXPECT_EQ(mx[i], 8);
  }
}

TEST_F(ZancModelTest, StepBoxCoversTheMotion) {
  Transform t;
  ZancModel* m = model(box(2, 2, 2), t);
  double v[3] = {10, 0, 0}, zero[3] = {0, 0, 0};
  double mn[3], mx[3], pmn[3], pmx[3];
  ZancModelGetAABB(m, pmn, pmx);

  // The broad phase's box: grown by a tenth of a millimetre (at most its contact tolerance), so
  // that boxes in touch overlap there whatever their insertion order.
  const double t0 = 1e-4;
  EXPECT_GT(m->contactTolerance, t0);
  m->fastMotion = 1;
  m->setMotionPointers(m, v, zero, zero);
  ZancModelGetStepAABB(m, mn, mx, 0.1);
  EXPECT_DOUBLE_EQ(mn[0], -1.0 - t0);
  EXPECT_DOUBLE_EQ(mx[0], 2.0 + t0);
  EXPECT_DOUBLE_EQ(mn[1], -1.0 - t0);
  EXPECT_DOUBLE_EQ(mx[2], 1.0 + t0);

  // Not fast-moving, no time step, or no velocity: the plain box, grown.
  struct Case {
    uint8_t fast;
    double* velocity;
    double dt;
  } cases[] = {{0, v, 0.1}, {1, v, 0.0}, {1, zero, 0.1}};
  for (const Case& c : cases) {
    m->fastMotion = c.fast;
    m->setMotionPointers(m, c.velocity, zero, zero);
    ZancModelGetStepAABB(m, mn, mx, c.dt);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(mn[i], pmn[i] - t0);
      EXPECT_EQ(mx[i], pmx[i] + t0);
    }
  }
  // No more than its own tolerance; none (or a negative one) leaves the plain box.
  m->setMotionPointers(m, zero, zero, zero);
  for (double tolerance : {0.25, 5e-5, 0.0, -0.5}) {
    ZancModelSetContactTolerance(m, tolerance);
    ZancModelGetStepAABB(m, mn, mx, 0.1);
    const double grown = tolerance > 0.0 ? std::min(tolerance, t0) : 0.0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(mn[i], pmn[i] - grown);
      EXPECT_EQ(mx[i], pmx[i] + grown);
    }
  }
}

// The reach rule: a held part's box grows by its own tolerance plus the default one, on top of the
// step box; a moving part's is the step box alone; a model without geometry is left as given.
TEST_F(ZancModelTest, ReachBoxOfAHeldPartSpansItsToleranceAndTheDefault) {
  Transform t;
  ZancModel* m = model(box(2, 2, 2), t);
  ZancModelSetContactTolerance(m, 0.002);
  double step[2][3], mn[3], mx[3];
  ZancModelGetStepAABB(m, step[0], step[1], 0.1);
  ZancModelGetReachAABB(m, mn, mx, 0.1, 1, 0.001);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mn[i], step[0][i] - (0.002 + 0.001));
    EXPECT_EQ(mx[i], step[1][i] + (0.002 + 0.001));
  }
  ZancModelGetReachAABB(m, mn, mx, 0.1, 0, 0.001);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mn[i], step[0][i]);
    EXPECT_EQ(mx[i], step[1][i]);
  }
  ZancModel* bare = model(nullptr, t);
  double bmn[3] = {7, 7, 7}, bmx[3] = {8, 8, 8};
  ZancModelGetReachAABB(bare, bmn, bmx, 0.1, 1, 0.001);
  EXPECT_EQ(bmn[0], 7);
  EXPECT_EQ(bmx[0], 8);
}

TEST_F(ZancModelTest, StepBoxOfATurningBoxContainsBothPoses) {
  Transform t;
  ZancModel* m = model(box(2, 2, 2), t);
  double v[3] = {0, 0, 0}, w[3] = {0, 0, M_PI / 4 / 0.1}, zero[3] = {0, 0, 0};
  m->fastMotion = 1;
  m->setMotionPointers(m, v, w, zero);
  double mn[3], mx[3];
  ZancModelGetStepAABB(m, mn, mx, 0.1);
  // A 45 degree turn reaches sqrt(2) in x and y; the box grows by its tenth of a millimetre.
  const double t0 = 1e-4;
  EXPECT_NEAR(mx[0], std::sqrt(2.0) + t0, 1e-9);
  EXPECT_NEAR(mn[1], -std::sqrt(2.0) - t0, 1e-9);
  EXPECT_DOUBLE_EQ(mx[2], 1.0 + t0);
}

TEST_F(ZancModelTest, SweptBoxInAReferenceFrame) {
  Transform t = Transform::translation(5, 0, 0);
  Transform ref = Transform::translation(2, 0, 0);
  ZancModel* m = model(box(2, 2, 2), t);
  double mn[3], mx[3];
  ZancModelGetSweptAABB(m, mn, mx, 0.0, ref);
  EXPECT_DOUBLE_EQ(mn[0], 2.0);
  EXPECT_DOUBLE_EQ(mx[0], 4.0);
  // A non-zero step is enough to sweep, without the fast-motion flag.
  double v[3] = {0, -10, 0}, zero[3] = {0, 0, 0};
  m->setMotionPointers(m, v, zero, zero);
  ZancModelGetSweptAABB(m, mn, mx, 0.1, nullptr);
  EXPECT_DOUBLE_EQ(mn[1], -2.0);
  EXPECT_DOUBLE_EQ(mx[1], 1.0);
}

TEST_F(ZancModelTest, SweptBoxInATurnedFrameFollowsTheWorldMotion) {
  // A cube moving in the world, seen from frames turned a quarter or a half turn about each axis:
  // its box in the frame spans where the world motion takes it, expressed in that frame.
  struct Turn {
    double ax, ay, az, angle;
  };
  const Turn turns[] = {{0, 0, 1, M_PI / 2}, {0, 0, 1, M_PI}, {1, 0, 0, M_PI / 2}, {0, 1, 0, -M_PI / 2}};
  const double velocities[][3] = {{10, 0, 0}, {0, -4, 3}, {-2, 7, -5}};
  for (const Turn& turn : turns)
    for (const auto& v : velocities)
      for (double dt : {1.0 / 60, 1.0 / 240})
        for (double side : {0.2, 2.0, 20.0}) {
          SCOPED_TRACE(testing::Message() << "turn about " << turn.ax << turn.ay << turn.az << " by " << turn.angle
                                          << ", v " << v[0] << " " << v[1] << " " << v[2] << ", dt " << dt
                                          << ", side " << side);
          Transform t = Transform::translation(1, 2, 3);
          const Transform ref = Transform::rotation(turn.ax, turn.ay, turn.az, turn.angle, -1, 0.5, 2);
          ZancModel* m = model(box(side, side, side), t);
          double velocity[3] = {v[0], v[1], v[2]}, zero[3] = {0, 0, 0};
          m->setMotionPointers(m, velocity, zero, zero);
          double mn[3], mx[3];
          ZancModelGetSweptAABB(m, mn, mx, dt, ref);
          // The centre now and at the end of the step, in frame coordinates: Rt (p - o).
          for (int k = 0; k < 3; ++k) {
            double c0 = 0, c1 = 0;
            for (int i = 0; i < 3; ++i) {
              c0 += ref.m[4 * k + i] * (t.m[12 + i] - ref.m[12 + i]);
              c1 += ref.m[4 * k + i] * (t.m[12 + i] + v[i] * dt - ref.m[12 + i]);
            }
            EXPECT_NEAR(mn[k], std::min(c0, c1) - side / 2, 1e-9) << "axis " << k;
            EXPECT_NEAR(mx[k], std::max(c0, c1) + side / 2, 1e-9) << "axis " << k;
          }
          if (HasFailure()) return;
        }
}

TEST_F(ZancModelTest, UpdateCallbackRunsFirst) {
  Transform t = Transform::translation(100, 0, 0);
  ZancModel* m = model(box(2, 2, 2), t);
  m->updateCallback = [](ZancModel* model) { model->transform[12] = 3.0; };
  double mn[3], mx[3];
  ZancModelGetAABB(m, mn, mx);
  EXPECT_DOUBLE_EQ(mn[0], 2.0);
}

TEST_F(ZancModelTest, TransformFromParentAppliesTheRelativeFirst) {
  Transform world, rel = Transform::translation(1, 0, 0), parent = Transform::rotation(0, 0, 1, M_PI / 2);
  ZancModel* m = model(box(2, 2, 2), world);
  m->relativeTransform = rel;
  m->parentTransform = parent;
  m->updateCallback = ZancModelUpdateTransformFromParent;
  double mn[3], mx[3];
  ZancModelGetAABB(m, mn, mx);
  EXPECT_NEAR(world.m[12], 0.0, 1e-15);
  EXPECT_NEAR(world.m[13], 1.0, 1e-15);
  EXPECT_NEAR(mn[1], 0.0, 1e-15);
}

TEST_F(ZancModelTest, WorldBoundingSphere) {
  ZancCone& cone = record<ZancCone>();
  ZancGeometryInitObject(&cone.header, kZancConeTypeId);
  cone.apexHeight = 3;
  cone.baseDepth = 1;
  cone.baseRadius = 1;
  Transform t = Transform::rotation(1, 0, 0, M_PI / 2, 1, 2, 3);  // local z becomes world -y
  ZancModel* m = model(&cone.header, t);
  double c[3], r = 0;
  ZancModelGetBoundingSphere(m, c, &r);
  EXPECT_NEAR(c[0], 1.0, 1e-12);
  EXPECT_NEAR(c[1], 2.0 - 0.875, 1e-12);
  EXPECT_NEAR(c[2], 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(r, 2.125);
}

TEST_F(ZancModelTest, MassPropertiesFollowTheRelativeTransform) {
  Transform t;
  ZancModel* m = model(box(2, 4, 6), t);
  double com[16], I[9], volume = 0;
  ASSERT_EQ(ZancModelGetMassProperties(m, com, I, &volume), 1);
  EXPECT_DOUBLE_EQ(I[0], 13.0 / 3);
  EXPECT_DOUBLE_EQ(I[4], 10.0 / 3);
  EXPECT_DOUBLE_EQ(volume, 48.0);

  Transform rel = Transform::rotation(0, 0, 1, M_PI / 2, 1, 2, 3);
  m->relativeTransform = rel;
  ASSERT_EQ(ZancModelGetMassProperties(m, com, I, &volume), 1);
  EXPECT_NEAR(I[0], 10.0 / 3, 1e-12);
  EXPECT_NEAR(I[4], 13.0 / 3, 1e-12);
  EXPECT_NEAR(I[8], 5.0 / 3, 1e-12);
  EXPECT_NEAR(I[1], 0.0, 1e-12);
  EXPECT_EQ(I[1], I[3]);
  EXPECT_DOUBLE_EQ(com[12], 1.0);
  EXPECT_DOUBLE_EQ(com[13], 2.0);
  EXPECT_DOUBLE_EQ(com[14], 3.0);
  EXPECT_EQ(com[0], 1.0);  // the rotation of the frame is not changed
}

TEST_F(ZancModelTest, CenterOfMassOffset) {
  Transform t;
  ZancModel* m = model(box(2, 2, 2), t);
  const double p[3] = {1, 1, 0};
  ZancModelSetCenterOfMass(m, p);
  EXPECT_EQ(m->centerOfMassOffset[0], -1.0);
  EXPECT_EQ(m->centerOfMassOffset[1], -1.0);
  Transform rel = Transform::rotation(0, 0, 1, M_PI / 2, 1, 0, 0);
  m->relativeTransform = rel;
  ZancModelSetCenterOfMass(m, p);
  EXPECT_NEAR(m->centerOfMassOffset[0], -1.0, 1e-15);
  EXPECT_NEAR(m->centerOfMassOffset[1], 0.0, 1e-15);
  EXPECT_NEAR(m->centerOfMassOffset[2], 0.0, 1e-15);
}

TEST_F(ZancModelTest, PointSurfaceDistanceBySphereAndUnsupportedType) {
  ZancSphere& sphere = record<ZancSphere>();
  ZancGeometryInitObject(&sphere.header, static_cast<int16_t>(ZancSphereGetTypeId()));
  sphere.radius = 1;
  Transform t;
  ZancModel* m = model(&sphere.header, t);
  const double p[3] = {3, 0, 0};
  double d = 0, q[3];
  EXPECT_EQ(ZancPointSurfaceDistance(m, p, &d, q), 1);
  EXPECT_DOUBLE_EQ(d, 2.0);
  EXPECT_DOUBLE_EQ(q[0], 1.0);
  EXPECT_DOUBLE_EQ(q[1], 0.0);
  const double centre[3] = {0, 0, 0};
  EXPECT_EQ(ZancPointSurfaceDistance(m, centre, &d, nullptr), 1);
  EXPECT_DOUBLE_EQ(d, -1.0);

  ZancCone& cone = record<ZancCone>();
  ZancGeometryInitObject(&cone.header, kZancConeTypeId);
  ZancModel* c = model(&cone.header, t);
  EXPECT_EQ(ZancPointSurfaceDistance(c, p, &d, q), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "ZancPointSurfaceDistance: not implemented for this geometry type.\n"));
}

TEST_F(ZancModelTest, EveryAllocationOfCreateMayFail) {
  ZancGeometry* g = box(2, 2, 2);
  // Exhaust the first pool block so the next model needs a new one.
  std::vector<ZancModel*> held;
  for (int i = 0; i < 20; ++i) held.push_back(model(g, nullptr));
  {
    FailingMemory failing(0);
    EXPECT_EQ(ZancModelCreate(g), nullptr);
  }
  EXPECT_EQ(gZancFramework->modelPool.in_use, 20);
}

// Signed distances of the shapes with closest points, in a turned and moved frame.
TEST_F(ZancModelTest, PointSurfaceDistanceTable) {
  ZancGeometry* cube = box(2, 2, 2);
  ZancGeometry* capsule = keep(&ZancCapsuleCreate(1, 2)->header);
  ZancGeometry* cylinder = keep(&ZancCylinderCreate(1, 2)->header);
  struct Case {
    ZancGeometry* g;
    double p[3];
    double distance;
    double closest[3];
  } cases[] = {
      {cube, {0, 0, 0}, -1, {1, 0, 0}},         // centre: the x face wins the tie
      {cube, {1, 0.5, 0}, 0, {1, 0.5, 0}},      // on a face
      {cube, {3, 3, 0}, std::sqrt(8.0), {1, 1, 0}},
      {cube, {0.2, 0.9, -0.5}, -0.1, {0.2, 1, -0.5}},
      {capsule, {0, 0, 3}, 1, {0, 0, 2}},
      {capsule, {2, 0, 0.5}, 1, {1, 0, 0.5}},
      {capsule, {0.5, 0, 0}, -0.5, {1, 0, 0}},
      {cylinder, {0.1, 0, 0.95}, -0.05, {0.1, 0, 1}},  // inside, the cap nearer than the side
      {cylinder, {0.9, 0, 0.5}, -0.1, {1, 0, 0.5}},    // inside, the side nearer
      {cylinder, {3, 0, 2}, std::sqrt(5.0), {1, 0, 1}},
      {cylinder, {0, 0, -2}, 1, {0, 0, -1}},
      {cylinder, {0, 2, 0}, 1, {0, 1, 0}},
  };
  Transform t = Transform::rotation(0, 0, 1, M_PI / 2, 10, 0, 0);
  for (const Case& c : cases) {
    ZancModel* m = model(c.g, t);
    // Local point to world: p' = (px, py, pz) in the turned frame.
    double world[3], q[3], d = 0;
    for (int i = 0; i < 3; ++i) world[i] = t.m[i] * c.p[0] + t.m[4 + i] * c.p[1] + t.m[8 + i] * c.p[2] + t.m[12 + i];
    ASSERT_EQ(ZancPointSurfaceDistance(m, world, &d, q), 1);
    EXPECT_NEAR(d, c.distance, 1e-12) << "type " << c.g->typeId << " point " << c.p[0] << "," << c.p[1] << "," << c.p[2];
    for (int i = 0; i < 3; ++i) {
      const double expected =
          t.m[i] * c.closest[0] + t.m[4 + i] * c.closest[1] + t.m[8 + i] * c.closest[2] + t.m[12 + i];
      EXPECT_NEAR(q[i], expected, 1e-12);
    }
    double only = 0;
    ZancPointSurfaceDistance(m, world, &only, nullptr);
    EXPECT_EQ(only, d);
  }
}

}  // namespace
