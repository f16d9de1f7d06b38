#pragma once
// A snapshot of a universe for rolling it back: the states of its content, its gravity, the
// contact count of its default part-part request, and what each step reads from the one before
// (the pairs' contacts with their anchors and forces, the rows' last forces and states the
// solvers start from, the bodies' sleep and still counters, the order and sides of the broad
// phase's pairs and of the world's records, the merge groups with their automatic links and
// the members' counts towards linking), so that the same steps after a restore give the
// same bits as after the save, grips and contacts included, under every solver, however often
// the state is restored. It holds a copy of every contact and joint record of the world. The
// content itself is not saved: a state is restored into the objects it was taken from, and
// objects that went away are skipped.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KyPointer.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

class KyAssemblyState;
class KyAttachmentState;
class KyCollisionGeometryState;
class KyConstraintState;
class KyDynamicsExtensionState;
class KyPartState;
class KyMergeHistory;
class KyStepHistory;

class KY_CORE_API KyUniverseState {
 public:
  KyUniverseState() = default;
  KyUniverseState(const KyUniverseState&) = delete;
  KyUniverseState& operator=(const KyUniverseState&) = delete;
  // Deletes every sub-state.
  virtual ~KyUniverseState();

  // Restores into its universe while that still exists.
  void restore();
  KyUniverse* getUniverse() const { return m_universe.get(); }
  // Whether responses run while the contacts are rebuilt on restoration (false by default).
  void setRespondOnRestore(bool respond) { m_respondOnRestore = respond; }
  bool getRespondOnRestore() const { return m_respondOnRestore; }

 private:
  friend class KyUniverse;
  KyPointer<KyUniverse> m_universe;
  std::vector<KyCollisionGeometryState*> m_collisionGeometryStates;
  std::vector<KyPartState*> m_partStates;
  std::vector<KyConstraintState*> m_constraintStates;
  std::vector<KyAssemblyState*> m_assemblyStates;
  std::vector<KyAttachmentState*> m_attachmentStates;
  std::vector<KyDynamicsExtensionState*> m_extensionStates;
  double m_gravity[3] = {0.0, 0.0, 0.0};
  int64_t m_requestContactMaxCount = 0;
  bool m_respondOnRestore = false;
  KyStepHistory* m_history = nullptr;  // owned
  KyMergeHistory* m_merges = nullptr;  // owned
};

}  // namespace Ky
