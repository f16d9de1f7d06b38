#pragma once
// Scoped timeline intervals of the solver phases, recorded through the services the engine hands
// down (ZanServices.h): one named, one of one partition's work that also records "partitionID" and
// "partitionIsPrimary" when it ends. While the timeline does not record they hold nothing.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZanServices.h"

class KY_CORE_API ZandsTimelineIntervalGuardWithPartitionID {
 public:
  // `name` is kept, not copied. Null services: the default timeline.
  ZandsTimelineIntervalGuardWithPartitionID(const char* name, int32_t partitionID, bool primary,
                                            const ZanServices* services = nullptr);
  ZandsTimelineIntervalGuardWithPartitionID(const ZandsTimelineIntervalGuardWithPartitionID&) = delete;
  ZandsTimelineIntervalGuardWithPartitionID& operator=(const ZandsTimelineIntervalGuardWithPartitionID&) = delete;
  virtual ~ZandsTimelineIntervalGuardWithPartitionID();

  Ky::KyTimeline::Interval* getInterval() const { return m_interval; }

 private:
  const char* m_name;
  int32_t m_partitionID;
  bool m_primary;
  Ky::KyTimeline::Interval* m_interval;
  const ZanServices* m_services;
};

// The inner libraries' form of the engine's named guard: "name" only.
class KY_CORE_API ZandsTimelineIntervalGuardWithName {
 public:
  // `name` is kept, not copied. Null services: the default timeline.
  explicit ZandsTimelineIntervalGuardWithName(const char* name, const ZanServices* services = nullptr);
  ZandsTimelineIntervalGuardWithName(const ZandsTimelineIntervalGuardWithName&) = delete;
  ZandsTimelineIntervalGuardWithName& operator=(const ZandsTimelineIntervalGuardWithName&) = delete;
  ~ZandsTimelineIntervalGuardWithName();

 private:
  const char* m_name;
  Ky::KyTimeline::Interval* m_interval;
  const ZanServices* m_services;
};
