// A host's own generic constraint: the row arrays handed to its update end with the rows set aside
// for it, so a strength for a row past them is refused and the rows it did write still hold.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace genericrowsaudit {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
const char* const kRefusal = "KyGenericConstraint::ConstraintInternalFactors::setStrength: invalid row index\n";

// A rope of one row to a world point that also asks for the strength of a row it was not given.
class Overreach : public Ky::KyGenericConstraint {
 public:
  Overreach(Ky::KyPart* bob, double length, int askedRow)
      : KyGenericConstraint(2, 1), length_(length), asked_(askedRow) {
    addConstraintEquationDefinition("Rope");
    setPart(0, bob);
    setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
    setPartAttachmentPosition(1, 0.0, 0.0, 0.0);
  }
  void update(ConstraintInternal* internal) override {
    rowCount = internal->factors.rowCount;
    internal->addDistanceConstraint(length_);
    internal->factors.setStrength(asked_, 1e3, 10.0);
    internal->factors.setStrength(asked_, 1e-3);
  }
  int rowCount = -1;

 private:
  double length_;
  int asked_;
};

class GenericRows : public KyTest::LogTest {};

TEST_F(GenericRows, AStrengthPastTheConstraintsRowsIsRefusedAndTheRopeStillHolds) {
  for (const int asked : {1, 8, 15}) {
    for (const int solver : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "row " << asked << " solver " << solver);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60);
      Ky::KyFrame::instance()->setMaxThreadCount(1);
      universe->setGravity(0.0, 0.0, -kG);
      Ky::KySolverParameters* p = universe->getSolverParameters(0);
      if (solver == 1) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
      if (solver == 2) KyTest::useChainSettings(p, kG);
      auto* bob = new Ky::KyPart(1.0);
      bob->setPosition(0.5, 0.0, -std::sqrt(0.75));  // 30 degrees out
      bob->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
      universe->addPart(bob);
      std::unique_ptr<Overreach> rope(new Overreach(bob, 1.0, asked));
      universe->addConstraint(rope.get());
      log.clear();
      double longest = 0.0;
      for (int i = 0; i < 60; ++i) {
        Ky::KyFrame::instance()->step();
        longest = std::max(longest, bob->getPosition().norm());
      }
      EXPECT_EQ(rope->rowCount, 1);
      bool refused = false;
      for (const std::string& text : log.texts(Ky::KY_LOG_ERROR))
        refused = refused || text.find(kRefusal) != std::string::npos;
      EXPECT_TRUE(refused);
      // Swinging: held at its length, as the engine's own rope holds it.
      EXPECT_LT(longest, 1.0 + 3e-3);
      EXPECT_GT(bob->getPosition().norm(), 1.0 - 1e-3);
      universe->removeConstraint(rope.get());
      Ky::KyFrame::release();
    }
  }
}

}  // namespace
}  // namespace genericrowsaudit
