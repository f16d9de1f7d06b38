#pragma once
// An oriented box: three edge lengths and the transform that places it.
#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"

namespace Ky {

class KY_CORE_API KyOBB {
 public:
  KyOBB() = default;
  KyOBB(double dx, double dy, double dz, const KyTransform& transform)
      : m_dimensions{dx, dy, dz}, m_transform(transform) {}

  const double* getDimensions() const { return m_dimensions; }
  void setDimensions(double dx, double dy, double dz) {
    m_dimensions[0] = dx;
    m_dimensions[1] = dy;
    m_dimensions[2] = dz;
  }
  const KyTransform& getTransform() const { return m_transform; }
  KyTransform& getTransform() { return m_transform; }
  void setTransform(const KyTransform& transform) { m_transform = transform; }

  // Strictly inside along each of the box's axes: a point on a face is outside.
  bool contains(const double* point) const;
  // Edge lengths, rotation columns and translation exactly equal; the fourth value of each
  // column is not compared.
  bool operator==(const KyOBB& other) const;
  bool operator!=(const KyOBB& other) const { return !(*this == other); }

 private:
  double m_dimensions[3] = {0.0, 0.0, 0.0};
  KyTransform m_transform = KyTransform::createIdentity();
};

}  // namespace Ky
