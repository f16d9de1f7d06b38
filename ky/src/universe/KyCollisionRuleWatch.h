#pragma once

#include <unordered_map>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyCollisionRule.h"

namespace Ky {
namespace rule_watch {

// Whether the target names the object at its own level (the first non-null field): the deeper
// fields of a geometry's target only record its owners at the time the rule was made.
inline bool namesAtItsLevel(const KyCollisionRule::Target& t, const KyCollisionGeometry* g) { return t.geometry == g; }
inline bool namesAtItsLevel(const KyCollisionRule::Target& t, const KyPart* p) { return !t.geometry && t.part == p; }
inline bool namesAtItsLevel(const KyCollisionRule::Target& t, const KyAssembly* a) {
  return !t.geometry && !t.part && t.assembly == a;
}

// Makes the object's deletion call `forget`, wherever the object is then; once per object.
template <typename T, typename Forget>
void watch(std::unordered_map<T*, int>& watches, T* object, Forget forget) {
  if (!object || watches.count(object)) return;
  const int id = object->registerDestructionCallback([&watches, object, forget] {
    watches.erase(object);
    forget(object);
  });
  watches.emplace(object, id);
}

}  // namespace rule_watch
}  // namespace Ky
