/*
 * Holds the four response functors of a pair together with a processed flag, and copies, moves and
 * resets them as one unit.
 */
#include "Ky/responses/KyResponsePair.h"

#include <utility>

namespace Ky {

KyResponsePair::KyResponsePair() : processed(false) {}

KyResponsePair::KyResponsePair(const KyResponsePair& other)
    : hello(other.hello),
      active(other.active),
      goodbye(other.goodbye),
      notify(other.notify),
      processed(other.processed) {}

KyResponsePair::KyResponsePair(KyResponsePair&& other) noexcept
    : hello(std::move(other.hello)),
      active(std::move(other.active)),
      goodbye(std::move(other.goodbye)),
      notify(std::move(other.notify)),
      processed(other.processed) {}

KyResponsePair& KyResponsePair::operator=(const KyResponsePair& other) {
  hello = other.hello;
  active = other.active;
  goodbye = other.goodbye;
  notify = other.notify;
  processed = other.processed;
  return *this;
}

// A move takes the functors but only copies processed, so the source keeps its flag until reset()
// or an assignment. The self check keeps the members from being moved onto themselves.
KyResponsePair& KyResponsePair::operator=(KyResponsePair&& other) noexcept {
  if (this == &other) return *this;
  hello = std::move(other.hello);
  active = std::move(other.active);
  goodbye = std::move(other.goodbye);
  notify = std::move(other.notify);
  processed = other.processed;
  return *this;
}

KyResponsePair::~KyResponsePair() = default;

// Returns the pair to its state after default construction, ready to be filled again.
void KyResponsePair::reset() {
  hello.release();
  active.release();
  goodbye.release();
  notify.release();
  processed = false;
}

}  // namespace Ky
