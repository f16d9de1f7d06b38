#pragma once
// A tension line that snaps: a pair of opposite forces on two parts at their midpoint, along a
// direction chosen radially from a point or at random, scaled by the line's length.
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyPart;

class KY_CORE_API Snapback {
 public:
  enum DirectionMode { kSnapbackRandom = 0, kSnapbackRadial = 1, kSnapbackRadialPerpendicular = 2 };

  // Seeded with 0: every new Snapback draws the same directions.
  Snapback();
  ~Snapback();

  void setSeed(unsigned int seed);
  // Applies F = |tensionLine| * magnitude * d to first at the parts' midpoint and -F to second;
  // returns F, zero when a part is missing.
  KyMath::Vector3T<double> applySnapback(DirectionMode mode, double magnitude,
                                         const KyMath::Vector3T<double>& tensionLine,
                                         const KyMath::Vector3T<double>& position, KyPart* first, KyPart* second);

 private:
  KyRandomNumberGenerator m_random;
};

}  // namespace Ky
