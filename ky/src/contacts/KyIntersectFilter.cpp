/*
 * Supplies the permissive default: both overloads accept every pair without looking at their
 * arguments.
 */
#include "Ky/contacts/KyIntersectFilter.h"

namespace Ky {

KyIntersectFilter::~KyIntersectFilter() = default;

bool KyIntersectFilter::isPairEnabled(KyParticleSystem*, KyCollisionGeometry*) { return true; }

bool KyIntersectFilter::isPairEnabled(KyCollisionGeometry*, KyCollisionGeometry*) { return true; }

}  // namespace Ky
