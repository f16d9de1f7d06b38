#pragma once
// Mass data and time integration of solver bodies: inertia and added-mass tensors, world-frame
// inertia, momenta, the stabilized inverse mass with which the solver couples bodies, the
// gyroscopic torque, accelerations and the integration of velocities, positions and orientations.
//
// Most steps exist twice: a scalar form (scalar mass, 3x3 inertia) and a 6x6 form for bodies with
// an added-mass record. The list operations pick the 6x6 form per body when `ignoreAddedMass` is
// 0 and the body has a record, else the scalar form; they give the per-body results bit for bit.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"

// Five 6x6 tensors, row-major: [0] body-frame mass tensor (added mass plus the body's own mass
// and inertia), [1] the same in world axes, [2] inverse of [0], [3] inverse in world axes,
// [4] inverse of the stabilized (Kirchhoff) tensor, which the solver uses.
struct ZandsAddedMassRecord {
  double m[5][36];
};
static_assert(sizeof(ZandsAddedMassRecord) == 1440, "added-mass record size");

// Body data.
// Body and world inertia <- tensor (row-major 3x3); both inverses <- its inverse (not tested for
// singularity). The mass slots are left as they are.
KY_CORE_C_API void ZandsBodySetInertiaTensor(ZandsBody* body, const double tensor[9]);
// Takes a record on first use (nothing happens when none can be had); [0] <- tensor plus the mass
// on the linear diagonal and the body inertia in the angular block; [2] <- its inverse.
KY_CORE_C_API void ZandsBodySetAddedMassTensor(ZandsBody* body, const double tensor[36]);
// Records come from one process-wide pool made on first request and freed with the last record.
// Host thread only: no lock.
KY_CORE_C_API ZandsAddedMassRecord* ZandsAddedMassRecordAlloc(void);
KY_CORE_C_API void ZandsAddedMassRecordFree(ZandsAddedMassRecord* record);
KY_CORE_C_API int32_t ZandsAddedMassRecordCount(void);
KY_CORE_C_API void ZandsBodyGetInverseMassMatrix6x6(const ZandsBody* body, double out[36]);

// World inertia.
KY_CORE_C_API void ZandsBodyUpdateWorldInertia(ZandsBody* body);
KY_CORE_C_API void ZandsBodyUpdateWorldInertiaAddedMass(ZandsBody* body);
KY_CORE_C_API void ZandsBodiesUpdateWorldInertia(ZandsBody* const* bodies, int32_t count, uint8_t ignoreAddedMass);

// Momenta from velocities.
KY_CORE_C_API void ZandsBodyComputeMomentum(ZandsBody* body);
KY_CORE_C_API void ZandsBodyComputeMomentumAddedMass(ZandsBody* body);
KY_CORE_C_API void ZandsBodiesComputeMomentum(ZandsBody* const* bodies, int32_t count, uint8_t ignoreAddedMass);

// Stabilized inverse mass over the step h.
KY_CORE_C_API void ZandsBodyComputeStabilizedInverseMass(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodyComputeStabilizedInverseMassAddedMass(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodiesComputeStabilizedInverseMass(ZandsBody* const* bodies, int32_t count, double h,
                                                           uint8_t ignoreAddedMass);

// The velocity the body's own inertia gives it over a step of h, as the stepper moves it: the
// gyroscopic torque under the stabilised inverse mass, without external or constraint forces or
// damping (a body with added mass keeps its velocity). Read, nothing written to the body.
KY_CORE_C_API void ZandsBodyInertialVelocity(const ZandsBody* body, double h, double out[8]);

// External torque += omega x L.
KY_CORE_C_API void ZandsBodyAddGyroscopicTorque(ZandsBody* body);
KY_CORE_C_API void ZandsBodiesAddGyroscopicTorque(ZandsBody* const* bodies, int32_t count);
// External torque -= omega x L: undoes a second setup of a body shared by several partitions.
KY_CORE_C_API void ZandsBodiesRemoveGyroscopicTorque(ZandsBody* const* bodies, int32_t count);

// Accelerations from the external and constraint forces.
KY_CORE_C_API void ZandsBodyComputeAcceleration(ZandsBody* body);
KY_CORE_C_API void ZandsBodyComputeAccelerationAddedMass(ZandsBody* body);
KY_CORE_C_API void ZandsBodiesComputeAcceleration(ZandsBody* const* bodies, int32_t count, uint8_t ignoreAddedMass);

// Velocities from momenta and accelerations.
KY_CORE_C_API void ZandsBodyComputeVelocity(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodyComputeVelocityAddedMass(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodiesComputeVelocity(ZandsBody* const* bodies, int32_t count, double h,
                                              uint8_t ignoreAddedMass);

// Translation += h v.
KY_CORE_C_API void ZandsBodyIntegratePosition(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodiesIntegratePositions(ZandsBody* const* bodies, int32_t count, double h);
// Orientation quaternion turned by omega over h (about the fast spin axis first when enabled);
// the stored angular velocity is not changed.
KY_CORE_C_API void ZandsBodyIntegrateOrientation(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodiesIntegrateOrientations(ZandsBody* const* bodies, int32_t count, double h);

// Velocity, position, orientation, then the transform's rotation from the quaternion.
KY_CORE_C_API void ZandsBodyIntegrate(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodyIntegrateAddedMass(ZandsBody* body, double h);
KY_CORE_C_API void ZandsBodiesComputeVelocityAndOrientation(ZandsBody* const* bodies, int32_t count, double h,
                                                            uint8_t ignoreAddedMass);
// Position, orientation and rotation; velocities unchanged.
KY_CORE_C_API void ZandsBodiesIntegratePose(ZandsBody* const* bodies, int32_t count, double h);
