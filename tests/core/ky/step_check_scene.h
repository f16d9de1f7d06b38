#pragma once
// A universe of the frame with parts whose bodies sit straight in its dynamics world, and
// contact records between them: the inner records the checks walk before parts and contacts can
// join a universe through its own operations.
#include <memory>
#include <vector>

#include "../zand/test_step_fixture.h"
#include "Ky/KyDynamicsContact.h"
#include "Ky/KyPart.h"
#include "ZandContact.h"
#include "frame_test_steppers.h"

namespace FrameTest {

class CheckScene : public FrameFixture {
 protected:
  ScriptedUniverse* universe = nullptr;
  ZandWorld* world = nullptr;
  std::vector<std::unique_ptr<Ky::KyPart>> parts;
  std::vector<ZandBaseConstraint*> records;

  void SetUp() override {
    FrameFixture::SetUp();
    universe = new ScriptedUniverse();
    frame->addUniverse(universe);
    world = universe->getZandWorld();
  }
  void TearDown() override {
    for (ZandBaseConstraint* r : records) ZandConstraintDestroy(r);
    records.clear();
    parts.clear();
    FrameFixture::TearDown();
  }

  // A part of that mass (0: animated) whose awake body is in the world at x.
  Ky::KyPart* part(double mass, double x = 0.0, const char* name = "") {
    parts.push_back(std::make_unique<Ky::KyPart>(mass));
    Ky::KyPart* p = parts.back().get();
    p->setName(name);
    ZandBody* b = p->getZandBody();
    double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    ZandBodySetTransform(b, t);
    ZandWorldInsertBody(world, b);
    ZandBodyWake(b, 0);
    return p;
  }

  // A linked three-row record between two bodies; a weak one is always a coupling record.
  ZandBaseConstraint* tie(ZandBody* a, ZandBody* b, bool weak = false) {
    ZandBaseConstraint* r = ZandConstraintInit(&world->constraintPool);
    r->world = world;
    ++world->constraintRecordCount;
    r->core.innerType = 0;
    r->core.maximumRows = 3;
    r->rowBuilder = StepTest::tieBuilder;
    r->bodies[0] = a;
    r->bodies[1] = b;
    if (weak) r->weak = kZandConstraintWeak;
    ZandWorldInsertConstraint(r);
    records.push_back(r);
    return r;
  }

  // A linked contact between the parts (null: the world) with that penetration.
  Ky::KyDynamicsContact* contact(Ky::KyPart* a, Ky::KyPart* b, double penetration) {
    ZandBaseConstraint* r = ZandContactCreate(world);
    ZandBody* ba = a ? a->getZandBody() : nullptr;
    ZandBody* bb = b ? b->getZandBody() : nullptr;
    ZandConstraintSetBodies(r, ba, bb);
    ZandContactConstraint* c = ZandContactFromRecord(r);
    c->originalBodies[0] = ba;
    c->originalBodies[1] = bb;
    c->penetration = penetration;
    ZandContactSetPosition(r, 1.0, 2.0, 3.0);
    ZandWorldInsertConstraint(r);
    records.push_back(r);
    return Ky::KyDynamicsContact::fromRecord(r);
  }
};

}  // namespace FrameTest
