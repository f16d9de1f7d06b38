// Safe time: the sub-step count, and the coarse-then-fine search with a stub intersect routine
// that touches when the two boxes at the poses it is given overlap.
#include <limits>
#include <stdexcept>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "../support/zanc_test_util.h"

namespace {

TEST(SafeTimeStepCount, Table) {
  struct Case {
    const char* name;
    uint8_t fast0, fast1;
    double v0x, wz0;
    double halfX0;
    double tol;
    int32_t expected;
  } cases[] = {
      {"one fast", 1, 0, 10, 0, 1, 0.05, 2},
      {"both fast", 1, 1, 10, 0, 1, 0.05, 4},
      {"only the second fast", 0, 1, 10, 0, 1, 0.05, 2},
      {"no motion", 1, 0, 0, 0, 1, 0.05, 1},
      {"turning", 1, 0, 0, 20, 1, 0.05, 4},  // |a x w| = (20, 20, 0)
      {"zero extent along the motion", 1, 0, 10, 0, 0, 0.05, 2147483647},
      {"tolerance not a number", 1, 0, 10, 0, 1, std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZancModel m0{}, m1{};
    double v0[3] = {c.v0x, 0, 0}, w0[3] = {0, 0, c.wz0}, zero[3] = {0, 0, 0};
    m0.linearVelocity = v0;
    m0.angularVelocity = w0;
    m0.linearAcceleration = zero;
    m1.linearVelocity = m1.angularVelocity = m1.linearAcceleration = zero;
    m0.fastMotion = c.fast0;
    m1.fastMotion = c.fast1;
    const double box0[6] = {-c.halfX0, c.halfX0, -1, 1, -1, 1};
    const double box1[6] = {2, 4, -1, 1, -1, 1};
    EXPECT_EQ(ZancSafeTimeStepCount(&m0, &m1, 0.01, c.tol, box0, box1), c.expected);
  }
}

// What the stub saw on each call.
struct Call {
  const ZancRequest* request;
  int32_t contactMaxCount;
};
std::vector<Call> gCalls;
bool gThrowOnCoarse = false;
const ZancRequest* gOwnRequest = nullptr;

int32_t stubIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0, const double* t1) {
  gCalls.push_back({pair->request, pair->request->contactMaxCount});
  if (gThrowOnCoarse && pair->request != gOwnRequest) throw std::runtime_error("stub");
  double box0[6], box1[6], min[3], max[3];
  gZancGeometryTypeTable->getAABB[pair->model[0]->geometry->typeId](pair->model[0]->geometry, t0, min, max, box0);
  for (int k = 0; k < 3; ++k) box0[2 * k] = min[k], box0[2 * k + 1] = max[k];
  gZancGeometryTypeTable->getAABB[pair->model[1]->geometry->typeId](pair->model[1]->geometry, t1, min, max, box1);
  for (int k = 0; k < 3; ++k) box1[2 * k] = min[k], box1[2 * k + 1] = max[k];
  for (int k = 0; k < 3; ++k)
    if (box0[2 * k] > box1[2 * k + 1] || box1[2 * k] > box0[2 * k + 1]) return 0;
  result->contactCount = pair->request->contactMaxCount > 0 ? 1 : 0;
  if (result->contactCount) {
    result->contacts[0] = ZancContact{};
    result->contacts[0].position[0] = t0[12];
  }
  return 1;
}

int32_t stubFirstContact(ZancModelPair*, double dt, ZancTimeOfFirstContact* out) {
  out->time = 0.5 * dt;
  return 1;
}
int32_t stubNoFirstContact(ZancModelPair*, double, ZancTimeOfFirstContact*) { return 0; }

// Two unit cubes (half extent 1): the first moves along x at speed v towards the second, whose
// near face is `gap` beyond the first's.
class SafeTime : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    gCalls.clear();
    gThrowOnCoarse = false;
    for (int i = 0; i < 2; ++i) {
      box[i] = reinterpret_cast<ZancGeometry*>(ZancBoxCreate(2, 2, 2));
      model[i] = ZancModelCreate(box[i]);
      model[i]->transform = transform[i];
      model[i]->linearVelocity = velocity[i];
      model[i]->angularVelocity = zero;
      model[i]->linearAcceleration = zero;
    }
    model[0]->fastMotion = 1;
    request = *gZancDefaultRequest;
    gOwnRequest = &request;
    pair.model[0] = model[0];
    pair.model[1] = model[1];
    pair.request = &request;
    pair.intersect = &stubIntersect;
    result.contacts = contacts;
    result.contactMaxCount = 4;
  }
  void TearDown() override {
    Ky::KyCollisionGeometry::setFastMovingMaxIterations(10000);
    for (int i = 0; i < 2; ++i) {
      ZancModelDestroy(model[i]);
      gZancGeometryTypeTable->destroy[box[i]->typeId](box[i]);
    }
    ZancTest::Fixture::TearDown();
  }
  void place(double speed, double gap) {
    velocity[0][0] = speed;
    transform[1].m[12] = 2.0 + gap;
  }
  int32_t stepCount(double dt) {
    double b0[6], b1[6];
    for (int k = 0; k < 3; ++k) {
      b0[2 * k] = transform[0].m[12 + k] - 1, b0[2 * k + 1] = transform[0].m[12 + k] + 1;
      b1[2 * k] = transform[1].m[12 + k] - 1, b1[2 * k + 1] = transform[1].m[12 + k] + 1;
    }
    return ZancSafeTimeStepCount(model[0], model[1], dt, request.maxPenetrationFactor, b0, b1);
  }

  ZancGeometry* box[2] = {nullptr, nullptr};
  ZancModel* model[2] = {nullptr, nullptr};
  ZancTest::Transform transform[2];
  double velocity[2][3] = {{0, 0, 0}, {0, 0, 0}};
  double zero[3] = {0, 0, 0};
  ZancRequest request{};
  ZancModelPair pair{};
  ZancContact contacts[4];
  ZancIntersectResult result{};
};

// 40 sub-steps of 0.05 each, stride 10: the first touching sub-step is found whatever the stride.
TEST_F(SafeTime, FirstTouchingSubStep) {
  const double dt = 0.125;
  for (int j : {1, 9, 23, 39}) {
    SCOPED_TRACE(j);
    gCalls.clear();
    place(16.0, 0.05 * j - 0.025);
    ASSERT_EQ(stepCount(dt), 40);
    EXPECT_EQ(ZancSafeTime(&pair, &result, dt), 1);
    EXPECT_EQ(result.touching, 1);
    EXPECT_DOUBLE_EQ(result.safeTime, j * dt / 40);
    EXPECT_EQ(pair.request, &request);
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls.back().request, &request);  // the hit is confirmed with the pair's own request
    for (const Call& c : gCalls) {
      if (c.request != &request) {
        EXPECT_EQ(c.contactMaxCount, 0);
      }
    }
    EXPECT_LE(gCalls.size(), 11u);
    ASSERT_EQ(result.contactCount, 1);
    EXPECT_EQ(result.contacts[0].model0, model[0]);
    EXPECT_EQ(result.contacts[0].model1, model[1]);
    EXPECT_NEAR(result.contacts[0].position[0], 0.05 * j, 1e-12);
  }
}

TEST_F(SafeTime, RequestComesBackWhenTheRoutineThrows) {
  place(16.0, 0.05 * 23 - 0.025);
  gThrowOnCoarse = true;
  EXPECT_THROW(ZancSafeTime(&pair, &result, 0.125), std::runtime_error);
  EXPECT_EQ(pair.request, &request);
}

TEST_F(SafeTime, NoTouchWithinTheStep) {
  place(16.0, 5.0);
  EXPECT_EQ(ZancSafeTime(&pair, &result, 0.125), 1);
  EXPECT_EQ(result.touching, 0);
  EXPECT_EQ(result.safeTime, 0.0);
  EXPECT_TRUE(gCalls.empty());  // boxes first: the routine never ran
  EXPECT_EQ(pair.request, &request);
}

// The cap bounds the sub-steps; a cap of 0 still tests sub-step 0.
TEST_F(SafeTime, SubStepCap) {
  const double dt = 0.125;
  place(16000.0, 0.2 * 3700 - 0.1);  // 40000 sub-steps asked, 0.2 each once capped
  EXPECT_EQ(stepCount(dt), 40000);
  ZancSafeTime(&pair, &result, dt);
  EXPECT_DOUBLE_EQ(result.safeTime, 3700 * dt / 10000);

  // No extent along the motion: the count saturates, and the cap applies.
  ZancGeometry* flat = reinterpret_cast<ZancGeometry*>(ZancBoxCreate(0, 2, 2));
  model[0]->geometry = flat;
  place(16.0, 0.0002 * 3700 - 1.0001);  // sub-steps of 0.0002; the flat box reaches 1 + gap at 3700
  double b0[6] = {0, 0, -1, 1, -1, 1}, b1[6] = {0.7399, 2.7399, -1, 1, -1, 1};
  EXPECT_EQ(ZancSafeTimeStepCount(model[0], model[1], dt, request.maxPenetrationFactor, b0, b1), 2147483647);
  ZancSafeTime(&pair, &result, dt);
  EXPECT_EQ(result.touching, 1);
  EXPECT_DOUBLE_EQ(result.safeTime, 3700 * dt / 10000);
  model[0]->geometry = box[0];
  gZancGeometryTypeTable->destroy[flat->typeId](flat);

  Ky::KyCollisionGeometry::setFastMovingMaxIterations(0);
  gCalls.clear();
  place(16.0, -0.5);  // overlapping at the start
  EXPECT_EQ(ZancSafeTime(&pair, &result, dt), 1);
  EXPECT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(result.touching, 1);
  EXPECT_EQ(result.safeTime, 0.0);
}

// Without a fast model or a step, one intersect at the current poses; without a routine, none.
TEST_F(SafeTime, PlainIntersect) {
  place(16.0, 0.5);
  model[0]->fastMotion = 0;
  EXPECT_EQ(ZancSafeTime(&pair, &result, 0.125), 1);
  EXPECT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(result.touching, 0);
  model[0]->fastMotion = 1;
  place(16.0, -0.5);
  EXPECT_EQ(ZancSafeTime(&pair, &result, 0.0), 1);
  EXPECT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(result.touching, 1);
  EXPECT_EQ(result.contacts[0].model0, model[0]);
  pair.intersect = nullptr;
  EXPECT_EQ(ZancSafeTime(&pair, &result, 0.125), 0);
  EXPECT_EQ(result.touching, 0);
  EXPECT_EQ(result.contactCount, 0);
}

// The generic routine starts at the time of first contact.
TEST_F(SafeTime, GenericStartsAtFirstContact) {
  const double dt = 0.125;
  place(16.0, 0.05 * 23 - 0.025);
  pair.timeOfFirstContact = &stubFirstContact;
  pair.safeTime = &ZancSafeTimeGeneric;
  ZancSafeTime(&pair, &result, dt);
  EXPECT_EQ(result.touching, 1);
  EXPECT_DOUBLE_EQ(result.safeTime, 23 * dt / 40);
  pair.timeOfFirstContact = &stubNoFirstContact;
  gCalls.clear();
  EXPECT_EQ(ZancSafeTimeGeneric(&pair, &result, dt), 0);
  EXPECT_EQ(result.contactCount, 0);
  EXPECT_TRUE(gCalls.empty());
}

// Only models that move in their space get new boxes; a model in no space counts as moving.
TEST_F(SafeTime, BoxesFollowTheMovingBit) {
  const double dt = 0.125;
  place(16.0, 0.05 * 9 - 0.025);
  ZancSpace* space = ZancAxisSortCreate(7, 4, 4);
  space->setAABBFunction(&ZancModelGetStepAABB);
  ASSERT_EQ(ZancSpaceInsertModel(space, model[0]), 1);
  space->setModelEnabled(model[0]->spaceId, false);
  ZancSafeTime(&pair, &result, dt);
  EXPECT_EQ(result.touching, 0);  // its box stays where it started
  EXPECT_TRUE(gCalls.empty());
  space->setModelEnabled(model[0]->spaceId, true);
  ZancSafeTime(&pair, &result, dt);
  EXPECT_DOUBLE_EQ(result.safeTime, 9 * dt / 40);
  ZancSpaceRemoveModel(model[0]);
  ZancSpaceDestroy(space);
}

}  // namespace
