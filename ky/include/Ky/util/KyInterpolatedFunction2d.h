#pragma once
// A continuous function of two variables from scattered samples (x, y, value): the samples are
// triangulated (Delaunay) and a query interpolates linearly in the triangle that holds it. Queries
// outside the domain are clamped to it; inside the domain but outside the samples' hull the
// nearest hull triangle extrapolates.
#include "Ky/KyCoreExport.h"
#include "Ky/tools/KyDelaunayTriangulation2d.h"
#include "KyMath/Vector2T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KY_CORE_API KyInterpolatedFunction2d {
 public:
  // The whole double range.
  KyInterpolatedFunction2d();
  KyInterpolatedFunction2d(double xmin, double xmax, double ymin, double ymax);
  KyInterpolatedFunction2d(const KyInterpolatedFunction2d& other);
  KyInterpolatedFunction2d& operator=(const KyInterpolatedFunction2d& other);
  virtual ~KyInterpolatedFunction2d();

  // Ignored (with a debug line) after build or outside the domain.
  void add(double x, double y, double value);
  // Triangulates the samples; at least three are needed. Building twice keeps the first table.
  bool build();
  bool isBuilt() const { return m_built; }
  // 0.0 (with a debug line) while the table is not built.
  double get(double x, double y) const;

  // The triangulation of the samples less getOrigin(), not of the samples as added.
  KyDelaunayTriangulation2d* getTriangulation() const { return m_triangulation; }
  const KyMath::Vector2T<double>& getOrigin() const { return m_origin; }
  size_t getSampleCount() const { return m_values.size(); }

 private:
  bool inDomain(double x, double y) const;

  bool m_built = false;
  double m_xmin;
  double m_xmax;
  double m_ymin;
  double m_ymax;
  KyArray<KyMath::Vector2T<double>> m_points;
  KyArray<double> m_values;
  // The samples less the origin, the centre of their box: far from (0, 0), their lift onto the
  // Delaunay paraboloid would lose the digits that tell them apart. The triangulation reads them
  // while it lives.
  KyMath::Vector2T<double> m_origin{0.0, 0.0};
  KyArray<KyMath::Vector2T<double>> m_localPoints;
  KyDelaunayTriangulation2d* m_triangulation;
};

}  // namespace Ky
