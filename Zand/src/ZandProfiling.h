#pragma once
// Scoped timeline interval of one partition's work: besides "name" it records "partitionID" and
// "partitionIsPrimary" when it ends. With recording off it holds nothing.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/frame/KyTimeline.h"

class KY_CORE_API ZandsTimelineIntervalGuardWithPartitionID {
 public:
  // `name` is kept, not copied.
  ZandsTimelineIntervalGuardWithPartitionID(const char* name, int32_t partitionID, bool primary);
  ZandsTimelineIntervalGuardWithPartitionID(const ZandsTimelineIntervalGuardWithPartitionID&) = delete;
  ZandsTimelineIntervalGuardWithPartitionID& operator=(const ZandsTimelineIntervalGuardWithPartitionID&) = delete;
  virtual ~ZandsTimelineIntervalGuardWithPartitionID();

  Ky::KyTimeline::Interval* getInterval() const { return m_interval; }

 private:
  const char* m_name;
  int32_t m_partitionID;
  bool m_primary;
  Ky::KyTimeline::Interval* m_interval;
};
