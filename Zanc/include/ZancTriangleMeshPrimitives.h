#pragma once
// A triangle mesh (model A) against a box, capsule, cylinder, plane or sphere (model B): the mesh's
// tree is walked from the root, nodes that cannot touch the primitive are pruned, every leaf
// triangle goes to the primitive's triangle core, and the gathered contacts are simplified into
// the result. Normals point from the primitive towards the mesh.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancTriangleMesh.h"

// Contacts a walk gathers before the final simplification (a stack buffer).
enum { kZancTriangleMeshPrimitiveBuffer = 1000 };

KY_CORE_C_API int32_t ZancTriangleMeshBox(ZancModelPair* pair, ZancIntersectResult* result, const double* transformA,
                                          const double* transformB);
KY_CORE_C_API int32_t ZancTriangleMeshCapsule(ZancModelPair* pair, ZancIntersectResult* result,
                                              const double* transformA, const double* transformB);
KY_CORE_C_API int32_t ZancTriangleMeshCylinder(ZancModelPair* pair, ZancIntersectResult* result,
                                               const double* transformA, const double* transformB);
KY_CORE_C_API int32_t ZancTriangleMeshPlane(ZancModelPair* pair, ZancIntersectResult* result,
                                            const double* transformA, const double* transformB);
KY_CORE_C_API int32_t ZancTriangleMeshSphere(ZancModelPair* pair, ZancIntersectResult* result,
                                             const double* transformA, const double* transformB);

// Test hook: called with the gathered count each time a walk simplifies in the middle of the walk.
typedef void (*ZancTriangleMeshWalkSimplifySpy)(int32_t count);
KY_CORE_C_API void ZancTriangleMeshSetWalkSimplifySpy(ZancTriangleMeshWalkSimplifySpy spy);
