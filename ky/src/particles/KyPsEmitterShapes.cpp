/*
 * Draws starting positions and velocities for emitters shaped as a disc, rectangle, sphere,
 * triangle mesh or point. The base emitter decides how many particles are due and calls these
 * draws, which add the emitter's own position and velocity; moving the result with a followed
 * transform or a parent is left to the base. The flat shapes keep a normal, two axes in their
 * plane and the sine and cosine of the spread ready between draws, while the mesh takes its normal
 * from the chosen triangle. Changing the number or order of random draws changes the particles
 * that a given generator state yields.
 */
#include "Ky/particles/KyPsEmitterShapes.h"

#include <cmath>

#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "KyMath/Vector3T.h"
#include "ZancVec3.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyDiscEmitter, KyPsEmitter)
KY_DEFINE_CLASS_TYPE(KyRectangleEmitter, KyPsEmitter)
KY_DEFINE_CLASS_TYPE(KySphereEmitter, KyPsEmitter)
KY_DEFINE_CLASS_TYPE(KyTriangleMeshEmitter, KyPsEmitter)
KY_DEFINE_CLASS_TYPE(KyPointEmitter, KyPsEmitter)

namespace {

constexpr double kHalfPi = 1.5707963267948966;
// Each pass halves the angle to the normal; past this many nothing representable changes, and
// a cosine that rounding keeps just below the target would otherwise never end the loop.
constexpr int kMaxConePasses = 64;

// The generator's disc draw (KyRandomNumberGenerator::generateDisc): the same draws in the same
// order, local so that it inlines, and with the random signs applied without branches (they are
// coin flips that no predictor learns).
inline double unitDraw(KyRandomNumberGenerator& random) {
  // Both ends are included: the largest output gives exactly 1.
  return static_cast<double>(random.next()) / static_cast<double>(KyRandomNumberGenerator::kLargestOutput);
}

inline void discDraw(KyRandomNumberGenerator& random, double& x, double& y) {
  double a = 0.0;
  double b = 0.0;
  // Points of the unit square beyond the quarter circle are drawn again, which keeps the density
  // even over the disc: 0.9 and 0.8 sum to 1.45 in squares and are rejected.
  do {
    a = unitDraw(random);
    b = unitDraw(random);
  } while (a * a + b * b > 1.0);
  // a and b are not negative: a draw below 0.5 makes them negative, as the branch would.
  const double signX = unitDraw(random) - 0.5;
  const double signY = unitDraw(random) - 0.5;
  x = std::copysign(a, signX);
  y = std::copysign(b, signY);
}

// Along the normal at s cos(spread), plus the emitter velocity.
void normalVelocity(double s, double cosSpread, const double* n, const float* base, float* v) {
  for (int e = 0; e < 3; ++e) v[e] = static_cast<float>(s * cosSpread * n[e] + base[e]);
}

// The sideways part, at most s sin(spread), from a point (ex, ey) of the unit disc.
void sidewaysVelocity(double s, double sinSpread, double ex, double ey, const double* e1, const double* e2, float* v) {
  // This adds to v, so normalVelocity has to have written it first.
  for (int e = 0; e < 3; ++e) v[e] += static_cast<float>(s * sinSpread * ex * e1[e]);
  for (int e = 0; e < 3; ++e) v[e] += static_cast<float>(s * sinSpread * ey * e2[e]);
}

// The flat emitters' spread: at most pi/2, its sine and cosine kept for the draws.
double clampSpread(double spread, double& sinSpread, double& cosSpread) {
  // Past pi/2 the cosine would turn negative and send particles backwards through the emitter's
  // surface.
  const double clamped = spread > kHalfPi ? kHalfPi : spread;
  sinSpread = std::sin(clamped);
  cosSpread = std::cos(clamped);
  return clamped;
}

}  // namespace

// ---- disc

KyDiscEmitter::KyDiscEmitter() : KyPsEmitter(kDisc) {}

void KyDiscEmitter::setNormal(double x, double y, double z) {
  m_normal[0] = x;
  m_normal[1] = y;
  m_normal[2] = z;
  ZancVec3Normalize(m_normal);
  const KyMath::Vector3T<double> n(m_normal[0], m_normal[1], m_normal[2]);
  KyMath::Vector3T<double> p;
  KyMath::Vector3T<double> q;
  // The draw uses this pair both to place points on the disc and to spread velocities sideways, so
  // it must be renewed whenever the normal changes.
  n.planeSpace(p, q);
  m_axis1[0] = p.x;
  m_axis1[1] = p.y;
  m_axis1[2] = p.z;
  m_axis2[0] = q.x;
  m_axis2[1] = q.y;
  m_axis2[2] = q.z;
}

void KyDiscEmitter::getNormal(double* out) const {
  for (int e = 0; e < 3; ++e) out[e] = m_normal[e];
}

void KyDiscEmitter::getAxes(double* first, double* second) const {
  for (int e = 0; e < 3; ++e) {
    first[e] = m_axis1[e];
    second[e] = m_axis2[e];
  }
}

void KyDiscEmitter::setVelocityAngularSpread(double spread) {
  m_velocityAngularSpread = clampSpread(spread, m_sinSpread, m_cosSpread);
}

void KyDiscEmitter::randomPositionAndVelocity(float* p, float* v) { draw(p, v); }

// Running the same draw as the single call keeps a batch identical to n calls in a row, which the
// base emitter's batch path relies on.
void KyDiscEmitter::randomPositionsAndVelocities(const VectorAccessor& p, const VectorAccessor& v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) draw(p.at(i), v.at(i));
}

inline void KyDiscEmitter::draw(float* p, float* v) {
  double dx = 0.0;
  double dy = 0.0;
  discDraw(m_random, dx, dy);
  const double a = dx * m_radius;
  const double b = dy * m_radius;
  // One component at a time, kept in registers: small arrays here cost store-forwarding stalls.
  const float px = static_cast<float>(a * m_axis1[0] + m_position[0]) + static_cast<float>(b * m_axis2[0]);
  const float py = static_cast<float>(a * m_axis1[1] + m_position[1]) + static_cast<float>(b * m_axis2[1]);
  const float pz = static_cast<float>(a * m_axis1[2] + m_position[2]) + static_cast<float>(b * m_axis2[2]);
  const double s = drawSpeed();
  // The speed splits into a fixed part along the normal and a random part across it. With s = 10
  // and a spread of pi/6, the part along is 8.66 and the part across at most 5, so the whole lies
  // between 8.66 and 10 before the emitter's velocity is added.
  const double along = s * m_cosSpread;
  float vx = static_cast<float>(along * m_normal[0] + m_velocity[0]);
  float vy = static_cast<float>(along * m_normal[1] + m_velocity[1]);
  float vz = static_cast<float>(along * m_normal[2] + m_velocity[2]);
  // Without a spread the second disc draw is skipped, so switching the spread on also alters the
  // positions of later particles.
  if (m_velocityAngularSpread > 0.0) {
    double ex = 0.0;
    double ey = 0.0;
    discDraw(m_random, ex, ey);
    const double side1 = s * m_sinSpread * ex;
    const double side2 = s * m_sinSpread * ey;
    vx = vx + static_cast<float>(side1 * m_axis1[0]) + static_cast<float>(side2 * m_axis2[0]);
    vy = vy + static_cast<float>(side1 * m_axis1[1]) + static_cast<float>(side2 * m_axis2[1]);
    vz = vz + static_cast<float>(side1 * m_axis1[2]) + static_cast<float>(side2 * m_axis2[2]);
  }
  p[0] = px;
  p[1] = py;
  p[2] = pz;
  v[0] = vx;
  v[1] = vy;
  v[2] = vz;
}

// ---- rectangle

KyRectangleEmitter::KyRectangleEmitter() : KyPsEmitter(kRectangle) {}

// The first axis keeps its direction, and the second is rebuilt at right angles to it within the
// same plane. From (1, 0, 0) and (1, 1, 0) come the normal (0, 0, 1) and the second axis (0, 1,
// 0). The inputs must not be parallel, as their cross product would then have no direction.
void KyRectangleEmitter::setAxes(const double* a1, const double* a2) {
  for (int e = 0; e < 3; ++e) {
    m_axis1[e] = a1[e];
    m_axis2[e] = a2[e];
  }
  ZancVec3Normalize(m_axis1);
  ZancVec3Normalize(m_axis2);
  ZancVec3::cross3(m_axis1, m_axis2, m_normal);
  ZancVec3Normalize(m_normal);
  ZancVec3::cross3(m_normal, m_axis1, m_axis2);
}

void KyRectangleEmitter::getAxes(double* first, double* second, double* normal) const {
  for (int e = 0; e < 3; ++e) {
    first[e] = m_axis1[e];
    second[e] = m_axis2[e];
    normal[e] = m_normal[e];
  }
}

void KyRectangleEmitter::setVelocityAngularSpread(double spread) {
  m_velocityAngularSpread = clampSpread(spread, m_sinSpread, m_cosSpread);
}

void KyRectangleEmitter::randomPositionAndVelocity(float* p, float* v) {
  // The rectangle is centred on m_position: with a size of 4, a draw of 0.25 gives 1 - 2 = -1.
  const double a = uniform() * m_size1 - m_size1 * 0.5;
  const double b = uniform() * m_size2 - m_size2 * 0.5;
  for (int e = 0; e < 3; ++e) p[e] = static_cast<float>(b * m_axis2[e] + a * m_axis1[e]) + m_position[e];
  const double s = drawSpeed();
  normalVelocity(s, m_cosSpread, m_normal, m_velocity, v);
  // As for the disc, the sideways part reuses the in-plane axes and takes draws only when there is
  // a spread.
  if (m_velocityAngularSpread > 0.0) {
    double ex = 0.0;
    double ey = 0.0;
    discDraw(m_random, ex, ey);
    sidewaysVelocity(s, m_sinSpread, ex, ey, m_axis1, m_axis2, v);
  }
}

// ---- sphere

KySphereEmitter::KySphereEmitter() : KyPsEmitter(kSphere) {}

KySphereEmitter::KySphereEmitter(EmitterType type) : KyPsEmitter(type) {}

void KySphereEmitter::randomPositionAndVelocity(float* p, float* v) {
  float d[3];
  // One direction serves both position and velocity, so a particle starts on the sphere's surface,
  // not inside it, and leaves along its radius.
  randomUnitDirection(d);
  const double s = drawSpeed();
  for (int e = 0; e < 3; ++e) v[e] = static_cast<float>(d[e] * s + m_velocity[e]);
  for (int e = 0; e < 3; ++e) p[e] = static_cast<float>(d[e] * m_radius + m_position[e]);
}

// ---- triangle mesh

KyTriangleMeshEmitter::KyTriangleMeshEmitter(KyTriangleMeshBVTree* mesh) : KyPsEmitter(kTriangleMesh), m_mesh(mesh) {}

KyTriangleMeshEmitter::~KyTriangleMeshEmitter() { m_mesh.release(); }

// Null is allowed: canDraw then holds the emitter back until a mesh is set.
void KyTriangleMeshEmitter::setTriangleMesh(KyTriangleMeshBVTree* mesh) { m_mesh = mesh; }

KyTriangleMeshBVTree* KyTriangleMeshEmitter::getTriangleMesh() const { return m_mesh.get(); }

// No clamp is needed up to pi: the draw mirrors directions to the normal's side, so a cosine of
// zero or less simply admits the whole half-sphere.
void KyTriangleMeshEmitter::setVelocityAngularSpread(double spread) {
  m_velocityAngularSpread = spread;
  m_cosSpread = std::cos(spread);
}

// The base emitter asks this before drawing, because randomPositionAndVelocity uses the mesh and
// its triangles without a check.
bool KyTriangleMeshEmitter::canDraw() const {
  const KyTriangleMeshData* data = m_mesh ? m_mesh->getMeshData() : nullptr;
  return data && data->getTriangleCount() > 0;
}

void KyTriangleMeshEmitter::randomPositionAndVelocity(float* p, float* v) {
  const KyTriangleMeshData* data = m_mesh->getMeshData();
  const int n = data->getTriangleCount();
  // Over all n triangles: scaling by n - 1 would leave the last one out (a draw of exactly 1 aside).
  int t = static_cast<int>(uniform() * n);
  // A draw of exactly 1 gives t = n, one past the last triangle, and is brought back to n - 1.
  if (t < 0 || t >= n) t = t < 0 ? 0 : n - 1;
  const KyTriangleMeshData::Vec3& normal = data->getTriangleNormal(t);
  const double N[3] = {normal.x, normal.y, normal.z};
  KyTriangleMeshData::Vec3* q1 = nullptr;
  KyTriangleMeshData::Vec3* q2 = nullptr;
  KyTriangleMeshData::Vec3* q3 = nullptr;
  data->getTriangleVertexPointers(t, q1, q2, q3);
  const double a[3] = {q1->x, q1->y, q1->z};
  const double b[3] = {q2->x, q2->y, q2->z};
  const double c[3] = {q3->x, q3->y, q3->z};
  randomPointInTriangle(p, a, b, c);
  for (int e = 0; e < 3; ++e) p[e] += m_position[e];

  double d[3] = {N[0], N[1], N[2]};
  // Without a spread the particle leaves exactly along the triangle's normal.
  if (m_velocityAngularSpread > 0.0) {
    KyRandomNumberGenerator::Vector3 r;
    m_random.generateDirection(r);
    d[0] = r.x;
    d[1] = r.y;
    d[2] = r.z;
    double k = ZancVec3::dot3(d, N);
    // A direction behind the surface is mirrored through the origin, so the angle to the normal is
    // at most a right angle before the narrowing starts.
    if (k < 0.0) {
      for (double& x : d) x = -x;
      k = -k;
    }
    // Adding the unit normal to the unit direction and scaling back to length 1 halves the angle
    // between them. For a spread of 15 degrees, a direction at 80 degrees goes to 40, 20 and then
    // 10, where the loop stops.
    for (int pass = 0; m_cosSpread > k && pass < kMaxConePasses; ++pass) {
      const double m[3] = {d[0] + N[0], d[1] + N[1], d[2] + N[2]};
      const double mm = ZancVec3::dot3(m, m);
      // Guards the division below against a sum of length zero.
      if (mm > 0.0) {
        const double inv = std::sqrt(mm);
        for (int e = 0; e < 3; ++e) d[e] = m[e] / inv;
      } else {
        d[0] = 1.0;
        d[1] = 0.0;
        d[2] = 0.0;
      }
      k = ZancVec3::dot3(d, N);
    }
  }
  const double s = drawSpeed();
  for (int e = 0; e < 3; ++e) v[e] = static_cast<float>(d[e] * s + m_velocity[e]);
}

// ---- point

KyPointEmitter::KyPointEmitter() : KyPsEmitter(kPoint) {}

void KyPointEmitter::randomPositionAndVelocity(float* p, float* v) {
  if (m_radius > 0.0) {
    float g[3];
    // Triples with a squared length below 1 are drawn again, so particles start at m_radius or
    // farther from the centre, with no upper limit. For example, (0.5, 0.5, 0.5) sums to 0.75 and
    // is rejected.
    do {
      for (float& x : g) x = static_cast<float>(m_random.generateGaussian(0.0, 1.0));
    } while (static_cast<double>(g[0]) * g[0] + static_cast<double>(g[1]) * g[1] + static_cast<double>(g[2]) * g[2] <
             1.0);
    for (int e = 0; e < 3; ++e) p[e] = static_cast<float>(g[e] * m_radius + m_position[e]);
  } else {
    for (int e = 0; e < 3; ++e) p[e] = m_position[e];
  }
  // With a mean speed of zero, no direction or speed is drawn, and each particle gets exactly the
  // emitter's velocity.
  if (m_speedMean > 0.0) {
    float d[3];
    randomUnitDirection(d);
    const double s = drawSpeed();
    for (int e = 0; e < 3; ++e) v[e] = static_cast<float>(d[e] * s + m_velocity[e]);
  } else {
    for (int e = 0; e < 3; ++e) v[e] = m_velocity[e];
  }
}

}  // namespace Ky
