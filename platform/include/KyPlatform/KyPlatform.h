#pragma once
// Everything a host needs of KyPlatform.
#include "KyPlatform/KyPlatformExport.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/CPU.h"
#include "KyPlatform/ThreadPool.h"
#include "KyPlatform/Mutex.h"
#include "KyPlatform/KyThread.h"
#include "KyPlatform/KyTimer.h"
#include "KyPlatform/Timer.h"
