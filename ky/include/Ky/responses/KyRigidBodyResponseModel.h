#pragma once
// The response model of rigid bodies: contacts between geometries of its own response id become
// contact constraints of the dynamics world. It keeps the material table the contacts read.
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyResponseModel.h"
#include "Ky/responses/KyRigidBodyResponseFunctors.h"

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

  // Leaving a universe, ends the contact chains that no remaining response of their pair keeps.
  void _onUniverseChanged(KyUniverse* universe) override;
  // Gives back the chains of dynamics contacts on the universe's pairs that no combination of
  // their response ids answers with a goodbye any more: nothing else would end them.
  void endOrphanedContactChains(KyUniverse* universe) const;
  // Responds only to its own id: contacts between rigid bodies.
  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

  const KySmartPtr<KyResponseStartBody_Body>& getHelloFunctor() const { return m_hello; }
  const KySmartPtr<KyResponseBody_Body>& getActiveFunctor() const { return m_active; }
  const KySmartPtr<KyResponseEndBody_Body>& getGoodbyeFunctor() const { return m_goodbye; }
  const KySmartPtr<KyResponseNotifyBody_Body>& getNotifyFunctor() const { return m_notify; }

 protected:
  ~KyRigidBodyResponseModel() override;

 private:
  KyMaterialTable* m_table = nullptr;
  bool m_ownsTable = false;
  KySmartPtr<KyResponseStartBody_Body> m_hello;
  KySmartPtr<KyResponseBody_Body> m_active;
  KySmartPtr<KyResponseEndBody_Body> m_goodbye;
  KySmartPtr<KyResponseNotifyBody_Body> m_notify;
};

}  // namespace Ky
