// Rolling back a machine as a host drives it: a car on four sprung car wheels on the ground, its
// front wheels steered, its rear axle driven through a gear by an engine shaft on a motorised
// hinge, a tailgate on a locked hinge and a crate riding on the bed that merges with the car while
// it cruises. Saved mid-run, it replays the first run bit for bit under each solver and step, on
// one thread and on two, through the host's steering, a gear shift and a braking that lets the
// crate go.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../fixtures/host_car.h"
#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"
#include "../fixtures/part_trajectory.h"

namespace rollbackcar {
namespace {


using Input = std::function<void(int)>;
std::vector<double> run(const std::vector<Ky::KyPart*>& parts, int from, int n, const Input& input) {
  std::vector<double> out;
  for (int k = from; k < from + n; ++k) {
    input(k);
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* p : parts) {
      KyTest::appendPartState(p, out);
    }
  }
  return out;
}

int firstDifference(const std::vector<double>& a, const std::vector<double>& b, size_t width, double* most) {
  int at = -1;
  *most = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      if (at < 0) at = static_cast<int>(i / width);
      *most = std::fmax(*most, std::fabs(a[i] - b[i]));
    }
  return a.size() == b.size() ? at : 0;
}

// The host's script, in seconds: pull away, cruise (the crate merges with the car), steer left,
// brake, shift the gear, steer back. Saved while the
// crate rides merged, and just after it let go. (Before the constraints' states were put back
// after the merge groups, joining the group again started the gears' hold anew: the replays
// saved with the crate merged ran up to 10 off, m/s and rad/s, from the first step.)
TEST(RollbackCar, ADrivenCarReplaysBitForBitOnOneThreadAndTwo) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (int threads : {1, 2})
        for (double saveAt : {1.5, 1.95}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << threads
                                          << " threads, saved at " << saveAt << " s");
          KyTest::HostCar car(s, h, 600.0, threads);
          const auto step = [h](double t) { return static_cast<int>(std::lround(t / h)); };
          const Input script = [&](int k) {
            if (k == 0) car.steer(0.0), car.drive(8.0);
            if (k == step(1.6)) car.steer(-0.15);
            if (k == step(1.9)) car.drive(0.0);
            if (k == step(2.2)) car.gears[0]->setGearRatio(3.0), car.gears[1]->setGearRatio(3.0);
            if (k == step(2.4)) car.steer(0.0);
          };
          const int save = step(saveAt), n = step(3.0) - save;
          run(car.parts(), 0, save, script);
          const bool mergedAtSave = car.crate->isAutoMerged();
          std::unique_ptr<Ky::KyUniverseState> state(car.u->createState());
          const std::vector<double> first = run(car.parts(), save, n, script);
          // On its four wheels, the tailgate held, the crate merged when saved cruising; on the
          // direct solver it drove off and turned left.
          for (Ky::KyPart* w : car.wheels) EXPECT_NEAR(w->getPosition().z, KyTest::HostCar::kR, 0.02);
          EXPECT_NEAR(car.tailgate->getCoordinateCurrentPosition(Ky::KyHinge::kAngularCoordinate), 0.0, 1e-3);
          EXPECT_TRUE(mergedAtSave || saveAt > 1.9 || s == KyTest::HostSolver::kIterative) << "the crate rode merged";
          if (s == KyTest::HostSolver::kDirect) {
            EXPECT_GT(car.chassis->getPosition().x, 4.0);
            EXPECT_GT(car.chassis->getPosition().y, 0.1);
          }
          for (int replay = 1; replay <= 2; ++replay) {
            ASSERT_TRUE(car.u->restoreState(state.get()));
            double most;
            const int at = firstDifference(first, run(car.parts(), save, n, script), 8 * 13, &most);
            EXPECT_EQ(at, -1) << "replay " << replay << ", up to " << most << " off";
          }
        }
}

}  // namespace
}  // namespace rollbackcar
