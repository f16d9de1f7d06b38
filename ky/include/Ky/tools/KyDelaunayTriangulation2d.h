#pragma once
// A Delaunay triangulation of 2-D points that keeps qhull's own state alive between queries, so a
// point can be located without copying the triangles out. Each triangulation owns its qhull state;
// one thread at a time per triangulation.
#include <cstddef>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector2T.h"

struct qhT;

namespace Ky {

class KyDelaunayTriangulationPimpl;

class KY_CORE_API KyDelaunayTriangulation2d {
 public:
  KyDelaunayTriangulation2d();
  KyDelaunayTriangulation2d(const KyDelaunayTriangulation2d&) = delete;
  KyDelaunayTriangulation2d& operator=(const KyDelaunayTriangulation2d&) = delete;
  virtual ~KyDelaunayTriangulation2d();

  // Replaces the whole qhull command, which must begin with "qhull ". Options that rescale the
  // coordinates after the lift break the point queries and are warned about (still used).
  void setTriangulationFlags(const char* command);
  const char* getTriangulationFlags() const;

  // Triangulates count points; they must outlive the triangulation. False when qhull fails, which
  // leaves the triangulation empty.
  bool build(size_t count, const KyMath::Vector2T<double>* points);
  bool isBuilt() const { return getQhullState() != nullptr; }

  // Writes the input indices of the triangle containing the point (the nearest hull triangle
  // when outside). Needs a built triangulation.
  void locatePointInTriangulation(const KyMath::Vector2T<double>& point, int indices[3]) const;

  // The qhull state of the last successful build, or null.
  qhT* getQhullState() const;

  // Live qhull states over all triangulations of the process.
  static int getLiveStateCount();

 private:
  KyDelaunayTriangulationPimpl* m_pimpl;
};

// Weights of q in the triangle (p0, p1, p2): q = w0 p0 + w1 p1 + w2 p2 and w0 + w1 + w2 = 1. A
// degenerate triangle is perturbed slightly with the process-wide random generator and, when
// that does not help, q is projected on the longer-reaching edge from p0.
KY_CORE_API void computeBarycentricCoords(const KyMath::Vector2T<double>& p0, const KyMath::Vector2T<double>& p1,
                                          const KyMath::Vector2T<double>& p2, const KyMath::Vector2T<double>& q,
                                          double* w0, double* w1, double* w2);

}  // namespace Ky
