#pragma once
// The relative position and orientation constraint (type 7): slot 0's attachment point held at
// slot 1's and the relative orientation of the attachments held at a target quaternion; both
// targets can move at a relative velocity, and with plastic deformation each build adopts the
// current relative pose. Type 6, reached only by unlocking, keeps the three linear rows.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"

struct ZanPool;
struct ZandBody;

struct ZandRPROConstraint {
  ZandBaseConstraint base;
  double attachmentQuaternions[2][4];  // (w, x, y, z), in each body's frame
  int32_t attachmentQuaternionGiven[2];
  double relativeLinearVelocity[3];  // in slot 1's attachment axes
  double relativeQuaternion[4];      // target t
  double relativeAngularVelocity[3];
  int32_t linearPlasticDeformation;
  int32_t angularPlasticDeformation;
};

KY_CORE_C_API ZandBaseConstraint* ZandRPROCreate(ZanPool* pool);
KY_CORE_C_API void ZandRPROReset(ZandBaseConstraint* record);
KY_CORE_C_API void ZandRPROOnBodyChanged(ZandBaseConstraint* record, ZandBody* body, int32_t slot);
// Moves the targets by the relative velocities over h.
KY_CORE_C_API void ZandRPROUpdateKinematics(ZandBaseConstraint* record, double h);
