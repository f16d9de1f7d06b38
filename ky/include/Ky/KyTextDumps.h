#pragma once
// Engine objects written as labelled text for logs and reports. Each writer leaves the stream's
// format flags and precision as it found them.
#include <ostream>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyConstraint;
class KyGeometry;

// "is Hole=" and the shape's own description (its dimensions for the primitives).
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyGeometry& geometry);
// Class, name, attachments of every slot, the class's own section, coordinates and equations.
KY_CORE_API std::ostream& operator<<(std::ostream& out, const KyConstraint& constraint);

}  // namespace Ky
