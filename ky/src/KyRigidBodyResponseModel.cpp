/*
 * Builds the body-to-body response: one set of four functors is created with the model and handed
 * to each pair whose other model has the same response ID. Materials go through a table that is
 * either supplied by the caller or created and owned here; m_ownsTable records which, so that only
 * an owned table is deleted.
 */
#include "Ky/KyRigidBodyResponseModel.h"

#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyMaterial.h"
#include "Ky/KyMaterialTable.h"
#include "Ky/KyResponsePair.h"
#include "Ky/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KyRigidBodyResponseModel::KyRigidBodyResponseModel(KyMaterialTable* table)
    : m_table(table),
      m_hello(new KyResponseStartBody_Body()),
      m_active(new KyResponseBody_Body(this)),
      m_goodbye(new KyResponseEndBody_Body()),
      m_notify(new KyResponseNotifyBody_Body()) {
  // Without a table from the caller the model makes its own, so the methods below can use m_table
  // without a check.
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
  // Passing the current table again must stop here: going on would delete an owned table and then
  // keep the pointer to it.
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
  // This user's claim goes first, so the table is asked to remove the material only after it.
  if (user) material->unregisterUsage(user);
  m_table->removeMaterial(material);
}

bool KyRigidBodyResponseModel::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  if (other.getResponseID() != getResponseID()) return false;
  pair.hello = m_hello;
  pair.active = m_active;
  pair.goodbye = m_goodbye;
  pair.notify = m_notify;
  return true;
}

}  // namespace Ky
