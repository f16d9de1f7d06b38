#pragma once
// Candidate shapes held in a rigid frame, as the primitive fits measure and turn them. Private to
// the fitting code; exported only so the tests can reach them.
#include <cstddef>

#include "Ky/KyCoreExport.h"
#include "Ky/KyGeometry.h"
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

}  // namespace PrimitiveFit
}  // namespace Ky
