// A part's saved state restored after its centre of mass moved (set by the host, or recomputed from
// a geometry added since): the part is back at its saved pose and goes on from there with its
// saved motion, in free flight, without a jump.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/parts/KyPartState.h"
#include "Ky/universe/KyUniverseState.h"
#include "KyPartsHostScene.h"

namespace restore_centre {

using namespace KyPartsHost;

struct CentreChange {
  const char* name;
  std::function<void(Ky::KyPart*, Ky::KyMaterial*, double size)> apply;
};

const std::vector<CentreChange>& centreChanges() {
  static const std::vector<CentreChange> changes = {
      {"offset set", [](Ky::KyPart* p, Ky::KyMaterial*, double e) { p->setCOMOffset(0.2 * e, -0.1 * e, 0.05 * e); }},
      {"mass model set",
       [](Ky::KyPart* p, Ky::KyMaterial*, double e) {
         Ky::KyMassProperties mp = p->getMassProperties();
         mp.setCOMPositionLocal(Vec(-0.15 * e, 0.0, 0.1 * e));
         p->setMassProperties(mp);
       }},
      {"geometry added",
       [](Ky::KyPart* p, Ky::KyMaterial* m, double e) {
         auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(e, e, e), m);
         Ky::KyTransform t = Ky::KyTransform::createIdentity();
         t.setTranslation(Vec(1.5 * e, 0.0, 0.0));
         g->setTransformRelative(t);
         p->addCollisionGeometry(g);
       }},
  };
  return changes;
}

enum class Restore { kPart, kUniverse };

TEST(PartsHostRestoreCentre, TheSavedPoseHoldsAfterTheCentreOfMassMoved) {
  for (const CentreChange& change : centreChanges()) {
    for (Restore restore : {Restore::kPart, Restore::kUniverse}) {
      for (bool spin : {false, true}) {
        for (const Case& c : grid()) {
          if (c.solver != Solver::kDirect) continue;  // free flight: no constraint to solve
          SCOPED_TRACE(std::string(change.name) + (restore == Restore::kPart ? ", part state" : ", universe state") +
                       (spin ? ", spinning, " : ", gliding, ") + describe(c));
          Scene s(c, false);
          s.universe->setGravity(0.0, 0.0, 0.0);
          const double e = c.size;
          Ky::KyPart* part = s.unitBox(Vec(0.0, 0.0, 2.0 * e));
          part->setLinearVelocity(Vec(0.5 * e, 0.0, 0.2 * e));
          if (spin) part->setAngularVelocity(Vec(0.0, 0.3, 1.0));
          s.step(s.steps(0.1));

          std::unique_ptr<Ky::KyPartState> partState(part->createState());
          std::unique_ptr<Ky::KyUniverseState> universeState(s.universe->createState());
          const Vec saved = part->getPosition();
          const Vec origin(0.0, 0.0, 0.0);
          const Vec originVelocity = part->getLinearVelocityAtRelativePosition(origin);
          s.step(5);
          change.apply(part, s.material.get(), e);
          if (restore == Restore::kPart)
            partState->restore();
          else
            universeState->restore();

          EXPECT_NEAR((part->getPosition() - saved).norm(), 0.0, 1e-12 * e);
          s.step(1);
          // One step carries the part's origin by its saved velocity (rounded by the turn of one
          // step), not by the centre's move.
          const Vec moved = part->getPosition() - saved;
          EXPECT_NEAR((moved - originVelocity * c.h).norm(), 0.0, 1e-3 * e);
          if (!spin) {
            s.step(s.steps(0.25) - 1);
            const Vec expected = saved + originVelocity * (s.steps(0.25) * c.h);
            EXPECT_NEAR((part->getPosition() - expected).norm(), 0.0, 1e-9 * e);
          }
        }
      }
    }
  }
}

}  // namespace restore_centre
