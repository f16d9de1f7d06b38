#include "SceneModel.h"

#include <cmath>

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

}  // namespace

Scene makePyramid(int n) {
  Scene s;
  s.name = "pyramid" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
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
  for (int k = 0; k < n; ++k) s.bodies.push_back(box(1, 1, 1, 1000.0, 0.0, 0.0, 0.5 + k));
  return s;
}

Scene makeDominoes(int n) {
  Scene s;
  s.name = "dominoes" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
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
  s.bodies.push_back(box(1, 1, 1, 1000.0, 0.0, 0.0, 0.5));
  return s;
}

Scene makeStacks(int count, int n) {
  Scene s;
  s.name = "stacks" + std::to_string(count) + "x" + std::to_string(n);
  s.metric = MetricKind::kDisplacement;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (int c = 0; c < count; ++c)
    for (int k = 0; k < n; ++k) s.bodies.push_back(box(1, 1, 1, 1000.0, 3.0 * (c % side), 3.0 * (c / side), 0.5 + k));
  return s;
}

const std::vector<std::string>& standardSceneNames() {
  static const std::vector<std::string> names = {"pyramid10", "pyramid20", "chain30", "rain1000"};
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
  return Scene{};
}

}  // namespace KyScenes
