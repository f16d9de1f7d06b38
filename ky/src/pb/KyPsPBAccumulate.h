#pragma once
// The averaging scheme's sum of proposals for one particle: the merge divides the sum by the
// count. The count is one byte; past 255 proposals the sum is rescaled to stand for 255 of them,
// so the merge still gives a mean of the proposals (the later ones weighed a little more) instead
// of a sum divided by too small a count, which throws the particle away from the origin.
#include "Ky/pb/KyPsPBConstraintContainer.h"

namespace Ky {

// Adds `n` proposals whose sum is correction + n * x to the particle's sum and count.
inline void KyPsPBAccumulate(float* sum, unsigned char& count, const float correction[3], const float x[3], unsigned n) {
  if (n == 0) {
    for (int a = 0; a < 3; ++a) sum[a] += correction[a];
    return;
  }
  const float nf = static_cast<float>(n);
  const unsigned total = count + n;
  if (total <= 255u) {
    for (int a = 0; a < 3; ++a) sum[a] += correction[a] + nf * x[a];
    count = static_cast<unsigned char>(total);
    return;
  }
  const float scale = 255.0f / static_cast<float>(total);
  for (int a = 0; a < 3; ++a) sum[a] = (sum[a] + correction[a] + nf * x[a]) * scale;
  count = 255;
}

}  // namespace Ky
