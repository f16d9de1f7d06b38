// A box laid on a static triangle mesh, as a host builds it: over a ridge or a valley of two
// triangles folded along a crease, or over a flat pair, in touch or held up to 1.5 mm above (within
// the pair's contact threshold). It has its contacts from its first step on and rests without
// sinking, under each solver. It used to get no contact across the gap and fall a step into the
// mesh (2.2 mm at 1/60 s); over a crease the face it rests on meets only the crease's line, which
// lies off the box across the gap. A closed mesh box laid face on face on a mesh rests likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../fixtures/box_laid_on_crease.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"

namespace {

using namespace KyTest::laid;

// Two triangles meeting along the y axis at z = 0, each falling `deg` degrees away from it: a
// ridge; a negative `deg` makes a valley, 0 a flat pair. They reach `L` from the crease.
void addCreasedMesh(Ky::KyUniverse* u, double deg, double L, Ky::KyMaterial* m) {
  auto* mesh = new Ky::KyTriangleMeshBVTree(2);
  const double rise = -L * std::tan(deg * M_PI / 180.0);
  const double p0[3] = {0, -L, 0}, p1[3] = {0, L, 0}, right[3] = {L, 0, rise}, left[3] = {-L, 0, rise};
  mesh->addMergedTriangleByVertexCopy(p0, right, p1, 1e-9);
  mesh->addMergedTriangleByVertexCopy(p0, p1, left, 1e-9);
  mesh->build();
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(mesh, m));
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
}

// A closed mesh of the box of half extent a, 12 triangles.
Ky::KyTriangleMeshBVTree* closedMeshBox(double a) {
  double c[8][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) c[i][k] = (i >> k) & 1 ? a : -a;
  const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  auto* mesh = new Ky::KyTriangleMeshBVTree(12);
  for (int i = 0; i < 36; i += 3) mesh->addMergedTriangleByVertexCopy(c[idx[i]], c[idx[i + 1]], c[idx[i + 2]], 1e-9);
  mesh->build();
  return mesh;
}

const Crease kCreases[] = {
    {"flat pair", 0.0, false, 0.0},
    {"valley 2 degrees", -2.0, false, 0.0},
    {"valley 10 degrees", -10.0, false, 0.0},
    {"on a slope over a ridge of 2 degrees", 2.0, true, 0.0},
    {"on a slope over a ridge of 6 degrees", 6.0, true, 0.0},
    {"turned on a slope over a ridge of 6 degrees", 6.0, true, 0.4},
};
std::string trace(const char* what, double gap, KyTest::HostSolver solver, double h, const SizeMass& s) {
  return std::string(what) + ", gap " + std::to_string(gap) + ", " + KyTest::name(solver) + ", h 1/" +
         std::to_string(std::lround(1.0 / h)) + ", half size " + std::to_string(s.half) + ", mass " +
         std::to_string(s.mass);
}

TEST(BoxesOnMeshCreases, ABoxLaidOverACreaseHasItsContactsEveryStepAndRests) {
  const double g = 9.81;
  for (const Crease& crease : kCreases)
    for (const double gap : kGaps)
      for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
        for (const double h : KyTest::kHostSteps)
          for (const SizeMass& s : kSizes) {
            SCOPED_TRACE(trace(crease.what, gap, solver, h, s));
            Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, s.mass, g);
            const double a = s.half;
            Ky::KyMaterial* m = gripping();
            addCreasedMesh(u, crease.deg, std::max(6.0, 4.0 * a), m);
            auto* box = new Ky::KyPart(s.mass);
            box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * a, 2 * a, 2 * a), m));
            const Rest rest = layBox(box, crease, a, gap, 0.1 * a);
            u->addPart(box);
            expectRestedFromTheFirstStep(runLaid(box, rest, h), solver);
            Ky::KyFrame::release();
          }
}

// A closed mesh box laid face on face on a mesh, in touch: it keeps its contacts every step and
// does not sink. (Meshes meet where their triangles cross: one held above falls until they do.) A
// box 10 cm across sank on under the iterative solver, its contacts reading no depth.
TEST(BoxesOnMeshCreases, AClosedMeshBoxLaidFaceOnFaceOnAMeshRests) {
  const double g = 9.81;
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const SizeMass& s : kSizes) {
        SCOPED_TRACE(trace("closed mesh box on a flat mesh", 0.0, solver, h, s));
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, s.mass, g);
        const double a = s.half;
        Ky::KyMaterial* m = gripping();
        addCreasedMesh(u, 0.0, std::max(6.0, 4.0 * a), m);
        auto* box = new Ky::KyPart(s.mass);
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(closedMeshBox(a), m));
        box->setMass(s.mass);
        box->resetInertiaAndCOMFromCollisionGeometry();
        box->setPosition(0.3 * a, 0.1 * a, a);
        u->addPart(box);
        expectRestedFromTheFirstStep(runLaid(box, Rest{{0.0, 0.0, 1.0}, a}, h), solver);
        Ky::KyFrame::release();
      }
}

}  // namespace
