// A mesh floor holding triangles of no area (a repeated corner, three corners on a line, one point)
// under every primitive resting or sunk on it: the contacts stay finite with unit normals and the
// floor's depth, as over a clean floor.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/mesh_primitive_util.h"

namespace meshPrimitivesAudit {

using namespace ZancTest;

// A floor of 8 x 8 quads over [-2, 2]^2 at z = 0 with, in its plane and on it, triangles of no area.
MeshModel* floorWithDegenerates(bool withDegenerates) {
  Vertices v;
  Triangles t;
  floorGrid(8, 4.0, v, t);
  if (withDegenerates) {
    const int base = static_cast<int>(v.size());
    v.emplace_back(0.1, 0.1, 0.0);
    v.emplace_back(0.3, 0.2, 0.0);
    v.emplace_back(0.5, 0.3, 0.0);
    v.emplace_back(-0.2, 0.15, 0.0);
    t.push_back({base, base + 1, base + 2});      // on a line
    t.push_back({base, base, base + 3});          // a repeated corner
    t.push_back({base + 3, base + 3, base + 3});  // a point
  }
  MeshModel* m = new MeshModel(v, t);
  for (auto& c : m->mesh->corners) {
    c.cosine = 1.0f;
    c.sine = 0.0f;
  }
  return m;
}

class MeshPrimitivesAudit : public MeshFixture {};

TEST_F(MeshPrimitivesAudit, TrianglesOfNoAreaLeaveEveryPrimitivesContactsSound) {
  for (const double sunk : {0.0, 0.02}) {
    struct Case {
      const char* name;
      ZancIntersectFn fn;
    };
    for (const Case& c : {Case{"box", ZancTriangleMeshBox}, Case{"sphere", ZancTriangleMeshSphere},
                          Case{"capsule", ZancTriangleMeshCapsule}, Case{"cylinder", ZancTriangleMeshCylinder}}) {
      int32_t counts[2] = {0, 0};
      for (const bool degenerate : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << " sunk " << sunk << (degenerate ? " over degenerates" : ""));
        MeshPrimitive m(floorWithDegenerates(degenerate));
        const std::string name(c.name);
        if (name == "box") {
          m.p.useBox(1, 0.4, 0.3, 0.25);
          m.p.t[1] = Transform::rotation(0, 0, 1, 0.3, 0.2, 0.2, 0.25 - sunk);
        } else if (name == "sphere") {
          m.p.useSphere(1, 0.3);
          m.p.t[1] = Transform::translation(0.2, 0.2, 0.3 - sunk);
        } else if (name == "capsule") {
          m.p.useCapsule(1, 0.2, 0.5);
          m.p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0.2, 0.2, 0.2 - sunk);
        } else {
          m.p.useCylinder(1, 0.3, 0.4);
          m.p.t[1] = Transform::translation(0.15, 0.2, 0.4 - sunk);
        }
        const int32_t touching = m.run(c.fn);
        EXPECT_EQ(touching != 0, m.p.result.contactCount > 0);
        counts[degenerate ? 1 : 0] = m.p.result.contactCount;
        for (int32_t i = 0; i < m.p.result.contactCount; ++i) {
          const ZancContact& k = m.p.result.contacts[i];
          for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(std::isfinite(k.position[j]) && std::isfinite(k.normal[j])) << "contact " << i;
          }
          EXPECT_NEAR(k.normal[2], -1.0, 1e-6) << "contact " << i;
          EXPECT_NEAR(k.separation, -sunk, 1e-6) << "contact " << i;
          EXPECT_NEAR(k.position[2], 0.0, sunk + 1e-6) << "contact " << i;
        }
      }
      EXPECT_GT(counts[0], 0) << c.name;
      EXPECT_GT(counts[1], 0) << c.name;
    }
  }
}

}  // namespace meshPrimitivesAudit
