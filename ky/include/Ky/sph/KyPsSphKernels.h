#pragma once
// The smoothing kernels of the SPH force, as sampled tables. Each constructor turns a radius h and
// a normalisation k into the table's stored maximum a and coefficient s and fills the table. The
// poly6 family is sampled over squared distance (a = h^2, s = k h^-9), the spiky family and the
// viscosity Laplacian over distance (a = h, s = k h^-6), the n-m repulsion over squared distance.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsInteractionTable.h"

namespace Ky {

// s (a - x)^3: the poly6 kernel.
class KY_CORE_API KyPsKernelPoly6 : public KyPsInteractionTable {
 public:
  KyPsKernelPoly6(int32_t count, double min, double max, double k);
  double computeValue(double x) const override;
};

// -6 s (a - x)^2: the poly6 gradient divided by r.
class KY_CORE_API KyPsKernelPoly6Gradient : public KyPsInteractionTable {
 public:
  KyPsKernelPoly6Gradient(int32_t count, double min, double max, double k);
  double computeValue(double x) const override;
};

// (a - x) 6 s (7x - 3a): the poly6 Laplacian; it changes sign at x = 3a/7.
class KY_CORE_API KyPsKernelPoly6Laplacian : public KyPsInteractionTable {
 public:
  KyPsKernelPoly6Laplacian(int32_t count, double min, double max, double k);
  double computeValue(double x) const override;
};

// s (a - x)^3 over distance: the spiky kernel, the poly6 formula over another range.
class KY_CORE_API KyPsKernelSpiky : public KyPsInteractionTable {
 public:
  KyPsKernelSpiky(int32_t count, double min, double max, double k);
  double computeValue(double x) const override;
};

// -s (a - x)^2: the derivative of the spiky kernel along r.
class KY_CORE_API KyPsKernelDSpiky : public KyPsInteractionTable {
 public:
  KyPsKernelDSpiky(int32_t count, double min, double max, double k);
  double computeValue(double x) const override;
};

// (a - x) s: the Laplacian of the viscosity kernel.
class KY_CORE_API KyPsKernelViscosity : public KyPsInteractionTable {
 public:
  KyPsKernelViscosity(int32_t count, double min, double max, double k);
  double computeValue(double x) const override;
};

// With b = a / x: (b^n - b^m) s / x, sampled over [min^2, max^2]. A minimum of 0 makes the first
// sample non-finite.
class KY_CORE_API KyPsKernelLJnm : public KyPsInteractionTable {
 public:
  KyPsKernelLJnm(int32_t count, double min, double max, double k, int32_t n, int32_t m);
  double computeValue(double x) const override;
  int32_t getN() const { return n; }
  int32_t getM() const { return m; }

 private:
  int32_t n;
  int32_t m;
};

}  // namespace Ky
