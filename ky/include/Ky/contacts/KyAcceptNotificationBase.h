#pragma once
// A filter in front of one subscriber list: a list that holds one passes a notification on only
// when the filter accepts it. The list keeps its own clone.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyIntersectResult;
class KyDynamicsResponseInput;

class KY_CORE_API KyAcceptNotificationBase {
 public:
  KyAcceptNotificationBase() = default;
  KyAcceptNotificationBase(const KyAcceptNotificationBase&) = default;
  KyAcceptNotificationBase& operator=(const KyAcceptNotificationBase&) = default;
  virtual ~KyAcceptNotificationBase();
  // input is null for a disjoint notification.
  virtual bool accept(KyIntersectResult* result, KyDynamicsResponseInput* input) = 0;
  virtual KyAcceptNotificationBase* clone() const = 0;
};

}  // namespace Ky
