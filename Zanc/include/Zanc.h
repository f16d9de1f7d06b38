#pragma once
// The collision library's records and plain functions.
#include "ZancContact.h"
#include "ZancError.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPointDistance.h"
#include "ZancPrimitives.h"
#include "ZancBlockList.h"
#include "ZancSafeTime.h"
#include "ZancSpace.h"
#include "cnv/cnvHull.h"
