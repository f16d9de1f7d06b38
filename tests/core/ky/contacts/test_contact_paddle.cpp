// A paddle pushing a row of boxes over the floor, built as a host builds it, with the universe's
// defaults (the direct solver): the boxes move with the paddle, none faster than twice the paddle
// nor off the row sideways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/util/KyPointer.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace {

constexpr double kPaddleSpeed = 0.25;
constexpr double kBoxSize = 0.4;
constexpr double kPaddleStep = 1.0 / 60.0;
// Boxes 1 mm apart touch only once the one behind reaches them: they close the gaps in the first
// steps, each a little faster than the one behind. Rows in touch have no gaps to close.
constexpr double kGapsClosed = 0.5;

struct RowCase {
  int boxes;
  double friction;
  double gap;  // between neighbours, and between the paddle and the first box
};

struct RowMotion {
  double fastest = 0.0;    // the largest box speed seen once the gaps are closed
  double closing = 0.0;    // the largest box speed seen while they close
  double sideways = 0.0;   // the largest |y| of a box centre
  double lifted = 0.0;     // the largest rise of a box centre
  double lastTravel = 0.0; // how far the last box moved
};

// Boxes of 0.4 m and 20 kg in a row along x on the static floor z = 0, all of one scaled-box
// material, and an animated paddle behind the first, moved at kPaddleSpeed for `seconds`.
RowMotion pushRow(const RowCase& c, double seconds) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(kPaddleStep);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setName("paddle row");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, c.friction);

  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
  universe->addPart(ground);

  std::vector<Ky::KyPart*> boxes;
  for (int k = 0; k < c.boxes; ++k) {
    auto* box = new Ky::KyPart(20.0);
    box->addCollisionGeometry(
        new Ky::KyCollisionGeometry(new Ky::KyBox(kBoxSize, kBoxSize, kBoxSize), material.get()));
    box->setControl(Ky::KyPart::kDynamic);
    box->setPosition(0.5 * kBoxSize + k * (kBoxSize + c.gap), 0.0, 0.5 * kBoxSize);
    universe->addPart(box);
    boxes.push_back(box);
  }

  // A plate 0.1 m thick, wider than the boxes, clear of the floor.
  auto* paddle = new Ky::KyPart(50.0);
  paddle->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.1, 0.8, 0.36), material.get()));
  paddle->setControl(Ky::KyPart::kAnimated);
  const double paddleStart = -0.05 - c.gap;
  paddle->setPosition(paddleStart, 0.0, 0.2);
  universe->addPart(paddle);

  double x0[3];
  boxes.back()->getPosition(x0);
  RowMotion m;
  const int steps = static_cast<int>(std::lround(seconds / kPaddleStep));
  for (int i = 1; i <= steps; ++i) {
    Ky::KyTransform t = Ky::KyTransform::kIdentity;
    t.setTranslation(Ky::KyPart::Vector3(paddleStart + kPaddleSpeed * i * kPaddleStep, 0.0, 0.2));
    paddle->setTransformKinematic(t, kPaddleStep);
    frame->step();
    for (const Ky::KyPart* box : boxes) {
      const Ky::KyPart::Vector3 v = box->getLinearVelocity();
      double p[3];
      box->getPosition(p);
      const double speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      double& fastest = i * kPaddleStep < kGapsClosed ? m.closing : m.fastest;
      fastest = std::isfinite(speed) ? std::max(fastest, speed) : INFINITY;
      m.sideways = std::max(m.sideways, std::fabs(p[1]));
      m.lifted = std::max(m.lifted, p[2] - 0.5 * kBoxSize);
    }
  }
  double x1[3];
  boxes.back()->getPosition(x1);
  m.lastTravel = x1[0] - x0[0];
  Ky::KyFrame::release();
  return m;
}

class PaddleRow : public ::testing::Test {
 protected:
  PaddleRow() { Ky::LogSetLevel(Ky::KY_LOG_WARN); }
  ~PaddleRow() override { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

// Rows of 3 to 10 boxes, friction 0.3 to 0.8, in touch and 1 mm apart, pushed for 2 s. On these
// rows the pivoting used to run out of passes and hand back forces that threw boxes at up to
// 20 m/s within the 2 s.
TEST_F(PaddleRow, BoxesMoveWithThePaddle) {
  const double seconds = 2.0;
  const RowCase cases[] = {{3, 0.3, 0.0},   {3, 0.8, 0.0},   {3, 0.3, 0.001},  {3, 0.8, 0.001},
                           {5, 0.3, 0.0},   {5, 0.5, 0.0},   {5, 0.8, 0.0},    {5, 0.5, 0.001},
                           {10, 0.3, 0.0},  {10, 0.5, 0.0},  {10, 0.8, 0.0},   {10, 0.3, 0.001}};
  for (const RowCase& c : cases) {
    std::ostringstream name;
    name << c.boxes << " boxes, friction " << c.friction << ", gap " << c.gap;
    SCOPED_TRACE(name.str());
    const RowMotion m = pushRow(c, seconds);
    EXPECT_LT(m.fastest, 2.0 * kPaddleSpeed);
    EXPECT_LT(m.closing, (c.gap > 0.0 ? 3.0 : 2.0) * kPaddleSpeed);
    EXPECT_LT(m.sideways, 0.03);
    EXPECT_LT(m.lifted, 0.01);
    // The whole row is pushed along: the last box moves with the paddle, less the gaps closed.
    EXPECT_NEAR(m.lastTravel, kPaddleSpeed * seconds - c.boxes * c.gap, 0.02);
  }
}

}  // namespace
