// A forklift's load as a host builds it: boxes stacked on a pallet, on a fork that a locked slider
// holds or on the ground, the pallet heavier than the fork and the boxes heavier than the pallet.
// Under the iterative solver's defaults, as under the direct and hybrid solvers, the load rests:
// no layer sinks into the one below it, none walks off, at 1/60 to 1/240 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/joints/KyPrismatic.h"
#include "KyPartsHostScene.h"

namespace parts_host_pallet_stack {

using namespace KyPartsHost;

struct Load {
  Solver solver;
  double h;
  int depth;     // boxes on the pallet
  double ratio;  // the pallet's mass over the fork's, a box's over the pallet's
  bool onFork;
};

std::string describe(const Load& l) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s, step 1/%ld, %d deep, ratio %g, on the %s", solverName(l.solver),
                std::lround(1.0 / l.h), l.depth, l.ratio, l.onFork ? "fork" : "ground");
  return text;
}

struct Rest {
  double sink = 0.0;  // deepest any layer went into the one below, m
  double walk = 0.0;  // furthest any layer moved sideways, m
};

// A 100 kg fork (1.2 x 1.0 x 0.1 m) on a locked vertical slider, or the ground; on it a pallet
// (1.0 x 0.8 x 0.15 m) `ratio` times the fork, and `depth` boxes of 0.6 x 0.6 x 0.4 m, each
// `ratio` times the pallet, built in touch and left for 10 s.
Rest rest(const Load& l) {
  Scene s(Case{l.solver, l.h, 1.0, 1.0});
  double mass = 100.0, top = 0.0;
  Ky::KyPart* fork = nullptr;
  if (l.onFork) {
    top = 0.55;
    fork = s.box(mass, Vec(1.2, 1.0, 0.1), Vec(0, 0, 0.5));
    const double origin[3] = {0, 0, 0.5}, axis[3] = {0, 0, 1};
    auto* slider = new Ky::KyPrismatic(fork, nullptr, origin, axis);
    s.universe->addConstraint(slider);
    slider->setControl(0, Ky::KyConstraint::kControlLocked);
  }
  std::vector<Ky::KyPart*> layers;
  std::vector<double> halves;
  for (int i = 0; i <= l.depth; ++i) {
    if (i < 2) mass *= l.ratio;
    const double half = i == 0 ? 0.075 : 0.2;
    const Vec edges = i == 0 ? Vec(1.0, 0.8, 0.15) : Vec(0.6, 0.6, 0.4);
    layers.push_back(s.box(mass, edges, Vec(0, 0, top + half)));
    halves.push_back(half);
    top += 2 * half;
  }
  Rest r;
  for (int n = s.steps(10.0); n > 0; --n) {
    s.step();
    double below = fork ? fork->getPosition().z + 0.05 : 0.0;
    for (size_t i = 0; i < layers.size(); ++i) {
      const Vec p = layers[i]->getPosition();
      r.sink = std::max(r.sink, below - (p.z - halves[i]));
      r.walk = std::max(r.walk, std::hypot(p.x, p.y));
      below = p.z + halves[i];
    }
  }
  return r;
}

// Stacks one to three boxes deep, each layer up to twice the one below, and a single box four
// times the pallet; within 3 mm of each other and 2 cm of where they were set. The fork's slider
// holds it in every direction, so its load rests as on the ground.
TEST(PartsHostPalletStack, ALoadOnAForkOrTheGroundRestsWithoutSinkingOrWalking) {
  for (Solver solver : {Solver::kIterative, Solver::kDirect, Solver::kHybrid})
    for (bool onFork : {true, false})
      for (double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
        for (int depth : {1, 2, 3})
          for (double ratio : {1.0, 2.0, 4.0}) {
            if (ratio > 2.0 && depth > 1) continue;
            const Load l{solver, h, depth, ratio, onFork};
            SCOPED_TRACE(describe(l));
            const Rest r = rest(l);
            if (std::getenv("KY_FIGURES"))
              std::printf("%-60s sink %.2f mm walk %.2f mm\n", describe(l).c_str(), 1e3 * r.sink, 1e3 * r.walk);
            EXPECT_LT(r.sink, 3e-3);
            EXPECT_LT(r.walk, 2e-2);
          }
}

}  // namespace parts_host_pallet_stack
