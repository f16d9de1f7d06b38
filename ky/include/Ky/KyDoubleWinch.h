#pragma once
// A line running between two pulleys (slots 0 and 1): it leaves each pulley where it is tangent
// to it, and its length follows the pulleys' turning and a set speed. So far the process-wide
// accuracy of the tangent points.
#include "Ky/KyConstraint.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyDoubleWinch : public KyConstraint {
 public:
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 417; }
  bool isOfClassType(int type) const override { return KyClassIdentity::contains(getIDVector(), type); }
  bool isOfExactClassType(int type) const override { return type == 417; }
  int getExactClassType() const override { return 417; }
  const char* getClassName() const override { return "KyDoubleWinch"; }

  // Refinement passes of the line's tangent points, at least 1 (5 by default).
  static void setLineAttachmentPositionAccuracy(int count);
  static int getLineAttachmentPositionAccuracy();
};

}  // namespace Ky
