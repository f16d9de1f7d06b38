#pragma once
// Where a row builder writes: for the partition's first free row, one pointer into each per-row
// array of its ZandsConstraints. Row i of the builder is partition row (row count + i).
#include <cstdint>

// Row kind flags (rowMode).
enum : uint32_t {
  kZandcRowLinear = 2,
  kZandcRowAngular = 4,
  kZandcRowPosition = 8,     // softened by a compliance and a damping (epsilon and gamma)
  kZandcRowVelocity = 16,    // softened by a kinetic loss (epsilon only)
  kZandcRowControlled = 32,  // epsilon and gamma set by the builder
  kZandcRowWarmStart = 64,   // takes the last step's solution when warm starting is on
  kZandcRowGap = 128,        // its position error is a gap, closed whole within the step
};

struct ZandcRowView {
  double* phi;           // position error
  double* velocityTerm;  // target velocity
  double* lower;
  double* upper;
  double* epsilon;
  double* gamma;
  // Per body slot (6), that body's rows of 6 doubles: linear x, y, z, then angular x, y, z.
  double** jacobian;
  uint32_t* rowMode;
  double* lambda;     // warm-start guess in, solution out
  int32_t* indexSet;  // solver state kept for warm starting
  // Rows a builder may write: min(maximum rows, 16). Writers refuse rows at or past it, so a
  // build never reaches the next record's rows.
  int32_t rowBudget = 16;
};
