#pragma once
// The rigid-body response's chain of dynamics contacts on a model pair.

#include "ZanPrefetch.h"

struct ZancIntersectResult;
struct ZancModelPair;

namespace Ky {

// Wakes through, unlinks and returns to the world's pool every contact of the pair's chain, and
// clears the chain.
void KyRigidBodyResponseDestroyChain(ZancModelPair* pair);

// What the active functor's answer to `result` may touch beyond the pair itself:
// kReachBeyond  merging state or a contact hook (host code): answered alone, in order;
// kReachWorld   the world's records, links or bodies (records made, relinked or freed, bodies
//               woken): in order, but nothing an answer of kReachChain reads;
// kReachChain   only the records of the pair's chain, which it refills: answers of this kind
//               may run side by side and in any order against the kReachWorld ones.
enum KyRigidBodyResponseReach { kReachBeyond = 0, kReachWorld = 1, kReachChain = 2 };
KyRigidBodyResponseReach KyRigidBodyResponseReachOf(const ZancModelPair* pair, const ZancIntersectResult* result);

// Starts loading the fields the active functor reads and writes in the contact `hops` links
// down the pair's chain, if there is one: contacts live in large records far apart, and each
// would otherwise be a wait. Callers walk a pair further the nearer its turn, so that every link
// read has arrived.
void KyRigidBodyResponsePrefetchChain(const ZancModelPair* pair, int hops);

// Starts loading the pair's two models.
void KyRigidBodyResponsePrefetchModels(const ZancModelPair* pair);

// Prefetches for the pairs after the k-th of n, pairOf(i) giving the i-th pair: the pair itself
// fourteen places ahead, then its models, then each further link of its chain as its turn comes nearer.
template <typename PairOf>
inline void KyRigidBodyResponsePrefetchAhead(int k, int n, PairOf&& pairOf) {
  constexpr int kPairAhead = 14;
  constexpr int kModelsAhead = 11;
  constexpr int kLinkAhead[] = {8, 6, 4, 3, 2, 1};
  if (k + kPairAhead < n) ZanPrefetchLine(pairOf(k + kPairAhead));
  if (k + kModelsAhead < n) KyRigidBodyResponsePrefetchModels(pairOf(k + kModelsAhead));
  for (int hops = 0; hops < 6; ++hops)
    if (k + kLinkAhead[hops] < n) KyRigidBodyResponsePrefetchChain(pairOf(k + kLinkAhead[hops]), hops);
}

}  // namespace Ky
