#include "Ky/KyRigidBodyResponseModel.h"

#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyMaterial.h"
#include "Ky/KyMaterialTable.h"
#include "Ky/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KyRigidBodyResponseModel::KyRigidBodyResponseModel(KyMaterialTable* table) : m_table(table) {
  if (!m_table) {
    m_table = new KyMaterialTable();
    m_ownsTable = true;
  }
}

KyRigidBodyResponseModel::~KyRigidBodyResponseModel() {
  if (m_ownsTable) delete m_table;
}

const char* KyRigidBodyResponseModel::getClassName() const { return "KyRigidBodyResponseModel"; }

void KyRigidBodyResponseModel::setMaterialTable(KyMaterialTable* table) {
  KyAssertImplementation(__FILE__, __LINE__, table != nullptr,
                         "KyRigidBodyResponseModel::setMaterialTable: table cannot be null.\n");
  KyAssertImplementation(
      __FILE__, __LINE__, !getUniverse() || getUniverse()->getCollisionGeometries().empty(),
      "KyRigidBodyResponseModel::setMaterialTable: response model must be unregistered or associated universe must "
      "be empty.\n");
  if (!table || table == m_table) return;
  if (m_ownsTable) delete m_table;
  m_table = table;
  m_ownsTable = false;
}

KyMaterial* KyRigidBodyResponseModel::registerMaterial(const KyMaterial* material, KyBase* user) {
  if (!material) return nullptr;
  KyMaterial* registered = m_table->registerMaterial(material);
  if (registered) registered->registerUsage(user);
  return registered;
}

void KyRigidBodyResponseModel::unregisterMaterial(KyMaterial* material, KyBase* user) {
  if (!material) return;
  if (user) material->unregisterUsage(user);
  m_table->removeMaterial(material);
}

// The contact functors come with the rigid-body response.
bool KyRigidBodyResponseModel::_specifyResponseFunctions(const KyResponseModel& /*other*/,
                                                         KyResponsePair& /*pair*/) const {
  return false;
}

}  // namespace Ky
