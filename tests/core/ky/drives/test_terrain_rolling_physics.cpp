// Terrain shapes as ground of a universe, stepped by the frame at h = 1/60 with friction 0.5: a
// solid sphere (r 0.5, 1 kg) on a 10 degree slope made as a height field, as a tiled height field of
// 2 x 2 tiles and as a binned triangle mesh of the same surface rolls down at 5/7 g sin 10 degrees,
// the three within 1 % of each other. A cube on the same slope as a height field and a tiled field
// rests and slides as on the slope made as a plane, its contacts normal to the slope.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTiledHeightField.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "../fixtures/coulomb_material.h"
#include "KyFrameFixture.h"

namespace {

const double kSlope = 10.0 * M_PI / 180.0;
constexpr double kRadius = 0.5;
constexpr double kCell = 0.5;

// The slope falls along +x: z = -x tan 10 degrees, over x 0 to 30 and y -2 to 2 (or wider).
double heightAt(double x) { return -x * std::tan(kSlope); }

class TerrainRolling : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    startFrame(1.0 / 60.0);
    universe->setGravity(0.0, 0.0, -9.81);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  static Ky::KyHeightField* slopeField() {
    Ky::KyArray<double> heights(61 * 9);
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 61; ++i) heights[static_cast<size_t>(j * 61 + i)] = heightAt(i * kCell);
    return new Ky::KyHeightField(60, 8, kCell, kCell, 0.0, -2.0, heights);
  }
  // Tiles of 31 x 5 vertices: (0, -1) to (1, 0) span x 0 to 30.5 m and y -2.5 to 2 m.
  static Ky::KyTiledHeightField* slopeTiles() {
    auto* field = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(31, 5), KyMath::Vector2T<double>(kCell, kCell));
    for (int64_t ty = -1; ty <= 0; ++ty)
      for (int64_t tx = 0; tx <= 1; ++tx) {
        std::vector<double> h(31 * 5);
        for (int64_t lj = 0; lj < 5; ++lj)
          for (int64_t li = 0; li < 31; ++li)
            h[static_cast<size_t>(lj * 31 + li)] = heightAt(static_cast<double>(tx * 31 + li) * kCell);
        Ky::KyTiledHeightField::Tile* tile = nullptr;
        EXPECT_TRUE(field->createTile(Ky::KyTiledHeightField::Coords(tx, ty), h.data(), tile));
      }
    field->updateBoundingBox();
    return field;
  }

  // A 1 m cube of 1 kg set down on the terrain (null: the slope as a plane) at x = 2, friction mu:
  // its acceleration along the slope over a second after half a second, and the largest angle of
  // any of its contact normals from the slope's over the run.
  double slideOn(Ky::KyGeometry* terrain, double mu, double* worstAngle) {
    const double q[4] = {std::cos(0.5 * kSlope), 0.0, std::sin(0.5 * kSlope), 0.0};  // about y: z to the normal
    const double n[3] = {std::sin(kSlope), 0.0, std::cos(kSlope)};
    auto* ground = new Ky::KyPart(1.0);
    auto* g = new Ky::KyCollisionGeometry(terrain ? terrain : new Ky::KyPlane());
    g->setMaterial(KyTest::coulombMaterial("terrain", mu));
    ground->addCollisionGeometry(g);
    ground->setControl(Ky::KyPart::kStatic);
    if (!terrain) ground->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
    universe->addPart(ground);

    auto* box = new Ky::KyPart(1.0);
    auto* b = new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0));
    b->setMaterial(KyTest::coulombMaterial("box", mu));
    box->addCollisionGeometry(b);
    box->setMass(1.0);
    box->setControl(Ky::KyPart::kDynamic);
    box->resetInertiaAndCOMFromCollisionGeometry();
    box->setLinearVelocityDamping(0.0);
    box->setAngularVelocityDamping(0.0);
    const double x0 = 2.0;
    box->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
    box->setPosition(x0 + 0.5 * n[0], 0.0, heightAt(x0) + 0.5 * n[2]);
    universe->addPart(box);

    const auto along = [&] {
      const Ky::KyPart::Vector3 v = box->getLinearVelocity();
      return v.x * std::cos(kSlope) - v.z * std::sin(kSlope);
    };
    *worstAngle = 0.0;
    double v1 = 0.0;
    for (int i = 0; i < 90; ++i) {
      if (i == 30) v1 = along();
      frame->step();
      for (unsigned c = 0; c < box->getContactCount(); ++c) {
        double d[3];
        box->getContact(c)->getContact()->getNormal(d[0], d[1], d[2]);
        // Either sign: the part may be either side of the pair.
        const double cosine = std::fabs(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]);
        *worstAngle = std::fmax(*worstAngle, std::acos(std::fmin(1.0, cosine)) * 180.0 / M_PI);
      }
    }
    EXPECT_GT(box->getContactCount(), 0u);
    return along() - v1;
  }

  // The acceleration along the slope over one second, after half a second of rolling, of a sphere
  // set down on the terrain at x = 2; also its spin against rolling without slip at the end.
  double rollOn(Ky::KyGeometry* terrain, double* slip) {
    auto* ground = new Ky::KyPart(1.0);
    auto* g = new Ky::KyCollisionGeometry(terrain);
    g->setMaterial(KyTest::coulombMaterial("terrain", 0.5));
    ground->addCollisionGeometry(g);
    ground->setControl(Ky::KyPart::kStatic);
    universe->addPart(ground);

    auto* ball = new Ky::KyPart(1.0);
    auto* s = new Ky::KyCollisionGeometry(new Ky::KySphere(kRadius));
    s->setMaterial(KyTest::coulombMaterial("ball", 0.5));
    ball->addCollisionGeometry(s);
    ball->setMass(1.0);
    ball->setControl(Ky::KyPart::kDynamic);
    // A new part holds a unit inertia until asked for its geometry's: here 2/5 m r^2.
    ball->resetInertiaAndCOMFromCollisionGeometry();
    ball->setLinearVelocityDamping(0.0);
    ball->setAngularVelocityDamping(0.0);
    const double x0 = 2.0;
    ball->setPosition(x0 + kRadius * std::sin(kSlope), 0.0, heightAt(x0) + kRadius * std::cos(kSlope));
    universe->addPart(ball);

    const auto along = [&] {
      const Ky::KyPart::Vector3 v = ball->getLinearVelocity();
      return v.x * std::cos(kSlope) - v.z * std::sin(kSlope);
    };
    for (int i = 0; i < 30; ++i) frame->step();
    const double v1 = along();
    for (int i = 0; i < 60; ++i) frame->step();
    const double v2 = along();
    // Rolling down +x turns the sphere about +y at v / r.
    *slip = along() - ball->getAngularVelocity().y * kRadius;
    EXPECT_NEAR(ball->getPosition().y, 0.0, 1e-6);
    return v2 - v1;
  }
};

const double kExpected = 5.0 / 7.0 * 9.81 * std::sin(kSlope);

TEST_F(TerrainRolling, ASphereRollsAlikeOnAHeightFieldATiledFieldAndAUVGrid) {
  EXPECT_NEAR(kExpected, 1.217, 5e-4);
  double a[3], slip[3];

  // 60 x 8 cells of 0.5 m from (0, -2).
  a[0] = rollOn(slopeField(), &slip[0]);
  TearDown();
  SetUp();
  a[1] = rollOn(slopeTiles(), &slip[1]);
  TearDown();
  SetUp();
  {  // The height field's quads, two triangles each, binned over x and y.
    auto* grid = new Ky::KyTriangleMeshUVGrid();
    Ky::KyTriangleMeshData* mesh = grid->getMeshData();
    const auto p = [](int i, int j) { return KyMath::Vector3T<double>(i * kCell, -2.0 + j * kCell, heightAt(i * kCell)); };
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 60; ++i) {
        mesh->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
        mesh->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
      }
    ASSERT_TRUE(grid->createTerrain());
    a[2] = rollOn(grid, &slip[2]);
  }

  const char* names[3] = {"height field", "tiled height field", "UV grid"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a[k], kExpected, 0.03 * kExpected) << names[k];
    EXPECT_NEAR(slip[k], 0.0, 1e-2) << names[k];
    for (int l = 0; l < k; ++l) EXPECT_NEAR(a[k], a[l], 0.01 * a[l]) << names[k] << " against " << names[l];
  }
}

// With the default solver and the iterative one.
TEST_F(TerrainRolling, ABoxRestsAndSlidesAlikeOnAHeightFieldATiledFieldAndAPlane) {
  const double expected = 9.81 * (std::sin(kSlope) - 0.1 * std::cos(kSlope));  // 0.7374
  const char* names[3] = {"plane", "height field", "tiled height field"};
  for (const char* solver : {"", "itr_constraint_solver"}) {
    for (double mu : {0.1, 0.5}) {
      SCOPED_TRACE(solver);
      double a[3], angle[3];
      for (int k = 0; k < 3; ++k) {
        TearDown();
        SetUp();
        if (*solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
        a[k] = slideOn(k == 0 ? nullptr : k == 1 ? static_cast<Ky::KyGeometry*>(slopeField()) : slopeTiles(), mu,
                       &angle[k]);
      }
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        SCOPED_TRACE(mu);
        EXPECT_LT(angle[k], 1.0);
        if (mu < std::tan(kSlope)) {
          EXPECT_NEAR(a[k], expected, 0.01 * expected);
          EXPECT_NEAR(a[k], a[0], 0.01 * a[0]);
        } else {
          EXPECT_NEAR(a[k], 0.0, 1e-3);  // held by friction
        }
      }
    }
  }
}

}  // namespace
