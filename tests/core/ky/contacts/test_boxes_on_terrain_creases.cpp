// A box laid on terrain, as a host builds it: a height field, or a binned terrain mesh (whose
// record is a triangle list), folded along a crease into a ridge or a valley, or flat, the box in
// touch or held up to 1.5 mm above (within the pair's contact threshold). It has its contacts from
// its first step on and rests without sinking, under each solver, as on a flat primitive ground.
// A box over a flat list used to get no contact across the gap and fall a step (2.2 mm at 1/60 s);
// a small box over a field's ridge between its vertices had only the two corners down the slope;
// a large one laid on its face with vertices of the terrain on the rim of that face lost them to
// rounding and sank 2 to 2.5 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"

namespace terrain_creases {

using Vec = KyMath::Vector3T<double>;

enum class Terrain { kHeightField, kTriangleList };
const char* name(Terrain t) { return t == Terrain::kHeightField ? "height field" : "triangle list"; }

// The terrain's height at x: a crease along the y axis at z = 0, each side falling `deg` degrees
// away from it (a ridge); a negative `deg` makes a valley, 0 a flat terrain.
double heightAt(double x, double deg) { return -std::fabs(x) * std::tan(deg * M_PI / 180.0); }

// Terrain over [-L, L]^2 in 2n cells a side, the crease on a line of vertices.
const int kHalfCells = 7;
void addTerrain(Ky::KyUniverse* u, Terrain kind, double deg, double L, Ky::KyMaterial* m) {
  const int n = kHalfCells, cells = 2 * n;
  const double s = L / n;
  Ky::KyGeometry* shape = nullptr;
  if (kind == Terrain::kHeightField) {
    Ky::KyArray<double> heights;
    heights.resize(static_cast<size_t>((cells + 1) * (cells + 1)));
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i) heights[static_cast<size_t>(j * (cells + 1) + i)] = heightAt((i - n) * s, deg);
    shape = new Ky::KyHeightField(cells, cells, s, s, -L, -L, heights);
  } else {
    auto* terrain = new Ky::KyTriangleMeshUVGrid();
    const auto at = [&](int i, int j) { return Vec((i - n) * s, (j - n) * s, heightAt((i - n) * s, deg)); };
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        terrain->getMeshData()->addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1e-9);
        terrain->getMeshData()->addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1e-9);
      }
    terrain->createTerrain();
    shape = terrain;
  }
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, m));
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
}

// Friction enough to hold a box on the slopes.
Ky::KyMaterial* gripping() {
  auto* m = new Ky::KyMaterial();
  m->setName("gripping");
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  return m;
}

struct Crease {
  const char* what;
  double deg;    // each side's fall from the crease: a ridge; negative, a valley
  bool onSlope;  // laid flat on the right slope, the ridge under its face a third of the way in
  double turn;   // turned about its face's normal
};
const Crease kCreases[] = {
    {"flat", 0.0, false, 0.0},
    {"valley 2 degrees", -2.0, false, 0.0},
    {"valley 10 degrees", -10.0, false, 0.0},
    {"on a slope over a ridge of 2 degrees", 2.0, true, 0.0},
    {"on a slope over a ridge of 10 degrees", 10.0, true, 0.0},
    {"turned on a slope over a ridge of 6 degrees", 6.0, true, 0.4},
};
struct SizeMass {
  double half, mass;
};
const SizeMass kSizes[] = {{0.05, 10.0}, {0.5, 0.1}, {5.0, 1.0}};
const double kGaps[] = {0.0, 0.0005, 0.0015};

std::string trace(Terrain kind, const Crease& c, double gap, KyTest::HostSolver solver, double h,
                  const SizeMass& s) {
  return std::string(name(kind)) + ", " + c.what + ", gap " + std::to_string(gap) + ", " + KyTest::name(solver) +
         ", h 1/" + std::to_string(std::lround(1.0 / h)) + ", half size " + std::to_string(s.half) + ", mass " +
         std::to_string(s.mass);
}

// The iterative solver's compliant contacts keep a trembling of a few mm/s.
double stillness(KyTest::HostSolver solver) { return solver == KyTest::HostSolver::kIterative ? 1e-2 : 1e-3; }

// Where the box rests: its centre's height `rest` along the unit `up` of the surface under it.
struct Rest {
  double up[3];
  double rest;
};

struct Laid {
  int stepsWithoutContact = 0;
  double lowest = 1e9;  // least height above its rest height
  double last = 0.0;    // its height above its rest height at the end
  double speed = 0.0;   // fastest over the last half
};

// The part run for 0.6 s.
Laid runLaid(Ky::KyPart* part, const Rest& r, double h) {
  Laid laid;
  const int steps = static_cast<int>(std::lround(0.6 / h));
  const auto height = [&]() {
    const auto p = part->getPosition();
    return r.up[0] * p.x + r.up[1] * p.y + r.up[2] * p.z - r.rest;
  };
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (part->getContactCount() == 0) ++laid.stepsWithoutContact;
    laid.lowest = std::min(laid.lowest, height());
    if (2 * i > steps) laid.speed = std::max(laid.speed, part->getLinearVelocity().norm());
  }
  laid.last = height();
  return laid;
}

// The box of half size a laid `gap` above where it rests on the crease, its centre at y.
Rest layBox(Ky::KyPart* box, const Crease& c, double a, double gap, double y) {
  const double t = std::fabs(c.deg) * M_PI / 180.0;
  Rest r{{0.0, 0.0, 1.0}, a};
  double q[4] = {std::cos(0.5 * c.turn), 0.0, 0.0, std::sin(0.5 * c.turn)};
  double at[3] = {0.0, y, a + gap};
  if (c.deg < 0.0) {
    // Over a valley on its two lower edges, a tan(deg) up the slopes.
    r.rest = a + a * std::tan(t);
    at[2] = r.rest + gap;
  } else if (c.onSlope) {
    // Turned down the right slope by t about y, then about its own z by `turn`.
    const double c1 = std::cos(0.5 * t), s1 = std::sin(0.5 * t);
    const double c2 = std::cos(0.5 * c.turn), s2 = std::sin(0.5 * c.turn);
    q[0] = c1 * c2;
    q[1] = s1 * s2;
    q[2] = c2 * s1;
    q[3] = c1 * s2;
    r.up[0] = std::sin(t);
    r.up[2] = std::cos(t);
    // Its face's centre a third of its size down the slope from the ridge.
    const double along = 0.3 * a;
    for (int k = 0; k < 3; k += 2) at[k] = (a + gap) * r.up[k];
    at[0] += along * std::cos(t);
    at[2] -= along * std::sin(t);
  }
  box->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  box->setPosition(at[0], at[1], at[2]);
  return r;
}

TEST(BoxesOnTerrainCreases, ABoxLaidOverACreaseHasItsContactsEveryStepAndRests) {
  const double g = 9.81;
  for (const Terrain kind : {Terrain::kHeightField, Terrain::kTriangleList})
    for (const Crease& crease : kCreases)
      for (const double gap : kGaps)
        for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
          for (const double h : KyTest::kHostSteps)
            for (const SizeMass& s : kSizes) {
              SCOPED_TRACE(trace(kind, crease, gap, solver, h, s));
              Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, s.mass, g);
              const double a = s.half;
              Ky::KyMaterial* m = gripping();
              const double L = std::max(6.0, 4.0 * a);
              addTerrain(u, kind, crease.deg, L, m);
              auto* box = new Ky::KyPart(s.mass);
              box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * a, 2 * a, 2 * a), m));
              // Halfway between two vertices of the crease: a small box has none under it.
              const Rest rest = layBox(box, crease, a, gap, 0.5 * L / kHalfCells);
              u->addPart(box);
              const Laid r = runLaid(box, rest, h);
              EXPECT_EQ(r.stepsWithoutContact, 0);
              // Within one contact tolerance (1 mm) of its rest height, and still.
              EXPECT_GT(r.lowest, -1e-3);
              EXPECT_NEAR(r.last, 0.0, 1e-3);
              EXPECT_LT(r.speed, stillness(solver));
              Ky::KyFrame::release();
            }
}

}  // namespace terrain_creases
