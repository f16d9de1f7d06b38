#pragma once
// User objects that a universe (or an assembly) steps with its own content: hooks in the step
// phases, a saved state, and the back pointers to the universe, the container and the factory
// that made them.
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyPointer.h"
#include "Ky/util/KySet.h"
#include "Ky/util/KyUserData.h"
#include "KyMath/KyTransform.h"

namespace Ky {

class KyDynamicsExtension;
class KyDynamicsExtensionContainer;
class KyDynamicsExtensionFactory;
class KyUniverse;

// What an extension saved; subclasses add their own data. It watches its extension weakly.
class KY_CORE_API KyDynamicsExtensionState {
 public:
  KyDynamicsExtensionState() = default;
  KyDynamicsExtensionState(const KyDynamicsExtensionState& other) = default;
  KyDynamicsExtensionState& operator=(const KyDynamicsExtensionState& other);
  virtual ~KyDynamicsExtensionState();

  KyDynamicsExtension* getExtension() const { return m_extension.get(); }
  // Hands the state back to its extension; nothing once the extension is gone.
  void restore();

 private:
  friend class KyDynamicsExtension;
  KyPointer<KyDynamicsExtension> m_extension;
};

class KY_CORE_API KyDynamicsExtension : public KyBaseUserData {
 public:
  KyDynamicsExtension() = default;
  KyDynamicsExtension(const KyDynamicsExtension&) = delete;
  KyDynamicsExtension& operator=(const KyDynamicsExtension&) = delete;
  // Leaves its container, its universe and its factory.
  ~KyDynamicsExtension() override;

  const char* getClassName() const override;

  virtual void preStep() {}
  virtual void preCollision() {}
  virtual void step() {}
  virtual void postStep() {}
  virtual void transform(const KyTransform& /*transform*/) {}

  KyDynamicsExtensionFactory* getFactory() const { return m_factory; }
  KyUniverse* getUniverse() const { return m_universe; }
  KyDynamicsExtensionContainer* getContainer() const { return m_container; }

  // A new state of this extension; the caller owns it.
  KyDynamicsExtensionState* createState() const;
  // False, and nothing done, for null or a state of another extension.
  bool restoreState(KyDynamicsExtensionState* state);

 protected:
  virtual KyDynamicsExtensionState* createStateImpl() const;
  virtual void restoreStateImpl(KyDynamicsExtensionState* /*state*/) {}
  virtual void onUniverseChanged(KyUniverse* /*previous*/, KyUniverse* /*current*/) {}
  virtual void onContainerChanged(KyDynamicsExtensionContainer* /*previous*/,
                                  KyDynamicsExtensionContainer* /*current*/) {}

 private:
  friend class KyUniverse;
  friend class KyAssembly;
  friend class KyDynamicsExtensionFactory;
  friend class KyDynamicsExtensionState;
  friend class KyDynamicsExtensionContainer;
  void setUniverse(KyUniverse* universe);
  void setContainer(KyDynamicsExtensionContainer* container);

  KyDynamicsExtensionFactory* m_factory = nullptr;
  KyUniverse* m_universe = nullptr;
  KyDynamicsExtensionContainer* m_container = nullptr;
};

// Holders of extensions other than the universe (assemblies).
class KY_CORE_API KyDynamicsExtensionContainer {
 public:
  using ExtensionSet = KySet<KyDynamicsExtension*, CompareKyBaseByCreationIndex>;

  virtual ~KyDynamicsExtensionContainer();
  virtual const ExtensionSet& getExtensions() const = 0;
  virtual bool addExtension(KyDynamicsExtension* extension) = 0;
  virtual KyDynamicsExtension* removeExtension(KyDynamicsExtension* extension) = 0;
  virtual bool destroyExtension(KyDynamicsExtension* extension) = 0;
  virtual void destroyExtensions() = 0;

 protected:
  // The container's side of the extension's back pointer.
  static void setContainerOf(KyDynamicsExtension* extension, KyDynamicsExtensionContainer* container) {
    extension->setContainer(container);
  }
};

}  // namespace Ky
