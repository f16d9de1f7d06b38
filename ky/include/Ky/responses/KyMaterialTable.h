#pragma once
// Registers materials by name and id and keeps one contact material per pair of them, merged by
// a process-wide merge function and kept current as the materials change. Material 0 is
// "default"; a material the table does not hold is looked up as the default one. The default
// material, like a new one, is frictionless until a friction model is set on it.
#include <cstddef>
#include <memory>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/util/KySymmetricTable2.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"
#include "Ky/util/KyPointer.h"

namespace Ky {

class KY_CORE_API KyMaterialTable {
 public:
  // Writes the merge of first and second into out, through out's setters.
  using MergeMaterialFn = void (*)(const KyMaterial* first, const KyMaterial* second, KyContactMaterial* out);

  // Holds "default" (id 0) and its contact material.
  KyMaterialTable();
  KyMaterialTable(const KyMaterialTable& other);
  ~KyMaterialTable();
  // Copies of the other's materials, in order, and its contact-material values.
  KyMaterialTable& operator=(const KyMaterialTable& other);

  // Forgets every material; those still used are kept aside and revived when a material of
  // their name is registered again. With registerDefault, "default" is registered afresh.
  void clear(bool registerDefault);

  // The registered material of that name, else a new one with material 0's values.
  KyMaterial* registerMaterial(const char* name);
  // m itself when registered here, else the registered material of its name, else a copy of m.
  KyMaterial* registerMaterial(const KyMaterial* m);
  // False, and no change, for the default, a used material or one this table does not hold.
  // The materials above it move down one id.
  bool removeMaterial(KyMaterial* m);

  // Null for a null name, an unknown name or an empty table.
  KyMaterial* getMaterial(const char* name) const;
  // An id not below the count gives material 0; null for an empty table.
  KyMaterial* getMaterial(size_t id) const;
  size_t getMaterialCount() const { return m_materials.size(); }
  // True when m is the material this table holds under m's id.
  bool isRegistered(const KyMaterial* m) const;

  // Materials not held here stand for material 0. An empty table fails its assertion and
  // answers null.
  KyContactMaterial* getContactMaterial(const KyMaterial* a, const KyMaterial* b) const;
  // Null when i or j is not below the count.
  KyContactMaterial* getContactMaterial(size_t i, size_t j) const;
  // Assigns values (and its locked flag) to the pair's contact material; false for a material
  // this table does not hold. An unlocked value set lasts until the materials next change.
  bool setContactMaterial(const KyMaterial* a, const KyMaterial* b, const KyContactMaterial& values);
  const KySymmetricTable2<KyContactMaterial*>& getContactMaterials() const { return m_contactMaterials; }

  // Grows to n materials (new ones named "Material (i)") and builds every missing contact material.
  void extendContactPropertyTable(size_t n);
  // Takes the other table's materials by name (registering missing ones) and its locked
  // contact materials.
  void merge(const KyMaterialTable& other);

  // Every material and every contact material as text to path (stderr for null), or into the
  // dump already open.
  void dump(const char* path) const;

  // A null function keeps the current one.
  static void setMergeMaterialFn(MergeMaterialFn fn);
  static MergeMaterialFn getMergeMaterialFn();
  static void updateContactMaterial(const KyMaterial* first, const KyMaterial* second, KyContactMaterial* out);
  static void defaultMergeMaterialFn(const KyMaterial* first, const KyMaterial* second, KyContactMaterial* out);

 private:
  // A locked contact material of a released material: the other material and its values.
  struct KeptPair {
    KyPointer<KyMaterial> other;
    std::shared_ptr<KyContactMaterial> values;
  };
  struct Released {
    KyPointer<KyMaterial> material;
    std::vector<KeptPair> pairs;
  };
  // Appends m, or the retained material of its name, under the next id; contact materials are
  // left to extendContactPropertyTable. A released m comes back as itself, its kept pairs
  // moved to `pairs`.
  KyMaterial* appendMaterial(const KyMaterial* m, std::vector<KeptPair>* pairs = nullptr);
  // Takes the contact material out of its materials' dependencies and deletes it.
  static void destroyContactMaterial(KyContactMaterial* contact);

  KyArray<KySmartPtr<KyMaterial>> m_materials;
  KySymmetricTable2<KyContactMaterial*> m_contactMaterials;
  KyArray<KySmartPtr<KyMaterial>> m_retainedMaterials;
  // Materials taken out by removeMaterial, watched until they die: registered again, such a
  // material comes back as itself, so whoever holds it keeps setting the table's values, and
  // the pairs the host had locked get their values back.
  std::vector<Released> m_releasedMaterials;
};

}  // namespace Ky
