#pragma once
// The dynamics world record that every universe owns. For now it holds the solver-group side:
// the default parameter block and one KySolverParameters record per solver group.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZanPool.h"
#include "ZandStepConstants.h"
#include "ZandsParameters.h"

namespace Ky {
class KySolverParameters;
}

struct ZandWorld {
  // The parameter block of partitions that use no solver group, mirrored from group 0: the
  // fields of a KySolverParameters after its header, in the same order.
  ZandsParameters defaultSolverParameters;
  ZandStepConstants defaultStepConstants;
  ZanPool groupingsPool;  // "Groupings Pool": KySolverParameters records, 10 in the first block
  Ky::KySolverParameters** solverGroups;  // indexed by solver group number
  int32_t solverGroupCount;
  int32_t solverGroupCapacity;
};

// Appends a solver group made from the default block. Null, with nothing changed, when memory
// cannot be had.
KY_CORE_C_API Ky::KySolverParameters* ZandWorldAddSolverGroup(ZandWorld* world);
