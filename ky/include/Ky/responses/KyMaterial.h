#pragma once
// A named surface material, shared through reference counts. It keeps the contact materials
// built from it current: every value change re-merges the unlocked ones at once. It also records
// which objects use it, so that a material table neither removes nor forgets a material in use.
// A geometry in a universe uses the table's material of its material's name: edit that one
// (KyMaterialTable::getMaterial) to change contacts.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyMaterialBase.h"
#include "Ky/util/KyPointer.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyContactMaterial;
class KyMaterialTable;

namespace KyPersistence {
class KyFile;
}  // namespace KyPersistence

class KY_CORE_API KyMaterial : public KyMaterialBase, public KyRefCount {
 public:
  // How the material asks for integrated slip displacement; a pair takes the larger mode.
  enum IntegratedDisplacementMode : int32_t {
    kIntegratedDisplacementNeutral = 0,
    kIntegratedDisplacementDeactivated = 1,
    kIntegratedDisplacementActivated = 2,
    kIntegratedDisplacementNever = 3,
  };

  static constexpr size_t kInvalidID = SIZE_MAX;

  // A new material has friction model none on every axis: its contacts are frictionless until a
  // friction model is set.
  KyMaterial();

  const char* getClassName() const override { return "KyMaterial"; }
  // Renames, then re-merges the unlocked contact materials (their names follow).
  void setName(const char* name) override;

  // The values, the mode and the origin; not the name, id, dependencies or users. Re-merges the
  // unlocked contact materials.
  KyMaterial& operator=(const KyMaterial& other);

  // Place in the material table that registered it; kInvalidID when none did.
  size_t getID() const { return m_id; }
  IntegratedDisplacementMode getIntegratedDisplacementMode() const { return m_integratedDisplacementMode; }

  // Contact materials built from this one (not owned); each listed once.
  void _addDependency(KyContactMaterial* contact);
  void _removeDependency(KyContactMaterial* contact);
  const KyArray<KyContactMaterial*>& getDependencies() const { return m_dependencies; }
  // Re-merges every unlocked dependent contact material.
  void _updateDependecies();
  // Wakes the sleeping bodies of the contacts of the geometries using this material (only those
  // against `other` when given), so that they take up a changed value.
  void _wakeSleepingContacts(const KyMaterial* other = nullptr) const;

  // One more use by user. A null user gets an entry of its own that never counts as a use.
  void registerUsage(KyBase* user);
  // One use less; the entry goes at zero. Nothing for a user that is not registered.
  void unregisterUsage(KyBase* user);
  // True while some user that still exists holds a use.
  bool isRegisteredAsUsed() const;

  KyPersistence::KyFile* getMaterialOrigin() const { return m_origin; }
  void _setMaterialOrigin(KyPersistence::KyFile* origin) { m_origin = origin; }
  std::string getMaterialOriginFilename() const { return m_originFilename; }
  void _setMaterialOriginFilename(const std::string& name) { m_originFilename = name; }

  // The values, then the integrated displacement mode and an empty line.
  void dump(const char* path) const override;

 protected:
  // Goes with its last reference.
  ~KyMaterial() override;
  // The name, values, mode and origin; a copy belongs to no table, has no dependents and no users.
  KyMaterial(const KyMaterial& other);

  void updateValue() override;
  void _setIntegratedDisplacementMode(IntegratedDisplacementMode mode) { m_integratedDisplacementMode = mode; }

 private:
  friend class KyMaterialTable;

  // A user is keyed by its address taken at registration: the observing pointer turns null when
  // the user dies, and a key that changes would hide the entry from every search.
  struct Usage {
    KyPointer<KyBase> user;
    int32_t count = 0;
  };

  // Drops the entries whose user died.
  void pruneUsage() const;

  size_t m_id;
  IntegratedDisplacementMode m_integratedDisplacementMode;
  KyArray<KyContactMaterial*> m_dependencies;
  mutable std::map<const KyBase*, Usage> m_usage;
  KyPersistence::KyFile* m_origin;
  std::string m_originFilename;
};

}  // namespace Ky
