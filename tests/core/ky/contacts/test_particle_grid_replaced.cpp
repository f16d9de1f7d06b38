// Grains resting on a box when the host gives their system a new grid: the old grid's collision
// model leaves the space with its pairs ended there and then, while the model is whole, as any
// geometry taken out is. The touching pair's end is heard once, at the change, and the grains go
// on resting through the new grid.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace particle_grid_replaced {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

struct EventCount : Ky::KyUniverse::IntersectSubscriber {
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override { ++ends; }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput*) override {
    ++touches;
  }
  int ends = 0;
  int touches = 0;
};

Ky::KyPs3dGrid* makeGrid() {
  const uint32_t cells[3] = {20, 20, 20};
  return new Ky::KyPs3dGrid(Vec(0, 0, 0.5), cells, 0.1);
}

TEST(ParticleGridReplaced, TheOldGridsPairWithTheBoxEndsAtTheChange) {
  for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(h);
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
      u->setEarthGravity();
      auto* table = new Ky::KyPart(1.0);
      table->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 0.2)));
      table->setControl(Ky::KyPart::kStatic);
      table->setPosition(0.0, 0.0, -0.1);
      u->addPart(table);
      auto* ps = new KyParticleSystem(10, KyParticleSystem::kLayoutSeparate);
      const float r = 0.05f;
      ps->setParticleRadius(r, 0.0f, false);
      ps->build();
      ps->setGrid(makeGrid());
      u->addExtension(ps);
      auto* gravity = new Ky::KyPsGravityForce();
      gravity->setGravity(Vec(0, 0, -9.81));
      ps->addForce(gravity);
      for (int i = 0; i < 4; ++i) {
        const double p[3] = {0.3 * i - 0.45, 0.0, r}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
      const int id = ps->getResponseType();
      EventCount heard;
      u->addIntersectSubscriber(id, 0, Ky::kIntersectEventBegin, &heard, 0);
      u->addIntersectSubscriber(id, 0, Ky::kIntersectEventEnd, &heard, 0);
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      for (int n = 0; n < 30; ++n) frame->step();
      ASSERT_EQ(heard.touches, 1);
      ASSERT_EQ(heard.ends, 0);

      ps->setGrid(makeGrid());
      EXPECT_EQ(heard.ends, 1);
      heard.touches = 0;
      for (int n = 0; n < 30; ++n) frame->step();
      // The new grid's pair with the box: one begin, no end, and the grains at rest.
      EXPECT_EQ(heard.touches, 1);
      EXPECT_EQ(heard.ends, 1);
      for (int i = 0; i < ps->getParticleCount(); ++i)
        EXPECT_NEAR(reinterpret_cast<const float*>(ps->getPropertyValueAt(0, i))[2], r, 0.1 * r);
      u->removeIntersectSubscriber(id, 0, Ky::kIntersectEventBegin, &heard);
      u->removeIntersectSubscriber(id, 0, Ky::kIntersectEventEnd, &heard);
      Ky::KyFrame::release();
    }
}

}  // namespace particle_grid_replaced
