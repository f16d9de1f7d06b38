#pragma once
// Triangle soup with half-edge connectivity. The collision library reads the half-edge array
// directly as the corner array of a TriangleMesh geometry, three records per triangle.
#include <cstddef>
#include <cstdint>

#include "KyMath/Vector3T.h"

namespace Ky {

class KyTriangleMeshData {
 public:
  // One corner of a triangle and the edge that starts there. The vertex pointer comes first:
  // collision code reads it as the corner's position.
  struct HalfEdge {
    KyMath::Vector3T<double>* vertex;
    int32_t opposite;  // twin half-edge index
    float cosine;      // of the angle between the two triangles' normals
    float sine;        // signed, about the edge direction
  };
};

static_assert(sizeof(KyTriangleMeshData::HalfEdge) == 24, "HalfEdge layout");
static_assert(offsetof(KyTriangleMeshData::HalfEdge, opposite) == 8, "HalfEdge layout");
static_assert(offsetof(KyTriangleMeshData::HalfEdge, cosine) == 12, "HalfEdge layout");
static_assert(offsetof(KyTriangleMeshData::HalfEdge, sine) == 16, "HalfEdge layout");

}  // namespace Ky
