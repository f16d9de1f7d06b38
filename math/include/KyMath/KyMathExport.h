#pragma once
// Marks the exported interface of KyMath.
#define KY_MATH_API __attribute__((visibility("default")))
