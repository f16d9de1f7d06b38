// Level sets as a host meets them: mass properties of shapes whose centre is not the mean of
// their surface points, and bodies moving over a level-set floor across macro-cell boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/tools/KyLevelSetSDF.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "../fixtures/level_set_fixture.h"
#include "../fixtures/host_solvers.h"

namespace level_set_mass_and_floor {

using Ky::KyLevelSet;
using Ky::KyLevelSetSDF;
using KyTest::LsVec;

const double kPi = 3.14159265358979323846;
const uint32_t kCells[3] = {8, 8, 8};

Ky::KyTransform at(const LsVec& position) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(position);
  return t;
}

struct MassProperties {
  LsVec com;
  double inertia[9];
  double volume;
};

MassProperties massOf(const KyLevelSet& levelSet) {
  MassProperties m;
  levelSet.computeMassProperties(&m.com, m.inertia, &m.volume);
  return m;
}

// A unit sphere with its upper half cut away by a box: the centre of mass lies 3/8 below the cut
// while the mean of the surface points does not, and the inertia about the centre differs per axis.
TEST(LevelSetMassProperties, AHemisphereCutByATreeHasTheHemispheresMassProperties) {
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  Ky::KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(sphere.get(), at(LsVec(0, 0, 0)), 0.4f, kCells, 0.1, 8, LsVec(0, 0, 0)));
  Ky::KySmartPtr<Ky::KyBox> cutter(new Ky::KyBox(4.0, 4.0, 2.0));
  auto* whole = new KyLevelSet::CSGGeometry(
      static_cast<const KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID());
  auto* cut = new KyLevelSet::CSGBoolean(KyLevelSet::kBooleanSubtraction);
  ASSERT_TRUE(cut->setChild(0, whole));
  ASSERT_TRUE(cut->setChild(1, ls->createCSGGeometry(cutter.get(), at(LsVec(0, 0, 1.0)))));
  ls->setCSGTree(cut);

  const MassProperties m = massOf(*ls);
  EXPECT_NEAR(m.volume, 2.0 * kPi / 3.0, 0.03 * 2.0 * kPi / 3.0);
  EXPECT_NEAR(m.com.x, 0.0, 0.01);
  EXPECT_NEAR(m.com.y, 0.0, 0.01);
  EXPECT_NEAR(m.com.z, -3.0 / 8.0, 0.015);
  // Per unit mass about the centre: 83/320 across the axis, 2/5 about it.
  EXPECT_NEAR(m.inertia[0], 83.0 / 320.0, 0.05 * 83.0 / 320.0);
  EXPECT_NEAR(m.inertia[4], 83.0 / 320.0, 0.05 * 83.0 / 320.0);
  EXPECT_NEAR(m.inertia[8], 0.4, 0.05 * 0.4);
}

// A box of 1 x 2 x 3 off the origin, then also turned: the volume, the centre and the tensor.
TEST(LevelSetMassProperties, AnOffsetAndTurnedBoxKeepsItsCentreAndItsTensor) {
  const LsVec centre(0.25, -0.15, 0.35);
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(1.0, 2.0, 3.0));
  Ky::KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(box.get(), at(centre), 0.3f, kCells, 0.05, 8, LsVec(0, 0, 0)));
  const MassProperties m = massOf(*ls);
  EXPECT_NEAR(m.volume, 6.0, 0.03 * 6.0);
  EXPECT_LT((m.com - centre).norm(), 0.01);
  const double expected[3] = {(4.0 + 9.0) / 12.0, (1.0 + 9.0) / 12.0, (1.0 + 4.0) / 12.0};
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(m.inertia[4 * a], expected[a], 0.05 * expected[a]) << a;

  // Turned by 30 degrees about z: the tensor turns with it (R diag R^T).
  const double c = std::cos(kPi / 6.0), s = std::sin(kPi / 6.0);
  Ky::KyTransform turned = at(centre);
  turned.setRotation(LsVec(c, s, 0), LsVec(-s, c, 0), LsVec(0, 0, 1));
  Ky::KySmartPtr<KyLevelSetSDF> lt(
      KyLevelSetSDF::createFromGeometry(box.get(), turned, 0.3f, kCells, 0.05, 8, LsVec(0, 0, 0)));
  const MassProperties t = massOf(*lt);
  EXPECT_NEAR(t.volume, 6.0, 0.03 * 6.0);
  EXPECT_LT((t.com - centre).norm(), 0.01);
  const double xx = c * c * expected[0] + s * s * expected[1], yy = s * s * expected[0] + c * c * expected[1];
  const double xy = c * s * (expected[0] - expected[1]);
  EXPECT_NEAR(t.inertia[0], xx, 0.05 * xx);
  EXPECT_NEAR(t.inertia[4], yy, 0.05 * yy);
  EXPECT_NEAR(t.inertia[8], expected[2], 0.05 * expected[2]);
  EXPECT_NEAR(t.inertia[1], xy, 0.05 * std::fabs(xy) + 0.01);
  EXPECT_NEAR(t.inertia[3], t.inertia[1], 1e-9);
}

// A sphere rolling over a flat level-set floor crosses several macro cells: it keeps its height
// (no bump at a cell or macro-cell boundary) and does not gain energy.
TEST(LevelSetFloorPhysics, ASphereRollsAcrossMacroCellsAtAConstantHeight) {
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();

  const uint32_t cells[3] = {4, 4, 4};
  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(6.0, 2.0, 1.0));
  KyLevelSetSDF* floor =
      KyLevelSetSDF::createFromGeometry(slab.get(), at(LsVec(0, 0, -0.5)), 0.2f, cells, 0.1, 8, LsVec(0, 0, 0));
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(floor));
  ground->setControl(Ky::KyPart::kStatic);
  universe->addPart(ground);

  auto* ball = new Ky::KyPart(1.0);
  ball->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.25)));
  ball->resetInertiaAndCOMFromCollisionGeometry();
  ball->setPosition(-2.0, 0.03, 0.25);
  ball->setLinearVelocity(LsVec(2.0, 0.0, 0.0));
  ball->setAngularVelocity(LsVec(0.0, 2.0 / 0.25, 0.0));
  universe->addPart(ball);

  double lowest = 1e9, highest = -1e9, fastest = 0.0;
  for (int i = 0; i < 90; ++i) {
    frame->step();
    const LsVec p = ball->getPosition();
    lowest = std::min(lowest, p.z);
    highest = std::max(highest, p.z);
    fastest = std::max(fastest, ball->getLinearVelocity().norm());
  }
  EXPECT_GT(ball->getPosition().x, 0.5);  // it crossed several macro cells of 0.4 m
  EXPECT_GT(lowest, 0.25 - 0.02);
  EXPECT_LT(highest, 0.25 + 0.02);
  EXPECT_LT(fastest, 2.0 + 0.05);
  Ky::KyFrame::release();
}

// A 1 m cube as a level set of 0.05 m cells, its bottom face hundreds of triangles, dropped 5 cm
// onto a static box beside the cube it samples: it lands as deep (one step's fall into the
// ground, 7.2 mm), then rests at the same height without creeping, as the primitive does.
TEST(LevelSetFloorPhysics, ALevelSetBoxLandsAndRestsAsTheBoxItSamples) {
  struct Run {
    double deepest = 1e9, lowestLater = 1e9, highestLater = -1e9, creep = 0.0;
  };
  auto drop = [](bool levelSet) {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    frame->setTimeStep(1.0 / 60.0);
    auto* universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setGravity(0.0, 0.0, -9.81);
    auto* ground = new Ky::KyPart(1.0);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0)));
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0.0, 0.0, -0.5);
    universe->addPart(ground);

    Ky::KySmartPtr<Ky::KyBox> cube(new Ky::KyBox(1.0, 1.0, 1.0));
    const uint32_t cells[3] = {4, 4, 4};
    Ky::KyGeometry* shape = levelSet ? static_cast<Ky::KyGeometry*>(KyLevelSetSDF::createFromGeometry(
                                           cube.get(), at(LsVec(0, 0, 0)), 0.3f, cells, 0.05, 8, LsVec(0, 0, 0)))
                                     : cube.get();
    auto* body = new Ky::KyPart(1.0);
    body->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
    body->resetInertiaAndCOMFromCollisionGeometry();
    body->setPosition(0.1, 0.2, 0.55);
    universe->addPart(body);
    Run run;
    LsVec settled;
    for (int i = 0; i < 180; ++i) {
      frame->step();
      const LsVec p = body->getPosition();
      run.deepest = std::min(run.deepest, p.z - 0.5);
      if (i == 59) settled = p;
      if (i >= 59) {
        run.lowestLater = std::min(run.lowestLater, p.z - 0.5);
        run.highestLater = std::max(run.highestLater, p.z - 0.5);
        run.creep = std::max(run.creep, std::hypot(p.x - settled.x, p.y - settled.y));
      }
    }
    Ky::KyFrame::release();
    return run;
  };
  const Run box = drop(false), ls = drop(true);
  EXPECT_NEAR(box.deepest, -0.0072, 1e-3);
  EXPECT_NEAR(ls.deepest, box.deepest, 0.1 * std::fabs(box.deepest));
  for (const Run& r : {box, ls}) {
    EXPECT_GT(r.lowestLater, -1e-4);
    EXPECT_LT(r.highestLater, 1e-4);
    EXPECT_LT(r.creep, 1e-4);
  }
}

// The shape's volume and centre follow every change of its surface, not only deformations:
// restoring a saved state, moving the iso level and replacing the tree change the solid too.
TEST(LevelSetMassProperties, TheVolumeFollowsRestoreIsoLevelAndTreeChanges) {
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  Ky::KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(sphere.get(), at(LsVec(0, 0, 0)), 0.4f, kCells, 0.1, 8, LsVec(0, 0, 0)));
  const double whole = ls->getVolume();
  ASSERT_NEAR(whole, 4.0 * kPi / 3.0, 0.02 * 4.0 * kPi / 3.0);

  ls->saveState();
  const uint32_t field = static_cast<const KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID();
  Ky::KySmartPtr<Ky::KySphere> bite(new Ky::KySphere(0.5));
  ls->updateDistanceField(field, KyLevelSet::kBooleanSubtraction, bite.get(), at(LsVec(1.0, 0, 0)),
                          LsVec(0.5, -0.5, -0.5), LsVec(1.5, 0.5, 0.5));
  ls->update();
  EXPECT_LT(ls->getVolume(), whole - 0.1);
  EXPECT_LT(ls->getCOM().x, -0.01);

  ls->restoreState();
  EXPECT_NEAR(ls->getVolume(), whole, 1e-9);
  EXPECT_NEAR(ls->getCOM().x, 0.0, 1e-3);

  // A surface 0.2 further out: the sphere of radius 1.2.
  ls->setIsoLevel(0.2);
  EXPECT_NEAR(ls->getVolume(), 4.0 * kPi / 3.0 * 1.728, 0.03 * 4.0 * kPi / 3.0 * 1.728);
  ls->setIsoLevel(0.0);
  EXPECT_NEAR(ls->getVolume(), whole, 1e-9);

  // Without a tree there is no solid.
  ls->setCSGTree(nullptr);
  EXPECT_EQ(ls->getVolume(), 0.0);
}

// Corners close to a non-zero iso level are snapped onto that level, not onto the zero level:
// every surface vertex of a unit sphere's field at iso level 0.2 lies on the sphere of radius 1.2.
TEST(LevelSetMassProperties, SnappedCornersLandOnANonZeroIsoLevel) {
  Ky::KySmartPtr<Ky::KySphere> sphere(new Ky::KySphere(1.0));
  Ky::KySmartPtr<KyLevelSetSDF> ls(
      KyLevelSetSDF::createFromGeometry(sphere.get(), at(LsVec(0, 0, 0)), 0.4f, kCells, 0.1, 8, LsVec(0, 0, 0)));
  ls->setIsoLevel(0.2);
  KyTest::TriangleListView view(*ls);
  const int32_t n = view.query(LsVec(-1.5, -1.5, -1.5), LsVec(1.5, 1.5, 1.5));
  ASSERT_GT(n, 100);
  double nearest = 1e9, farthest = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double* v = view.view.triangles[i].vertex[k];
      const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      nearest = std::min(nearest, r);
      farthest = std::max(farthest, r);
    }
  }
  EXPECT_GT(nearest, 1.2 - 0.01);
  EXPECT_LT(farthest, 1.2 + 0.01);
}

// A level-set terrain built as a tree, a slab with a spherical bowl of radius 0.5 cut into it: a
// 0.4 m cube on the flat rests with its centre 0.2 above the top, and a ball of radius 0.2 dropped
// off-centre into the bowl rolls in it with its centre 0.3 from the bowl's centre, under every
// solver, at 1/60 and 1/240 s, for 0.1 and 10 kg.
TEST(LevelSetFloorPhysics, BodiesRestOnAndRollInABowlCutIntoASlab) {
  const uint32_t cells[3] = {8, 8, 8};
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 10.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h " << h << " m " << mass);
        Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, mass * 9.81, 9.81);
        Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(4.0, 2.0, 0.6));
        Ky::KySmartPtr<Ky::KySphere> bowl(new Ky::KySphere(0.5));
        KyLevelSetSDF* terrain =
            KyLevelSetSDF::createFromGeometry(slab.get(), at(LsVec(0, 0, -0.3)), 0.2f, cells, 0.05, 8, LsVec(0, 0, 0));
        auto* cut = new KyLevelSet::CSGBoolean(KyLevelSet::kBooleanSubtraction);
        ASSERT_TRUE(cut->setChild(0, new KyLevelSet::CSGGeometry(static_cast<const KyLevelSet::CSGGeometry*>(
                                                                     terrain->getCSGTree())->getDistanceFieldDataID())));
        ASSERT_TRUE(cut->setChild(1, terrain->createCSGGeometry(bowl.get(), at(LsVec(1.0, 0, 0.2)))));
        terrain->setCSGTree(cut);
        terrain->flushCache();
        auto* ground = new Ky::KyPart(1.0);
        ground->addCollisionGeometry(new Ky::KyCollisionGeometry(terrain));
        ground->setControl(Ky::KyPart::kStatic);
        universe->addPart(ground);
        auto* cube = new Ky::KyPart(mass);
        cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4)));
        cube->resetInertiaAndCOMFromCollisionGeometry();
        cube->setMass(mass);
        cube->setPosition(-1.0, 0.1, 0.25);
        universe->addPart(cube);
        auto* ball = new Ky::KyPart(mass);
        ball->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.2)));
        ball->resetInertiaAndCOMFromCollisionGeometry();
        ball->setMass(mass);
        ball->setPosition(1.15, 0.05, 0.1);
        universe->addPart(ball);
        const int steps = static_cast<int>(3.0 / h);
        double worst = 0.0, lowest = 1e9;
        for (int i = 0; i < steps; ++i) {
          Ky::KyFrame::instance()->step();
          if (i < steps / 3) continue;
          worst = std::max(worst, std::fabs((ball->getPosition() - LsVec(1.0, 0, 0.2)).norm() - 0.3));
          lowest = std::min(lowest, ball->getPosition().z);
        }
        EXPECT_LT(worst, 3e-3);
        EXPECT_LT(lowest, -0.09);  // it did go down into the bowl
        EXPECT_NEAR(cube->getPosition().z, 0.2, 3e-3);
        EXPECT_LT(cube->getLinearVelocity().norm(), 1e-2);
        Ky::KyFrame::release();
      }
}

// Ground dug away under bodies asleep on it wakes them: a ball falls into a round pit and rests
// against its wall, a box falls into a square pit and rests on its floor, as bodies put there
// awake would.
TEST(LevelSetFloorPhysics, BodiesAsleepOnTheGroundFallIntoAPitDugUnderThem) {
  const uint32_t cells[3] = {4, 4, 4};
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 10.0})
        for (bool ball : {true, false}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h " << h << " m " << mass
                                          << (ball ? " ball" : " box"));
          Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, mass * 9.81, 9.81);
          Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(2.0, 2.0, 0.5));
          KyLevelSetSDF* terrain =
              KyLevelSetSDF::createFromGeometry(slab.get(), at(LsVec(0, 0, -0.25)), 0.2f, cells, 0.1, 8, LsVec(0, 0, 0));
          auto* ground = new Ky::KyPart(1.0);
          ground->addCollisionGeometry(new Ky::KyCollisionGeometry(terrain));
          ground->setControl(Ky::KyPart::kStatic);
          universe->addPart(ground);
          const double r = ball ? 0.15 : 0.1;  // the ball's radius, or half the box's edge
          auto* body = new Ky::KyPart(mass);
          body->addCollisionGeometry(new Ky::KyCollisionGeometry(
              ball ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(r)) : new Ky::KyBox(2 * r, 2 * r, 2 * r)));
          body->resetInertiaAndCOMFromCollisionGeometry();
          body->setMass(mass);
          body->setPosition(0.0, 0.0, r);
          universe->addPart(body);
          const int steps = static_cast<int>(1.5 / h);
          for (int i = 0; i < steps && body->isDynamicsAwake(); ++i) Ky::KyFrame::instance()->step();
          ASSERT_FALSE(body->isDynamicsAwake());

          // A round pit of radius 0.3 about the ground's top centre, or a square one 0.2 deep.
          const uint32_t field =
              static_cast<const KyLevelSet::CSGGeometry*>(terrain->getCSGTree())->getDistanceFieldDataID();
          Ky::KySmartPtr<Ky::KyGeometry> pit(ball ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(0.3))
                                                  : new Ky::KyBox(0.5, 0.5, 0.4));
          terrain->updateDistanceField(field, KyLevelSet::kBooleanSubtraction, pit.get(), at(LsVec(0, 0, 0)),
                                       LsVec(-0.3, -0.3, -0.3), LsVec(0.3, 0.3, 0.3));
          terrain->update();
          for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
          const LsVec p = body->getPosition();
          if (ball)
            EXPECT_NEAR(p.z, -(0.3 - r), 0.01);  // its centre 0.3 - r below the pit's
          else
            EXPECT_NEAR(p.z, -0.2 + r, 0.005);
          EXPECT_LT(std::hypot(p.x, p.y), 0.01);
          Ky::KyFrame::release();
        }
}

}  // namespace level_set_mass_and_floor
