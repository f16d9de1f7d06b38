// Rollback around an automatic unmerge, as a host meets it: a stack of three boxes carried on an
// animated platform merges with it, a push lets one box go, and the universe saved a few steps
// before, at or after that moment replays the first run bit for bit, under each solver and step,
// whichever box lets go and whatever the masses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace rollbackunmerge {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

Ky::KyUniverse* start(const char* solver, double h) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, -kG);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  return u;
}

Ky::KyPart* box(Ky::KyUniverse* u, Ky::KyMaterial* m, double mass, double l, const Vec& at,
                Ky::KyPart::EntityControlTypeEnum control = Ky::KyPart::kDynamic) {
  auto* p = new Ky::KyPart(mass);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(l, l, l), m));
  p->setMass(mass);
  p->setControl(control);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

using Input = std::function<void(int)>;
std::vector<double> run(const std::vector<Ky::KyPart*>& parts, int from, int n, const Input& input = Input()) {
  std::vector<double> out;
  for (int k = from; k < from + n; ++k) {
    if (input) input(k);
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* p : parts) {
      const Vec x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
      for (double d : {x.x, x.y, x.z, v.x, v.y, v.z, w.x, w.y, w.z}) out.push_back(d);
    }
  }
  return out;
}

int firstDifference(const std::vector<double>& a, const std::vector<double>& b, size_t width, double* most) {
  int at = a.size() == b.size() ? -1 : 0;
  *most = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      if (at < 0) at = static_cast<int>(i / width);
      *most = std::max(*most, std::fabs(a[i] - b[i]));
    }
  return at;
}

// A box pushed sideways out of the carried stack: the bottom one (which the platform carries the
// group by) or the middle one (which splits the rest in two). (Before, 189 of these 324 cases left
// the first run, by up to 0.32 m/s: a save before the unmerge replayed it with the group's
// contacts in another order; one after gave the group back another root and lost its contacts;
// one after the group split left the remaining root its mass less the others', within rounding.)
TEST(RollbackUnmerge, AStackCarriedAndLetGoReplaysBitForBit) {
  for (const char* s : kSolvers)
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double mass : {0.1, 1.0, 10.0})
        for (int pushed : {0, 1})
          for (int offset : {-3, 0, 1, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << (*s ? s : "direct") << " 1/" << std::lround(1 / h) << " s, " << mass
                                            << " kg, box " << pushed << " pushed, saved at " << offset);
            Ky::KyUniverse* u = start(s, h);
            Ky::KySmartPtr<Ky::KyMaterial> m = new Ky::KyMaterial();
            m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
            m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.6);
            Ky::KyPart* platform = box(u, m.get(), 1.0, 6.0, Vec(0, 0, -3.0), Ky::KyPart::kAnimated);
            Ky::KyPart* a = box(u, m.get(), 2.0 * mass, 0.5, Vec(0, 0, 0.25));
            Ky::KyPart* b = box(u, m.get(), mass, 0.4, Vec(0, 0, 0.7));
            Ky::KyPart* c = box(u, m.get(), 0.5 * mass, 0.3, Vec(0.02, 0, 1.05));
            // A bob hinged beside the bottom box.
            auto* bob = new Ky::KyPart(0.3 * mass);
            bob->setPosition(0.5, 0.0, 0.45);
            u->addPart(bob);
            const double pivot[3] = {0.35, 0.0, 0.45}, y[3] = {0.0, 1.0, 0.0};
            Ky::KyHinge hinge(bob, a, pivot, y);
            u->addConstraint(&hinge);
            const std::vector<Ky::KyPart*> parts = {a, b, c, bob};
            for (Ky::KyPart* p : parts) p->enableAutoMerge(true);
            Ky::KyPart* target = pushed ? b : a;
            const int pushAt = static_cast<int>(std::lround(2.4 / h));
            double x = 0.0;
            const Input drive = [&](int k) {
              // Still, then off along x at 0.5 m/s; a push along y on one box for a few steps.
              if (k >= std::lround(1.3 / h)) x += 0.5 * h;
              const double to[3] = {x, 0.0, -3.0};
              platform->setPositionKinematic(to, h);
              if (k >= pushAt && k < pushAt + 6) target->addForce(Vec(0.0, mass * (pushed ? 20.0 : 40.0), 0.0));
            };
            run(parts, 0, pushAt - 3, drive);
            ASSERT_TRUE(a->isAutoMerged() && b->isAutoMerged() && c->isAutoMerged()) << "carried as one before the push";
            const int from = pushAt + offset, n = 40;
            run(parts, pushAt - 3, from - (pushAt - 3), drive);
            std::unique_ptr<Ky::KyUniverseState> state(u->createState());
            const double savedX = x;
            const std::vector<double> first = run(parts, from, n, drive);
            EXPECT_GT(target->getPosition().y, 1e-3) << "the pushed box slid off its place";
            EXPECT_NEAR(c->getLinearVelocity().x, 0.5, 0.05) << "the top box rides on";
            for (int replay = 1; replay <= 2; ++replay) {
              ASSERT_TRUE(u->restoreState(state.get()));
              x = savedX;
              double most;
              EXPECT_EQ(firstDifference(first, run(parts, from, n, drive), 4 * 9, &most), -1)
                  << "replay " << replay << ", " << most << " off";
            }
            u->removeConstraint(&hinge);
            Ky::KyFrame::release();
          }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

// A box that left a carried stack, saved alone, then taken into an assembly: the restore skips it
// (its state is its assembly's now) and it stays where the host left it; the rest go back.
TEST(RollbackUnmerge, ABoxTakenIntoAnAssemblySinceTheSaveStaysWhereItIs) {
  for (const char* s : kSolvers) {
    SCOPED_TRACE(*s ? s : "direct");
    const double h = 1.0 / 60.0;
    Ky::KyUniverse* u = start(s, h);
    Ky::KySmartPtr<Ky::KyMaterial> m = new Ky::KyMaterial();
    Ky::KyPart* platform = box(u, m.get(), 1.0, 6.0, Vec(0, 0, -3.0), Ky::KyPart::kAnimated);
    Ky::KyPart* a = box(u, m.get(), 2.0, 0.5, Vec(0, 0, 0.25));
    Ky::KyPart* b = box(u, m.get(), 1.0, 0.4, Vec(0, 0, 0.7));
    for (Ky::KyPart* p : {a, b}) p->enableAutoMerge(true);
    const Input drive = [&](int k) {
      const double to[3] = {0.5 * h * std::max(k - 60, 0), 0.0, -3.0};
      platform->setPositionKinematic(to, h);
      if (k >= 140 && k < 146) b->addForce(Vec(0.0, 20.0, 0.0));
    };
    run({a, b}, 0, 150, drive);
    ASSERT_FALSE(b->isAutoMerged()) << "let go";
    std::unique_ptr<Ky::KyUniverseState> state(u->createState());
    const Vec aSaved = a->getPosition();
    run({a, b}, 150, 20, drive);
    auto* assembly = new Ky::KyAssembly();
    u->addAssembly(assembly);
    ASSERT_TRUE(assembly->addPart(b));
    b->setPosition(2.0, 2.0, 1.0);
    ASSERT_TRUE(u->restoreState(state.get()));
    EXPECT_EQ(b->getPosition(), Vec(2.0, 2.0, 1.0)) << "skipped";
    EXPECT_EQ(a->getPosition(), aSaved) << "restored";
    Ky::KyFrame::release();
  }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

}  // namespace
}  // namespace rollbackunmerge
