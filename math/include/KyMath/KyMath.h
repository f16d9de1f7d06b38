#pragma once
// Everything a host needs of KyMath.
#include "KyMath/KyMathExport.h"
#include "KyMath/KyMathScalar.h"
#include "KyMath/Vector2T.h"
#include "KyMath/Vector3T.h"
#include "KyMath/Vector4T.h"
#include "KyMath/Vector6.h"
#include "KyMath/QuaternionT.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/KyEulerAngles.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Transformation.h"
