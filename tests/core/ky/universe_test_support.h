#pragma once
// Small content and observers for the universe tests: a plain collision geometry, an observer that
// records what it hears as text, and a dynamics extension that records its universe changes.
#include <string>
#include <vector>

#include "Ky/KyAssembly.h"
#include "Ky/KyAttachment.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyConstraint.h"
#include "Ky/KyDynamicsExtension.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"
#include "Ky/KyUniverseObserver.h"

namespace UniverseTest {

// A collision geometry without a shape.
class Geometry : public Ky::KyCollisionGeometry {
 public:
  Geometry() = default;
};

// Deletes another geometry from its destructor, as a composite deletes its children.
class Composite : public Ky::KyCollisionGeometry {
 public:
  Ky::KyCollisionGeometry* child = nullptr;
  ~Composite() override { delete child; }
};

// Records every notification as "kind:name".
class Recorder : public Ky::KyUniverseObserver {
 public:
  explicit Recorder(std::vector<std::string>* log = nullptr, std::string tag = "")
      : m_log(log), m_tag(std::move(tag)) {}
  std::vector<std::string> own;

  void onUniverseAboutToBeDestroyed() override { add("destroyed", ""); }
  void onCollisionGeometryAdded(Ky::KyCollisionGeometry* g) override { add("+geometry", g->getName()); }
  void onCollisionGeometryRemoved(Ky::KyCollisionGeometry* g) override { add("-geometry", g->getName()); }
  void onAssemblyAdded(Ky::KyAssembly* a) override { add("+assembly", a->getName()); }
  void onAssemblyRemoved(Ky::KyAssembly* a) override { add("-assembly", a->getName()); }
  void onPartAdded(Ky::KyPart* p) override { add("+part", p->getName()); }
  void onPartRemoved(Ky::KyPart* p) override { add("-part", p->getName()); }
  void onConstraintAdded(Ky::KyConstraint* c) override { add("+constraint", c->getName()); }
  void onConstraintRemoved(Ky::KyConstraint* c) override { add("-constraint", c->getName()); }
  void onAttachmentAdded(Ky::KyAttachment* a) override { add("+attachment", a->getName()); }
  void onAttachmentRemoved(Ky::KyAttachment* a) override { add("-attachment", a->getName()); }
  void onExtensionAdded(Ky::KyDynamicsExtension* e) override { add("+extension", e->getName()); }
  void onExtensionRemoved(Ky::KyDynamicsExtension* e) override { add("-extension", e->getName()); }
  void onResponseModelAdded(Ky::KyResponseModel* m) override { add("+model", m ? "" : "null"); }
  void onResponseModelRemoved(Ky::KyResponseModel* m) override { add("-model", m ? "" : "null"); }
  void onSolverGroupAdded(Ky::KySolverParameters*) override { add("+group", ""); }

  size_t count(const std::string& kind) const {
    size_t n = 0;
    for (const std::string& s : own) n += s.rfind(kind, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  void add(const std::string& kind, const std::string& name) {
    const std::string line = name.empty() ? kind : kind + ":" + name;
    own.push_back(line);
    if (m_log) m_log->push_back(m_tag + line);
  }
  std::vector<std::string>* m_log;
  std::string m_tag;
};

// Records its universe changes as "previous>current" with 0, 1 or 2 for null, u1 and u2.
class Extension : public Ky::KyDynamicsExtension {
 public:
  std::vector<std::pair<Ky::KyUniverse*, Ky::KyUniverse*>> changes;
  int restored = 0;

 protected:
  void onUniverseChanged(Ky::KyUniverse* previous, Ky::KyUniverse* current) override {
    changes.emplace_back(previous, current);
  }
  void restoreStateImpl(Ky::KyDynamicsExtensionState*) override { ++restored; }
};

template <typename T>
T* named(T* object, const char* name) {
  object->setName(name);
  return object;
}

}  // namespace UniverseTest
