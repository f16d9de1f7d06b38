#pragma once
// The fitting code's own classes (candidate shapes held in a rigid frame, as the primitive fits
// measure and turn them, and the smallest sphere of a point set), exported only so the tests can
// reach them.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/geometry/KyGeometry.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

namespace Ky {
namespace PrimitiveFit {

typedef KyMath::Vector3T<double> Point;

// Columns 0..2 of transform are the volume's axes, column 3 its centre. Extremal arrays hold, per
// axis, the input point of largest (max) or smallest (min) projection; callers zero them.
class KY_CORE_API OrientedVolume {
 public:
  explicit OrientedVolume(const KyTransform& t) : transform(t) {}
  virtual ~OrientedVolume() {}
  virtual double getVolume() const = 0;
  virtual void centerAxis(const Point* points, size_t count);
  virtual void computeExtents(const Point* points, size_t count, bool fixedCenter, Point maxPoints[3],
                              Point minPoints[3]);
  virtual void computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter);
  virtual void computeSmallestEnclosingIterative(const Point* points, size_t count,
                                                 KyGeometry::eSmallestEnclosingLockedAxes lockedAxes,
                                                 bool fixedCenter);
  virtual Point computeRotationAxis(const Point minPoints[3], const Point maxPoints[3], double* length) const;

  Point axis(int k) const { return Point(transform.data()[4 * k], transform.data()[4 * k + 1], transform.data()[4 * k + 2]); }
  void setAxis(int k, const Point& a);
  // Turns the three axes by angle about the unit direction w; the centre stays.
  void rotate(const Point& w, double angle);
  // Fills entries k of the extremal arrays by the projections on axis k.
  void scanAxis(int k, const Point* points, size_t count, Point maxPoints[3], Point minPoints[3]) const;

  KyTransform transform;
};

class KY_CORE_API OrientedBox : public OrientedVolume {
 public:
  OrientedBox(const KyTransform& t, double d0, double d1, double d2) : OrientedVolume(t) {
    extents[0] = d0;
    extents[1] = d1;
    extents[2] = d2;
  }
  double getVolume() const override { return extents[0] * extents[1] * extents[2]; }
  // Half the surface area, the box search's measure.
  double getHalfSurface() const {
    return extents[0] * extents[1] + extents[1] * extents[2] + extents[0] * extents[2];
  }
  void computeExtents(const Point* points, size_t count, bool fixedCenter, Point maxPoints[3],
                      Point minPoints[3]) override;
  void computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter) override;
  void computeSmallestEnclosingIterative(const Point* points, size_t count,
                                         KyGeometry::eSmallestEnclosingLockedAxes lockedAxes,
                                         bool fixedCenter) override;
  Point computeRotationAxis(const Point minPoints[3], const Point maxPoints[3], double* length) const override;

  double extents[3];  // full edge lengths along x, y, z
};

class KY_CORE_API OrientedAxialVolume : public OrientedVolume {
 public:
  OrientedAxialVolume(const KyTransform& t, double h, double r) : OrientedVolume(t), height(h), radius(r) {}
  void computeSmallestEnclosingIterative(const Point* points, size_t count,
                                         KyGeometry::eSmallestEnclosingLockedAxes lockedAxes,
                                         bool fixedCenter) override;

  double height;  // along z
  double radius;
};

class KY_CORE_API OrientedCylinder : public OrientedAxialVolume {
 public:
  OrientedCylinder(const KyTransform& t, double h, double r) : OrientedAxialVolume(t, h, r) {}
  double getVolume() const override;
  void centerAxis(const Point* points, size_t count) override;
  void computeExtents(const Point* points, size_t count, bool fixedCenter, Point maxPoints[3],
                      Point minPoints[3]) override;
  void computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter) override;
  Point computeRotationAxis(const Point minPoints[3], const Point maxPoints[3], double* length) const override;
};

// height is the distance between the centres of the end spheres.
class KY_CORE_API OrientedCapsule : public OrientedAxialVolume {
 public:
  OrientedCapsule(const KyTransform& t, double h, double r) : OrientedAxialVolume(t, h, r) {}
  double getVolume() const override;
  void computeExtents(const Point* points, size_t count, bool fixedCenter, Point maxPoints[3],
                      Point minPoints[3]) override;
  void computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter) override;
  Point computeRotationAxis(const Point minPoints[3], const Point maxPoints[3], double* length) const override;
};

// Three draws of KyRandomSym(1.0) from the process-wide generator, normalised.
KY_CORE_API Point randomUnitDirection();

// Smallest sphere around a point set: a support set of one to four points, grown whenever a point
// of a random visiting order lies outside, with a restart after every growth.
class KY_CORE_API MinSphere {
 public:
  using Vec3 = KyMath::Vector3T<double>;

  struct Support {
    int32_t count;
    int32_t index[4];  // entries of the permuted array
  };
  struct Sphere {
    Vec3 centre;
    double radiusSquared;  // the largest double marks an impossible sphere
  };
  // Filled by the caller with its fallback; written only on success.
  struct Result {
    Vec3 centre;
    double radius;
  };

  // Computes the sphere of points[0 .. n) into result.
  MinSphere(const Vec3* points, size_t n, Result* result, double epsilon = 1e-14);

  Sphere exactSphere3(const Vec3& p0, const Vec3& p1, const Vec3& p2) const;
  Sphere exactSphere4(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) const;
  Sphere updateSupport1(int32_t i, const Vec3* const* permuted, Support* support) const;
  Sphere updateSupport2(int32_t i, const Vec3* const* permuted, Support* support) const;
  Sphere updateSupport3(int32_t i, const Vec3* const* permuted, Support* support) const;
  Sphere updateSupport4(int32_t i, const Vec3* const* permuted, Support* support) const;

 private:
  using UpdateFn = Sphere (MinSphere::*)(int32_t, const Vec3* const*, Support*) const;
  static const UpdateFn kUpdate[5];
  double m_epsilon;
};

}  // namespace PrimitiveFit
}  // namespace Ky
