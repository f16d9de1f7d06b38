// Intersect results, their contacts and the model accessors.
#include "Ky/contacts/KyIntersectResult.h"

#include <cstdint>
#include <limits>
#include <new>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/responses/KyMaterial.h"
#include "KyPlatform/KyMemory.h"
#include "ZanPool.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancTriangleList.h"

namespace Ky {

namespace {

// Size of the scratch triangle buffer that a result allocates for itself.
constexpr int32_t kOwnedTriangleCount = 128;

static_assert(sizeof(KyMath::Vector3T<double>) == 3 * sizeof(double), "a group's volume centre is read in place");

KyMaterial* materialOf(const ZancModel* model, int index) {
  const KyCollisionGeometry* g = getCollisionGeometry(model);
  return g ? g->getMaterial(index) : nullptr;
}

// No material maps to kInvalidID, so callers get an index without testing for null.
size_t materialIndexOf(const KyMaterial* material) { return material ? material->getID() : KyMaterial::kInvalidID; }

// Gives null once the record has forgotten its pair, as intersectThroughPair makes it do, so
// geometry and material lookups then answer null too.
ZancModel* modelOf(const ZancIntersectResult* r, int which) {
  return r && r->pair ? r->pair->model[which] : nullptr;
}

}  // namespace

KyCollisionGeometry* getCollisionGeometry(const ZancModel* model) {
  return model ? static_cast<KyCollisionGeometry*>(model->collisionGeometry) : nullptr;
}

void setParticleSystem(ZancModel* model, KyParticleSystem* particleSystem) {
  if (model) model->particleSystem = particleSystem;
}

// KyCollisionContact.

void KyCollisionContact::getNormal(double normal[3]) const {
  for (int i = 0; i < 3; ++i) normal[i] = m_contact->normal[i];
}

// Gives the contact point on the asked surface. A surfaceIndex of -1 returns the stored point for
// either surface.
void KyCollisionContact::getPosition(double position[3], int surface) const {
  const ZancContact& c = *m_contact;
  if (c.surfaceIndex == -1 || c.surfaceIndex == surface) {
    for (int i = 0; i < 3; ++i) position[i] = c.position[i];
    return;
  }
  // The stored point lies on the other surface: step across the overlap along the normal.
  const double penetration = -c.separation;
  // With normal (0,0,1), separation -0.02 and a stored z of 1.00, asking for surface 0 gives 0.98
  // and asking for surface 1 gives 1.02.
  const double sign = surface == 0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) position[i] = c.position[i] + sign * penetration * c.normal[i];
}

// Positive when the surfaces overlap, as separation is negative then.
double KyCollisionContact::getPenetration() const { return -m_contact->separation; }

// Writes into the result's own contact buffer, so other views of this contact see the new depth.
void KyCollisionContact::setPenetration(double penetration) { m_contact->separation = -penetration; }

void KyCollisionContact::getDimensions(short& first, short& second) const {
  first = m_contact->dimension0;
  second = m_contact->dimension1;
}

void KyCollisionContact::getIndices(int& index1, int& index2) const {
  index1 = m_contact->index1;
  index2 = m_contact->index2;
}

int KyCollisionContact::getIndex1() const { return m_contact->index1; }

int KyCollisionContact::getIndex2() const { return m_contact->index2; }

int KyCollisionContact::getSurfaceIndex() const { return m_contact->surfaceIndex; }

// The contact's index on this side picks the material, so a geometry with a material per triangle
// answers for the triangle that was hit.
KyMaterial* KyCollisionContact::getMaterial1() const { return materialOf(m_model1, m_contact->index1); }

KyMaterial* KyCollisionContact::getMaterial2() const { return materialOf(m_model2, m_contact->index2); }

void KyCollisionContact::getMaterials(KyMaterial*& first, KyMaterial*& second) const {
  first = getMaterial1();
  second = getMaterial2();
}

size_t KyCollisionContact::getMaterialIndex1() const { return materialIndexOf(getMaterial1()); }

size_t KyCollisionContact::getMaterialIndex2() const { return materialIndexOf(getMaterial2()); }

void KyCollisionContact::getMaterialIndices(size_t& first, size_t& second) const {
  first = getMaterialIndex1();
  second = getMaterialIndex2();
}

KyCollisionGeometry* KyCollisionContact::getCollisionGeometry1() const { return getCollisionGeometry(m_model1); }

KyCollisionGeometry* KyCollisionContact::getCollisionGeometry2() const { return getCollisionGeometry(m_model2); }

// A value of 1 asks the first geometry and any other value the second. A missing geometry or shape
// answers false.
bool KyCollisionContact::isOfExactClassType(int which, int classType) const {
  const KyCollisionGeometry* g = which == 1 ? getCollisionGeometry1() : getCollisionGeometry2();
  const KyGeometry* shape = g ? g->getGeometry() : nullptr;
  return shape && shape->isOfExactClassType(classType);
}

// KyIntersectResult::CollisionContactIterator.

KyCollisionContact KyIntersectResult::CollisionContactIterator::operator*() const {
  // Each dereference builds a new view over the same stored contact.
  return KyCollisionContact(m_contact, modelOf(m_result, 0), modelOf(m_result, 1));
}

KyIntersectResult::CollisionContactIterator& KyIntersectResult::CollisionContactIterator::operator++() {
  // There is no bounds check; the caller stops at collisionContactEnd().
  ++m_contact;
  return *this;
}

// KyIntersectResult.

KyIntersectResult::KyIntersectResult(int contactCount) : m_owns(1), m_result(nullptr), m_responseId1(-1), m_responseId2(-1) {
  // The record is zeroed, so release() can tell from null pointers which parts were never made.
  auto* r = static_cast<ZancIntersectResult*>(ZanMemoryAPI.createZeroed(sizeof(ZancIntersectResult)));
  if (!r) throw std::bad_alloc();
  m_result = r;
  auto* pool = static_cast<ZanPool*>(ZanMemoryAPI.createZeroed(sizeof(ZanPool)));
  auto* list = static_cast<ZancTriangleList*>(ZanMemoryAPI.createZeroed(sizeof(ZancTriangleList)));
  auto* triangles =
      static_cast<ZancUserTriangle*>(ZanMemoryAPI.createZeroed(kOwnedTriangleCount * sizeof(ZancUserTriangle)));
  // Stored before the failure check below, so that release() finds whatever was allocated.
  r->contactPool = pool;
  r->scratchTriangleList = list;
  if (list) {
    list->threadIndex = -1;
    list->currentCell = -1;
    list->triangles = triangles;
    list->triangleCapacity = triangles ? kOwnedTriangleCount : 0;
  }
  if (!pool || !list || !triangles) {
    if (!list) ZanMemoryAPI.destroy(triangles);  // else the list's buffer goes with it
    // A constructor that throws gets no destructor call, so what was made so far must be released
    // by hand here.
    release();
    throw std::bad_alloc();
  }
  // A negative count becomes 0. A capacity of 0 still gets room for one contact, so the pool never
  // has a zero block size, while contactMaxCount stays 0.
  const int32_t capacity = contactCount > 0 ? contactCount : 0;
  const int64_t bytes = static_cast<int64_t>(capacity > 0 ? capacity : 1) * static_cast<int64_t>(sizeof(ZancContact));
  // The product is formed in 64 bits because the pool takes a 32-bit size; a larger request throws
  // instead of being cut to a wrong size.
  if (bytes > std::numeric_limits<int32_t>::max()) {
    release();
    throw std::bad_alloc();
  }
  ZanPoolInit(pool, 2, static_cast<int32_t>(bytes), 2, 0.0f, 16);
  r->contacts = static_cast<ZancContact*>(ZanPoolAlloc(pool));
  // Without a buffer the result holds no contacts rather than a capacity it cannot back.
  r->contactMaxCount = r->contacts ? capacity : 0;
  ZancIntersectResultReset(r);
}

// The copy is a view: it shares the record without owning it, so it must not be used after the
// owner is gone.
KyIntersectResult::KyIntersectResult(const KyIntersectResult& other)
    : m_owns(0), m_result(other.m_result), m_responseId1(other.m_responseId1), m_responseId2(other.m_responseId2) {}

KyIntersectResult& KyIntersectResult::operator=(const KyIntersectResult& other) {
  // Without this test, self-assignment would release the very record it is about to point to.
  if (this == &other) return *this;
  // What this result owned goes first; afterwards it only looks at the other's record.
  release();
  m_owns = 0;
  m_result = other.m_result;
  m_responseId1 = other.m_responseId1;
  m_responseId2 = other.m_responseId2;
  return *this;
}

KyIntersectResult::~KyIntersectResult() { release(); }

// Frees the parts before the record that points to them. A view returns at once and keeps its
// pointer; an owner is left with a null record, which makes a second call harmless.
void KyIntersectResult::release() {
  if (!m_owns || !m_result) return;
  ZancIntersectResult* r = m_result;
  if (ZancTriangleList* list = r->scratchTriangleList) {
    ZanMemoryAPI.destroy(list->triangles);
    ZanMemoryAPI.destroy(list);
  }
  if (ZanPool* pool = r->contactPool) {
    // The buffer came from this pool, so it goes back before the pool itself is released.
    if (r->contacts) ZanPoolFree(pool, r->contacts);
    ZanPoolRelease(pool);
    ZanMemoryAPI.destroy(pool);
  }
  ZanMemoryAPI.destroy(r);
  m_result = nullptr;
  m_owns = 0;
}

// Through a view this resets the owner's record as well.
void KyIntersectResult::reset() {
  if (m_result) ZancIntersectResultReset(m_result);
}

// Without a pair the outputs are not written, so callers should set them to null first. With a
// pair, a model that has no geometry writes null. Either pointer may be null if that side is not
// wanted.
void KyIntersectResult::getCollisionGeometryPair(KyCollisionGeometry** first, KyCollisionGeometry** second) const {
  if (!m_result || !m_result->pair) return;
  if (first) *first = getCollisionGeometry(modelOf(m_result, 0));
  if (second) *second = getCollisionGeometry(modelOf(m_result, 1));
}

void KyIntersectResult::getParticleSystemPair(KyParticleSystem** first, KyParticleSystem** second) const {
  if (!m_result || !m_result->pair) return;
  const ZancModel* a = modelOf(m_result, 0);
  const ZancModel* b = modelOf(m_result, 1);
  if (first) *first = a ? static_cast<KyParticleSystem*>(a->particleSystem) : nullptr;
  if (second) *second = b ? static_cast<KyParticleSystem*>(b->particleSystem) : nullptr;
}

// Follows the same output rule as getCollisionGeometryPair(). Each geometry is asked for its own
// part, with no climb to an enclosing composite.
void KyIntersectResult::getPartPair(KyPart** first, KyPart** second) const {
  if (!m_result || !m_result->pair) return;
  const KyCollisionGeometry* a = getCollisionGeometry(modelOf(m_result, 0));
  const KyCollisionGeometry* b = getCollisionGeometry(modelOf(m_result, 1));
  if (first) *first = a ? a->getPart() : nullptr;
  if (second) *second = b ? b->getPart() : nullptr;
}

int KyIntersectResult::getContactMaxCount() const { return m_result ? m_result->contactMaxCount : 0; }

int KyIntersectResult::getContactCount() const { return m_result ? m_result->contactCount : 0; }

int KyIntersectResult::getGroupCount() const { return m_result ? m_result->groupCount : 0; }

double KyIntersectResult::getSafeTime() const { return m_result ? m_result->safeTime : 0.0; }

bool KyIntersectResult::isPairTouching() const { return m_result && m_result->touching != 0; }

void KyIntersectResult::getContactsNormal(double normal[3]) const {
  // The caller's array keeps its old values when there is no record.
  if (!m_result) return;
  for (int i = 0; i < 3; ++i) normal[i] = m_result->contactsNormal[i];
}

// The group accessors check nothing, unlike the counts above: the record must exist and k must be
// from 0 to getGroupCount() - 1.
void KyIntersectResult::getGroupNormal(int k, double normal[3]) const {
  for (int i = 0; i < 3; ++i) normal[i] = m_result->groups[k].normal[i];
}

double KyIntersectResult::getGroupSurface(int k) const { return m_result->groups[k].surface; }

double KyIntersectResult::getGroupVolume(int k) const { return m_result->groups[k].volume; }

KyMath::Vector3T<double>& KyIntersectResult::getGroupVolumeCenter(int k) const {
  // The reference points into the record, so writing through it changes the group, and it dies
  // with the record.
  return *reinterpret_cast<KyMath::Vector3T<double>*>(m_result->groups[k].volumeCenter);
}

int KyIntersectResult::getGroupContactCount(int k) const { return m_result->groups[k].contactCount; }

// Contacts are stored group by group, so the sizes of the earlier groups add up to the start: with
// sizes 2, 3 and 1, group 2 begins at contact 5. The sum is made anew on each call.
int KyIntersectResult::getGroupFirstContactIndex(int k) const {
  int first = 0;
  for (int g = 0; g < k; ++g) first += m_result->groups[g].contactCount;
  return first;
}

// The index is not checked; it must be below getContactCount().
KyCollisionContact KyIntersectResult::getContact(int i) const {
  return KyCollisionContact(m_result->contacts + i, modelOf(m_result, 0), modelOf(m_result, 1));
}

KyIntersectResult::CollisionContactIterator KyIntersectResult::collisionContactBegin() const {
  return CollisionContactIterator(m_result ? m_result->contacts : nullptr, m_result);
}

// The end carries no result and serves only for comparison. Without a record or a buffer, begin
// and end both hold a null contact pointer.
KyIntersectResult::CollisionContactIterator KyIntersectResult::collisionContactEnd() const {
  if (!m_result || !m_result->contacts) return CollisionContactIterator(nullptr, nullptr);
  return CollisionContactIterator(m_result->contacts + m_result->contactCount, nullptr);
}

}  // namespace Ky
