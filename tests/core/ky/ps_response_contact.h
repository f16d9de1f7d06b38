#pragma once
// One particle of a system with a grid touching a part's geometry through a hand-made result, for
// calling a particle response functor directly: the particle at (0, 0, 0.15), the contact at
// z = 0.1 with normal +z from the part toward the particle.
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCollisionGeometryState.h"
#include "Ky/KyIntersectResult.h"
#include "Ky/KyPart.h"
#include "Ky/KyPs3dGrid.h"
#include "Ky/KyResponseModel.h"
#include "Ky/KyUniverse.h"
#include "KyMath/Vector3T.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

namespace KyPsTest {

template <class System>
struct ParticleContact {
  System* ps;
  ZancModelPair modelPair{};
  Ky::KyIntersectResult result{1};
  ParticleContact(Ky::KyUniverse* universe, Ky::KyPart* part, System* system,
                  const KyMath::Vector3T<double>& velocity, double separation)
      : ps(system) {
    ps->build();
    const uint32_t counts[3] = {4, 4, 4};
    ps->setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, 1.0));
    universe->addExtension(ps);
    const double p[3] = {0, 0, 0.15}, v[3] = {velocity.x, velocity.y, velocity.z};
    ps->addParticle(p, v);
    ps->initAddedParticles();
    modelPair.model[0] = ps->getGrid()->getZancModel();
    modelPair.model[1] = part->getCollisionGeometries()[0]->getZancModel();
    ZancIntersectResult* zr = result.getZancIntersectResult();
    zr->pair = &modelPair;
    zr->contactCount = 1;
    ZancContact& c = zr->contacts[0];
    c = ZancContact{};
    c.position[2] = 0.1;
    c.normal[2] = 1.0;  // from the part toward the particle
    c.separation = separation;
    c.surfaceIndex = -1;
    c.index1 = 0;
  }
  float* at(int32_t property) { return reinterpret_cast<float*>(ps->getPropertyValueAt(property, 0)); }
  void respond(const Ky::KyResponseActive& functor) {
    Ky::KyCollisionGeometryPair pair(&modelPair);
    functor(nullptr, &pair, Ky::KyIntersectEventType(0), &result, nullptr);
  }
};

}  // namespace KyPsTest
