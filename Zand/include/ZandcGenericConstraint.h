#pragma once
// The generic constraint (type 31), whose rows the public object writes at every build, and the
// locked rows that weld the two attachment frames of any lockable record while all its
// coordinates are locked.
#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"

struct ZanPool;

namespace Ky {
class KyGenericConstraint;
}

struct ZandGenericConstraint {
  ZandBaseConstraint base;
  Ky::KyGenericConstraint* ownerObject;  // null: the record builds nothing
};

// Body count 6, maximum rows 13 until the public constructor sets its own.
KY_CORE_C_API ZandBaseConstraint* ZandGenericConstraintCreate(ZanPool* pool);
KY_CORE_C_API void ZandGenericConstraintSetOwner(ZandBaseConstraint* record, Ky::KyGenericConstraint* owner);
// The owner's updateKinematic; nothing without an owner.
KY_CORE_C_API void ZandGenericConstraintUpdateKinematics(ZandBaseConstraint* record, double h);
