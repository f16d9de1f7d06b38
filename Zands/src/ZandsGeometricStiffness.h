#pragma once
// Geometric stiffness of constraints: the per-constraint 12x12 block of the derivatives of its
// generalised forces with respect to the displacements and rotations of its two bodies.
#include <cstdint>

// Row-major; entry (row, column) at 12 row + column. Coordinate groups of three: displacement of
// body 0, rotation of body 0, displacement of body 1, rotation of body 1, all in world axes.
struct ZandsGeometricStiffnessBlock {
  double values[144];
};

static_assert(sizeof(ZandsGeometricStiffnessBlock) == 1152, "144 doubles");
