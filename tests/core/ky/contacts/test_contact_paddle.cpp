// A row of boxes pushed over the floor, built as a host builds it: by an animated paddle with the
// universe's defaults (the direct solver), and by an arm of three hinged links whose locks follow
// a moving target, under each solver. The boxes move with the pusher, none faster than twice the
// pusher nor off the row sideways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KyTestSupport.h"

namespace {

constexpr double kPushSpeed = 0.25;
constexpr double kBoxSize = 0.4;
constexpr double kPushStep = 1.0 / 60.0;
// Boxes 1 mm apart touch only once the one behind reaches them: they close the gaps in the first
// steps, each a little faster than the one behind. Rows in touch have no gaps to close. An arm
// starting from rest takes these steps to take up its target's speed as well.
constexpr double kGapsClosed = 0.5;

struct RowCase {
  int boxes;
  double friction;
  double gap;  // between neighbours, and between the pusher and the first box
};

struct RowMotion {
  double fastest = 0.0;    // the largest box speed seen once the gaps are closed
  double closing = 0.0;    // the largest box speed seen while they close
  double sideways = 0.0;   // the largest |y| of a box centre
  double lifted = 0.0;     // the largest rise of a box centre
  double lastTravel = 0.0; // how far the last box moved
  double pusher = 0.0;     // the pushing face's largest speed along x once the gaps are closed
  bool pivotingFailed = false;  // the direct solver's pivoting ran out of passes in some step
};

// What pushes the row from behind: a face 0.1 m thick centred on x = `start` at t = 0, moving
// along +x at kPushSpeed.
class Pusher {
 public:
  virtual ~Pusher() = default;
  virtual void build(Ky::KyUniverse* universe, Ky::KyMaterial* material, double start) = 0;
  // Sends the pusher to where it is at time t, before the step that ends at t.
  virtual void moveTo(double t) = 0;
  virtual double speedAlongX() const = 0;
};

// A plate 0.1 m thick, wider than the boxes, clear of the floor, moved kinematically.
class Paddle : public Pusher {
 public:
  void build(Ky::KyUniverse* universe, Ky::KyMaterial* material, double start) override {
    m_start = start;
    m_plate = new Ky::KyPart(50.0);
    m_plate->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.1, 0.8, 0.36), material));
    m_plate->setControl(Ky::KyPart::kAnimated);
    m_plate->setPosition(start, 0.0, 0.2);
    universe->addPart(m_plate);
  }
  void moveTo(double t) override {
    Ky::KyTransform pose = Ky::KyTransform::kIdentity;
    pose.setTranslation(Ky::KyPart::Vector3(m_start + kPushSpeed * t, 0.0, 0.2));
    m_plate->setTransformKinematic(pose, kPushStep);
  }
  double speedAlongX() const override { return m_plate->getLinearVelocity().x; }

 private:
  double m_start = 0.0;
  Ky::KyPart* m_plate = nullptr;
};

// An arm in the x-z plane: a static post, two 1.2 m links and the paddle plate as its third link,
// each hinged about y to the one before. The locks' targets come from the arm's closed-form
// inverse kinematics, so that the plate hangs upright and its top edge travels along x at
// kPushSpeed; a lock-velocity controller per hinge sets how fast its target travels each step.
class HingedArm : public Pusher {
 public:
  void build(Ky::KyUniverse* universe, Ky::KyMaterial* material, double start) override {
    m_start = start;
    auto* post = new Ky::KyPart(1.0);
    post->setControl(Ky::KyPart::kStatic);
    post->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 0.2, 0.2), material));
    post->setPosition(kShoulderX, 0.0, kShoulderZ);
    universe->addPart(post);

    double elbow[2], wrist[2];
    pose(0.0, elbow, wrist);
    Ky::KyPart* upper = addLink(universe, material, 30.0, kShoulderX, kShoulderZ, elbow[0], elbow[1]);
    Ky::KyPart* fore = addLink(universe, material, 20.0, elbow[0], elbow[1], wrist[0], wrist[1]);
    m_plate = new Ky::KyPart(50.0);
    m_plate->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.1, 0.8, 0.36), material));
    m_plate->resetInertiaAndCOMFromCollisionGeometry();
    m_plate->setPosition(wrist[0], 0.0, kWristZ - 0.18);
    universe->addPart(m_plate);

    Ky::KyPart* chain[4] = {post, upper, fore, m_plate};
    const double joints[3][3] = {{kShoulderX, 0.0, kShoulderZ}, {elbow[0], 0.0, elbow[1]}, {wrist[0], 0.0, kWristZ}};
    const double axis[3] = {0.0, 1.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      // Neighbours overlap at their hinge.
      Ky::KyUniverse::disablePairIntersect(chain[k + 1], chain[k]);
      auto* hinge = new Ky::KyHinge(chain[k + 1], chain[k], joints[k], axis);
      universe->addConstraint(hinge);
      m_locks[k] = std::make_unique<Ky::KyLockVelocityController>(1e6);
      m_locks[k]->init(hinge, 0.01, -10.0, 10.0, Ky::KyHinge::kAngularCoordinate);
      // Engages the lock where the hinge stands.
      m_locks[k]->notifyEvent(Ky::KyConstraintController::kEventZero, 0.0);
    }
    directions(0.0, m_angles);
  }

  void moveTo(double t) override {
    // Each lock travels over the step by what its hinge angle changes. A link's direction angle
    // grows counter-clockwise in the x-z plane, which turns it by minus that angle about y; each
    // hinge angle turns a link relative to the one before it.
    double a[3];
    directions(t, a);
    double before = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double turned = a[k] - m_angles[k];
      m_locks[k]->notifyEvent(Ky::KyConstraintController::kEventSet, (before - turned) / kPushStep);
      before = turned;
      m_angles[k] = a[k];
    }
  }
  double speedAlongX() const override { return m_plate->getLinearVelocity().x; }

 private:
  static constexpr double kShoulderX = -1.5;
  static constexpr double kShoulderZ = 1.2;
  static constexpr double kLinkLength = 1.2;
  static constexpr double kWristZ = 0.38;  // the plate's top edge, 2 cm below the boxes' tops

  // Elbow up: the forearm leans back from the wrist, clear of the row.
  void pose(double t, double elbow[2], double wrist[2]) const {
    wrist[0] = m_start + kPushSpeed * t;
    wrist[1] = kWristZ;
    const double dx = wrist[0] - kShoulderX, dz = wrist[1] - kShoulderZ;
    const double d = std::sqrt(dx * dx + dz * dz);
    const double h = std::sqrt(kLinkLength * kLinkLength - 0.25 * d * d);
    const double ux = dx / d, uz = dz / d;
    elbow[0] = kShoulderX + 0.5 * dx - h * uz;
    elbow[1] = kShoulderZ + 0.5 * dz + h * ux;
  }
  void directions(double t, double a[3]) const {
    double elbow[2], wrist[2];
    pose(t, elbow, wrist);
    a[0] = std::atan2(elbow[1] - kShoulderZ, elbow[0] - kShoulderX);
    a[1] = std::atan2(wrist[1] - elbow[1], wrist[0] - elbow[0]);
    a[2] = -0.5 * M_PI;
  }
  static Ky::KyPart* addLink(Ky::KyUniverse* universe, Ky::KyMaterial* material, double mass, double x0, double z0,
                             double x1, double z1) {
    const double length = std::hypot(x1 - x0, z1 - z0);
    const Ky::KyPart::Vector3 along((x1 - x0) / length, 0.0, (z1 - z0) / length);
    auto* link = new Ky::KyPart(mass);
    link->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(length, 0.1, 0.08), material));
    link->resetInertiaAndCOMFromCollisionGeometry();
    Ky::KyTransform placed = Ky::KyTransform::kIdentity;
    placed.setRotation(along, Ky::KyPart::Vector3(0.0, 1.0, 0.0), Ky::KyPart::Vector3(-along.z, 0.0, along.x));
    placed.setTranslation(Ky::KyPart::Vector3(0.5 * (x0 + x1), 0.0, 0.5 * (z0 + z1)));
    link->setTransform(placed);
    universe->addPart(link);
    return link;
  }

  double m_start = 0.0;
  double m_angles[3] = {0.0, 0.0, 0.0};  // the links' directions at the last target
  Ky::KyPart* m_plate = nullptr;
  std::unique_ptr<Ky::KyLockVelocityController> m_locks[3];
};

// Boxes of 0.4 m and 20 kg in a row along x on the static floor z = 0, all of one scaled-box
// material, and the pusher behind the first, pushing for `seconds` under `solver` ("" for the
// universe's default).
RowMotion pushRow(const RowCase& c, double seconds, Pusher& pusher, const char* solver = "") {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(kPushStep);
  if (*solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setName("pushed row");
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
  pusher.build(universe, material.get(), -0.05 - c.gap);

  double x0[3];
  boxes.back()->getPosition(x0);
  RowMotion m;
  // The direct solver says at DEBUG, once per universe, when its pivoting fails.
  KyTest::LogCapture log;
  const Ky::eLogLevel level = Ky::LogGetLevel();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  const int steps = static_cast<int>(std::lround(seconds / kPushStep));
  for (int i = 1; i <= steps; ++i) {
    const double t = i * kPushStep;
    pusher.moveTo(t);
    frame->step();
    if (t >= kGapsClosed) m.pusher = std::max(m.pusher, std::fabs(pusher.speedAlongX()));
    for (const Ky::KyPart* box : boxes) {
      const Ky::KyPart::Vector3 v = box->getLinearVelocity();
      double p[3];
      box->getPosition(p);
      const double speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      double& fastest = t < kGapsClosed ? m.closing : m.fastest;
      fastest = std::isfinite(speed) ? std::max(fastest, speed) : INFINITY;
      m.sideways = std::max(m.sideways, std::fabs(p[1]));
      m.lifted = std::max(m.lifted, p[2] - 0.5 * kBoxSize);
    }
  }
  Ky::LogSetLevel(level);
  for (const std::string& text : log.texts(Ky::KY_LOG_DEBUG)) {
    if (text.rfind("ZandsStdSolve: The pivoting solve of", 0) == 0) m.pivotingFailed = true;
  }
  double x1[3];
  boxes.back()->getPosition(x1);
  m.lastTravel = x1[0] - x0[0];
  Ky::KyFrame::release();
  return m;
}

// The row moves with its pusher: no box faster than twice the pusher (the pusher's own fastest
// once the gaps are closed, when that beats its target's speed), none off the row, and the last
// box carried as far as the pusher's target went, within `lag`.
void expectMovesWithThePusher(const RowCase& c, const RowMotion& m, double seconds, double lag = 0.02) {
  const double pace = std::max(kPushSpeed, m.pusher);
  EXPECT_LT(m.fastest, 2.0 * pace);
  EXPECT_LT(m.closing, (c.gap > 0.0 ? 3.0 : 2.0) * pace);
  EXPECT_LT(m.sideways, 0.03);
  EXPECT_LT(m.lifted, 0.01);
  // The whole row is pushed along: the last box moves with the pusher, less the gaps closed.
  EXPECT_NEAR(m.lastTravel, kPushSpeed * seconds - c.boxes * c.gap, lag);
}

std::string describe(const RowCase& c) {
  std::ostringstream name;
  name << c.boxes << " boxes, friction " << c.friction << ", gap " << c.gap;
  return name.str();
}

class PaddleRow : public ::testing::Test {
 protected:
  PaddleRow() { Ky::LogSetLevel(Ky::KY_LOG_WARN); }
  ~PaddleRow() override { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

// Rows of 3 to 10 boxes, friction 0.3 to 0.8, in touch and 1 mm apart, pushed for 2 s. On these
// rows the pivoting used to run out of passes and hand back forces that threw boxes at up to
// 20 m/s within the 2 s; it now solves every step.
TEST_F(PaddleRow, BoxesMoveWithThePaddle) {
  const double seconds = 2.0;
  const RowCase cases[] = {{3, 0.3, 0.0},   {3, 0.8, 0.0},   {3, 0.3, 0.001},  {3, 0.8, 0.001},
                           {5, 0.3, 0.0},   {5, 0.5, 0.0},   {5, 0.8, 0.0},    {5, 0.5, 0.001},
                           {10, 0.3, 0.0},  {10, 0.5, 0.0},  {10, 0.8, 0.0},   {10, 0.3, 0.001}};
  for (const RowCase& c : cases) {
    SCOPED_TRACE(describe(c));
    Paddle paddle;
    const RowMotion m = pushRow(c, seconds, paddle);
    expectMovesWithThePusher(c, m, seconds);
    EXPECT_FALSE(m.pivotingFailed);
  }
}

// The same rows pushed by the arm's plate, under each solver. The direct solve holds the locks
// to their moving targets and the plate to its target's pace, and so does the hybrid's, which
// solves the plate's contacts with the joints; their rows move as one with the plate. The sweeps
// of the iterative solve leave the loaded arm soft: its plate falls behind while the row starts
// to move and catches up at up to twice its target's speed; the boxes still move with the plate,
// the last of ten 7 cm short of the target's 0.5 m after 2 s.
TEST_F(PaddleRow, BoxesMoveWithAHingedArm) {
  const double seconds = 2.0;
  struct ArmSolver {
    const char* name;
    double platePace;  // the plate's fastest speed, in its target's speed
    double boxPace;    // the fastest box once the gaps are closed, in the pusher's pace
    double lag;        // how far the last box may fall short of the target's travel
  };
  // The hybrid's rows used to shake between 0 and 0.7 m/s under a plate at 0.25 m/s: friction
  // was cut after the normal forces were solved against it.
  const ArmSolver solvers[] = {{"", 1.05, 1.05, 0.02},
                               {"itr_constraint_solver", 2.5, 2.0, 0.09},
                               {"HybridDirectIterativeConstraintSolver", 1.05, 1.05, 0.02}};
  const RowCase cases[] = {{5, 0.5, 0.0}, {10, 0.5, 0.0}};
  for (const ArmSolver& solver : solvers) {
    for (const RowCase& c : cases) {
      SCOPED_TRACE(describe(c) + ", solver \"" + solver.name + "\"");
      HingedArm arm;
      const RowMotion m = pushRow(c, seconds, arm, solver.name);
      EXPECT_LT(m.pusher, solver.platePace * kPushSpeed);
      expectMovesWithThePusher(c, m, seconds, solver.lag);
      EXPECT_LT(m.fastest, solver.boxPace * std::max(kPushSpeed, m.pusher));
      EXPECT_FALSE(m.pivotingFailed);
    }
  }
}

}  // namespace
