#pragma once
// Everything a host needs of KyCore.
#include "Ky/KyCoreExport.h"
#include "Ky/KyForward.h"
#include "Ky/KyClassIdentity.h"
#include "Ky/KyHybridArray.h"
#include "Ky/KyPointer.h"
#include "Ky/KySet.h"
#include "Ky/KySequentialID.h"
#include "Ky/KyUserData.h"
#include "Ky/KySolverParameters.h"
