#pragma once
// Everything a host needs of KyPlatform.
#include "KyPlatform/KyPlatformExport.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/KyLog.h"
