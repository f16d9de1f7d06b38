/*
 * Wraps a heap-allocated ZancRequest that each object creates, copies and deletes on its own, so
 * two requests do not share a record. One further instance acts as the library-wide default:
 * installing it redirects the library's global pointer to its record, and releasing it puts the
 * earlier pointer back.
 */
#include "Ky/contacts/KyCollisionPairRequest.h"

#include <utility>

#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Value-initialised (all zero, padding included), then the defaults.
ZancRequest* createRecord(int32_t contactMaxCount, bool faceNormalsFirst) {
  ZancRequest* r = new ZancRequest();
  r->contactMaxCount = contactMaxCount;
  r->faceNormalsFirst = faceNormalsFirst ? 1 : 0;
  r->collinearThreshold = 0.1;
  r->maxPenetrationFactor = 0.05;
  r->groupMaxCount = 4;
  r->groupAngleCosineTolerance = 0.5;
  r->computeGroupSurface = 0;
  r->groupNormalMethod = 0;
  r->contactMatchingEpsilon = 0.001;
  r->reductionMode = 2;
  r->removeSmallestAreaOnly = 0;
  r->normalizeVolume = 1;
  return r;
}

// The default request and the record the library had before it; host thread only, like the
// collision library's initialisation.
KyCollisionPairRequest* gDefaultRequest = nullptr;
ZancRequest* gPreviousDefaultRecord = nullptr;

}  // namespace

KyCollisionPairRequest::KyCollisionPairRequest() : m_request(createRecord(4, false)) {}

KyCollisionPairRequest::KyCollisionPairRequest(int32_t contactMaxCount, bool faceNormalsFirst)
    : m_request(createRecord(contactMaxCount, faceNormalsFirst)) {}

KyCollisionPairRequest::KyCollisionPairRequest(const KyCollisionPairRequest& other)
    : m_request(new ZancRequest(*other.m_request)) {}

// Copies the contents into the existing record, so its address stays the same and pointers to it
// remain valid.
KyCollisionPairRequest& KyCollisionPairRequest::operator=(const KyCollisionPairRequest& other) {
  if (this != &other) *m_request = *other.m_request;
  return *this;
}

// Swapping frees nothing here: the old record moves to the other object, whose destructor deletes
// it.
KyCollisionPairRequest& KyCollisionPairRequest::operator=(KyCollisionPairRequest&& other) noexcept {
  if (this != &other) std::swap(m_request, other.m_request);
  return *this;
}

KyCollisionPairRequest::~KyCollisionPairRequest() { delete m_request; }

void KyCollisionPairRequest::setMaxPenetrationFactor(double factor) {
  // Both bounds are exclusive, and a rejected value (0.0, 1.0 or NaN) silently keeps the previous
  // factor.
  if (factor > 0.0 && factor < 1.0) m_request->maxPenetrationFactor = factor;
}

void KyCollisionPairRequest::setGroupMaxCount(int32_t count) {
  if (count > kGroupMaxCountLimit) {
    LogDebug("KyCollisionPairRequest::setGroupMaxCount: @a maxCount exeeds max count (%d)\n", kGroupMaxCountLimit);
    count = kGroupMaxCountLimit;
  }
  m_request->groupMaxCount = count;
}

KyCollisionPairRequest* KyCollisionPairRequest::installDefault() {
  // Saved on the first call only; a repeated call would otherwise record our own pointer as the
  // previous one.
  if (!gDefaultRequest) {
    gDefaultRequest = new KyCollisionPairRequest();
    gDefaultRequest->setFaceNormalsFirst(true);
    gPreviousDefaultRecord = gZancDefaultRequest;
  }
  gZancDefaultRequest = gDefaultRequest->getZancRequest();
  return gDefaultRequest;
}

void KyCollisionPairRequest::releaseDefault() {
  if (!gDefaultRequest) return;
  // Must precede the delete, or the global would dangle. A pointer that someone else installed
  // since then is left alone.
  if (gZancDefaultRequest == gDefaultRequest->getZancRequest()) gZancDefaultRequest = gPreviousDefaultRecord;
  delete gDefaultRequest;
  gDefaultRequest = nullptr;
  gPreviousDefaultRecord = nullptr;
}

KyCollisionPairRequest* KyCollisionPairRequest::getDefault() { return gDefaultRequest; }

}  // namespace Ky
