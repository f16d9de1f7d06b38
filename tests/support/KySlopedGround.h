#pragma once
// The grounds a host builds first, as a slope whose surface falls along +x at angle theta (0:
// flat) over x0 to x1 and -halfWidth to halfWidth across: a plane, static boxes laid end to end, a
// height field and a triangle mesh of square cells. Static parts of `material` (null: the
// universe's default). And what a part does going down one.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"

namespace KyTest {

// q = a b, quaternions (w, x, y, z): turn by b, then by a.
inline void multiplyQuaternions(const double a[4], const double b[4], double q[4]) {
  q[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  q[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  q[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  q[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

struct Slope {
  using Vec = KyMath::Vector3T<double>;
  double theta;
  double x0, x1, halfWidth;
  // Down the slope, and its normal.
  Vec s() const { return Vec(std::cos(theta), 0.0, -std::sin(theta)); }
  Vec n() const { return Vec(std::sin(theta), 0.0, std::cos(theta)); }
  double z(double x) const { return -x * std::tan(theta); }
  // Its length along the slope, and where it starts.
  double along() const { return (x1 - x0) / std::cos(theta); }
  Vec start() const { return Vec(x0, 0.0, z(x0)); }
  // The turn about y that lays a flat shape on it (w, x, y, z).
  void quaternion(double q[4]) const {
    q[0] = std::cos(0.5 * theta);
    q[1] = 0.0;
    q[2] = std::sin(0.5 * theta);
    q[3] = 0.0;
  }
};

// A part going down a slope, stepped for `windows` tenths of a second: the slowest and fastest
// acceleration along the slope over the tenths after the first, its speed along it at the end,
// and the largest turn of its axis `axis` (a column of its rotation) off where that axis started.
struct SlopeRun {
  double slowest = 1e9, fastest = -1e9, speed = 0.0, tilt = 0.0;
};

inline SlopeRun runDownSlope(const Ky::KyPart* p, const Slope& slope, double h, int windows, int axis = 2) {
  const double* m0 = p->getTransform().data();
  const double start[3] = {m0[4 * axis], m0[4 * axis + 1], m0[4 * axis + 2]};
  const int window = static_cast<int>(std::lround(0.1 / h));
  std::vector<double> speed(static_cast<size_t>(windows) + 1, 0.0);
  SlopeRun out;
  for (int i = 1; i <= windows * window; ++i) {
    Ky::KyFrame::instance()->step();
    const double* m = p->getTransform().data();
    const double c = m[4 * axis] * start[0] + m[4 * axis + 1] * start[1] + m[4 * axis + 2] * start[2];
    out.tilt = std::max(out.tilt, std::acos(std::min(1.0, std::fabs(c))));
    if (i % window == 0) speed[static_cast<size_t>(i / window)] = p->getLinearVelocity().dot(slope.s());
  }
  for (int w = 1; w < windows; ++w) {
    const double a = (speed[w + 1] - speed[w]) / 0.1;
    out.slowest = std::min(out.slowest, a);
    out.fastest = std::max(out.fastest, a);
  }
  out.speed = speed[static_cast<size_t>(windows)];
  return out;
}

// A part stood upright on a slope (its z axis along the slope's normal), stepped for a second:
// the largest turn of that axis off the normal, and its mean acceleration down the slope after the
// first 0.2 s.
struct StandingSlide {
  double tilt = 0.0, accel = 0.0;
};

inline StandingSlide runStandingSlide(const Ky::KyPart* p, const Slope& slope, double h) {
  const Slope::Vec n = slope.n();
  const int steps = static_cast<int>(std::lround(1.0 / h)), from = static_cast<int>(std::lround(0.2 / h));
  double v0 = 0.0;
  StandingSlide out;
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    const double* m = p->getTransform().data();
    const double cz = std::min(1.0, std::fabs(m[8] * n.x + m[9] * n.y + m[10] * n.z));
    out.tilt = std::max(out.tilt, std::acos(cz));
    if (i == from) v0 = p->getLinearVelocity().dot(slope.s());
  }
  out.accel = (p->getLinearVelocity().dot(slope.s()) - v0) / (1.0 - from * h);
  return out;
}

inline Ky::KyPart* addStaticShape(Ky::KyUniverse* u, Ky::KyGeometry* shape, Ky::KyMaterial* material) {
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(material ? new Ky::KyCollisionGeometry(shape, material) : new Ky::KyCollisionGeometry(shape));
  part->setControl(Ky::KyPart::kStatic);
  u->addPart(part);
  return part;
}

// A static part laid on the slope (turned by it), at `at`.
inline Ky::KyPart* addOnSlope(Ky::KyUniverse* u, const Slope& slope, Ky::KyGeometry* shape, Ky::KyMaterial* material,
                              const Slope::Vec& at) {
  double q[4];
  slope.quaternion(q);
  Ky::KyPart* p = addStaticShape(u, shape, material);
  p->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  p->setPosition(at.x, at.y, at.z);
  return p;
}

inline void addSlopedPlane(Ky::KyUniverse* u, const Slope& slope, Ky::KyMaterial* material) {
  addOnSlope(u, slope, new Ky::KyPlane(), material, Slope::Vec(0.0, 0.0, 0.0));
}

// Boxes 1 m deep and `length` long along the slope, end to end, seams across the road.
inline void addSlopedBoxes(Ky::KyUniverse* u, const Slope& slope, double length, Ky::KyMaterial* material) {
  const int count = static_cast<int>(std::ceil(slope.along() / length - 1e-9));
  for (int i = 0; i < count; ++i)
    addOnSlope(u, slope, new Ky::KyBox(length, 2 * slope.halfWidth, 1.0), material,
               slope.start() + slope.s() * ((i + 0.5) * length) - slope.n() * 0.5);
}

inline void addSlopedHeightField(Ky::KyUniverse* u, const Slope& slope, double cell, Ky::KyMaterial* material) {
  const int nx = static_cast<int>(std::lround((slope.x1 - slope.x0) / cell));
  const int ny = static_cast<int>(std::lround(2 * slope.halfWidth / cell));
  Ky::KyArray<double> heights(static_cast<size_t>((nx + 1) * (ny + 1)));
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) heights[static_cast<size_t>(j * (nx + 1) + i)] = slope.z(slope.x0 + i * cell);
  addStaticShape(u, new Ky::KyHeightField(nx, ny, cell, cell, slope.x0, -slope.halfWidth, heights), material);
}

inline void addSlopedMesh(Ky::KyUniverse* u, const Slope& slope, double cell, Ky::KyMaterial* material) {
  const int nx = static_cast<int>(std::lround((slope.x1 - slope.x0) / cell));
  const int ny = static_cast<int>(std::lround(2 * slope.halfWidth / cell));
  auto* mesh = new Ky::KyTriangleMeshBVTree(2 * nx * ny);
  auto corner = [&](int i, int j) {
    const double x = slope.x0 + i * cell;
    return Slope::Vec(x, -slope.halfWidth + j * cell, slope.z(x));
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const Slope::Vec a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1), d = corner(i, j + 1);
      mesh->addMergedTriangleByVertexCopy(&a.x, &b.x, &c.x, 1e-9);
      mesh->addMergedTriangleByVertexCopy(&a.x, &c.x, &d.x, 1e-9);
    }
  mesh->build();
  addStaticShape(u, mesh, material);
}

}  // namespace KyTest
