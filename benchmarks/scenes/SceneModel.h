#pragma once
// The four standard scenes, described once and independently of any engine: bodies with their
// shape, mass, diagonal inertia and start position (frames at the centre of mass, identity
// orientation), static boxes, and ball joints. Every engine builds its own model from this, so
// the scenes are the same to the last digit in each. The ground, the plane z = 0, is implied.
#include <string>
#include <vector>

namespace KyScenes {

constexpr double kGravity = 9.81;  // along -z
constexpr double kFriction = 0.5;  // Coulomb, every pair

enum class Shape { kBox, kSphere, kNone };

struct Body {
  Shape shape = Shape::kNone;
  double size[3] = {0, 0, 0};  // a box's full extents; a sphere's radius in size[0]
  double mass = 0.0;           // 0: static
  double inertia[3] = {0, 0, 0};
  double position[3] = {0, 0, 0};
  double angularVelocity[3] = {0, 0, 0};  // at the start, in the world frame
  bool isStatic() const { return mass == 0.0; }
};

// Joins body a to body b (-1: the world) at one point, given in each body's frame; for the
// world, `local[1]` is the point in world coordinates.
struct BallJoint {
  int body[2] = {-1, -1};
  double local[2][3] = {{0, 0, 0}, {0, 0, 0}};
  double anchor[3] = {0, 0, 0};  // the world point at the start
};

enum class MetricKind { kDisplacement, kChain, kContained };

struct Scene {
  std::string name;
  MetricKind metric = MetricKind::kDisplacement;
  std::vector<Body> bodies;
  std::vector<BallJoint> joints;
  bool collide = true;        // false: the bodies touch nothing
  double energyScale = 1.0;   // J; the chain's drop from horizontal to hanging straight down
  double containedBox[2][3] = {{0, 0, 0}, {0, 0, 0}};  // open lower and upper corners
};

// One body's state as an engine reports it: orientation q = (w, x, y, z), velocities in the
// world frame.
struct BodyState {
  double p[3] = {0, 0, 0};
  double q[4] = {1, 0, 0, 0};
  double v[3] = {0, 0, 0};
  double w[3] = {0, 0, 0};
};

Scene makePyramid(int n);
// `count` pyramids of n layers side by side, apart.
Scene makePyramids(int count, int n);
// Cubes of 1 m and 1000 kg stacked in one column; slabs standing in a row.
Scene makeTower(int n);
Scene makeDominoes(int n);
Scene makeChain(int links);
Scene makeRain(int perSide, int layers);
// Scenes with almost nothing to solve, for the fixed cost of a step: one box spinning freely
// about a tilted axis, touching nothing; one cube resting on the ground; `count` columns of n
// cubes resting apart on a square grid.
Scene makeSpin();
Scene makeRestingBox();
Scene makeStacks(int count, int n);

// "pyramid10", "pyramid20", "chain30", "rain1000" (the standard table), also "tower10",
// "dominoes20", "spin1", "box1" and "stacks100x5"; an empty scene for any other name.
Scene makeScene(const std::string& name);
const std::vector<std::string>& standardSceneNames();

}  // namespace KyScenes
