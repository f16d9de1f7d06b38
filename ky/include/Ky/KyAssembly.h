#pragma once
// A group of parts, constraints, attachment points, dynamics extensions and sub-assemblies that
// make up one machine. So far it holds its universe and its extensions, which it takes into
// its universe.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyDynamicsExtension.h"
#include "Ky/KySet.h"
#include "Ky/KyUserData.h"

namespace Ky {

class KyAssemblyContainer;
class KyAttachmentPoint;
class KyConstraint;
class KyUniverse;
class KyAssemblyState;

class KY_CORE_API KyAssembly : public KyBaseUserData, public KyDynamicsExtensionContainer {
  KY_DECLARE_CLASS_TYPE(KyAssembly, 386)

 public:
  KyAssembly() = default;
  KyAssembly(const KyAssembly&) = delete;
  KyAssembly& operator=(const KyAssembly&) = delete;
  // Leaves its universe, then deletes its extensions.
  ~KyAssembly() override;

  virtual void preStep() {}
  virtual void step() {}
  virtual void postStep() {}
  // A new state of the assembly, owned by the caller; it records nothing of its own yet.
  virtual KyAssemblyState* createState() const;
  virtual bool restoreState(KyAssemblyState* /*state*/) { return true; }

  KyUniverse* getUniverse() const { return m_universe; }
  // The host's grouping this assembly belongs to; none yet.
  KyAssemblyContainer* getContainer() const { return m_container; }
  // Called by the universe that takes (or gives up) the assembly: its content follows it.
  void _setUniverse(KyUniverse* universe);

  // Lets the constraint go: it no longer names this assembly. Null when it was not held here.
  KyConstraint* removeConstraint(KyConstraint* constraint);

  const ExtensionSet& getExtensions() const override { return m_extensions; }
  // The extension leaves its previous container and joins the assembly's universe.
  bool addExtension(KyDynamicsExtension* extension) override;
  KyDynamicsExtension* removeExtension(KyDynamicsExtension* extension) override;
  bool destroyExtension(KyDynamicsExtension* extension) override;
  void destroyExtensions() override;

  // --- attachment points (held so far only as a set; owned) ---
  using AttachmentPointSet = KySet<KyAttachmentPoint*, CompareKyBaseByCreationIndex>;
  const AttachmentPointSet& getAttachmentPoints() const { return m_attachmentPoints; }
  // The point leaves its previous assembly. False when null or already held.
  bool addAttachmentPoint(KyAttachmentPoint* point);
  // Null when the point is not held here.
  KyAttachmentPoint* removeAttachmentPoint(KyAttachmentPoint* point);
  // --- end attachment points ---

 private:
  KyUniverse* m_universe = nullptr;
  KyAssemblyContainer* m_container = nullptr;
  ExtensionSet m_extensions;
  AttachmentPointSet m_attachmentPoints;
};

}  // namespace Ky
