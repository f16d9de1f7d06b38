#pragma once
// Everything a host needs of KyCore.
#include "Ky/KyCoreExport.h"
#include "Ky/KyHybridArray.h"
