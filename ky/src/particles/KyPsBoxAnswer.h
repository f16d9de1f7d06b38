#pragma once
// What the collision library's box routine answers a particle that does not touch the box yet:
// the particle and response code leave out answers that are not the box's surface, or put the
// box's true nearest point in their place.
#include "ZancContact.h"

namespace Ky {

class KyCollisionGeometry;
class KyParticleSystem;

enum class KyPsBoxAnswer {
  kNotABox,
  // Beyond the routine's reach: the box's nearest edge or corner (the particle's side marked 3,
  // the box's feature 0 or 1).
  kEdgeOrCorner,
  // Within it: the face the particle would leave through were it inside, whose point, seen from
  // beside the box, lies off the box.
  kOffTheBox,
  kOnTheBox,
};

KyPsBoxAnswer KyPsClassifyBoxAnswer(const ZancContact& contact, const KyCollisionGeometry* geometry);

// The box's surface as a particle centred outside it truly meets it: the box's point nearest the
// centre and its distance; false when the geometry is not a box or the centre lies within it.
bool KyPsBoxNearest(const KyCollisionGeometry* geometry, const double centre[3], double point[3], double& distance);

// Where a centre going from `centre` by `move` (the box's own motion left out) first comes within
// `reach` of the box: that point of its way and the box's point nearest it; false when it never
// does.
bool KyPsBoxFirstWithin(const KyCollisionGeometry* geometry, const double centre[3], const double move[3],
                        double reach, double way[3], double point[3]);

// Answers the box contacts the rigid-body response put off until the step's other contacts were
// met (KyParticleSystem::DeferredBoxContact), and forgets them.
void KyPsAnswerDeferredBoxContacts(KyParticleSystem* system);

}  // namespace Ky
