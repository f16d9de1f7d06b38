// A load carried by a host as a forklift carries a pallet, under every solver, steps of 1/60 and
// 1/240 s, masses and sizes 0.1 to 10 times: boxes resting on animated forks merge with them, ride
// with them exactly, and are let go when set down or pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KyPartsHostScene.h"

namespace parts_host_forklift {

using namespace KyPartsHost;
using Ky::KyPart;

// Animated forks, a plate 3L by 2L by 0.1L, carrying three boxes: two side by side and one on
// the first; every box merges automatically.
struct Forklift {
  Forklift(Scene& scene, const Case& c, double height) : s(scene), L(c.size), h(c.h), z(height) {
    forks = s.box(c.mass, Vec(3 * L, 2 * L, 0.1 * L), Vec(0, 0, z), KyPart::kAnimated);
    const double top = z + 0.05 * L;
    boxes = {s.unitBox(Vec(-0.6 * L, 0, top + 0.5 * L)), s.unitBox(Vec(0.6 * L, 0, top + 0.5 * L)),
             s.unitBox(Vec(-0.6 * L, 0, top + 1.5 * L))};
    for (KyPart* b : boxes) b->enableAutoMerge(true);
  }
  bool allCarried() const {
    for (KyPart* b : boxes)
      if (b->getMergeRoot() != forks) return false;
    return true;
  }
  // Moves the forks by v and turns them about y at w over the next step, then steps.
  void drive(const Vec& v, double w = 0.0) {
    x += v.x * h;
    z += v.z * h;
    angle += w * h;
    const Ky::KyTransform t(Vec(x, 0, z), Ky::KyEulerAngles(0.0, angle, 0.0, Ky::KyEulerAngles::kEulerOrderDefault));
    forks->setTransformKinematic(t, h);
    s.step();
  }
  Scene& s;
  double L, h;
  double x = 0.0, z, angle = 0.0;
  KyPart* forks = nullptr;
  std::vector<KyPart*> boxes;
};

// Settled, the boxes join the forks; lifted and carried they ride exactly with the forks; lowered
// onto the ground they let go and rest there where they were carried, the forks withdrawn below.
TEST(PartsHostForklift, ALoadIsCarriedAndSetDown) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    Forklift f(s, c, L);
    for (int n = s.steps(2.0); n > 0 && !f.allCarried(); --n) f.drive(Vec());
    ASSERT_TRUE(f.allCarried());
    std::vector<Vec> offsets;
    for (KyPart* b : f.boxes) offsets.push_back(b->getPosition() - f.forks->getPosition());

    // Up by L, then along x by 2L.
    double drift = 0.0;
    for (int n = s.steps(0.5); n > 0; --n) f.drive(Vec(0, 0, 2 * L));
    for (int n = s.steps(1.0); n > 0; --n) {
      f.drive(Vec(2 * L, 0, 0));
      for (size_t i = 0; i < f.boxes.size(); ++i)
        drift = std::max(drift, (f.boxes[i]->getPosition() - f.forks->getPosition() - offsets[i]).norm());
    }
    EXPECT_TRUE(f.allCarried());
    EXPECT_LT(drift, 1e-9 * L);
    EXPECT_NEAR(f.boxes[0]->getLinearVelocity().x, 2 * L, 1e-9 * L);

    // Down until the forks' top is below the ground, then back out along -x under it.
    while (f.z + 0.05 * L > -0.1 * L) f.drive(Vec(0, 0, -L));
    for (int n = s.steps(1.0); n > 0; --n) f.drive(Vec(-3 * L, 0, 0));
    s.step(s.steps(1.0));
    const double groundX[3] = {1.4 * L, 2.6 * L, 1.4 * L};
    const double groundZ[3] = {0.5 * L, 0.5 * L, 1.5 * L};
    for (size_t i = 0; i < f.boxes.size(); ++i) {
      SCOPED_TRACE(i);
      KyPart* b = f.boxes[i];
      EXPECT_NE(b->getMergeRoot(), f.forks);
      EXPECT_NEAR(b->getPosition().x, groundX[i], 0.02 * L);
      EXPECT_NEAR(b->getPosition().z, groundZ[i], 2e-3 * L);
      EXPECT_LT(b->getLinearVelocity().norm(), 1e-3);
    }
  }
}

// A box of the carried load pushed sideways harder than friction holds it (but not enough to tip
// it) lets go and slides over the box below at F / m - mu g; the box beside stays on the forks.
TEST(PartsHostForklift, APushedBoxLetsGoAndSlidesOff) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size, m = c.mass;
    Forklift f(s, c, L);
    for (int n = s.steps(2.0); n > 0 && !f.allCarried(); --n) f.drive(Vec());
    ASSERT_TRUE(f.allCarried());
    KyPart* top = f.boxes[2];
    const double y0 = top->getPosition().y;
    const Vec push(0, 0.8 * m * kG, 0);
    const int n = s.steps(0.3);
    for (int i = 0; i < n; ++i) {
      top->addForce(push);
      f.drive(Vec(0.5 * L, 0, 0));
    }
    EXPECT_NE(top->getMergeRoot(), f.forks);
    EXPECT_EQ(f.boxes[1]->getMergeRoot(), f.forks);
    const double slid = (0.8 - 0.5) * kG * c.h * c.h * n * (n + 1) / 2.0;
    EXPECT_NEAR(top->getPosition().y - y0, slid, 0.01 * slid);
  }
}

}  // namespace parts_host_forklift
