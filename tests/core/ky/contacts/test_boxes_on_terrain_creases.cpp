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

#include "../fixtures/box_laid_on_crease.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"

namespace terrain_creases {

using namespace KyTest::laid;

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

const Crease kCreases[] = {
    {"flat", 0.0, false, 0.0},
    {"valley 2 degrees", -2.0, false, 0.0},
    {"valley 10 degrees", -10.0, false, 0.0},
    {"on a slope over a ridge of 2 degrees", 2.0, true, 0.0},
    {"on a slope over a ridge of 10 degrees", 10.0, true, 0.0},
    {"turned on a slope over a ridge of 6 degrees", 6.0, true, 0.4},
};
std::string trace(Terrain kind, const Crease& c, double gap, KyTest::HostSolver solver, double h,
                  const SizeMass& s) {
  return std::string(name(kind)) + ", " + c.what + ", gap " + std::to_string(gap) + ", " + KyTest::name(solver) +
         ", h 1/" + std::to_string(std::lround(1.0 / h)) + ", half size " + std::to_string(s.half) + ", mass " +
         std::to_string(s.mass);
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
              expectRestedFromTheFirstStep(runLaid(box, rest, h), solver);
              Ky::KyFrame::release();
            }
}

}  // namespace terrain_creases
