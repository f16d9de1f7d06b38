#pragma once
// The contact reduction's tuning values as the engine's initialisation sets them, put back when
// done, and a request at the library's defaults: what the reduction's tests start from.
#include "ZancContactSimplify.h"
#include "ZancInteraction.h"

namespace ZancTest {

class ReductionTuning {
 public:
  ReductionTuning()
      : saved_{gZancContactMergeDistanceSquared, gZancContactCollinearTolerance, gZancContactMergeCosine} {
    gZancContactMergeDistanceSquared = 1e-6;
    gZancContactCollinearTolerance = 1e-6;
    gZancContactMergeCosine = 0.9900000095367432;
  }
  ~ReductionTuning() {
    gZancContactMergeDistanceSquared = saved_[0];
    gZancContactCollinearTolerance = saved_[1];
    gZancContactMergeCosine = saved_[2];
  }
  ReductionTuning(const ReductionTuning&) = delete;
  ReductionTuning& operator=(const ReductionTuning&) = delete;

 private:
  double saved_[3];
};

inline ZancRequest defaultReductionRequest() {
  ZancRequest request{};
  request.contactMaxCount = 4;
  request.collinearThreshold = 0.1;
  request.groupMaxCount = 4;
  request.groupAngleCosineTolerance = 0.5;
  request.reductionMode = 2;
  request.normalizeVolume = 1;
  return request;
}

}  // namespace ZancTest
