#include "ZandProfiling.h"

ZandsTimelineIntervalGuardWithPartitionID::ZandsTimelineIntervalGuardWithPartitionID(const char* name,
                                                                                     int32_t partitionID,
                                                                                     bool primary)
    : m_name(name),
      m_partitionID(partitionID),
      m_primary(primary),
      m_interval(Ky::KyTimeline::Timeline::instance()->addInterval()) {}

ZandsTimelineIntervalGuardWithPartitionID::~ZandsTimelineIntervalGuardWithPartitionID() {
  if (!m_interval) return;
  m_interval->end();
  Ky::KyTimeline::MetaData& data = m_interval->getMetaData();
  data.strings["name"] = m_name ? m_name : "";
  data.integers["partitionID"] = m_partitionID;
  data.booleans["partitionIsPrimary"] = m_primary;
}
