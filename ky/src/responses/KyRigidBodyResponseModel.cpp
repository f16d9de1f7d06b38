/*
 * Hands out the functors that run contacts between geometries sharing this response id, and owns
 * or borrows the material table. The functors are created once with the model and shared by the
 * response pairs it fills in. When the model leaves its universe, it walks the space's new and
 * current pairs and ends the contact chains that no remaining response would end.
 */
#include "Ky/responses/KyRigidBodyResponseModel.h"

#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancSpace.h"

namespace Ky {

KyRigidBodyResponseModel::KyRigidBodyResponseModel(KyMaterialTable* table)
    : m_table(table),
      m_hello(new KyResponseStartBody_Body()),
      m_active(new KyResponseBody_Body(this)),
      m_goodbye(new KyResponseEndBody_Body()),
      m_notify(new KyResponseNotifyBody_Body()) {
  // Without a table the model makes its own, and m_ownsTable tells the destructor and
  // setMaterialTable to delete it.
  if (!m_table) {
    m_table = new KyMaterialTable();
    m_ownsTable = true;
  }
}

KyRigidBodyResponseModel::~KyRigidBodyResponseModel() {
  if (m_ownsTable) delete m_table;
}

const char* KyRigidBodyResponseModel::getClassName() const { return "KyRigidBodyResponseModel"; }

// Takes a table only while no geometry can be using the old one, and never owns it. Passing the
// current table must return early, or an owned one would be deleted and then kept.
void KyRigidBodyResponseModel::setMaterialTable(KyMaterialTable* table) {
  KyAssertImplementation(__FILE__, __LINE__, table != nullptr,
                         "KyRigidBodyResponseModel::setMaterialTable: table cannot be null.\n");
  const bool unused = !getUniverse() || getUniverse()->getCollisionGeometries().empty();
  KyAssertImplementation(
      __FILE__, __LINE__, unused,
      "KyRigidBodyResponseModel::setMaterialTable: response model must be unregistered or associated universe must "
      "be empty.\n");
  // A handler that returns from the assertion must not see live contacts lose their table.
  if (!table || table == m_table || !unused) return;
  if (m_ownsTable) delete m_table;
  m_table = table;
  m_ownsTable = false;
}

KyMaterial* KyRigidBodyResponseModel::registerMaterial(const KyMaterial* material, KyBase* user) {
  if (!material) return nullptr;
  KyMaterial* registered = m_table->registerMaterial(material);
  // The usage goes on the material the table returned, not on the argument.
  if (registered) registered->registerUsage(user);
  return registered;
}

void KyRigidBodyResponseModel::unregisterMaterial(KyMaterial* material, KyBase* user) {
  if (!material) return;
  // The user is dropped first, so the table's removal no longer meets this user's claim.
  if (user) material->unregisterUsage(user);
  m_table->removeMaterial(material);
}

namespace {

// Whether a combination of the pair's response ids still runs a goodbye, which will end the chain.
bool runsGoodbye(const KyBridge& bridge, const ZancModelPair& pair) {
  const ZancModel* a = pair.model[0];
  const ZancModel* b = pair.model[1];
  if (!a || !b) return false;
  const int count = static_cast<int>(bridge.getResponseCount());
  for (size_t i = 0; i < a->responseIds.size(); ++i) {
    for (size_t j = 0; j < b->responseIds.size(); ++j) {
      const int ia = static_cast<int>(a->responseIds[i]);
      const int ib = static_cast<int>(b->responseIds[j]);
      // Ids outside the bridge's table have no entry to look up.
      if (ia < 0 || ib < 0 || ia >= count || ib >= count) continue;
      if (bridge.getResponse(ia, ib)->goodbye) return true;
    }
  }
  return false;
}

}  // namespace

void KyRigidBodyResponseModel::_onUniverseChanged(KyUniverse* universe) {
  // Leaving: the universe has taken this model's id from its geometries and clears the table
  // next.
  if (!universe && getUniverse()) endOrphanedContactChains(getUniverse());
}

void KyRigidBodyResponseModel::endOrphanedContactChains(KyUniverse* universe) const {
  KyBridge* bridge = universe ? universe->getBridge() : nullptr;
  ZancSpace* space = universe ? universe->getZancSpace() : nullptr;
  if (!bridge || !space) return;
  KyResponsePair none;  // the goodbye is told no table entry: the entries are going
  for (ZancSpaceListNode* head : {space->getNewPairs(), space->getCurrentPairs()}) {
    // The lists are circular with the head as sentinel, so a head linked to itself gives no
    // iteration.
    for (ZancSpaceListNode* node = head->next; node != head; node = node->next) {
      ZancModelPair* pair = &ZancSpacePairRecordFromNode(node)->pair;
      // A chain that a remaining goodbye will end is left alone, so that it is not ended twice.
      if (!pair->responseData || runsGoodbye(*bridge, *pair)) continue;
      KyCollisionGeometryPair view(pair);
      (*m_goodbye)(bridge, &view, &none);
    }
  }
}

// Answers only for the same response id; otherwise the pair stays untouched.
bool KyRigidBodyResponseModel::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  if (other.getResponseID() != getResponseID()) return false;
  pair.hello = m_hello;
  pair.active = m_active;
  pair.goodbye = m_goodbye;
  pair.notify = m_notify;
  return true;
}

}  // namespace Ky
