#pragma once
// A triangle list of two floor triangles (indices 10 and 11) in z = 0 that hands out both
// whatever the query, and the view the pair routines fill.
#include <cstdint>

#include "ZancPrimitives.h"
#include "ZancTriangleList.h"

namespace ZancTest {

struct ListFloor {
  double corners[12] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
  double up[3] = {0, 0, 1};
  ZancUserTriangle entries[2]{};
  ZancUserTriangle buffer[8]{};
  ZancTriangleList* list = nullptr;
  ZancTriangleList view{};
  static int32_t all(void*, const double*, const double*, ZancTriangleList* l) {
    const ListFloor* f = static_cast<const ListFloor*>(l->userData);
    l->triangles[0] = f->entries[0];
    l->triangles[1] = f->entries[1];
    return l->triangleCount = 2;
  }
  ListFloor() {
    const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) entries[t].vertex[k] = &corners[3 * tri[t][k]];
      entries[t].normal = up;
      entries[t].triangleIndex = static_cast<uint32_t>(10 + t);
    }
    list = ZancTriangleListCreate(10, 10, 1, nullptr);
    list->aabbGenerator = all;
    list->userData = this;
    view.triangles = buffer;
    view.triangleCapacity = 8;
  }
  ~ListFloor() { ZancGeometryDestroyRecord(&list->header); }
  ListFloor(const ListFloor&) = delete;
  ListFloor& operator=(const ListFloor&) = delete;
};

}  // namespace ZancTest
