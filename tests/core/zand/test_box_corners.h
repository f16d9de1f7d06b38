#pragma once
// The collision detector's part for a unit box standing on the ground (y = 0), played by the
// contact tests: each step a corner's contact gets its point, the normal (0, 1, 0) and the
// penetration, and is marked matched from the second step on.
#include "ZandBaseConstraint.h"
#include "ZandBits.h"
#include "ZandBody.h"
#include "ZandContact.h"

namespace ZandTest {

// Writes the contact `c` of corner `i` (bit 0: +x, bit 1: +z) of the box's bottom face.
inline void writeBoxCornerContact(const ZandBody* box, int i, ZandBaseConstraint* c, bool matched) {
  const double* m = box->solver.transform;
  const double local[3] = {i & 1 ? 0.5 : -0.5, -0.5, i & 2 ? 0.5 : -0.5};
  double w[3];
  for (int k = 0; k < 3; ++k) w[k] = m[k] * local[0] + m[4 + k] * local[1] + m[8 + k] * local[2] + m[12 + k];
  ZandConstraintSetPosition(c, w[0], w[1], w[2]);
  c->setAxis(c, 0.0, 1.0, 0.0);
  ZandContactConstraint* data = ZandContactFromRecord(c);
  data->penetration = -w[1];
  if (matched) data->contactFlags |= kZandContactMatched;
}

}  // namespace ZandTest
