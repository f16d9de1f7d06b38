#pragma once
// The rigid-body response's chain of dynamics contacts on a model pair.

struct ZancModelPair;

namespace Ky {

// Wakes through, unlinks and returns to the world's pool every contact of the pair's chain, and
// clears the chain.
void KyRigidBodyResponseDestroyChain(ZancModelPair* pair);

}  // namespace Ky
