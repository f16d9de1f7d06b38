#pragma once
// A listener may add or remove listeners while it is told.
#include <algorithm>
#include <vector>

#include "KyPlatform/KyArray.h"
#include "KyPluginSystem/KyPluginManagerListener.h"

namespace KyPluginSystem {

// Calls `call` on every listener registered when the walk starts and still registered at its
// turn: one that leaves costs no other its call, one that joins hears the next walk.
template <typename Call>
void forEachListener(const Ky::KyArray<KyPluginManagerListener*>& live, Call&& call) {
  const std::vector<KyPluginManagerListener*> snapshot(live.begin(), live.end());
  for (KyPluginManagerListener* listener : snapshot)
    if (std::find(live.begin(), live.end(), listener) != live.end()) call(listener);
}

}  // namespace KyPluginSystem
