#pragma once
// The fitting code's own classes, exported only so the tests can reach them.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {
namespace PrimitiveFit {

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
