#pragma once
// The collision library's view of a terrain: a query that returns the grid under a box of the
// terrain's frame, and the terrain's box. The owning shape binds the query and keeps the box.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "CxRGHeightField.h"
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "ZancFramework.h"

// The header comes first: the registry reads the type id through a ZancGeometry pointer.
struct KY_CORE_API ZancHeightFieldQueryInterface {
  using Query = std::function<CxRGHeightField_*(const KyMath::Vector3T<double>& minimum,
                                                const KyMath::Vector3T<double>& maximum)>;

  ZancGeometry header;
  Query heightPatchQuery;
  double minimum[3];  // the terrain's box in its own frame; 0 at creation
  double maximum[3];

  // The query's grid for the box, passed through; an empty query throws std::bad_function_call.
  CxRGHeightField_* getHeightPatch(const KyMath::Vector3T<double>& lo, const KyMath::Vector3T<double>& hi) const {
    return heightPatchQuery(lo, hi);
  }
};

KY_CORE_C_API uint16_t gZancHeightFieldQueryInterfaceTypeId;
KY_CORE_C_API uint16_t ZancHeightFieldQueryInterfaceGetTypeId(void);
KY_CORE_C_API void ZancHeightFieldQueryInterfaceRegister(void);
// Takes the query over (the argument is left empty); the record comes from the process heap.
KY_CORE_API ZancHeightFieldQueryInterface* ZancHeightFieldQueryInterfaceCreate(
    ZancHeightFieldQueryInterface::Query&& heightPatchQuery);

KY_CORE_C_API void ZancHeightFieldQueryInterfaceDestroy(ZancGeometry* g);
KY_CORE_C_API void ZancHeightFieldQueryInterfaceGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3],
                                                        double box[6]);
KY_CORE_C_API void ZancHeightFieldQueryInterfaceGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancHeightFieldQueryInterfaceGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancHeightFieldQueryInterfaceGetSupport(ZancGeometry* g, const double* t, const double d[3],
                                                           double p[3]);
KY_CORE_C_API int32_t ZancHeightFieldQueryInterfaceGetMassProperties(ZancGeometry* g, double frame[16],
                                                                     double inertia[9], double* volume);
KY_CORE_C_API bool ZancHeightFieldQueryInterfaceGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);
