// Level-set ground edited under parts, as a host does it through the public header: raised a few
// millimetres or heaped up by a union, under the direct, hybrid and iterative solvers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "../geometry/shape_grounds.h"

namespace level_set_ground_host {

using namespace shape_grounds;

// A flat 2 m square slab 0.4 m thick whose top is at z = 0, as a level set of cells `cell`.
Ky::KyLevelSetSDF* flatSlab(double cell) {
  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(2.0, 2.0, 0.4));
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(Vec(0, 0, -0.2));
  const uint32_t cells[3] = {8, 8, 8};
  return Ky::KyLevelSetSDF::createFromGeometry(slab.get(), t, static_cast<float>(3 * cell), cells, cell, 8,
                                               Vec(0, 0, 0));
}

uint32_t groundField(const Ky::KyLevelSet* ls) {
  return static_cast<const Ky::KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID();
}

Ky::KyTransform at(const Vec& p) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(p);
  return t;
}

// The box of a union covers what it added; a subtraction leaves it as it was.
TEST(LevelSetGroundEdits, AUnionGrowsTheShapesBoxAndASubtractionKeepsIt) {
  Ky::KySmartPtr<Ky::KyLevelSetSDF> ls(flatSlab(0.05));
  Ky::KySmartPtr<Ky::KySphere> heap(new Ky::KySphere(0.3));
  ls->updateDistanceField(groundField(ls.get()), Ky::KyLevelSet::kBooleanSubtraction, heap.get(), at(Vec(0, 0, 0)),
                          Vec(-0.3, -0.3, -0.3), Vec(0.3, 0.3, 0.3));
  Vec lo, hi;
  ls->getBoundingBox(lo, hi);
  EXPECT_NEAR(hi.z, 0.0, 1e-12);
  EXPECT_NEAR(lo.z, -0.4, 1e-12);
  ls->updateDistanceField(groundField(ls.get()), Ky::KyLevelSet::kBooleanUnion, heap.get(), at(Vec(0.9, 0, 0.1)),
                          Vec(0.6, -0.3, -0.2), Vec(1.2, 0.3, 0.4));
  ls->getBoundingBox(lo, hi);
  EXPECT_NEAR(hi.z, 0.4, 1e-9);
  EXPECT_NEAR(hi.x, 1.2, 1e-9);
  EXPECT_NEAR(lo.x, -1.0, 1e-9);
}

struct Case {
  double a, mass;
};
// The light small part at the long step, the heavy large one at the short, and the reverse.
const Case kCases[] = {{0.05, 0.1}, {0.3, 10.0}};

// Ground raised by d under a part rolling or sliding on it lifts the part onto the new surface,
// and no higher: it rests d above where it rested, its contact kept. The raised top stood above
// the shape's box, which the broad phase pairs by, and the part sank back d - 3 mm into the
// ground, pairing and parting every few steps.
TEST(LevelSetGroundEdits, GroundRaisedUnderMovingPartsLiftsThemOntoItsNewTop) {
  for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (const Case& c : kCases)
        for (double d : {0.003, 0.008})
          for (Shape s : {Shape::kSphere, Shape::kCylinderLying, Shape::kBox}) {
            SCOPED_TRACE(testing::Message() << name(v) << " h " << h << " a " << c.a << " m " << c.mass << " d " << d
                                            << " " << name(s));
            Ky::KyUniverse* u = start(h, v);
            Ky::KyLevelSetSDF* ls = flatSlab(0.05);
            KyTest::addStaticShape(u, ls, material("ground", 0.5));
            double rest = 0;
            Ky::KyPart* p = addShape(u, s, c.a, c.mass, material("shape", 0.5), &rest);
            p->setPosition(-0.5, 0.0, rest);
            for (int i = 0; i < static_cast<int>(0.3 / h); ++i) Ky::KyFrame::instance()->step();
            p->setLinearVelocity(Vec(0.5, 0, 0));
            if (s != Shape::kBox) p->setAngularVelocity(Vec(0, 0.5 / c.a, 0));
            Ky::KyFrame::instance()->step();
            Ky::KySmartPtr<Ky::KyBox> lift(new Ky::KyBox(1.6, 1.6, 0.2));
            ls->updateDistanceField(groundField(ls), Ky::KyLevelSet::kBooleanUnion, lift.get(),
                                    at(Vec(-0.2, 0, d - 0.1)), Vec(-1.0, -0.8, d - 0.2), Vec(0.6, 0.8, d));
            ls->update();
            double highest = -1.0;
            int lost = 0;
            for (int i = 0; i < static_cast<int>(0.6 / h); ++i) {
              Ky::KyFrame::instance()->step();
              if (i * h > 0.2) {
                highest = std::max(highest, p->getPosition().z);
                lost += p->getContactCount() == 0 ? 1 : 0;
              }
            }
            EXPECT_NEAR(p->getPosition().z, rest + d, 2e-4);
            EXPECT_LT(highest, rest + d + 5e-4);
            EXPECT_EQ(lost, 0);
            EXPECT_GT(p->getPosition().x, -0.5);  // it went on moving
            Ky::KyFrame::release();
          }
}

// A heap raised by a union of a ball on the ground catches a ball dropped onto its top and holds
// it there, at the heap's top plus its radius; it fell through the heap to the old top before.
TEST(LevelSetGroundEdits, ABallDroppedOnAHeapAddedByAUnionRestsOnItsTop) {
  for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double cell : {0.05, 0.1})
        for (const Case& c : kCases) {
          SCOPED_TRACE(testing::Message() << name(v) << " h " << h << " cell " << cell << " a " << c.a << " m "
                                          << c.mass);
          Ky::KyUniverse* u = start(h, v);
          Ky::KyLevelSetSDF* ls = flatSlab(cell);
          KyTest::addStaticShape(u, ls, material("ground", 1.0));
          const double R = 0.4;
          Ky::KySmartPtr<Ky::KySphere> heap(new Ky::KySphere(R));
          ls->updateDistanceField(groundField(ls), Ky::KyLevelSet::kBooleanUnion, heap.get(), at(Vec(0, 0, 0)),
                                  Vec(-R, -R, -R), Vec(R, R, R));
          ls->update();
          double rest = 0;
          Ky::KyPart* p = addShape(u, Shape::kSphere, c.a, c.mass, material("shape", 1.0), &rest);
          p->setPosition(0.0, 0.0, R + rest + 0.05);
          for (int i = 0; i < static_cast<int>(1.5 / h); ++i) Ky::KyFrame::instance()->step();
          // The heap's faceted top lies within half a cell of the ball's; a small ball may roll a
          // little way off a peak of the facets, but stays on the heap's cap.
          EXPECT_NEAR(p->getPosition().z, R + rest, 0.5 * cell);
          EXPECT_LT(std::hypot(p->getPosition().x, p->getPosition().y), 0.5 * R);
          Ky::KyFrame::release();
        }
}

// A heap of three balls joined by a tree of unions, each higher than the last, catches a ball
// dropped onto each top. The shape's box was the first ball's alone, and the balls dropped onto
// the others fell through them.
TEST(LevelSetGroundEdits, AHeapOfBallsJoinedByATreeCatchesABallOnEachTop) {
  const double R = 0.4, kX[3] = {-0.6, 0.0, 0.6}, kZ[3] = {0.0, 0.2, 0.4};
  for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double cell : {0.05, 0.1})
        for (const Case& c : kCases) {
          SCOPED_TRACE(testing::Message() << name(v) << " h " << h << " cell " << cell << " a " << c.a << " m "
                                          << c.mass);
          Ky::KyUniverse* u = start(h, v);
          Ky::KySmartPtr<Ky::KySphere> ball(new Ky::KySphere(R));
          const uint32_t cells[3] = {8, 8, 8};
          Ky::KyLevelSetSDF* ls = Ky::KyLevelSetSDF::createFromGeometry(
              ball.get(), at(Vec(kX[0], 0, kZ[0])), static_cast<float>(3 * cell), cells, cell, 8, Vec(0, 0, 0));
          Ky::KyLevelSet::CSGNode* tree = new Ky::KyLevelSet::CSGGeometry(groundField(ls));
          for (int i = 1; i < 3; ++i) {
            auto* join = new Ky::KyLevelSet::CSGBoolean(Ky::KyLevelSet::kBooleanUnion);
            ASSERT_TRUE(join->setChild(0, tree));
            ASSERT_TRUE(join->setChild(1, ls->createCSGGeometry(ball.get(), at(Vec(kX[i], 0, kZ[i])))));
            tree = join;
          }
          ls->setCSGTree(tree);
          ls->flushCache();
          KyTest::addStaticShape(u, ls, material("ground", 1.0));
          double rest = 0;
          Ky::KyPart* dropped[3];
          for (int i = 0; i < 3; ++i) {
            dropped[i] = addShape(u, Shape::kSphere, c.a, c.mass, material("shape", 1.0), &rest);
            dropped[i]->setPosition(kX[i], 0.0, kZ[i] + R + rest + 0.05);
          }
          for (int i = 0; i < static_cast<int>(1.5 / h); ++i) Ky::KyFrame::instance()->step();
          for (int i = 0; i < 3; ++i) {
            const Vec p = dropped[i]->getPosition();
            EXPECT_NEAR(p.z, kZ[i] + R + rest, 0.5 * cell) << "ball " << i;
            EXPECT_LT(std::hypot(p.x - kX[i], p.y), 0.5 * R) << "ball " << i;
          }
          Ky::KyFrame::release();
        }
}

}  // namespace level_set_ground_host
