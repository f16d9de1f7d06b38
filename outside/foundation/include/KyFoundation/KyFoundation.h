#pragma once
// Everything of KyFoundation.
#include "KyFoundation/KyFoundationExport.h"
#include "KyFoundation/KyBase.h"
#include "KyFoundation/KyColor.h"
#include "KyFoundation/KyEnumTable.h"
#include "KyFoundation/KyID.h"
