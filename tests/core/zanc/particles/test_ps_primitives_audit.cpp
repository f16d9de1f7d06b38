// Particles set at known gaps from every primitive, over scenes scaled 0.1 to 10 times and radii up
// to the cell size: resting, grazing within and beyond the tolerance, sunk and with the centre
// inside; the depth is the gap, the normal the surface's outward one and the position on it.
#include <cmath>
#include <string>
#include <vector>

#include "../support/ps_test_util.h"

namespace psPrimitivesAudit {

using ZancTest::PsPair;
using ZancTest::PsScene;
using ZancTest::PsTest;
using ZancTest::Transform;

// A surface point of the shape at unit scale and its outward unit normal, in the shape's frame;
// `inside` when a centre 0.1 inside along -n still has q as its nearest point.
struct Probe {
  double q[3], n[3];
  bool inside;
};

struct Shape {
  const char* name;
  ZancIntersectFn fn;
  std::vector<Probe> probes;
};

constexpr double kR2 = 0.70710678118654752, kR3 = 0.57735026918962576;

// Scaled geometry records for one scale.
struct Geometries {
  ZancBox box{};
  ZancSphere sphere{};
  ZancCapsule capsule{};
  ZancCylinder cylinder{};
  ZancPlane plane{};
  explicit Geometries(double s) {
    box.header.typeId = kZancBoxTypeId;
    box.halfExtents[0] = 0.8 * s;
    box.halfExtents[1] = 0.5 * s;
    box.halfExtents[2] = 0.3 * s;
    sphere.header.typeId = kZancSphereTypeId;
    sphere.radius = 0.7 * s;
    capsule.header.typeId = kZancCapsuleTypeId;
    capsule.radius = 0.3 * s;
    capsule.halfLength = 0.6 * s;
    cylinder.header.typeId = kZancCylinderTypeId;
    cylinder.radius = 0.4 * s;
    cylinder.halfHeight = 0.5 * s;
    plane.header.typeId = kZancPlaneTypeId;
  }
  ZancGeometry* of(const char* name) {
    const std::string n(name);
    if (n == "box") return &box.header;
    if (n == "sphere") return &sphere.header;
    if (n == "capsule") return &capsule.header;
    if (n == "cylinder") return &cylinder.header;
    return &plane.header;
  }
};

std::vector<Shape> shapes() {
  const double c[3] = {0.6, 0.0, 0.8};  // a capsule end direction
  return {
      {"box",
       ZancPsBox,
       {{{0.8, 0.1, 0.05}, {1, 0, 0}, true},
        {{0.2, -0.1, -0.3}, {0, 0, -1}, true},
        {{0.8, 0.5, 0.0}, {kR2, kR2, 0}, false},
        {{0.8, -0.5, 0.3}, {kR3, -kR3, kR3}, false}}},
      {"sphere",
       ZancPsSphere,
       {{{0.7 * 0.36, -0.7 * 0.48, 0.7 * 0.8}, {0.36, -0.48, 0.8}, true}, {{-0.7, 0, 0}, {-1, 0, 0}, true}}},
      {"capsule",
       ZancPsCapsule,
       {{{0.3, 0, 0.2}, {1, 0, 0}, true},
        {{0.3 * c[0], 0, 0.6 + 0.3 * c[2]}, {c[0], c[1], c[2]}, true},
        {{0, 0, -0.9}, {0, 0, -1}, true}}},
      {"cylinder",
       ZancPsCylinder,
       {{{0, -0.4, 0.1}, {0, -1, 0}, true},
        {{0.1, 0.1, 0.5}, {0, 0, 1}, true},
        {{0.4, 0, -0.5}, {kR2, 0, -kR2}, false}}},
      {"plane", ZancPsPlane, {{{0.3, -0.2, 0}, {0, 0, 1}, true}, {{-0.5, 0.6, 0}, {0, 0, 1}, true}}},
  };
}

void toWorld(const Transform& t, const double u[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = u[0] * t.m[k] + u[1] * t.m[4 + k] + u[2] * t.m[8 + k] + t.m[12 + k];
}
void rotate(const Transform& t, const double u[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = u[0] * t.m[k] + u[1] * t.m[4 + k] + u[2] * t.m[8 + k];
}

TEST_F(PsTest, ParticlesAtKnownGapsFromEveryPrimitiveOverScalesAndRadii) {
  for (const double s : {0.1, 1.0, 10.0}) {
    const double tol = 0.01 * s, cell = 0.5 * s;
    // Tilted frames, and for the plane both its axis-aligned and its general path.
    const Transform poses[] = {Transform::rotation(0.6, 0, 0.8, 0.7, 0.1 * s, -0.2 * s, 0.3 * s),
                               Transform::translation(-0.2 * s, 0.1 * s, 0.05 * s)};
    for (const double rFraction : {0.1, 0.4, 1.0}) {
      const double r = rFraction * cell;
      for (const Shape& shape : shapes()) {
        for (const Transform& pose : poses) {
          SCOPED_TRACE(::testing::Message() << shape.name << " scale " << s << " radius " << r << " pose "
                                            << (&pose - poses));
          // Gaps beyond touching: resting, grazing within and beyond the tolerance, sunk by half
          // the radius, and (where the probe allows) the centre 0.1 inside.
          std::vector<double> gaps = {0.0, 0.5 * tol, 1.5 * tol, -0.5 * r};
          struct Expect {
            double centre[3], normal[3], surface[3], gap;
          };
          std::vector<Expect> expects;
          for (const Probe& p : shape.probes)
            for (size_t g = 0; g < gaps.size() + (p.inside ? 1 : 0); ++g) {
              const double gap = g < gaps.size() ? gaps[g] : -(r + 0.1 * s);
              double local[3], surface[3];
              for (int k = 0; k < 3; ++k) {
                surface[k] = s * p.q[k];
                local[k] = surface[k] + p.n[k] * (r + gap);
              }
              Expect e;
              toWorld(pose, local, e.centre);
              toWorld(pose, surface, e.surface);
              rotate(pose, p.n, e.normal);
              e.gap = gap;
              expects.push_back(e);
            }
          PsScene scene(static_cast<int32_t>(expects.size()), cell, 16, static_cast<float>(r), tol);
          for (const Expect& e : expects) scene.add(e.centre[0], e.centre[1], e.centre[2]);
          scene.update();
          Geometries geometries(s);
          PsPair pair(scene, geometries.of(shape.name), pose, 64);
          const int32_t count = pair.run(shape.fn);
          // The grid keeps a cell's particles together: a contact's particle is found by its place.
          std::vector<const ZancContact*> byParticle(expects.size(), nullptr);
          for (int32_t c = 0; c < count; ++c) {
            const ZancContact& k = pair.contacts[c];
            const float* p = scene.position(k.index1);
            size_t nearest = 0;
            double best = 1e300;
            for (size_t i = 0; i < expects.size(); ++i) {
              double d = 0.0;
              for (int j = 0; j < 3; ++j) d += (p[j] - expects[i].centre[j]) * (p[j] - expects[i].centre[j]);
              if (d < best) best = d, nearest = i;
            }
            EXPECT_EQ(byParticle[nearest], nullptr) << "one contact a particle";
            byParticle[nearest] = &k;
          }
          const double near = 2e-5 * s;  // positions are single precision
          for (size_t i = 0; i < expects.size(); ++i) {
            const Expect& e = expects[i];
            const ZancContact* k = byParticle[i];
            SCOPED_TRACE(::testing::Message() << "gap " << e.gap << " particle " << i);
            if (e.gap > tol) {
              EXPECT_EQ(k, nullptr) << "beyond the tolerance";
              continue;
            }
            ASSERT_NE(k, nullptr) << "touching or within the tolerance";
            EXPECT_NEAR(k->separation, e.gap, near);
            double nn = 0.0;
            for (int j = 0; j < 3; ++j) nn += k->normal[j] * e.normal[j];
            EXPECT_NEAR(nn, 1.0, 1e-5) << "from the shape towards the particle";
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(k->position[j], e.surface[j], near) << "on the surface";
          }
        }
      }
    }
  }
}

}  // namespace psPrimitivesAudit
