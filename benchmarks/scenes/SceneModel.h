#pragma once
// The scenes, described once and independently of any engine: bodies with their shape, mass,
// diagonal inertia and start position and velocities (frames at the centre of mass, identity
// orientation), static boxes, boxes moved at a set velocity, and ball joints. Every engine builds
// its own model from this, so the scenes are the same to the last digit in each. The ground, the
// plane z = 0, is implied.
#include <string>
#include <vector>

namespace KyScenes {

constexpr double kGravity = 9.81;  // along -z
constexpr double kFriction = 0.5;  // Coulomb, every pair, unless a scene says otherwise

enum class Shape { kBox, kSphere, kNone };

struct Body {
  Shape shape = Shape::kNone;
  double size[3] = {0, 0, 0};  // a box's full extents; a sphere's radius in size[0]
  double mass = 0.0;           // 0: static
  double inertia[3] = {0, 0, 0};
  double position[3] = {0, 0, 0};
  double angularVelocity[3] = {0, 0, 0};  // at the start, in the world frame
  // At the start, in the world frame; a kinematic body keeps it for the whole run.
  double velocity[3] = {0, 0, 0};
  // Moved by the host at `velocity` from its start (mass 0): it pushes, nothing pushes it.
  bool kinematic = false;
  // Static or kinematic: no figure reads it.
  bool isStatic() const { return mass == 0.0; }
  // Ky only: the part's solver group (see Scene::groupSolvers); other engines have none.
  int solverGroup = 0;
};

// Joins body a to body b (-1: the world) at one point, given in each body's frame; for the
// world, `local[1]` is the point in world coordinates.
struct BallJoint {
  int body[2] = {-1, -1};
  double local[2][3] = {{0, 0, 0}, {0, 0, 0}};
  double anchor[3] = {0, 0, 0};  // the world point at the start
  // A hinge about `axis` (world, at the start) through the same point, whose motor holds the
  // angle with up to `maxTorque` N m.
  bool hinge = false;
  double axis[3] = {0, 0, 0};
  double maxTorque = 0.0;
};

// kMoved: the bodies from `firstCounted` on that moved more than `moveThreshold`; kToppled: the
// dynamic bodies whose own z axis leans more than `toppleAngle` from the world's.
enum class MetricKind { kDisplacement, kChain, kContained, kMoved, kToppled };

// What the scene must show to have moved as described (checked at the end of a run).
enum class Expectation {
  kNone,
  kStands,       // no dynamic body moved more than `expectedBound` m
  kAllInside,    // every dynamic body strictly inside `containedBox`
  kAllToppled,   // every dynamic body toppled
  kEnoughMoved,  // at least `expectedCount` counted bodies moved, none below the ground or lost
};

struct Scene {
  std::string name;
  MetricKind metric = MetricKind::kDisplacement;
  std::vector<Body> bodies;
  std::vector<BallJoint> joints;
  bool collide = true;        // false: the bodies touch nothing
  double friction = kFriction;
  // The ground stays the plane z = 0; a scene on an incline tilts gravity instead.
  double gravity[3] = {0.0, 0.0, -kGravity};
  double energyScale = 1.0;   // J; the chain's drop from horizontal to hanging straight down
  double containedBox[2][3] = {{0, 0, 0}, {0, 0, 0}};  // open lower and upper corners
  int firstCounted = 0;       // kMoved: bodies before this one are not counted
  double moveThreshold = 0.0;  // m
  double toppleAngle = 0.0;   // rad
  Expectation expectation = Expectation::kNone;
  double expectedBound = 0.0;
  int expectedCount = 0;
  std::string description;  // what it must show, for the table's flag
  // Seconds of stepping per engine and run before it is cut; 0: the program's default.
  double budget = 0.0;
  // Ky only: the constraint solver of each solver group by name, from group 0 on; "" leaves a
  // group as the engine was made.
  std::vector<std::string> groupSolvers;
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
// A 1 t ball on a 10 m line (a ball joint to a fixed point 10 m above the ball's centre at the
// bottom of its swing) let go at 60 degrees and swung into a wall of boxes of 0.5 m and 100 kg,
// `columns` wide and `rows` high, one box thick.
Scene makeBallIntoWall(int columns, int rows);
// Slabs of 1 kg, 5 x 50 x 100 cm, standing 50 cm apart; the first tipped towards the second.
Scene makeTopplingDominoes(int n);
// 200 boxes of 5 to 10 cm a side (friction 0.6) heaped up and a blade 0.1 x 1.2 x 0.5 m moved
// into the heap at 0.5 m/s.
Scene makeHeapWithBucket();
// The same heap, dug by a machine in place of the blade: a kinematic carriage moved at 0.5 m/s,
// a 60 kg arm hinged to it and the blade as an 80 kg bucket hinged to the arm, both hinges held
// by their motors. `groups`: the machine in solver group 0 (Ky's default, the direct solver),
// the heap in group 1 on the iterative solver ("heap200groups"); else all in group 0
// ("heap200machine").
Scene makeHeapWithMachine(bool groups);
// Scenes with almost nothing to solve, for the fixed cost of a step: one box spinning freely
// about a tilted axis, touching nothing; one cube resting on the ground; `count` columns of n
// cubes resting apart on a square grid.
Scene makeSpin();
Scene makeRestingBox();
Scene makeStacks(int count, int n);
// A cube of 0.2 m and 1 kg sliding down a 30 degree incline (gravity tilted about y, friction 0.5).
Scene makeIncline();

// "pyramid10", "pyramid20", "chain30", "rain1000" (the standard table), also "tower10",
// "dominoes20", "spin1", "box1", "stacks100x5", "incline", the contact scenes "ballwall60", "ballwall4",
// "ballwall16", "toppling20", "heap200", "heap200machine" and "heap200groups"; an empty scene
// for any other name.
Scene makeScene(const std::string& name);
const std::vector<std::string>& standardSceneNames();
// Impacts, toppling, pouring and piles: "ballwall4", "ballwall16", "ballwall60", "toppling20",
// "rain1000", "pyramid20", "heap200", "heap200groups".
const std::vector<std::string>& contactSceneNames();

}  // namespace KyScenes
