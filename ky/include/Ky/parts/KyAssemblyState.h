#pragma once
// The saved state of an assembly: its members' states. (KyAttachmentState lives with KyAttachment.)
#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyPointer.h"

namespace Ky {

class KyConstraintState;
class KyDynamicsExtensionState;
class KyPartState;

class KY_CORE_API KyAssemblyState {
 public:
  KyAssemblyState() = default;
  // Each state owns the states in its lists: a copy would free them twice.
  KyAssemblyState(const KyAssemblyState&) = delete;
  KyAssemblyState& operator=(const KyAssemblyState&) = delete;
  virtual ~KyAssemblyState();
  KyAssembly* getAssembly() const { return m_assembly.get(); }

  bool selfCollide = true;
  std::vector<KyPartState*> partStates;
  // Each one names its constraint (weakly): restored only into that one.
  std::vector<KyConstraintState*> constraintStates;
  std::vector<KyAttachmentState*> attachmentStates;
  std::vector<KyDynamicsExtensionState*> extensionStates;

 private:
  friend class KyAssembly;
  KyPointer<KyAssembly> m_assembly;
};

}  // namespace Ky
