#pragma once
// The contact-generation settings of a pair of request ids: how many contacts are kept, how
// they are grouped, how deep a contact may be taken and how close two contacts must be to count
// as one from step to step. A handle on one collision-library request record, which the pair
// routines read in place.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancFramework.h"

namespace Ky {

class KY_CORE_API KyCollisionPairRequest {
 public:
  // How a contact group's normal is formed from its contacts.
  enum GroupNormalMethodEnum : int32_t {
    kGroupNormalFirstContact = 0,
    kGroupNormalSum = 1,
    kGroupNormalReserved = 2,
    kGroupNormalDepthWeighted = 3,
  };

  // The number of contact groups an intersect result holds.
  static constexpr int32_t kGroupMaxCountLimit = 6;

  KyCollisionPairRequest();
  KyCollisionPairRequest(int32_t contactMaxCount, bool faceNormalsFirst);
  // A copy owns a record of its own with every field of the other's.
  KyCollisionPairRequest(const KyCollisionPairRequest& other);
  KyCollisionPairRequest& operator=(const KyCollisionPairRequest& other);
  // Swaps the records: both sides keep one.
  KyCollisionPairRequest& operator=(KyCollisionPairRequest&& other) noexcept;
  ~KyCollisionPairRequest();

  int32_t getContactMaxCount() const { return m_request->contactMaxCount; }
  void setContactMaxCount(int32_t count) { m_request->contactMaxCount = count; }
  bool getFaceNormalsFirst() const { return m_request->faceNormalsFirst != 0; }
  void setFaceNormalsFirst(bool on) { m_request->faceNormalsFirst = on ? 1 : 0; }
  double getCollinearThreshold() const { return m_request->collinearThreshold; }
  void setCollinearThreshold(double threshold) { m_request->collinearThreshold = threshold; }
  double getMaxPenetrationFactor() const { return m_request->maxPenetrationFactor; }
  // A factor not strictly between 0 and 1 is ignored.
  void setMaxPenetrationFactor(double factor);
  int32_t getGroupMaxCount() const { return m_request->groupMaxCount; }
  // Above kGroupMaxCountLimit the limit is stored, with a debug message.
  void setGroupMaxCount(int32_t count);
  double getGroupAngleCosineTolerance() const { return m_request->groupAngleCosineTolerance; }
  void setGroupAngleCosineTolerance(double tolerance) { m_request->groupAngleCosineTolerance = tolerance; }
  GroupNormalMethodEnum getGroupNormalMethod() const {
    return static_cast<GroupNormalMethodEnum>(m_request->groupNormalMethod);
  }
  void setGroupNormalMethod(GroupNormalMethodEnum method) { m_request->groupNormalMethod = method; }
  double getContactMatchingEpsilon() const { return m_request->contactMatchingEpsilon; }
  void setContactMatchingEpsilon(double epsilon) { m_request->contactMatchingEpsilon = epsilon; }
  bool getNormalizeVolume() const { return m_request->normalizeVolume != 0; }
  void setNormalizeVolume(bool on) { m_request->normalizeVolume = on ? 1 : 0; }

  // The record itself: the collision library reads it without copying.
  ZancRequest* getZancRequest() { return m_request; }
  const ZancRequest* getZancRequest() const { return m_request; }

  // The process-wide default request (the defaults with face normals first), made by the
  // collision library's first initialisation: installDefault creates it when absent and makes
  // its record the library's default request; releaseDefault destroys it and gives the library
  // back the record it had before. getDefault is null in between.
  static KyCollisionPairRequest* installDefault();
  static void releaseDefault();
  static KyCollisionPairRequest* getDefault();

 private:
  ZancRequest* m_request;
};

}  // namespace Ky
