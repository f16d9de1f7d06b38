// A capsule or a box held above a mesh by less than the pair's threshold keeps its contacts across
// the gap, at the gap's separation, over a flat floor and across a ridge between two triangles;
// beyond the threshold, or for a request that only asks whether they touch, a gap is no touch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../support/mesh_primitive_util.h"

namespace {

using ZancTest::MeshModel;
using ZancTest::MeshPrimitive;
using ZancTest::Transform;

class MeshGapContacts : public ZancTest::MeshFixture {};

// Two triangles falling 10 degrees away from a ridge along y at z = 0, the ridge a convex crease
// between them (its other edges free).
MeshModel* ridgeMesh() {
  const double L = 3.0, drop = -L * std::tan(10.0 * M_PI / 180.0);
  ZancTest::Vertices v = {{0, -L, 0}, {0, L, 0}, {L, 0, drop}, {-L, 0, drop}};
  MeshModel* m = new MeshModel(v, {{0, 2, 1}, {0, 1, 3}});
  const float cosine = static_cast<float>(std::cos(20.0 * M_PI / 180.0));
  const float sine = static_cast<float>(std::sin(20.0 * M_PI / 180.0));
  for (const int corner : {2, 3}) {  // edge P1-P0 of the first triangle, P0-P1 of the second
    m->mesh->corners[static_cast<size_t>(corner)].cosine = cosine;
    m->mesh->corners[static_cast<size_t>(corner)].sine = sine;
  }
  return m;
}

MeshModel* gapFloorMesh() {
  ZancTest::Vertices v;
  ZancTest::Triangles t;
  ZancTest::floorGrid(6, 6.0, v, t);
  MeshModel* m = new MeshModel(v, t);
  for (auto& c : m->mesh->corners) {
    c.cosine = 1.0f;
    c.sine = 0.0f;
  }
  return m;
}

// Runs `fn` on the placed pair: beyond the threshold (0.002) no touch and no contact; within it a
// touch with at least `least` contacts, each at the gap's separation, from the shape down to the
// mesh (and, for a face laid on the mesh, at the gap's height); a request that only asks whether
// they touch finds no touch across a gap.
void expectContactsAcrossTheGap(MeshPrimitive& mp, ZancIntersectFn fn, double gap, int32_t least, bool onFace) {
  const int32_t touching = mp.run(fn);
  if (gap > mp.p.threshold()) {
    EXPECT_EQ(touching, 0);
    EXPECT_EQ(mp.p.result.contactCount, 0);
    return;
  }
  ASSERT_EQ(touching, 1);
  ASSERT_GE(mp.p.result.contactCount, least);
  for (int i = 0; i < mp.p.result.contactCount; ++i) {
    const ZancContact& c = mp.p.result.contacts[i];
    EXPECT_NEAR(c.separation, gap, 1e-8) << "contact " << i;
    EXPECT_NEAR(c.normal[2], -1.0, 1e-9) << "contact " << i;
    if (onFace) {
      EXPECT_NEAR(c.position[2], gap, 1e-8) << "contact " << i;
    }
  }
  if (gap > 0.0) {
    mp.p.request.contactMaxCount = 0;
    EXPECT_EQ(mp.run(fn), 0);
  }
}

TEST_F(MeshGapContacts, ACapsuleKeepsItsContactsAcrossTheGap) {
  for (const bool ridge : {false, true})
    for (const double gap : {0.0, 0.0005, 0.0015, 0.0025}) {
      SCOPED_TRACE(std::string(ridge ? "across the ridge" : "on the floor") + ", gap " + std::to_string(gap));
      MeshPrimitive mp(ridge ? ridgeMesh() : gapFloorMesh());
      mp.p.useCapsule(1, 0.1, 0.3);
      // Lying along x: across the ridge, its middle over the ridge's line.
      mp.p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0.0, 0.35, 0.1 + gap);
      expectContactsAcrossTheGap(mp, ZancTriangleMeshCapsule, gap, 1, false);
    }
}

// A box over the ridge rests its face on the ridge's line: across a gap that line lies off the
// box and gave no candidate point, so the box got no contact until it had sunk into the mesh.
TEST_F(MeshGapContacts, ABoxKeepsItsContactsAcrossTheGap) {
  for (const bool ridge : {false, true})
    for (const double turn : {0.0, 0.5})
      for (const double gap : {0.0, 0.0005, 0.0015, 0.0025}) {
        SCOPED_TRACE(std::string(ridge ? "over the ridge" : "on the floor") + ", turned " + std::to_string(turn) +
                     ", gap " + std::to_string(gap));
        MeshPrimitive mp(ridge ? ridgeMesh() : gapFloorMesh());
        mp.p.useBox(1, 0.25, 0.25, 0.25);
        mp.p.t[1] = Transform::rotation(0, 0, 1, turn, 0.0, 0.1, 0.25 + gap);
        expectContactsAcrossTheGap(mp, ZancTriangleMeshBox, gap, 2, true);
      }
}

}  // namespace
