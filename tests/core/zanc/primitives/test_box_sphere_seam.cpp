// A sphere beside a box's edge, its centre a radius above the top face: moving onto the box along
// that face (as over the seam onto the next box of a floor laid end to end) it touches the face's
// plane under its centre; at rest, leaving, climbing or sinking, or coming at the side face, it
// keeps the edge's contact, so that a sphere on a lone edge rolls off and one meeting a step meets
// its edge.
#include <cmath>

#include "../support/box_pair_util.h"

namespace {

using ZancTest::BoxPair;
using ZancTest::Transform;

// A direction and a point of the box's frame in the world.
void rotate(const double* t, const double v[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = v[0] * t[k] + v[1] * t[4 + k] + v[2] * t[8 + k];
}
void toWorld(const double* t, const double p[3], double out[3]) {
  rotate(t, p, out);
  for (int k = 0; k < 3; ++k) out[k] += t[12 + k];
}

struct SeamCase {
  const char* what;
  double centre[3];   // in the box's frame; the box's half extents are 1
  double sphereV[3];  // in the box's frame
  double boxV[3];
  bool onTheFace;
};

const SeamCase kSeamCases[] = {
    {"rolling onto the face", {-1.02, 0.0, 1.5}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, true},
    {"aslant onto the face", {-1.02, 0.3, 1.5}, {1.0, -2.0, 0.0}, {0.0, 0.0, 0.0}, true},
    {"over a corner onto the face", {-1.02, -1.02, 1.5}, {1.0, 1.0, 0.0}, {0.0, 0.0, 0.0}, true},
    {"the box coming under it", {-1.02, 0.0, 1.5}, {0.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, true},
    {"sunk by less than the slack", {-1.02, 0.0, 1.499}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, true},
    {"at rest", {-1.02, 0.0, 1.5}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, false},
    {"leaving", {-1.02, 0.0, 1.5}, {-1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, false},
    {"along the edge", {-1.02, 0.0, 1.5}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}, false},
    {"climbing over the edge", {-1.02, 0.0, 1.4995}, {1.0, 0.0, 0.2}, {0.0, 0.0, 0.0}, false},
    {"falling onto the edge", {-1.02, 0.0, 1.5}, {1.0, 0.0, -0.2}, {0.0, 0.0, 0.0}, false},
    {"sunk past the slack", {-1.02, 0.0, 1.497}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, false},
    {"into the side face", {-1.5, 0.0, 1.01}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, false},
};

class BoxSphereSeam : public ZancTest::Fixture {};

TEST_F(BoxSphereSeam, OntoTheFaceAlongItElseTheEdge) {
  const double r = 0.5;
  const Transform poses[] = {Transform(), Transform::rotation(0.0, 0.6, 0.8, 0.7, 3.0, -2.0, 1.0)};
  for (const Transform& pose : poses)
    for (const SeamCase& c : kSeamCases) {
      SCOPED_TRACE(testing::Message() << c.what << (&pose == poses ? "" : ", box turned"));
      BoxPair p;
      p.setBoxA(1.0, 1.0, 1.0);
      p.useSphere(r);
      p.t[0] = pose;
      double world[3], sv[3], bv[3];
      toWorld(pose.m, c.centre, world);
      rotate(pose.m, c.sphereV, sv);
      rotate(pose.m, c.boxV, bv);
      p.t[1] = Transform::translation(world[0], world[1], world[2]);
      for (int k = 0; k < 3; ++k) {
        p.v[1][k] = sv[k];
        p.v[0][k] = bv[k];
      }
      // The plain sphere-box test on the same centre.
      double depth;
      lsVec3 normal, point;
      short features;
      const double thr = p.threshold();
      ASSERT_TRUE(OverlapOBBSphere(depth, normal, point, features, thr, lsVec3{1.0, 1.0, 1.0}, r,
                                   lsVec3{c.centre[0], c.centre[1], c.centre[2]}));
      ASSERT_NE(features & 0xFF, 2);
      ASSERT_EQ(p.run(ZancBoxSphere), 1);
      ASSERT_EQ(p.result.contactCount, 1);
      const ZancContact& k = p.result.contacts[0];
      double n[3], at[3];
      if (c.onTheFace) {
        const double down[3] = {0.0, 0.0, -1.0}, under[3] = {c.centre[0], c.centre[1], 1.0};
        rotate(pose.m, down, n);
        toWorld(pose.m, under, at);
      } else {
        const double edge[3] = {normal.x, normal.y, normal.z}, onEdge[3] = {point.x, point.y, point.z};
        rotate(pose.m, edge, n);
        toWorld(pose.m, onEdge, at);
      }
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(k.normal[j], n[j], 1e-12);
        EXPECT_NEAR(k.position[j], at[j], 1e-12);
        EXPECT_NEAR(p.result.contactsNormal[j], n[j], 1e-12);
      }
      // Never deeper than the shapes are.
      EXPECT_NEAR(k.separation, depth, 1e-15);
    }
}

}  // namespace
