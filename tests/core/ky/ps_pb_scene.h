#pragma once
// A fresh frame stepping one universe, with position-based particle systems and boxes made in it.
#include <gtest/gtest.h>

#include <cstdint>

#include "Ky/KyBox.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyFrame.h"
#include "Ky/KyFrameStepperOption.h"
#include "Ky/KyPart.h"
#include "Ky/KyPs3dGrid.h"
#include "Ky/KyPsPBParticleSystem.h"
#include "Ky/KyUniverse.h"

namespace KyPsTest {

class PBUniverse : public ::testing::Test {
 protected:
  using Vec = KyMath::Vector3T<double>;
  static constexpr double kStep = 1.0 / 60.0;

  void TearDown() override { Ky::KyFrame::release(); }

  // A new frame of `threads` pool threads and step 1/60 with one universe of gravity (0, 0, gz).
  void start(int threads, double gz = -9.81) {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
    frame->setMaxThreadCount(threads);
    frame->setTimeStep(kStep);
    universe = new Ky::KyUniverse();
    universe->setGravity(0.0, 0.0, gz);
    frame->addUniverse(universe);
  }

  // A system of `capacity` particles of mass 1 and the given radius in a 0.1 m grid around
  // `centre`, in the universe.
  Ky::KyPsPBParticleSystem* makeSystem(int capacity, float radius, const Vec& centre, uint32_t cells = 32) {
    auto* ps = new Ky::KyPsPBParticleSystem(capacity, radius);
    ps->setParticleMass(1.0f, 0.0f, true);
    ps->setParticleRadius(radius, 0.0f, true);
    ps->build();
    const uint32_t counts[3] = {cells, cells, cells};
    ps->setGrid(new Ky::KyPs3dGrid(centre, counts, 0.1));
    universe->addExtension(ps);
    return ps;
  }

  Ky::KyPart* box(Ky::KyPart::EntityControlTypeEnum control, const Vec& at, const Vec& size, double mass = 1.0) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(size.x, size.y, size.z)));
    part->setControl(control);
    part->setPosition(at.x, at.y, at.z);
    universe->addPart(part);
    return part;
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

}  // namespace KyPsTest
