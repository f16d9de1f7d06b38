#pragma once
// The host's face of one pair intersection: which geometries met under which response ids, whether
// they touch, the contacts and their groups. Usually a view over a result that the bridge or a
// query owns; a result made with a contact count owns its record, contact buffer and triangle list.
#include <cstddef>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

struct ZancContact;
struct ZancModel;
struct ZancIntersectResult;

namespace Ky {

class KyCollisionGeometry;
class KyMaterial;
class KyParticleSystem;
class KyPart;

// The collision geometry a model belongs to; null for a null model or one without geometry.
KY_CORE_API KyCollisionGeometry* getCollisionGeometry(const ZancModel* model);
// Marks a particle model with its particle system.
KY_CORE_API void setParticleSystem(ZancModel* model, KyParticleSystem* particleSystem);

// Read-only view of one contact of a result, with the result's two models. Copied freely.
class KY_CORE_API KyCollisionContact {
 public:
  KyCollisionContact(ZancContact* contact, ZancModel* model1, ZancModel* model2)
      : m_contact(contact), m_model1(model1), m_model2(model2) {}

  void getNormal(double normal[3]) const;
  // The point on surface 0 (first geometry) or 1; a position on neither surface is returned as is.
  void getPosition(double position[3], int surface) const;
  // Positive when the geometries overlap.
  double getPenetration() const;
  void setPenetration(double penetration);
  // Feature codes on the first and second geometry.
  void getDimensions(short& first, short& second) const;
  void getIndices(int& index1, int& index2) const;
  int getIndex1() const;
  int getIndex2() const;
  int getSurfaceIndex() const;

  KyMaterial* getMaterial1() const;
  KyMaterial* getMaterial2() const;
  void getMaterials(KyMaterial*& first, KyMaterial*& second) const;
  // Places in the material table; KyMaterial::kInvalidID for a missing or unregistered material.
  size_t getMaterialIndex1() const;
  size_t getMaterialIndex2() const;
  void getMaterialIndices(size_t& first, size_t& second) const;

  KyCollisionGeometry* getCollisionGeometry1() const;
  KyCollisionGeometry* getCollisionGeometry2() const;
  // Whether the shape of geometry 1 (which == 1) or else geometry 2 is exactly of the class type.
  bool isOfExactClassType(int which, int classType) const;

  ZancContact* getZancContact() const { return m_contact; }

 private:
  ZancContact* m_contact;
  ZancModel* m_model1;
  ZancModel* m_model2;
};

class KY_CORE_API KyIntersectResult {
 public:
  // Walks the contacts of a result; equality compares the contacts only.
  class KY_CORE_API CollisionContactIterator {
   public:
    CollisionContactIterator(ZancContact* contact, ZancIntersectResult* result)
        : m_contact(contact), m_result(result) {}
    KyCollisionContact operator*() const;
    CollisionContactIterator& operator++();
    CollisionContactIterator operator++(int) {
      CollisionContactIterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const CollisionContactIterator& o) const { return m_contact == o.m_contact; }
    bool operator!=(const CollisionContactIterator& o) const { return m_contact != o.m_contact; }

   private:
    ZancContact* m_contact;
    ZancIntersectResult* m_result;  // null in the end iterator
  };

  // A view; the inner result stays its owner's.
  explicit KyIntersectResult(ZancIntersectResult* result = nullptr, int id1 = -1, int id2 = -1)
      : m_owns(0), m_result(result), m_responseId1(id1), m_responseId2(id2) {}
  // Owns an inner result with room for contactCount contacts and a triangle list for
  // triangle-based geometry. Response ids -1.
  explicit KyIntersectResult(int contactCount);
  // A copy is always a view over the same inner result: only the original frees what it owns.
  KyIntersectResult(const KyIntersectResult& other);
  KyIntersectResult& operator=(const KyIntersectResult& other);
  virtual ~KyIntersectResult();
  virtual const char* getClassName() const { return "KyIntersectResult"; }

  bool ownsResult() const { return m_owns != 0; }
  ZancIntersectResult* getZancIntersectResult() const { return m_result; }
  void setResponseIDPair(int id1, int id2) {
    m_responseId1 = id1;
    m_responseId2 = id2;
  }

  // Clears counts, groups, touching and safe time; the buffer stays.
  void reset();

  // Nothing is written without an inner result or pair.
  void getCollisionGeometryPair(KyCollisionGeometry** first, KyCollisionGeometry** second) const;
  void getParticleSystemPair(KyParticleSystem** first, KyParticleSystem** second) const;
  void getPartPair(KyPart** first, KyPart** second) const;
  void getResponseIDPair(int& id1, int& id2) const {
    id1 = m_responseId1;
    id2 = m_responseId2;
  }

  int getContactMaxCount() const;
  int getContactCount() const;
  int getGroupCount() const;
  // Seconds into the step at which the pair first touches; 0.0 without an inner result.
  double getSafeTime() const;
  bool isPairTouching() const;
  void getContactsNormal(double normal[3]) const;

  // Group k's record; k is not checked.
  void getGroupNormal(int k, double normal[3]) const;
  double getGroupSurface(int k) const;
  double getGroupVolume(int k) const;
  KyMath::Vector3T<double>& getGroupVolumeCenter(int k) const;
  int getGroupContactCount(int k) const;
  // Index of group k's first contact: the contacts of the groups before it.
  int getGroupFirstContactIndex(int k) const;

  // Contact i; i is not checked.
  KyCollisionContact getContact(int i) const;
  CollisionContactIterator collisionContactBegin() const;
  CollisionContactIterator collisionContactEnd() const;

 private:
  void release();

  unsigned char m_owns;
  ZancIntersectResult* m_result;
  int m_responseId1;
  int m_responseId2;
};

}  // namespace Ky
