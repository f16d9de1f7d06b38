// Collision geometry as a host moves and reshapes it: geometries carried from one universe to
// another, shapes resized under their parts, shared material maps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>
#include <sstream>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyPart;
using Ky::KySmartPtr;
using Ky::KyUniverse;
using Vec = KyMath::Vector3T<double>;

constexpr double kAuditGravity = 9.81;

Ky::KyMaterialTable* tableOf(KyUniverse* u) { return u->getRigidBodyResponseModel()->getMaterialTable(); }

// A static ground plane at height z.
KyPart* addFloor(KyUniverse* u, double z) {
  auto* ground = new KyPart(1.0);
  ground->setControl(KyPart::kStatic);
  ground->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyPlane()));
  ground->setPosition(0.0, 0.0, z);
  u->addPart(ground);
  return ground;
}

void run(double seconds, double h) {
  const int n = static_cast<int>(std::lround(seconds / h));
  for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
}

class GeometryMoves : public KyTest::LogTest {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

// A ball, alone or as the child of a composite, that leaves one universe for another rests on the
// second one's floor only, and its material is known to the second universe's table and no
// longer to the first's.
TEST_F(GeometryMoves, ABallCarriedToAnotherUniverseRestsOnItsFloorWithItsMaterial) {
  for (const bool composite : {false, true})
  for (const double h : {1.0 / 60, 1.0 / 240}) {
    SCOPED_TRACE(testing::Message() << "h " << h << (composite ? " composite" : " ball"));
    KyUniverse* first = KyTest::startFrameWithUniverse(h);
    auto* second = new KyUniverse();
    Ky::KyFrame::instance()->addUniverse(second);
    for (KyUniverse* u : {first, second}) u->setGravity(0.0, 0.0, -kAuditGravity);
    addFloor(first, 0.0);
    addFloor(second, -5.0);
    const double r = 0.25;
    auto* rubber = new Ky::KyMaterial();
    rubber->setName("audit-rubber");
    auto* ball = new KyPart(2.0);
    KyCollisionGeometry* geometry = new KyCollisionGeometry(new Ky::KySphere(r), rubber);
    if (composite) {
      auto* group = new Ky::KyCompositeCollisionGeometry();
      EXPECT_TRUE(group->addCollisionGeometry(geometry));
      geometry = group;
    }
    ball->addCollisionGeometry(geometry);
    ball->resetInertiaAndCOMFromCollisionGeometry();
    ball->setPosition(0.0, 0.0, 1.0);
    first->addPart(ball);
    EXPECT_NE(tableOf(first)->getMaterial("audit-rubber"), nullptr);
    run(2.0, h);
    EXPECT_NEAR(ball->getPosition().z, r, 0.02);

    ASSERT_EQ(first->removePart(ball), ball);
    EXPECT_EQ(tableOf(first)->getMaterial("audit-rubber"), nullptr);
    ball->setPosition(0.0, 0.0, -4.0);
    ball->setLinearVelocity(Vec(0.0, 0.0, 0.0));
    second->addPart(ball);
    EXPECT_NE(tableOf(second)->getMaterial("audit-rubber"), nullptr);
    run(2.0, h);
    EXPECT_NEAR(ball->getPosition().z, -5.0 + r, 0.02);

    // Moved again, now the geometry alone, onto a part already in the first universe.
    ASSERT_EQ(ball->removeCollisionGeometry(geometry), geometry);
    auto* other = new KyPart(2.0);
    other->setPosition(3.0, 0.0, 1.0);
    first->addPart(other);
    other->addCollisionGeometry(geometry);
    other->resetInertiaAndCOMFromCollisionGeometry();
    EXPECT_NE(tableOf(first)->getMaterial("audit-rubber"), nullptr);
    run(2.0, h);
    EXPECT_NEAR(other->getPosition().z, r, 0.02);
    // The ball without geometry falls freely through the second floor.
    EXPECT_LT(ball->getPosition().z, -5.0 - 1.0);
    Ky::KyFrame::release();
  }
}

// A box resized under its part gives the part the closed-form inertia once the owners are told.
TEST_F(GeometryMoves, AResizedBoxGivesItsPartTheNewInertiaThroughItsOwners) {
  KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(true);
  KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60);
  for (const double m : {0.2, 2.0, 20.0}) {
    SCOPED_TRACE(m);
    KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1.0, 1.0, 1.0);
    auto* part = new KyPart(m);
    part->addCollisionGeometry(new KyCollisionGeometry(box.get()));
    part->resetInertiaAndCOMFromCollisionGeometry();
    u->addPart(part);
    const auto& before = part->getMassProperties().getInertiaTensorLocal();
    EXPECT_NEAR(before[0][0], m * 2.0 / 12.0, 1e-9 * m);
    box->setDimensions(2.0, 1.0, 0.5);
    EXPECT_NEAR(box->getVolume(), 1.0, 1e-12);
    box->updateOwners();
    const auto& after = part->getMassProperties().getInertiaTensorLocal();
    EXPECT_NEAR(after[0][0], m * (1.0 + 0.25) / 12.0, 1e-9 * m);
    EXPECT_NEAR(after[1][1], m * (4.0 + 0.25) / 12.0, 1e-9 * m);
    EXPECT_NEAR(after[2][2], m * (4.0 + 1.0) / 12.0, 1e-9 * m);
    EXPECT_DOUBLE_EQ(part->getMass(), m);
  }
  KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(false);
}

}  // namespace

namespace {

class HeightFieldCounts : public KyTest::LogTest {
 protected:
  HeightFieldCounts() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

// Layouts the grid cannot use are refused: the flat and wave builds report false and keep the
// field as it was (a new field stays empty) instead of reporting success and giving no ground.
TEST_F(HeightFieldCounts, UnusableLayoutsAreRefusedAndKeepTheField) {
  const char* counts = "KyHeightField::build: cell counts must be at least 1.\n";
  const char* sizes = "KyHeightField::build: cell sizes must be finite and larger than 0.\n";
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    int nx, ny;
    double sx, sy;
    const char* message;
  } cases[] = {{-3, 2, 1.0, 1.0, counts}, {2, -3, 1.0, 1.0, counts},  {-2, -2, 1.0, 1.0, counts},
               {0, 4, 1.0, 1.0, counts},  {-2147483647 - 1, 1, 1.0, 1.0, counts}, {2, 2, 0.0, 1.0, sizes},
               {2, 2, 1.0, -1.0, sizes},  {2, 2, nan, 1.0, sizes},     {2, 2, 1.0, inf, sizes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << " cells of " << c.sx << " x " << c.sy);
    log.clear();
    KySmartPtr<Ky::KyHeightField> empty = new Ky::KyHeightField(c.nx, c.ny, c.sx, c.sy, 0.0);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, c.message));
    EXPECT_EQ(empty->getZancGeometry(), nullptr);
    EXPECT_TRUE(empty->getHeights().empty());

    KySmartPtr<Ky::KyHeightField> f = new Ky::KyHeightField(2, 2, 1.0, 1.0, 3.0);
    for (const bool wave : {false, true}) {
      log.clear();
      EXPECT_FALSE(wave ? f->build(c.nx, c.ny, c.sx, c.sy, 1.0, 0.5) : f->build(c.nx, c.ny, c.sx, c.sy, 7.0));
      EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, c.message));
      int nx = 0, ny = 0;
      f->getCellCount(&nx, &ny);
      EXPECT_EQ(nx, 2);
      EXPECT_EQ(ny, 2);
      ASSERT_EQ(f->getHeights().size(), 9u);
      double z = 0.0;
      EXPECT_TRUE(f->getHeightAtPosition(0.1, 0.1, z));
      EXPECT_EQ(z, 3.0);
      EXPECT_EQ(f->getElevation(0.1, 0.1, nullptr, 10.0), 3.0);
    }
    if (c.message == sizes) continue;

    // (-2 + 1) * (-2 + 1) wraps to 1 in size_t arithmetic: one height must not pass for it.
    Ky::KyArray<double> one;
    one.resize(1);
    log.clear();
    KySmartPtr<Ky::KyHeightField> g = new Ky::KyHeightField(c.nx, c.ny, 1.0, 1.0, 0.0, 0.0, one);
    EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
    EXPECT_EQ(g->getZancGeometry(), nullptr);
    log.clear();
    f->build(c.nx, c.ny, 1.0, 1.0, 0.0, 0.0, one);
    EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
    EXPECT_EQ(f->getHeights().size(), 9u);
  }
}

}  // namespace

namespace {

class TiledFieldLayout : public KyTest::LogTest {
 protected:
  TiledFieldLayout() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
};

// A field whose cell size or resolution was refused takes no tile, so its queries find no ground
// instead of asking for a patch of every vertex (a zero cell size) or one inside out (a negative
// one); a sound field of the same tiles answers with a patch.
TEST_F(TiledFieldLayout, RefusedLayoutsTakeNoTileAndQueriesFindNoGround) {
  using Coords = Ky::KyTiledHeightField::Coords;
  const double nan = std::nan("");
  struct Case {
    uint64_t rx, ry;
    double cx, cy;
    bool sound;
  } cases[] = {{4, 4, 1.0, 1.0, true},  {4, 4, 0.0, 1.0, false}, {4, 4, 1.0, -1.0, false},
               {4, 4, nan, 1.0, false}, {1, 4, 1.0, 1.0, false}, {0, 0, 1.0, 1.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rx << " x " << c.ry << " cells " << c.cx << " x " << c.cy);
    log.clear();
    KySmartPtr<Ky::KyTiledHeightField> f = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(c.rx, c.ry),
                                                                       KyMath::Vector2T<double>(c.cx, c.cy));
    if (c.rx >= 2 && !c.sound) {
      EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                               "KyTiledHeightField::KyTiledHeightField: cell sizes must be finite and larger than 0.\n"));
    }
    for (int x = 0; x < 2; ++x) {
      Ky::KyTiledHeightField::Tile* t = reinterpret_cast<Ky::KyTiledHeightField::Tile*>(&log);
      EXPECT_EQ(f->createTile(Coords(x, 0), 1.0, t), c.sound);
      EXPECT_EQ(t != nullptr, c.sound);
    }
    f->updateBoundingBox();
    EXPECT_EQ(f->_heightPatchQueryFn(Vec(0.5, 0.5, 0.0), Vec(5.5, 1.5, 0.0)) != nullptr, c.sound);
  }
}

}  // namespace

namespace {

// A four by four terrain of unit quads at height 0 over [0, 4]^2.
Ky::KyTriangleMeshUVGrid* flatTerrain() {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  Ky::KyTriangleMeshData* mesh = grid->getMeshData();
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      mesh->addTriangle(Vec(i, j, 0), Vec(i + 1, j, 0), Vec(i, j + 1, 0), 0.0);
      mesh->addTriangle(Vec(i + 1, j, 0), Vec(i + 1, j + 1, 0), Vec(i, j + 1, 0), 0.0);
    }
  return grid;
}

// A margin that is not a number binned nothing while the terrain reported itself built; it is
// refused now, and a sound margin of either sign still finds the ground.
TEST(UVGridLimits, ANaNMarginIsRefusedAndSoundMarginsFindTheGround) {
  const double lowest = std::numeric_limits<double>::lowest();
  struct Case {
    double margin;
    bool built;
  } cases[] = {{0.0, true}, {0.25, true}, {-0.25, true}, {std::nan(""), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    KySmartPtr<Ky::KyTriangleMeshUVGrid> grid = flatTerrain();
    EXPECT_EQ(grid->createTerrain(0, 1, 4, 4, 2, 3, 1, c.margin, nullptr), c.built);
    int t = -7;
    EXPECT_EQ(grid->getElevation(1.5, 2.5, nullptr, &t, 10.0), c.built ? 0.0 : lowest);
    if (c.built) {
      EXPECT_TRUE(t == 18 || t == 19) << t;  // the quad (1, 2)
    }
  }
}

// Cell numbers are ints: a grid of more cells than an int counts, or sub-grids of more, is refused
// before anything is allocated; the largest sound sub-grid still builds.
TEST(UVGridLimits, GridsOfMoreCellsThanAnIntCountsAreRefused) {
  struct Case {
    int nu, nv, depth, subdivisions;
    bool built;
  } cases[] = {{65536, 32768, 0, 5, false}, {4, 4, 1, 46341, false}, {4, 4, 0, 46341, true}, {4, 4, 1, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nu << " x " << c.nv << " depth " << c.depth << " by " << c.subdivisions);
    KySmartPtr<Ky::KyTriangleMeshUVGrid> grid = flatTerrain();
    EXPECT_EQ(grid->createTerrain(0, 1, c.nu, c.nv, c.depth, c.subdivisions, 1, 0.0, nullptr), c.built);
  }
}

}  // namespace

namespace {

Ky::KyTransform at(double x, double y, double z) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(Vec(x, y, z));
  return t;
}

// Contacts inside a filter box of either geometry are dropped: a ball landing inside the floor's
// box falls through while one beside it rests; a box carried by the ball drops its contacts
// wherever it lands, since the box moves with the ball.
TEST_F(GeometryMoves, FilterBoxesLetBallsThroughWhereTheyLieAndFollowTheirGeometry) {
  for (const char* solver : {"", "itr_constraint_solver"})
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      SCOPED_TRACE(testing::Message() << "h " << h << " solver " << solver);
      KyUniverse* u = KyTest::startFrameWithUniverse(h);
      if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
      u->setGravity(0.0, 0.0, -kAuditGravity);
      KyPart* floor = addFloor(u, 0.0);
      KyCollisionGeometry* plane = *floor->getCollisionGeometries().begin();
      // Deep enough for the whole fall: a ball whose contacts leave the box meets the floor again.
      plane->addFilterBox(Ky::KyOBB(2.0, 2.0, 20.0, at(0.0, 0.0, 0.0)));
      const double r = 0.25;
      auto ball = [&](double x, bool carriesBox) {
        auto* p = new KyPart(1.0);
        auto* g = new KyCollisionGeometry(new Ky::KySphere(r));
        if (carriesBox) g->addFilterBox(Ky::KyOBB(1.0, 1.0, 1.0, at(0.0, 0.0, -r)));
        p->addCollisionGeometry(g);
        p->resetInertiaAndCOMFromCollisionGeometry();
        p->setPosition(x, 0.0, 0.5);
        u->addPart(p);
        return p;
      };
      KyPart* inside = ball(0.0, false);
      KyPart* beside = ball(3.0, false);
      KyPart* carrying = ball(-3.0, true);
      const double t = 0.6;
      run(t, h);
      EXPECT_NEAR(beside->getPosition().z, r, 0.02);
      // Free fall from 0.5 for t seconds, to the step's first-order accuracy.
      const double fall = 0.5 - 0.5 * kAuditGravity * t * t;
      for (KyPart* p : {inside, carrying})
        EXPECT_NEAR(p->getPosition().z, fall, 0.05 + kAuditGravity * t * h) << (p == inside ? "inside" : "carrying");
      Ky::KyFrame::release();
    }
}

}  // namespace

namespace {

// A part of mass m on one primitive takes the primitive's volume and inertia in closed form.
TEST_F(GeometryMoves, PrimitivePartsTakeTheirClosedFormInertia) {
  constexpr double kPi = 3.14159265358979323846;
  KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60);
  struct Case {
    const char* name;
    Ky::KyGeometry* shape;
    double volume, ixx, iyy, izz;  // inertia per unit mass about the centre
  };
  const double r = 0.3, L = 1.1, a = 0.4, b = 0.7, c = 1.3;
  // Capsule: a cylinder of length L and two hemispheres whose centres of mass lie 3r/8 past its ends.
  const double vc = kPi * r * r * L, vh = 4.0 / 3.0 * kPi * r * r * r;
  const double capAxial = (vc * r * r / 2 + vh * 2 * r * r / 5) / (vc + vh);
  const double capSide = (vc * (L * L / 12 + r * r / 4) + vh * (2 * r * r / 5 + L * L / 4 + 3 * L * r / 8)) / (vc + vh);
  const Case cases[] = {
      {"sphere", new Ky::KySphere(r), 4.0 / 3.0 * kPi * r * r * r, 0.4 * r * r, 0.4 * r * r, 0.4 * r * r},
      {"box", new Ky::KyBox(a, b, c), a * b * c, (b * b + c * c) / 12, (a * a + c * c) / 12, (a * a + b * b) / 12},
      {"cylinder", new Ky::KyCylinder(r, L), kPi * r * r * L, (3 * r * r + L * L) / 12, (3 * r * r + L * L) / 12,
       r * r / 2},
      {"capsule", new Ky::KyCapsule(r, L), vc + vh, capSide, capSide, capAxial},
  };
  for (const Case& k : cases) {
    KySmartPtr<Ky::KyGeometry> shape = k.shape;
    for (const double m : {0.1, 1.0, 10.0}) {
      SCOPED_TRACE(testing::Message() << k.name << " mass " << m);
      EXPECT_NEAR(shape->getVolume(), k.volume, 1e-9 * k.volume);
      auto* part = new KyPart(m);
      part->addCollisionGeometry(new KyCollisionGeometry(shape.get()));
      part->resetInertiaAndCOMFromCollisionGeometry();
      u->addPart(part);
      const auto& I = part->getMassProperties().getInertiaTensorLocal();
      EXPECT_NEAR(I[0][0], m * k.ixx, 1e-9 * m);
      EXPECT_NEAR(I[1][1], m * k.iyy, 1e-9 * m);
      EXPECT_NEAR(I[2][2], m * k.izz, 1e-9 * m);
      EXPECT_NEAR(I[0][1], 0.0, 1e-12 * m);
      EXPECT_NEAR(part->getMassProperties().getCOMPositionLocal().norm(), 0.0, 1e-12);
    }
  }
}

}  // namespace

namespace {

// The text dumps of every primitive: labels and values in the stream's default format, nothing
// for the shapes without printed sizes.
TEST(ShapeDumps, EachPrimitivePrintsItsOwnSizes) {
  const double cube[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  struct Case {
    Ky::KyGeometry* shape;
    const char* text;
  } cases[] = {
      {new Ky::KyBox(1, 2, 3), " dX=1 dY=2 dZ=3"},
      {new Ky::KyBoxHole(0.5, 2, 3.25), " dX=0.5 dY=2 dZ=3.25"},
      {new Ky::KySphere(0.75), " radius=0.75"},
      {new Ky::KySphereHole(0.75), ""},
      {new Ky::KyCapsule(0.5, 3), " radius=0.5 length=3"},
      {new Ky::KyCylinder(1, 2), " radius=1 height=2"},
      {new Ky::KyCylinderHole(1, 2), ""},
      {new Ky::KyPlane(), ""},
      {new Ky::KyConvexMesh(cube, 8, 0.0), ""},
  };
  for (const Case& c : cases) {
    KySmartPtr<Ky::KyGeometry> shape = c.shape;
    SCOPED_TRACE(shape->getClassName());
    std::ostringstream out;
    shape->printContent(out);
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace

namespace {

// A geometry taken from one part to another moves the mass of both: each part's centre of mass
// and inertia follow the geometries it keeps.
TEST_F(GeometryMoves, AGeometryTakenToAnotherPartMovesBothCentresOfMass) {
  KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60);
  auto* first = new KyPart(2.0);
  auto* left = new KyCollisionGeometry(new Ky::KyBox(1, 1, 1), nullptr, at(-1.0, 0.0, 0.0));
  auto* right = new KyCollisionGeometry(new Ky::KyBox(1, 1, 1), nullptr, at(1.0, 0.0, 0.0));
  first->addCollisionGeometry(left);
  first->addCollisionGeometry(right);
  first->resetInertiaAndCOMFromCollisionGeometry();
  u->addPart(first);
  auto* second = new KyPart(3.0);
  second->addCollisionGeometry(new KyCollisionGeometry(new Ky::KySphere(0.5)));
  second->resetInertiaAndCOMFromCollisionGeometry();
  u->addPart(second);
  auto com = [](KyPart* p) { return p->getMassProperties().getCOMPositionLocal(); };
  EXPECT_NEAR(com(first).x, 0.0, 1e-12);
  // Two unit cubes 2 apart: about y, each (1 + 1) / 12 plus the offset squared.
  EXPECT_NEAR(first->getMassProperties().getInertiaTensorLocal()[1][1], 2.0 * (2.0 / 12 + 1.0), 1e-9);

  ASSERT_EQ(first->removeCollisionGeometry(right), right);
  EXPECT_NEAR(com(first).x, -1.0, 1e-12);
  EXPECT_NEAR(first->getMassProperties().getInertiaTensorLocal()[1][1], 2.0 * 2.0 / 12, 1e-9);
  second->addCollisionGeometry(right);
  // A ball of volume pi/6 at the origin and a unit cube at x = 1, sharing mass by volume.
  const double ball = 3.14159265358979323846 / 6;
  EXPECT_NEAR(com(second).x, 1.0 / (1.0 + ball), 1e-9);
  EXPECT_DOUBLE_EQ(second->getMass(), 3.0);
}

}  // namespace
