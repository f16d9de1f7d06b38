/*
 * Looks up simulation objects by exact name and returns the first match, or null when there is
 * none. The overloads differ in scope: a whole frame, one universe, one assembly or one part.
 * Frame searches run the universe overload on each universe in turn, and most lookups end in a
 * linear walk over one set. The Recursive versions go down through sub-assemblies depth first, in
 * creation order, so duplicates resolve the same way on each call.
 */
#include "Ky/util/KyFind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {
namespace Find {

namespace {

bool named(const KyBase* object, const std::string& name) {
  // getName never holds a NUL of its own, so a name with one matches nothing.
  const char* own = object->getName();
  // The lengths are compared first, which keeps memcmp inside both strings and stops "wheel" from
  // matching "wheel_2".
  return std::strlen(own) == name.size() && std::memcmp(own, name.data(), name.size()) == 0;
}

// The first element of a creation-ordered set with that name.
template <typename Set>
typename Set::value_type first(const Set& set, const std::string& name) {
  // Linear in the size of the set; later objects with the same name can't be reached this way.
  for (typename Set::value_type object : set) {
    if (named(object, name)) return object;
  }
  return nullptr;
}

// Every universe of the frame; the first one is made when the frame has none.
template <typename Search>
auto acrossFrame(Search search) -> decltype(search(static_cast<const KyUniverse*>(nullptr))) {
  KyFrame* frame = KyFrame::instance();
  frame->getUniverse();
  for (size_t i = 0; i < frame->getUniverseCount(); ++i) {
    // Universe order decides between duplicates: a match in universe 0 hides one in universe 1.
    if (auto* found = search(frame->getUniverse(i))) return found;
  }
  return nullptr;
}

// Sub-assemblies by creation index.
std::vector<KyAssembly*> subAssemblies(const KyAssembly* assembly) {
  // Sorts a copy of the list, so the assembly's own order stays as it was.
  std::vector<KyAssembly*> children(assembly->getSubAssemblies());
  std::sort(children.begin(), children.end(),
            [](const KyAssembly* a, const KyAssembly* b) { return a->getCreationIndex() < b->getCreationIndex(); });
  return children;
}

// Runs own on the assembly itself before its children, and finishes one child's whole subtree
// before the next child. A match near the top therefore wins over one deeper in the same branch.
// The result type is that of own, which has to be a pointer.
template <typename Own>
auto depthFirst(const KyAssembly* assembly, Own own) -> decltype(own(assembly)) {
  if (!assembly) return nullptr;
  if (auto* found = own(assembly)) return found;
  for (const KyAssembly* child : subAssemblies(assembly)) {
    if (auto* found = depthFirst(child, own)) return found;
  }
  return nullptr;
}

}  // namespace

KyCollisionGeometry* collisionGeometry(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return collisionGeometry(name, u); });
}
KyCollisionGeometry* collisionGeometry(const std::string& name, const KyUniverse* universe) {
  // A null scope gives null, the same answer as a name that isn't found.
  return universe ? first(universe->getCollisionGeometries(), name) : nullptr;
}
KyCollisionGeometry* collisionGeometry(const std::string& name, const KyPart* part) {
  return part ? first(part->getCollisionGeometries(), name) : nullptr;
}

KyPart* part(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return part(name, u); });
}
KyPart* part(const std::string& name, const KyUniverse* universe) {
  return universe ? first(universe->getParts(), name) : nullptr;
}
KyPart* part(const std::string& name, const KyAssembly* assembly) {
  return assembly ? first(assembly->getParts(), name) : nullptr;
}

KyConstraint* constraint(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return constraint(name, u); });
}
KyConstraint* constraint(const std::string& name, const KyUniverse* universe) {
  return universe ? first(universe->getConstraints(), name) : nullptr;
}
KyConstraint* constraint(const std::string& name, const KyAssembly* assembly) {
  return assembly ? first(assembly->getConstraints(), name) : nullptr;
}

KyAttachment* attachment(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return attachment(name, u); });
}
KyAttachment* attachment(const std::string& name, const KyUniverse* universe) {
  return universe ? first(universe->getAttachments(), name) : nullptr;
}

KyAttachmentPoint* attachmentPoint(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return attachmentPoint(name, u); });
}
KyAttachmentPoint* attachmentPoint(const std::string& name, const KyUniverse* universe) {
  if (!universe) return nullptr;
  // Points are reached through their assemblies, so between two points of the same name the order
  // of the assemblies decides.
  for (const KyAssembly* a : universe->getAssemblies()) {
    if (KyAttachmentPoint* found = attachmentPoint(name, a)) return found;
  }
  return nullptr;
}
KyAttachmentPoint* attachmentPoint(const std::string& name, const KyAssembly* assembly) {
  return assembly ? first(assembly->getAttachmentPoints(), name) : nullptr;
}

KyAssembly* assembly(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return assembly(name, u); });
}
KyAssembly* assembly(const std::string& name, const KyUniverse* universe) {
  return universe ? first(universe->getAssemblies(), name) : nullptr;
}
// Looks at direct children and doesn't test the parent itself; Recursive::assembly goes deeper.
KyAssembly* assembly(const std::string& name, const KyAssembly* parent) {
  if (!parent) return nullptr;
  for (KyAssembly* child : subAssemblies(parent)) {
    if (named(child, name)) return child;
  }
  return nullptr;
}

KyDynamicsExtension* extension(const std::string& name) {
  return acrossFrame([&](const KyUniverse* u) { return extension(name, u); });
}
KyDynamicsExtension* extension(const std::string& name, const KyUniverse* universe) {
  return universe ? first(universe->getExtensions(), name) : nullptr;
}
KyDynamicsExtension* extension(const std::string& name, const KyAssembly* assembly) {
  return assembly ? first(assembly->getExtensions(), name) : nullptr;
}

namespace Recursive {

KyCollisionGeometry* collisionGeometry(const std::string& name, const KyAssembly* assembly) {
  return depthFirst(assembly, [&](const KyAssembly* a) -> KyCollisionGeometry* {
    for (const KyPart* p : a->getParts()) {
      // Find:: is needed here: inside Recursive the plain name finds the overload for assemblies,
      // which hides the one for parts.
      if (KyCollisionGeometry* found = Find::collisionGeometry(name, p)) return found;
    }
    return nullptr;
  });
}
KyPart* part(const std::string& name, const KyAssembly* assembly) {
  // Without Find:: this would call the enclosing function with the same assembly and recurse
  // without end. The same holds for the three lookups below.
  return depthFirst(assembly, [&](const KyAssembly* a) { return Find::part(name, a); });
}
KyConstraint* constraint(const std::string& name, const KyAssembly* assembly) {
  return depthFirst(assembly, [&](const KyAssembly* a) { return Find::constraint(name, a); });
}
KyAttachmentPoint* attachmentPoint(const std::string& name, const KyAssembly* assembly) {
  return depthFirst(assembly, [&](const KyAssembly* a) { return Find::attachmentPoint(name, a); });
}
KyDynamicsExtension* extension(const std::string& name, const KyAssembly* assembly) {
  return depthFirst(assembly, [&](const KyAssembly* a) { return Find::extension(name, a); });
}
// Tests each child and then its whole subtree before the next sibling, leaving out the parent. If
// the first child A contains an X and the second child is itself named X, the X inside A is
// returned. Running depthFirst over Find::assembly would pick the direct child instead, because it
// checks all direct children first.
KyAssembly* assembly(const std::string& name, const KyAssembly* parent) {
  if (!parent) return nullptr;
  for (KyAssembly* child : subAssemblies(parent)) {
    if (named(child, name)) return child;
    if (KyAssembly* found = assembly(name, child)) return found;
  }
  return nullptr;
}

}  // namespace Recursive
}  // namespace Find
}  // namespace Ky
