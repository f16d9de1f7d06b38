// Rolling back an attachment the host changed after the save: two boxes on the ground, each in an
// assembly with an attachment point, the second pushed now and then. Attached when saved and
// detached after it, or the other way round, the restore puts the attachment back as it was and
// the replay gives the first run's bits, under each solver and step and over a range of masses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace rollbackattachment {
namespace {

using Vec = Ky::KyPart::Vector3;
const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

Ky::KyPart* block(Ky::KyUniverse* u, double mass, double l, const Vec& at, Ky::KyPart::EntityControlTypeEnum c) {
  auto* p = new Ky::KyPart(mass);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(l, l, l)));
  p->setMass(mass);
  p->setControl(c);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

// Both boxes after each step; a push on the second every tenth step.
std::vector<double> run(Ky::KyPart* a, Ky::KyPart* b, int from, int n, double mass) {
  std::vector<double> out;
  for (int k = from; k < from + n; ++k) {
    if (k % 10 == 0) b->addForce(Vec(30.0 * mass, 5.0 * mass, 0.0));
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* p : {a, b}) {
      const Vec x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
      for (double d : {x.x, x.y, x.z, v.x, v.y, v.z, w.x, w.y, w.z}) out.push_back(d);
    }
  }
  return out;
}

// (Before the attachments were restored ahead of the merge groups, 54 of these 108 replays left
// the first run from its first step: saved detached and attached since, the boxes went on with
// the group's motion, up to 1 m/s off; saved attached, from a group made again within rounding
// of the saved one.)
TEST(RollbackAttachment, AnAttachmentChangedAfterTheSaveReplaysBitForBit) {
  for (const char* s : kSolvers)
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double mass : {0.1, 1.0, 10.0})
        for (bool attachedAtSave : {true, false}) {
          SCOPED_TRACE(testing::Message() << (*s ? s : "direct") << " 1/" << std::lround(1 / h) << " s, " << mass
                                          << " kg, " << (attachedAtSave ? "attached" : "detached") << " when saved");
          Ky::LogSetLevel(Ky::KY_LOG_WARN);
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          Ky::KyFrame::instance()->setMaxThreadCount(1);
          if (*s) u->getSolverParameters(0)->setConstraintSolverByName(s);
          u->setGravity(0.0, 0.0, -9.81);
          block(u, 1.0, 10.0, Vec(0, 0, -5), Ky::KyPart::kStatic);
          Ky::KyPart* a = block(u, 2.0 * mass, 0.5, Vec(0, 0, 0.25), Ky::KyPart::kDynamic);
          Ky::KyPart* b = block(u, mass, 0.4, Vec(0.45, 0, 0.2), Ky::KyPart::kDynamic);
          auto* first = new Ky::KyAssembly();
          auto* second = new Ky::KyAssembly();
          u->addAssembly(first);
          u->addAssembly(second);
          first->addPart(a);
          second->addPart(b);
          auto* pa = new Ky::KyAttachmentPoint(a);
          auto* pb = new Ky::KyAttachmentPoint(b);
          first->addAttachmentPoint(pa);
          second->addAttachmentPoint(pb);
          auto* attachment = new Ky::KyAttachment(pa, pb, attachedAtSave);
          u->addAttachment(attachment);
          const int n = static_cast<int>(1.0 / h), at = static_cast<int>(0.3 / h);
          run(a, b, 0, at, mass);
          ASSERT_EQ(attachment->isAttached(), attachedAtSave);
          std::unique_ptr<Ky::KyUniverseState> state(u->createState());
          const double apart = (b->getPosition() - a->getPosition()).norm();
          const std::vector<double> firstRun = run(a, b, at, n, mass);
          // Attached, the pushes move the two as one; apart, they push the second away.
          if (attachedAtSave)
            EXPECT_NEAR((b->getPosition() - a->getPosition()).norm(), apart, 1e-9);
          else
            EXPECT_GT((b->getPosition() - a->getPosition()).norm(), apart + 0.05);
          attachment->attach(!attachedAtSave);
          run(a, b, at + n, 7, mass);
          for (int replay = 1; replay <= 2; ++replay) {
            ASSERT_TRUE(u->restoreState(state.get()));
            EXPECT_EQ(attachment->isAttached(), attachedAtSave);
            const std::vector<double> again = run(a, b, at, n, mass);
            int differs = -1;
            double most = 0.0;
            for (size_t i = 0; i < firstRun.size(); ++i)
              if (std::memcmp(&firstRun[i], &again[i], sizeof(double)) != 0) {
                if (differs < 0) differs = static_cast<int>(i / 18);
                most = std::max(most, std::fabs(firstRun[i] - again[i]));
              }
            EXPECT_EQ(differs, -1) << "replay " << replay << ", up to " << most << " off";
          }
          Ky::KyFrame::release();
        }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

}  // namespace
}  // namespace rollbackattachment
