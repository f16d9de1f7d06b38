// Cylinder pairs, the cavity routines and the height-field line segment per call.
//
// BM_HeightFieldSegment walks a segment across a rolling 256 x 256 grid diagonally at a shallow
// angle and, in the same run, tests every cell's two triangles with IxSegmentGridCell keeping the
// nearest: "walk_vs_full" must stay below 0.1 and "same_hit" read 1. BM_Routine is one routine
// call on a resting pose (cylinder cap on cap, side by side, rim against rim, and every cavity
// routine); each is first called 10,000 times under a counting memory table and a counting
// operator new: "allocations" must read 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyPlatform/KyMemory.h"
#include "Zanc.h"
#include "ZancBoxHole.h"
#include "ZancContactSimplify.h"
#include "ZancCylinderHole.h"
#include "ZancCylinderPairs.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPrimitiveLineSeg.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also clears the translation, which setUp relies on to drop the pose left by the previous case.
void identity(double* m) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
}

// One shape of each kind, held by value and shared by all benchmarks of cylinders and cavities.
// Sizes, geometry pointers and transforms are whatever the last user left, so each benchmark sets
// the ones it needs before calling a routine.
struct Bench {
  ZancCylinder cylA{}, cylB{};
  ZancSphere sphere{};
  ZancBox box{};
  ZancCapsule capsule{};
  ZancCylinderHole cylHole{};
  ZancBoxHole boxHole{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  double ta[16], tb[16];
  Bench() {
    ZancInit();
    ZancSphereRegister();
    ZancBoxRegister();
    ZancCylinderRegister();
    ZancCapsuleRegister();
    ZancBoxHoleRegister();
    ZancCylinderHoleRegister();
    ZancHeightFieldQueryInterfaceRegister();
    cylA.header.typeId = cylB.header.typeId = kZancCylinderTypeId;
    sphere.header.typeId = kZancSphereTypeId;
    box.header.typeId = kZancBoxTypeId;
    capsule.header.typeId = kZancCapsuleTypeId;
    // The two cavity ids are read from variables, after their Register calls above, while the
    // other shapes use constants. The shapes are plain members and not made by a create function,
    // so their ids are filled in by hand.
    cylHole.header.typeId = static_cast<int16_t>(gZancCylinderHoleTypeId);
    boxHole.header.typeId = static_cast<int16_t>(gZancBoxHoleTypeId);
    // Shapes this close may count as touching without overlap; the rim on rim pose keeps its gap
    // of 0.0005 below this value.
    for (ZancModel& m : models) m.contactTolerance = 0.001;
    request.contactMaxCount = 8;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
  }
};

// Built at the first call, which also performs the registrations, so callers fetch it before they
// start counting allocations.
Bench& bench() {
  static Bench b;
  return b;
}

// Has to agree with the cases of setUp: 0 to 9 are named there and 10 falls to the default. A
// missing name would leave a null pointer in the array.
constexpr int kRoutineCount = 11;
const char* const kNames[kRoutineCount] = {"CylinderCylinder cap on cap", "CylinderCylinder side by side",
                                           "CylinderCylinder rim on rim", "CylinderHoleSphere",
                                           "CylinderHoleBox",            "CylinderHoleCapsule",
                                           "CylinderHoleCylinder",       "BoxHoleSphere",
                                           "BoxHoleBox",                 "BoxHoleCapsule",
                                           "BoxHoleCylinder"};

// Returns the routine for one case after writing every size and both poses. The sizes are written
// each time because the pair-pose benchmark changes the same shapes. The models' transform
// pointers are left to the caller.
ZancIntersectFn setUp(Bench& b, int which) {
  identity(b.ta);
  identity(b.tb);
  b.cylA.radius = b.cylB.radius = 0.5;
  b.cylA.halfHeight = b.cylB.halfHeight = 0.5;
  b.cylHole.radius = 2.0;
  b.cylHole.halfHeight = 2.0;
  b.cylHole.removedEndMask = 1;  // open top: the rim searches run
  b.boxHole.halfExtents[0] = b.boxHole.halfExtents[1] = b.boxHole.halfExtents[2] = 2.0;
  b.boxHole.removedFaceMask = 1u << 2;
  b.sphere.radius = 0.5;
  b.box.halfExtents[0] = b.box.halfExtents[1] = b.box.halfExtents[2] = 0.5;
  b.capsule.radius = 0.3;
  b.capsule.halfLength = 0.8;
  const double c = std::cos(0.3), s = std::sin(0.3);
  // Replaces only the y and z axes, so the matrix must be the identity beforehand. The shape's own
  // z axis becomes (0, -0.296, 0.955).
  auto tilt = [&](double* m) {  // about x by 0.3 rad
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
  };
  switch (which) {
    case 0:
      b.models[0].geometry = &b.cylA.header;
      b.models[1].geometry = &b.cylB.header;
      // The half heights add up to 1.0, so centres 0.99 apart along z leave the caps 0.01 deep.
      b.tb[14] = 0.99;
      return ZancCylinderCylinder;
    case 1:
      b.models[0].geometry = &b.cylA.header;
      b.models[1].geometry = &b.cylB.header;
      // The same 0.01 overlap sideways: radii of 0.5 and 0.5 against 0.99 along x.
      b.tb[12] = 0.99;
      return ZancCylinderCylinder;
    case 2: {
      b.models[0].geometry = &b.cylA.header;
      b.models[1].geometry = &b.cylB.header;
      const double sn = std::sin(M_PI / 3), cs = std::cos(M_PI / 3), k = std::cos(M_PI / 4);
      // The rows are B's axes after a turn of 60 degrees about y: its x axis is (0.5, 0, -0.866)
      // and its z axis (0.866, 0, 0.5), which aims one rim edge at A.
      const double rows[3][3] = {{cs, 0, -sn}, {0, 1, 0}, {sn, 0, cs}};
      for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 3; ++j) b.tb[4 * a + j] = rows[a][j];
      // A's rim point (0.5, 0, 0.5) moved outward by 0.0005 along the diagonal, giving 0.50035 in
      // x and z.
      const double PB[3] = {0.5 + 0.0005 * k, 0, 0.5 + 0.0005 * k};
      // Solves for the centre that puts B's own rim point (0.5, 0, -0.5) exactly on PB, so the
      // centre lands near (0.683, 0, 1.183).
      for (int j = 0; j < 3; ++j) b.tb[12 + j] = PB[j] - 0.5 * rows[0][j] + 0.5 * rows[2][j];
      return ZancCylinderCylinder;
    }
    case 3:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.sphere.header;
      // The sphere reaches 1.6 + 0.5 = 2.1 sideways and -2.1 downward, 0.1 past both the wall and
      // the closed bottom at 2.0.
      b.tb[12] = 1.6;
      b.tb[14] = -1.6;
      return ZancCylinderHoleSphere;
    case 4:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.box.header;
      // The tilted cases all straddle the opening at z = 2. This box reaches 0.5 * (0.955 + 0.296)
      // = 0.625 above and below its centre, from about 1.17 to 2.43.
      tilt(b.tb);
      b.tb[12] = 1.2;
      b.tb[14] = 1.8;
      return ZancCylinderHoleBox;
    case 5:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.capsule.header;
      tilt(b.tb);
      b.tb[12] = 1.5;
      b.tb[14] = 1.7;
      return ZancCylinderHoleCapsule;
    case 6:
      b.models[0].geometry = &b.cylHole.header;
      b.models[1].geometry = &b.cylB.header;
      tilt(b.tb);
      b.tb[12] = 1.5;
      b.tb[14] = 1.7;
      return ZancCylinderHoleCylinder;
    case 7:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.sphere.header;
      b.tb[12] = 1.6;
      b.tb[14] = -1.6;
      return ZancBoxHoleSphere;
    case 8:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.box.header;
      tilt(b.tb);
      b.tb[12] = 1.4;
      b.tb[14] = 1.9;
      return ZancBoxHoleBox;
    case 9:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.capsule.header;
      tilt(b.tb);
      b.tb[12] = 1.6;
      b.tb[14] = 1.9;
      return ZancBoxHoleCapsule;
    default:
      b.models[0].geometry = &b.boxHole.header;
      b.models[1].geometry = &b.cylB.header;
      tilt(b.tb);
      b.tb[12] = 1.6;
      b.tb[14] = 2.1;
      return ZancBoxHoleCylinder;
  }
}

void BM_Routine(benchmark::State& state) {
  Bench& b = bench();
  const int which = static_cast<int>(state.range(0));
  const ZancIntersectFn fn = setUp(b, which);
  // The models must point at the same matrices that are passed as arguments, because both are
  // available to the routine.
  b.models[0].transform = b.ta;
  b.models[1].transform = b.tb;
  // Registration and setup are finished by now, so the counters see the 10,000 routine calls
  // alone.
  KyBench::TableCallCount tableCalls;
  const size_t heapBefore = KyTest::heapAllocationCount();
  int32_t touching = 0;
  for (int i = 0; i < 10000; ++i) touching += fn(&b.pair, &b.result, b.ta, b.tb);
  const size_t heap = KyTest::heapAllocationCount() - heapBefore;
  const uint64_t tableCallCount = tableCalls.stop();
  for (auto _ : state) benchmark::DoNotOptimize(fn(&b.pair, &b.result, b.ta, b.tb));
  state.SetLabel(kNames[which]);
  state.counters["allocations"] = static_cast<double>(tableCallCount) + static_cast<double>(heap);
  state.counters["touching"] = touching > 0 ? 1.0 : 0.0;
  // Taken from the last call only; the pose does not change, so it stands for the case as a whole.
  state.counters["contacts"] = b.result.contactCount;
}
BENCHMARK(BM_Routine)->DenseRange(0, kRoutineCount - 1);

// Cylinder against cylinder (and capsule) per call: 256 random deep overlaps in turn, 256 random
// poses each 0..2 mm deep along a random direction (as in a running scene), two logs crossed side
// against side, a cylinder standing on another (axes 5 cm apart, 1 mm deep) and one resting
// tilted on its rim on the other's cap.
struct PairPose {
  double ta[16], tb[16];
  // Radius and half height of each shape. A is always a cylinder; when B is a capsule, hB is half
  // the straight part, without the round ends.
  double rA, hA, rB, hB;
  bool capsule;
};

// Axis-angle rotation. The axis may have any length except zero, since it is divided by its
// length. The matrix is rebuilt from the identity, so a translation has to be written after this
// call.
void rotation(double* m, double ax, double ay, double az, double angle) {
  const double l = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= l;
  ay /= l;
  az /= l;
  const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
  identity(m);
  // Columns are the rotated axes.
  const double R[3][3] = {{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s},
                          {ay * ax * k + az * s, c + ay * ay * k, ay * az * k - ax * s},
                          {az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k}};
  // R is stored column by column, which leaves the shape's z axis, the cylinder's own axis, in
  // m[8..10]. A quarter turn about y, for example, lays that axis along +x.
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) m[4 * col + row] = R[row][col];
}

// The deepest contact of the pose, +inf when apart.
double deepestOf(PairPose& p) {
  // Loads the pose into the shared bench and leaves it there, so whoever calls this must set sizes
  // and geometries again before its own calls.
  Bench& b = bench();
  b.cylA.radius = p.rA;
  b.cylA.halfHeight = p.hA;
  b.cylB.radius = b.capsule.radius = p.rB;
  b.cylB.halfHeight = b.capsule.halfLength = p.hB;
  b.models[0].geometry = &b.cylA.header;
  b.models[1].geometry = p.capsule ? &b.capsule.header : &b.cylB.header;
  b.models[0].transform = p.ta;
  b.models[1].transform = p.tb;
  const ZancIntersectFn fn = p.capsule ? ZancCylinderCapsule : ZancCylinderCylinder;
  // Overlap is a negative separation, so the smallest value is the deepest. The infinity that
  // remains without contact compares as "not deep enough" in the search that uses this function.
  double deepest = INFINITY;
  if (fn(&b.pair, &b.result, p.ta, p.tb))
    for (int i = 0; i < b.result.contactCount; ++i) deepest = std::min(deepest, b.contacts[i].separation);
  return deepest;
}

std::vector<PairPose> pairPoses(int which) {
  std::vector<PairPose> poses;
  PairPose p{};
  identity(p.ta);
  identity(p.tb);
  switch (which) {
    case 0:
    case 1:
    case 2:
    case 3: {
      // A fixed seed per case, so every run measures the same 256 poses.
      uint64_t state = 3507 + which;
      auto u = [&state]() {
        // A linear congruential generator; the unsigned product wraps at 64 bits by design. The
        // upper 53 bits divided by 2^53 give a value from 0 up to but not including 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
      };
      while (poses.size() < 256) {
        // Odd cases pair the cylinder with a capsule, even ones with another cylinder, so one list
        // never mixes the two.
        p.capsule = which % 2 == 1;
        p.rA = 0.1 + 0.5 * u();
        p.hA = 0.1 + 1.4 * u();
        p.rB = 0.1 + (p.capsule ? 0.4 : 0.5) * u();
        p.hB = 0.1 + 1.4 * u();
        rotation(p.ta, u() - 0.5, u() - 0.5, u() - 0.5, 6.2 * u());
        rotation(p.tb, u() - 0.5, u() - 0.5, u() - 0.5, 6.2 * u());
        if (which < 2) {
          // Centres closer than the inner extents: deep overlaps.
          const double reach = 0.9 * std::min(std::min(p.rA, p.hA) + std::min(p.rB, p.hB), 1.0);
          // Each component is at most reach / sqrt(3), which keeps the centre distance within
          // reach. With smallest dimensions of 0.3 and 0.2, reach is 0.45, less than the 0.5 at
          // which the balls inside the two shapes would part.
          for (int k = 0; k < 3; ++k) p.tb[12 + k] = reach * (2.0 * u() - 1.0) / std::sqrt(3.0);
        } else {
          // B moved along a random direction n until the pair is 0..2 mm deep (found by halving
          // with the routine itself): a touch as deep as in a running scene.
          double n[3] = {u() - 0.5, u() - 0.5, u() - 0.5};
          const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (double& c : n) c /= l;
          // How far a shape extends from its centre along n. A cylinder gives h times the axis
          // part plus r times the part across it, a capsule gives the full r in any direction. The
          // max keeps rounding from putting a negative number under the root.
          auto extent = [&n](const double* m, double r, double h, bool capsule) {
            const double na = n[0] * m[8] + n[1] * m[9] + n[2] * m[10];
            return h * std::fabs(na) + r * (capsule ? 1.0 : std::sqrt(std::max(0.0, 1.0 - na * na)));
          };
          const double target = -0.002 * u();
          // At 0 the centres coincide, which is taken as deeper than the target. At hi a plane
          // across n separates the shapes by 0.01, more than the contact tolerance, so the answer
          // lies between the two.
          double lo = 0.0, hi = extent(p.ta, p.rA, p.hA, false) + extent(p.tb, p.rB, p.hB, p.capsule) + 0.01;
          // Keeps lo on the too-deep side and hi on the other. Fifty halvings shrink a range of a
          // few units to about 1e-15, near the limit of a double.
          for (int it = 0; it < 50; ++it) {
            const double mid = 0.5 * (lo + hi);
            for (int k = 0; k < 3; ++k) p.tb[12 + k] = mid * n[k];
            (deepestOf(p) < target ? lo : hi) = mid;
          }
          // The last midpoint tried may belong to either side, so the pose is written again from
          // lo, the end that is at least as deep as the target.
          for (int k = 0; k < 3; ++k) p.tb[12 + k] = lo * n[k];
        }
        poses.push_back(p);
      }
      break;
    }
    case 4:  // logs r 0.15, half length 2, the upper across the lower, 1 mm deep
      p.rA = p.rB = 0.15;
      p.hA = p.hB = 2.0;
      // A's axis now lies along x and B's along y, so the pair meets at one crossing point; 0.15 +
      // 0.15 - 0.299 leaves the 1 mm.
      rotation(p.ta, 0, 1, 0, M_PI / 2);
      rotation(p.tb, 1, 0, 0, M_PI / 2);
      p.tb[14] = 0.299;
      poses.push_back(p);
      break;
    case 5:  // standing on another, axes 5 cm apart, 1 mm deep
      p.rA = p.rB = 0.3;
      p.hA = p.hB = 0.25;
      p.tb[12] = 0.05;
      p.tb[14] = 0.499;
      poses.push_back(p);
      break;
    default: {  // tilted 0.2 rad, its lowest rim point 1 mm into the lower cap
      p.rA = p.rB = 0.3;
      p.hA = p.hB = 0.25;
      rotation(p.tb, 1, 0, 0, 0.2);
      // The lowest rim point lies 0.25 cos 0.2 + 0.3 sin 0.2 = 0.3046 below B's centre. Added to
      // A's cap at 0.25, less 0.001, this puts the centre at 0.5536.
      p.tb[14] = 0.25 + 0.25 * std::cos(0.2) + 0.3 * std::sin(0.2) - 0.001;
      poses.push_back(p);
      break;
    }
  }
  return poses;
}

constexpr int kPairPoseCount = 7;
const char* const kPairPoseNames[kPairPoseCount] = {
    "random deep cylinder pairs",     "random deep cylinder-capsule pairs",
    "random touching cylinder pairs", "random touching cylinder-capsule pairs",
    "crossed logs",                   "standing stack",
    "tilted on its rim"};

void BM_CylinderPairPose(benchmark::State& state) {
  Bench& b = bench();
  const int which = static_cast<int>(state.range(0));
  // Made before the loop, because the search for touching poses calls the routines hundreds of
  // times and overwrites the shared sizes.
  std::vector<PairPose> poses = pairPoses(which);
  // The first pose can decide for the whole list, as every pose in a case has the same kind of
  // partner.
  const ZancIntersectFn fn = poses[0].capsule ? ZancCylinderCapsule : ZancCylinderCylinder;
  b.models[0].geometry = &b.cylA.header;
  b.models[1].geometry = poses[0].capsule ? &b.capsule.header : &b.cylB.header;
  size_t i = 0;
  int64_t touching = 0, calls = 0;
  for (auto _ : state) {
    PairPose& p = poses[i];
    // Steps through the list in turn, so the time is an average over its poses once the loop has
    // gone round; a list of one pose repeats it.
    i = i + 1 == poses.size() ? 0 : i + 1;
    // Loading the sizes is part of the timed loop, a few stores per call that every case pays
    // alike.
    b.cylA.radius = p.rA;
    b.cylA.halfHeight = p.hA;
    b.cylB.radius = b.capsule.radius = p.rB;
    b.cylB.halfHeight = b.capsule.halfLength = p.hB;
    b.models[0].transform = p.ta;
    b.models[1].transform = p.tb;
    const int32_t r = fn(&b.pair, &b.result, p.ta, p.tb);
    touching += r;
    ++calls;
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(kPairPoseNames[which]);
  // The mean of the routine's return values over all calls, unlike the yes-or-no counter of
  // BM_Routine.
  state.counters["touching"] = calls > 0 ? static_cast<double>(touching) / static_cast<double>(calls) : 0.0;
  state.counters["contacts"] = b.result.contactCount;
}
BENCHMARK(BM_CylinderPairPose)->DenseRange(0, kPairPoseCount - 1);

// A rolling 256 x 256 grid; a segment across it diagonally at a shallow angle.
void BM_HeightFieldSegment(benchmark::State& state) {
  // 256 cells need 257 samples along each side.
  const int n = 257;
  std::vector<double> heights(static_cast<size_t>(n * n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) heights[static_cast<size_t>(i + n * j)] = 0.3 * std::sin(i / 3.0) * std::cos(j / 4.0);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  Bench& b = bench();
  ZancModel model{};
  model.geometry = &hf->header;
  double t[16];
  identity(t);
  model.transform = t;
  // From above one corner down towards the far corner, reaching the ground late.
  const double p0[3] = {0.5, 0.3, 0.9}, p1[3] = {255.5, 254.7, -1.0};
  ZancLineSegHit walkHit{}, fullHit{};
  // The reference answer: tests all 65,536 cells without skipping any and keeps the nearest hit.
  // It returns false and leaves best untouched when nothing is hit.
  auto full = [&](ZancLineSegHit* best) {
    bool found = false;
    for (int j = 0; j < n - 1; ++j)
      for (int i = 0; i < n - 1; ++i) {
        const double x[2] = {1.0 * i, i + 1.0}, y[2] = {1.0 * j, j + 1.0};
        const double* H = heights.data();
        const int v = j * n + i;
        ZancLineSegHit h{};
        // The corner heights go round the cell: (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1).
        // The result is 0 for a miss, otherwise the triangle's number counted from 1.
        const int32_t which = IxSegmentGridCell(x, y, H[v], H[v + 1], H[v + 1 + n], H[v + n], t, p0, p1, &h);
        if (which && (!found || h.distance < best->distance)) {
          *best = h;
          // Numbers triangles two per cell, row by row, so that the index can be compared with the
          // walk's. Cell i = 3, j = 2 with triangle 2 gives 2 * (2 * 256 + 3) + 1 = 1031. It is
          // written after the copy, which would overwrite it.
          best->featureIndex = 2 * (j * (n - 1) + i) + which - 1;
          found = true;
        }
      }
    return found;
  };
  // The segment sinks from 0.9 to -1.0 while the ground stays within 0.3 of zero, so the hit falls
  // between about 32 and 63 percent of the way. Both methods are compared once here, outside the
  // timing.
  const bool walkFound = ZancHeightFieldLineSegIntersect(&model, p0, p1, &walkHit, nullptr) != 0;
  const bool fullFound = full(&fullHit);
  const bool same = walkFound && fullFound && walkHit.featureIndex == fullHit.featureIndex &&
                    std::fabs(walkHit.distance - fullHit.distance) < 1e-9;
  double walkSeconds = 0.0, fullSeconds = 0.0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(ZancHeightFieldLineSegIntersect(&model, p0, p1, &walkHit, nullptr));
    // One reading ends the walk's time and starts the full test's, so the two stretches meet
    // without a gap.
    const auto m = Clock::now();
    ZancLineSegHit h{};
    benchmark::DoNotOptimize(full(&h));
    const auto e = Clock::now();
    walkSeconds += std::chrono::duration<double>(m - a).count();
    fullSeconds += std::chrono::duration<double>(e - m).count();
  }
  state.counters["walk_vs_full"] = fullSeconds > 0.0 ? walkSeconds / fullSeconds : 0.0;
  state.counters["same_hit"] = same ? 1.0 : 0.0;
  state.counters["walk_ns"] = 1e9 * walkSeconds / static_cast<double>(state.iterations());
  (void)b;
  // The interface goes first, since its callback still returns the grid that is destroyed next.
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}
BENCHMARK(BM_HeightFieldSegment)->Iterations(20);

}  // namespace
