#include "SceneModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace KyScenes {

namespace {

Body box(double sx, double sy, double sz, double mass, double x, double y, double z) {
  Body b;
  b.shape = Shape::kBox;
  b.size[0] = sx, b.size[1] = sy, b.size[2] = sz;
  b.mass = mass;
  if (mass > 0.0) {
    b.inertia[0] = mass * (sy * sy + sz * sz) / 12.0;
    b.inertia[1] = mass * (sx * sx + sz * sz) / 12.0;
    b.inertia[2] = mass * (sx * sx + sy * sy) / 12.0;
  }
  b.position[0] = x, b.position[1] = y, b.position[2] = z;
  return b;
}

// Stands: nothing moves by a quarter of its thinnest side.
void stands(Scene& s, double thinnest) {
  s.expectation = Expectation::kStands;
  s.expectedBound = 0.25 * thinnest;
  s.description = "it stands";
}

}  // namespace

Scene makePyramid(int n) {
  Scene s;
  s.name = "pyramid" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
  stands(s, 1.0);
  // A gap of 1 mm between neighbours of a row; rows rest exactly on each other.
  for (int k = 0; k < n; ++k) {
    const int count = n - k;
    for (int i = 0; i < count; ++i)
      s.bodies.push_back(box(1, 1, 1, 1000.0, (i - (count - 1) / 2.0) * 1.001, 0.0, 0.5 + k));
  }
  return s;
}

Scene makePyramids(int count, int n) {
  Scene s = makePyramid(n);
  const std::vector<Body> one = s.bodies;
  s.name = "pyramid" + std::to_string(n) + "x" + std::to_string(count);
  // Side by side along y, 3 m apart: islands that never touch.
  for (int c = 1; c < count; ++c)
    for (Body b : one) {
      b.position[1] += 3.0 * c;
      s.bodies.push_back(b);
    }
  return s;
}

Scene makeTower(int n) {
  Scene s;
  s.name = "tower" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
  stands(s, 1.0);
  for (int k = 0; k < n; ++k) s.bodies.push_back(box(1, 1, 1, 1000.0, 0.0, 0.0, 0.5 + k));
  return s;
}

Scene makeDominoes(int n) {
  Scene s;
  s.name = "dominoes" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
  stands(s, 0.1);
  // Standing slabs 0.1 x 0.5 x 1 m of 50 kg, 0.5 m apart along x.
  for (int i = 0; i < n; ++i) s.bodies.push_back(box(0.1, 0.5, 1.0, 50.0, 0.5 * i, 0.0, 0.5));
  return s;
}

Scene makeChain(int links) {
  Scene s;
  s.name = "chain" + std::to_string(links);
  s.metric = MetricKind::kChain;
  s.collide = false;
  const double length = 0.5, height = 20.0;
  double drop = 0.0;
  for (int i = 0; i < links; ++i) {
    // A capsule of radius 0.05, 1 kg, along x.
    Body b;
    b.mass = 1.0;
    b.inertia[0] = 0.00125;
    b.inertia[1] = b.inertia[2] = 0.0214583;
    b.position[0] = 0.5 * length + length * i;
    b.position[2] = height;
    drop += b.mass * b.position[0];
    s.bodies.push_back(b);
  }
  for (int i = 0; i < links; ++i) {
    BallJoint j;
    j.body[0] = i - 1;
    j.body[1] = i;
    j.anchor[0] = length * i;
    j.anchor[2] = height;
    for (int a = 0; a < 3; ++a) j.local[0][a] = i == 0 ? j.anchor[a] : 0.0;
    if (i > 0) j.local[0][0] = 0.5 * length;
    j.local[1][0] = -0.5 * length;
    s.joints.push_back(j);
  }
  s.energyScale = kGravity * drop;
  return s;
}

Scene makeRain(int perSide, int layers) {
  Scene s;
  s.name = "rain" + std::to_string(perSide * perSide * layers);
  s.metric = MetricKind::kContained;
  // An open box: a floor on the ground and four walls 2.5 m high, inner faces at x, y = +-1.
  s.bodies.push_back(box(2.2, 2.2, 0.1, 0.0, 0.0, 0.0, 0.05));
  s.bodies.push_back(box(0.1, 2.2, 2.5, 0.0, -1.05, 0.0, 1.25));
  s.bodies.push_back(box(0.1, 2.2, 2.5, 0.0, 1.05, 0.0, 1.25));
  s.bodies.push_back(box(2.2, 0.1, 2.5, 0.0, 0.0, -1.05, 1.25));
  s.bodies.push_back(box(2.2, 0.1, 2.5, 0.0, 0.0, 1.05, 1.25));
  const double r = 0.1;
  const double mass = 4.18879;  // 1000 kg/m^3
  const double centre = (perSide - 1) / 2.0;
  for (int i = 0; i < perSide; ++i)
    for (int j = 0; j < perSide; ++j)
      for (int l = 0; l < layers; ++l) {
        Body b;
        b.shape = Shape::kSphere;
        b.size[0] = r;
        b.mass = mass;
        b.inertia[0] = b.inertia[1] = b.inertia[2] = 0.4 * mass * r * r;
        b.position[0] = (i - centre) * 0.19;
        b.position[1] = (j - centre) * 0.19;
        b.position[2] = 0.4 + 0.25 * l + 0.1 * ((i + j) % 2);
        s.bodies.push_back(b);
      }
  const double inside[2][3] = {{-1.0, -1.0, 0.1}, {1.0, 1.0, 2.5}};
  for (int c = 0; c < 2; ++c)
    for (int a = 0; a < 3; ++a) s.containedBox[c][a] = inside[c][a];
  s.expectation = Expectation::kAllInside;
  s.description = "every sphere in the bin";
  s.budget = 30.0;
  return s;
}

Scene makeBallIntoWall(int columns, int rows) {
  Scene s;
  s.name = "ballwall" + std::to_string(columns * rows);
  s.metric = MetricKind::kMoved;
  const double line = 10.0, radius = 0.4, mass = 1000.0, angle = 60.0 * 3.14159265358979323846 / 180.0;
  // At the bottom of its swing the ball's centre is 0.75 m up and its face 5 cm short of the
  // wall's face, the plane x = 0.
  const double pivot[3] = {-radius - 0.05, 0.0, 0.75 + line};
  Body ball;
  ball.shape = Shape::kSphere;
  ball.size[0] = radius;
  ball.mass = mass;
  ball.inertia[0] = ball.inertia[1] = ball.inertia[2] = 0.4 * mass * radius * radius;
  ball.position[0] = pivot[0] - line * std::sin(angle);
  ball.position[2] = pivot[2] - line * std::cos(angle);
  s.bodies.push_back(ball);
  BallJoint j;
  j.body[0] = -1;
  j.body[1] = 0;
  for (int a = 0; a < 3; ++a) {
    j.anchor[a] = pivot[a];
    j.local[0][a] = pivot[a];
    j.local[1][a] = pivot[a] - ball.position[a];
  }
  s.joints.push_back(j);
  // Columns 1 mm apart; rows rest exactly on each other.
  const double side = 0.5;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      s.bodies.push_back(box(side, side, side, 100.0, 0.5 * side, (c - (columns - 1) / 2.0) * (side + 0.001),
                             0.5 * side + side * r));
  s.firstCounted = 1;
  s.moveThreshold = 0.5 * side;
  s.expectation = Expectation::kEnoughMoved;
  // The ball, 10 m/s at the wall, goes through: at least the boxes in its path move.
  s.expectedCount = std::min(columns * rows, 2);
  s.description = "the ball knocks boxes out of the wall";
  s.budget = 20.0;
  return s;
}

Scene makeTopplingDominoes(int n) {
  Scene s;
  s.name = "toppling" + std::to_string(n);
  s.metric = MetricKind::kToppled;
  const double thick = 0.05, wide = 0.5, tall = 1.0, mass = 1.0, spacing = 0.5;
  for (int i = 0; i < n; ++i) s.bodies.push_back(box(thick, wide, tall, mass, spacing * i, 0.0, 0.5 * tall));
  // The first turns about its leading bottom edge at 1 rad/s: its top goes towards +x and the
  // edge stays on the ground.
  Body& first = s.bodies.front();
  const double w = 1.0;
  first.angularVelocity[1] = w;
  first.velocity[0] = w * 0.5 * tall;
  first.velocity[2] = w * 0.5 * thick;
  // Caught by the next one it leans some 27 degrees; one still standing leans under 3.
  s.toppleAngle = 20.0 * 3.14159265358979323846 / 180.0;
  s.expectation = Expectation::kAllToppled;
  s.description = "every slab topples";
  s.budget = 20.0;
  return s;
}

Scene makeHeapWithBucket() {
  Scene s;
  s.name = "heap200";
  s.metric = MetricKind::kMoved;
  s.friction = 0.6;
  // The blade first, clear of the ground by 1 cm, its face 0.3 m short of the heap's foot.
  Body blade = box(0.1, 1.2, 0.5, 0.0, -0.85, 0.0, 0.26);
  blade.kinematic = true;
  blade.velocity[0] = 0.5;
  s.bodies.push_back(blade);
  // Layers of 8 x 8, 7 x 7, ... 3 x 3 boxes and one on top, each layer over the gaps of the one
  // below, every box in a slot 11 cm wide and 10.5 cm high; sizes from a fixed sequence.
  uint32_t seed = 12345u;
  const auto uniform = [&seed](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  const double pitch = 0.11, layer = 0.105, density = 1500.0;
  const int sides[] = {8, 7, 6, 5, 4, 3, 1};
  for (int k = 0; k < 7; ++k) {
    const int n = sides[k];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double sx = uniform(0.05, 0.1), sy = uniform(0.05, 0.1), sz = uniform(0.05, 0.1);
        s.bodies.push_back(box(sx, sy, sz, density * sx * sy * sz, (i - (n - 1) / 2.0) * pitch,
                               (j - (n - 1) / 2.0) * pitch, layer * k + 0.5 * sz + 0.001));
      }
  }
  s.firstCounted = 1;
  s.moveThreshold = 0.25;
  s.expectation = Expectation::kEnoughMoved;
  s.expectedCount = 100;  // the blade sweeps the whole heap's width: most boxes go with it
  s.description = "the blade pushes the heap along, nothing lost";
  s.budget = 20.0;
  return s;
}

Scene makeHeapWithMachine(bool groups) {
  Scene s = makeHeapWithBucket();
  s.name = groups ? "heap200groups" : "heap200machine";
  // The carriage at the shoulder, the arm level from it to the wrist above the blade's top.
  const double shoulder[3] = {-1.65, 0.0, 0.65}, wrist[3] = {-0.85, 0.0, 0.65};
  Body carriage;
  carriage.position[0] = shoulder[0], carriage.position[2] = shoulder[2];
  carriage.kinematic = true;
  carriage.velocity[0] = 0.5;
  Body arm = box(0.8, 0.1, 0.1, 60.0, 0.5 * (shoulder[0] + wrist[0]), 0.0, shoulder[2]);
  arm.shape = Shape::kNone;  // it passes over the heap
  Body bucket = s.bodies.front();
  bucket = box(bucket.size[0], bucket.size[1], bucket.size[2], 80.0, bucket.position[0], bucket.position[1],
               bucket.position[2]);
  s.bodies.front() = bucket;
  s.bodies.insert(s.bodies.begin(), {carriage, arm});
  const int machine = 3;
  for (size_t i = 0; i < s.bodies.size(); ++i) s.bodies[i].solverGroup = groups && static_cast<int>(i) >= machine ? 1 : 0;
  const auto hinge = [&s](int a, int b, const double* at) {
    BallJoint j;
    j.body[0] = a, j.body[1] = b;
    for (int k = 0; k < 2; ++k)
      for (int c = 0; c < 3; ++c) j.local[k][c] = at[c] - s.bodies[static_cast<size_t>(j.body[k])].position[c];
    for (int c = 0; c < 3; ++c) j.anchor[c] = at[c];
    j.hinge = true;
    j.axis[1] = 1.0;
    j.maxTorque = 2e4;
    s.joints.push_back(j);
  };
  hinge(1, 0, shoulder);
  hinge(2, 1, wrist);
  if (groups) s.groupSolvers = {"", "itr_constraint_solver"};
  s.firstCounted = machine;
  s.description = "the bucket pushes the heap along, nothing lost";
  return s;
}

Scene makeSpin() {
  Scene s;
  s.name = "spin1";
  s.metric = MetricKind::kChain;  // no joints: the energy drift alone
  s.collide = false;
  Body b = box(1.0, 0.5, 0.25, 10.0, 0.0, 0.0, 10.0);
  b.angularVelocity[0] = 1.0, b.angularVelocity[1] = 2.0, b.angularVelocity[2] = 3.0;
  s.bodies.push_back(b);
  // It falls: the drift is of the spin's energy and the drop from the start height to z = 0.
  const double* w = b.angularVelocity;
  s.energyScale = 0.5 * (b.inertia[0] * w[0] * w[0] + b.inertia[1] * w[1] * w[1] + b.inertia[2] * w[2] * w[2]) +
                  b.mass * kGravity * b.position[2];
  return s;
}

Scene makeRestingBox() {
  Scene s;
  s.name = "box1";
  s.metric = MetricKind::kDisplacement;
  stands(s, 1.0);
  s.bodies.push_back(box(1, 1, 1, 1000.0, 0.0, 0.0, 0.5));
  return s;
}

Scene makeStacks(int count, int n) {
  Scene s;
  s.name = "stacks" + std::to_string(count) + "x" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
  stands(s, 1.0);
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (int c = 0; c < count; ++c)
    for (int k = 0; k < n; ++k) s.bodies.push_back(box(1, 1, 1, 1000.0, 3.0 * (c % side), 3.0 * (c / side), 0.5 + k));
  return s;
}

Scene makeIncline() {
  Scene s;
  s.name = "incline";
  s.metric = MetricKind::kDisplacement;
  const double theta = 30.0 * 3.14159265358979323846 / 180.0;
  s.gravity[0] = kGravity * std::sin(theta);
  s.gravity[2] = -kGravity * std::cos(theta);
  s.bodies.push_back(box(0.2, 0.2, 0.2, 1.0, 0.0, 0.0, 0.1));
  return s;
}

const std::vector<std::string>& standardSceneNames() {
  static const std::vector<std::string> names = {"pyramid10", "pyramid20", "chain30", "rain1000"};
  return names;
}

const std::vector<std::string>& contactSceneNames() {
  static const std::vector<std::string> names = {"ballwall4", "ballwall16", "ballwall60", "toppling20",
                                                 "rain1000",  "pyramid20",  "heap200",    "heap200groups"};
  return names;
}

Scene makeScene(const std::string& name) {
  if (name == "pyramid10") return makePyramid(10);
  if (name == "pyramid20") return makePyramid(20);
  if (name == "chain30") return makeChain(30);
  if (name == "rain1000") return makeRain(10, 10);
  if (name == "tower10") return makeTower(10);
  if (name == "dominoes20") return makeDominoes(20);
  if (name == "pyramid10x20") return makePyramids(20, 10);
  if (name == "spin1") return makeSpin();
  if (name == "box1") return makeRestingBox();
  if (name == "stacks100x5") return makeStacks(100, 5);
  if (name == "incline") return makeIncline();
  if (name == "ballwall4") return makeBallIntoWall(2, 2);
  if (name == "ballwall16") return makeBallIntoWall(4, 4);
  if (name == "ballwall60") return makeBallIntoWall(10, 6);
  if (name == "toppling20") return makeTopplingDominoes(20);
  if (name == "heap200") return makeHeapWithBucket();
  if (name == "heap200machine") return makeHeapWithMachine(false);
  if (name == "heap200groups") return makeHeapWithMachine(true);
  return Scene{};
}

}  // namespace KyScenes
