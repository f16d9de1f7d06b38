/*
 * Brackets a scope with a timeline interval: the constructor begins it and the destructor ends it,
 * handing over the stored name and any partition data. The services pointer is kept raw, so it
 * must outlive the guard.
 */
#include "ZandProfiling.h"

// The interval member is declared before the services member, so it has to be begun from the
// parameter, not from m_services.
ZandsTimelineIntervalGuardWithPartitionID::ZandsTimelineIntervalGuardWithPartitionID(const char* name,
                                                                                     int32_t partitionID,
                                                                                     bool primary,
                                                                                     const ZanServices* services)
    : m_name(name),
      m_partitionID(partitionID),
      m_primary(primary),
      m_interval(ZanServicesBeginInterval(services)),
      m_services(services) {}

ZandsTimelineIntervalGuardWithPartitionID::~ZandsTimelineIntervalGuardWithPartitionID() {
  ZanServicesEndInterval(m_services, m_interval, m_name, "partitionID", m_partitionID, m_primary ? 1 : 0);
}

ZandsTimelineIntervalGuardWithName::ZandsTimelineIntervalGuardWithName(const char* name, const ZanServices* services)
    : m_name(name), m_interval(ZanServicesBeginInterval(services)), m_services(services) {}

ZandsTimelineIntervalGuardWithName::~ZandsTimelineIntervalGuardWithName() {
  // The null key and -1 stand for no partition data.
  ZanServicesEndInterval(m_services, m_interval, m_name, nullptr, 0, -1);
}
