#pragma once
// Points sampled along curves through or along a list of control points. Every function returns
// false and leaves out untouched when there are too few points or count is too small; otherwise
// out is replaced by exactly count points, the first and last equal to the first and last
// control points. count equal to the number of control points gives a copy of them. out may be
// the control point list itself.
#include <vector>

#include "KyMath/KyMathExport.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

typedef std::vector<Vector3T<double>> CurvePoints;

// Kind of curve for CreateCurve; any value other than the first two selects Catmull-Rom.
enum eCurveType : int { eCurveBSpline = 0, eCurveBezier = 1, eCurveCatmullRom = 2 };

// count >= 2 points evenly spaced from a to b.
KY_MATH_API bool CreateLinearInterpolation(const Vector3T<double>& a, const Vector3T<double>& b, unsigned count,
                                           CurvePoints& out);
// The Bezier curve of the points (at least 2).
KY_MATH_API bool CreateBezier(const CurvePoints& points, unsigned count, CurvePoints& out);
// The chord-length Catmull-Rom spline through the points (at least 3).
KY_MATH_API bool CreateCatmullRomSpline(const CurvePoints& points, unsigned count, CurvePoints& out);
// The uniform cubic B-spline of the points (at least 2), samples spread over its segments.
KY_MATH_API bool CreateBSpline(const CurvePoints& points, unsigned count, CurvePoints& out);
KY_MATH_API bool CreateCurve(eCurveType kind, const CurvePoints& points, unsigned count, CurvePoints& out);

}  // namespace KyMath
