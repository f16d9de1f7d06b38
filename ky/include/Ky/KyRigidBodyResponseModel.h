#pragma once
// The response model of rigid bodies: contacts between geometries of its own response id become
// contact constraints of the dynamics world. It keeps the material table the contacts read.
#include "Ky/KyCoreExport.h"
#include "Ky/KyResponseModel.h"

namespace Ky {

class KyBase;
class KyMaterial;
class KyMaterialTable;

class KY_CORE_API KyRigidBodyResponseModel : public KyResponseModel {
 public:
  // Uses the table without owning it; null makes and owns a table of its own.
  explicit KyRigidBodyResponseModel(KyMaterialTable* table = nullptr);

  const char* getClassName() const override;

  KyMaterialTable* getMaterialTable() const { return m_table; }
  // Not null; the model must be unregistered or its universe without geometries.
  void setMaterialTable(KyMaterialTable* table);
  // The table's material of that name (registered when new), with one use by user recorded.
  KyMaterial* registerMaterial(const KyMaterial* material, KyBase* user);
  // Gives back user's use; the table drops the material once nothing uses it.
  void unregisterMaterial(KyMaterial* material, KyBase* user);

  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

 protected:
  ~KyRigidBodyResponseModel() override;

 private:
  KyMaterialTable* m_table = nullptr;
  bool m_ownsTable = false;
};

}  // namespace Ky
