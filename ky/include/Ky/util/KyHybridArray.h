#pragma once
// Ky::KyHybridArray lives in the platform library, below the inner libraries that use it.
#include "KyPlatform/KyHybridArray.h"
