#pragma once
// Shared by the row and record tests: row arrays with a view on them, and a world with bodies
// at given poses and a record linked between them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Ky/parts/KyPart.h"
#include "ZanMatrix.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcRowBlocks.h"
#include "test_body_pose.h"

namespace RowsTest {

// A builder's rows in plain arrays; unwritten values stay NaN so a stray write shows.
struct RowArrays {
  double phi[16], velocity[16], lower[16], upper[16], epsilon[16], gamma[16], lambda[16];
  uint32_t mode[16];
  int32_t indexSet[16];
  ZandcJacobianScratch scratch;
  ZandcRowView view;

  explicit RowArrays(int32_t budget = 16) { reset(budget); }

  void reset(int32_t budget) {
    const double nan = std::nan("");
    for (int i = 0; i < 16; ++i) {
      phi[i] = velocity[i] = lower[i] = upper[i] = epsilon[i] = gamma[i] = lambda[i] = nan;
      mode[i] = 0;
      indexSet[i] = 0;
    }
    for (int s = 0; s < 6; ++s) {
      for (double& v : scratch.rows[s]) v = 0.0;
      scratch.slots[s] = scratch.rows[s];
    }
    view.phi = phi;
    view.velocityTerm = velocity;
    view.lower = lower;
    view.upper = upper;
    view.epsilon = epsilon;
    view.gamma = gamma;
    view.jacobian = scratch.slots;
    view.rowMode = mode;
    view.lambda = lambda;
    view.indexSet = indexSet;
    view.rowBudget = budget;
  }

  const double* jacobian(int slot, int row) const { return scratch.rows[slot] + 6 * row; }
};

using ZandTest::axisAngle;
using ZandTest::placeBody;
using ZandTest::qmul;
using ZandTest::quaternionToTransform;

// A world, bodies from the parts' pool and records from the world's pool, all given back.
class WorldFixture : public ::testing::Test {
 protected:
  ZandWorld* world = ZandWorldCreate();
  std::vector<ZandBody*> bodies;

  void TearDown() override {
    for (ZandBody* b : bodies) {
      ZandBodyRemoveConstraints(b);
      ZanPoolFree(Ky::KyPart::_getBodyPool(), b);
    }
    ZandWorldDestroy(world);
  }

  // An awake body in the world at the pose.
  ZandBody* makeBody(const double q[4] = nullptr, const double p[3] = nullptr) {
    static const double identity[4] = {1, 0, 0, 0};
    static const double origin[3] = {0, 0, 0};
    ZandBody* b = ZandBodyCreate();
    bodies.push_back(b);
    placeBody(b, q ? q : identity, p ? p : origin);
    ZandWorldInsertBody(world, b);
    ZandBodyWake(b, 0);
    return b;
  }

  // A record of the world's pool on two bodies, not linked.
  ZandBaseConstraint* makeRecord(ZandBody* a, ZandBody* b, int32_t type = 0, int32_t maximumRows = 16) {
    ZandBaseConstraint* record = ZandConstraintInit(&world->constraintPool);
    record->world = world;
    record->core.innerType = type;
    record->core.maximumRows = maximumRows;
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(record, a, b);
    return record;
  }
};

}  // namespace RowsTest
