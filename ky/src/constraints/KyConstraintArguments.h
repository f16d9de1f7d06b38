#pragma once
// Checks of the points and axes a host gives a constraint. A bad one is reported with a debug
// message naming the owner and the method ("KyHinge::setAxis: ..."), and the caller then changes
// nothing: a NaN, an infinity or a zero axis would otherwise reach the solver and spread NaN to
// every body the constraint holds.
namespace Ky {
namespace KyConstraintArguments {

bool isFinite3(const double* v);
// Null: "null primary axis."; not finite or of zero length: "primary axis not finite or of zero
// length.".
bool primaryAxis(const char* owner, const char* method, const double* axis);
// A null secondary axis is allowed (the caller derives one); otherwise checked as the primary.
bool secondaryAxis(const char* owner, const char* method, const double* axis);
// Null: "null position."; not finite: "position not finite.".
bool position(const char* owner, const char* method, const double* p);
bool position(const char* owner, const char* method, double x, double y, double z);
// A frame of sixteen values, column by column: its translation as a position, its first two
// columns as primary and secondary axes.
bool frame(const char* owner, const char* method, const double* m);
// The 3 x 3 block of a 4 x 4 rotation: null: "null rotation."; not finite or singular: "rotation
// not finite or singular.".
bool rotation(const char* owner, const char* method, const double* m);
// An orientation: not finite or of zero length: "quaternion not finite or of zero length.".
bool quaternion(const char* owner, const char* method, double w, double x, double y, double z);
// A null result array: "null output.".
bool output(const char* owner, const char* method, const double* out);

}  // namespace KyConstraintArguments
}  // namespace Ky
