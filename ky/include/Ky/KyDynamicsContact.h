#pragma once
// The host's view of one contact constraint of a dynamics world. A pointer to it is the address
// of the contact record itself: the class has no data of its own and is never made on its own;
// its operations read and write the record.
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

struct ZandBaseConstraint;

namespace Ky {

class KyPart;
class KyContactMaterial;

class KY_CORE_API KyDynamicsContact {
 public:
  // Calls the friction-direction callback of the first simulated body with this contact, or the
  // second body's when the first has none.
  void applyFrictionDirectionSubscriber();

  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 349; }
  bool isOfClassType(int type) const;
  bool isOfExactClassType(int type) const { return type == 349; }
  int getExactClassType() const { return 349; }

  KyDynamicsContact(const KyDynamicsContact&) {}
  KyDynamicsContact& operator=(const KyDynamicsContact&) = delete;

  // The view of a contact record (inner type 5); null for null.
  static KyDynamicsContact* fromRecord(ZandBaseConstraint* record) {
    return reinterpret_cast<KyDynamicsContact*>(record);
  }
  ZandBaseConstraint* getZandConstraint() { return reinterpret_cast<ZandBaseConstraint*>(this); }
  const ZandBaseConstraint* getZandConstraint() const { return reinterpret_cast<const ZandBaseConstraint*>(this); }

  // Overlap along the normal, positive when the shapes overlap.
  double getPenetration() const;
  void setPenetration(double penetration);
  // World frame.
  void getPosition(double& x, double& y, double& z) const;
  // The parts of the two simulated bodies (merge roots); null for a missing body.
  void getPartPair(KyPart*& first, KyPart*& second) const;
  // The parts the contact was made for, before any merging.
  void getOriginalPartPair(KyPart*& first, KyPart*& second) const;
  // The contact's own copy; null before the record was reset.
  KyContactMaterial* getContactMaterial();

 private:
  KyDynamicsContact() = default;
};

}  // namespace Ky
