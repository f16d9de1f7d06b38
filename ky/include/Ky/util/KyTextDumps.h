#pragma once
// Engine objects written as labelled text for logs and reports. Each writer leaves the stream's
// format flags and precision as it found them, also when the stream throws. Colours, quaternions
// and transforms are written as plain numbers that the matching reader takes back.
#include <istream>
#include <ostream>

#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyColor.h"
#include "KyMath/KyTransform.h"
#include "KyMath/QuaternionT.h"

namespace Ky {

class KyCollisionGeometry;
class KyConstraint;
class KyDynamicsContact;
class KyGeometry;
class KyPart;

// Four floats r g b a, single blanks between.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyColor& color);
KY_CORE_API std::istream& operator>>(std::istream& in, KyColor& color);
// Components 0 to 3 (w x y z) at precision 17, so they read back exactly.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyMath::QuaternionT<double>& q);
KY_CORE_API std::istream& operator>>(std::istream& in, KyMath::QuaternionT<double>& q);
// Sixteen values row by row at precision 15, no newline; a value that 15 digits would round past
// the largest double (which the reader refuses) is written at 17.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyTransform& transform);
KY_CORE_API std::istream& operator>>(std::istream& in, KyTransform& transform);
// Control, pose, velocities, mass model and sleep state, then every collision geometry.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyPart& part);
// One line per geometry, indented 4 blanks per enclosing composite; composites write their
// children between start and stop lines.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyCollisionGeometry& geometry);
// Contact point, forces, both geometries and both parts ("None" for a missing one).
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyDynamicsContact& contact);

// "is Hole=" and the shape's own description (its dimensions for the primitives).
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyGeometry& geometry);
// Class, name, attachments of every slot, the class's own section, coordinates and equations.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyConstraint& constraint);

}  // namespace Ky
