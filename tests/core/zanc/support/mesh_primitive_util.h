#pragma once
// A triangle mesh as model A and one primitive as model B, with a pool for the walk's
// simplification: the mesh-primitive pair routines run on it directly.
#include <memory>

#include "mesh_contact_util.h"
#include "primitive_pair_util.h"

namespace ZancTest {

struct MeshPrimitive {
  std::unique_ptr<MeshModel> mesh;
  PrimitivePair p;
  ZanPool pool{};
  ZancContact contacts[64];  // room for a second result beside the pair's own

  explicit MeshPrimitive(MeshModel* m) : mesh(m) {
    p.models[0].geometry = &mesh->mesh->mesh->header;
    p.models[0].transform = mesh->t.m;
    p.request.contactMaxCount = 4;
    p.request.faceNormalsFirst = 1;
    ZanPoolInit(&pool, 2, 1024 * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
    p.result.contactPool = &pool;
  }
  ~MeshPrimitive() { ZanPoolRelease(&pool); }
  MeshPrimitive(const MeshPrimitive&) = delete;
  MeshPrimitive& operator=(const MeshPrimitive&) = delete;
  int32_t run(ZancIntersectFn fn) {
    ZancIntersectResultReset(&p.result);
    p.result.pair = &p.pair;
    return fn(&p.pair, &p.result, mesh->t.m, p.t[1].m);
  }
};

}  // namespace ZancTest
