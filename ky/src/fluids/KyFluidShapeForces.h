#pragma once
// The cylinder and box kernels behind the cylinder, capsule, cable-segment and box fluid force
// functions. M is the transform the shape is floated at (a sub-cylinder moves it).
#include "KyMath/KyTransform.h"

namespace Ky {

class KyCollisionGeometry;
class KyFluidState;

// drag switches on drag and lift, the buoyancy centre and the sub-cylinder split; endCaps the
// drag on the flat ends. True when anything was added.
bool computeCylinderFluidForce(KyCollisionGeometry* geometry, const KyTransform& m, double radius,
                               double halfLength, const KyFluidState* state, bool drag, bool endCaps);

// scale multiplies the buoyancy.
bool computeBoxFluidForce(KyCollisionGeometry* geometry, const KyTransform& m, double h0, double h1,
                          double h2, const KyFluidState* state, double scale);

}  // namespace Ky
