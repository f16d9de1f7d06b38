#include "Ky/tools/KyDelaunayTriangulation2d.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#pragma GCC visibility push(default)
#include <libqhull_r/qhull_ra.h>
#pragma GCC visibility pop

#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// qhull's own printing goes nowhere: its messages reach the log through the message hook. The
// stream lives from library load to unload.
struct NullStream {
  FILE* file = std::fopen("/dev/null", "w");
  ~NullStream() {
    if (file) std::fclose(file);
  }
};
NullStream sNullStream;

int sLiveStates = 0;
int sFlagWarnings = 0;
constexpr int kMaxFlagWarnings = 10;

// Frees one run's memory: qhull's long memory, then the state's short-memory pool.
void freeState(qhT* qh, bool reportLeaks) {
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  if (reportLeaks && (curlong || totlong))
    LogDebug("KyDelaunayTriangulationPimpl::cleanup: qhull internal warning: did not free %d bytes of ZanI32 memory (%d pieces)\n",
             totlong, curlong);
  delete qh;
}

using Vec2 = KyMath::Vector2T<double>;

inline double cross(const Vec2& u, const Vec2& v) { return u.x * v.y - u.y * v.x; }
inline double dot(const Vec2& u, const Vec2& v) { return u.x * v.x + u.y * v.y; }
// A corner's determinant against the square of its longer edge, so that a triangle's shape, not
// its size, decides whether it is degenerate. (Against the product of the two edges, a corner
// with a vanishing edge would pass whatever its direction.)
inline bool regular(double det, const Vec2& a, const Vec2& b) {
  return std::fabs(det) > 1e-7 * std::fmax(dot(a, a), dot(b, b));
}

// A lower Delaunay triangle with a shape. Joggling turns three or more points in a row on the hull
// into flat facets along it: their weights, degenerate, would skip the samples between the ends of
// the row, and a point beyond the row would get the value at its foot instead of one carried on
// from the triangle the row bounds.
bool properTriangle(qhT* qh, const facetT* facet, Vec2 corner[3]) {
  if (facet->upperdelaunay || !facet->simplicial || qh_setsize(qh, facet->vertices) != 3) return false;
  for (int i = 0; i < 3; ++i) {
    const coordT* p = SETelemt_(facet->vertices, i, vertexT)->point;
    corner[i] = Vec2(p[0], p[1]);
  }
  const Vec2 e1 = corner[1] - corner[0];
  const Vec2 e2 = corner[2] - corner[0];
  return regular(cross(e1, e2), e1, e2);
}

// From a flat or upper facet to the nearest triangle with a shape, over the facets around it.
facetT* leaveFlatFacets(qhT* qh, facetT* facet, const Vec2& q) {
  Vec2 corner[3];
  const facetT* start = facet;
  qh->visit_id++;
  for (int step = 0; step < qh->num_facets; ++step) {
    if (properTriangle(qh, facet, corner)) return facet;
    facet->visitid = qh->visit_id;
    facetT* proper = nullptr;
    double nearest = 0.0;
    facetT* onward = nullptr;
    facetT* neighbor;
    facetT** neighborp;
    FOREACHneighbor_(facet) {
      if (neighbor->visitid == qh->visit_id) continue;
      if (properTriangle(qh, neighbor, corner)) {
        const Vec2 d = (corner[0] + corner[1] + corner[2]) * (1.0 / 3.0) - q;
        if (!proper || dot(d, d) < nearest) {
          proper = neighbor;
          nearest = dot(d, d);
        }
      } else if (!onward || (onward->upperdelaunay && !neighbor->upperdelaunay)) {
        onward = neighbor;
      }
    }
    if (proper) return proper;
    if (!onward) break;
    facet = onward;
  }
  // Nothing but flat facets (every point in a row): the degenerate weights are all there is.
  return const_cast<facetT*>(start);
}

// Squared distance from q to the triangle's edges, 0 inside.
double distanceSquared(const Vec2 corner[3], const Vec2& q) {
  const double area = cross(corner[1] - corner[0], corner[2] - corner[0]);
  bool inside = true;
  double nearest = 0.0;
  for (int i = 0; i < 3; ++i) {
    const Vec2& a = corner[(i + 1) % 3];
    const Vec2& b = corner[(i + 2) % 3];
    if (cross(a - q, b - q) / area < 0.0) inside = false;
    const Vec2 e = b - a;
    const double t = std::fmin(1.0, std::fmax(0.0, dot(q - a, e) / dot(e, e)));
    const Vec2 d = a + e * t - q;
    if (i == 0 || dot(d, d) < nearest) nearest = dot(d, d);
  }
  return inside ? 0.0 : nearest;
}

// The triangle with a shape nearest q, over all of them: for a point beyond the hull, where a walk
// stops at the first hull triangle it meets, which may lie far along the hull.
facetT* nearestTriangle(qhT* qh, facetT* found, const Vec2& q) {
  Vec2 corner[3];
  facetT* nearest = found;
  double best = -1.0;
  facetT* facet;
  FORALLfacets {
    if (!properTriangle(qh, facet, corner)) continue;
    const double d = distanceSquared(corner, q);
    if (best < 0.0 || d < best) {
      best = d;
      nearest = facet;
    }
  }
  return nearest;
}

// qhull's best facet for a lifted point is the Delaunay triangle holding it or one beside it: the
// facet farthest below the lifted point need not lie right under it. From there, step across the
// edge the point lies beyond (the corner of most negative weight) while the triangle across is a
// Delaunay one with a shape. A point beyond the hull gets the hull triangle nearest it.
facetT* walkToContainingTriangle(qhT* qh, facetT* facet, const Vec2& q) {
  facet = leaveFlatFacets(qh, facet, q);
  Vec2 corner[3];
  if (!properTriangle(qh, facet, corner)) return facet;
  qh->visit_id++;
  for (int step = 0; step < qh->num_facets; ++step) {
    facet->visitid = qh->visit_id;
    const double area = cross(corner[1] - corner[0], corner[2] - corner[0]);
    int across = -1;
    double most = -1e-12;
    double lowest = 0.0;
    Vec2 acrossCorner[3];
    for (int i = 0; i < 3; ++i) {
      const Vec2& b = corner[(i + 1) % 3];
      const Vec2& c = corner[(i + 2) % 3];
      const double weight = cross(b - q, c - q) / area;
      lowest = std::fmin(lowest, weight);
      if (weight >= most) continue;
      facetT* next = SETelemt_(facet->neighbors, i, facetT);
      Vec2 nextCorner[3];
      if (!next || next->visitid == qh->visit_id || !properTriangle(qh, next, nextCorner)) continue;
      most = weight;
      across = i;
      for (int k = 0; k < 3; ++k) acrossCorner[k] = nextCorner[k];
    }
    if (across < 0) return lowest < -1e-9 ? nearestTriangle(qh, facet, q) : facet;
    facet = SETelemt_(facet->neighbors, across, facetT);
    for (int k = 0; k < 3; ++k) corner[k] = acrossCorner[k];
  }
  return facet;
}

}  // namespace

class KyDelaunayTriangulationPimpl {
 public:
  ~KyDelaunayTriangulationPimpl() { cleanup(); }

  void cleanup() {
    if (!qh) return;
    --sLiveStates;
    // Each state has its own memory pools, so every state frees all of its own; the leak report
    // is kept for the last one, as qhull's shared pool would be released then.
    freeState(qh, sLiveStates == 0);
    qh = nullptr;
  }

  qhT* qh = nullptr;
  std::string command = "qhull Pp Qbb QJ d";
};

KyDelaunayTriangulation2d::KyDelaunayTriangulation2d() : m_pimpl(new KyDelaunayTriangulationPimpl) {}

KyDelaunayTriangulation2d::~KyDelaunayTriangulation2d() { delete m_pimpl; }

void KyDelaunayTriangulation2d::setTriangulationFlags(const char* command) {
  const char* text = command ? command : "";
  if ((std::strstr(text, "Qbk") || std::strstr(text, "QBk") || std::strstr(text, "QbB")) &&
      sFlagWarnings < kMaxFlagWarnings) {
    LogWarn("KyDelaunayTriangulation2d::setTriangulationFlags: do not use options 'Qbk', 'QBk', or 'QbB' since they "
            "scale the coordinates after the original projection.\n");
    if (++sFlagWarnings == kMaxFlagWarnings) LogWarn("%s", "");
  }
  m_pimpl->command = text;
}

const char* KyDelaunayTriangulation2d::getTriangulationFlags() const { return m_pimpl->command.c_str(); }

bool KyDelaunayTriangulation2d::build(size_t count, const Vec2* points) {
  static_assert(sizeof(Vec2) == 2 * sizeof(double), "points are read as consecutive (x, y) pairs");
  m_pimpl->cleanup();
  // qhull answers success for an empty set, with a state no query can search.
  if (count < 3 || !points) return false;
  // qhull crashes on a NaN coordinate.
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      LogDebug("KyDelaunayTriangulation2d::build: point %zu is not finite; nothing is triangulated.\n", i);
      return false;
    }
  }
  qhT* qh = new qhT;
  qh_zero(qh, sNullStream.file);
  // qhull takes a writable command and writable points; it changes neither (joggling copies).
  std::string command = m_pimpl->command;
  const int exitCode = qh_new_qhull(qh, 2, static_cast<int>(count), const_cast<coordT*>(&points->x), False,
                                    &command[0], nullptr, sNullStream.file);
  if (exitCode != 0) {
    freeState(qh, false);
    return false;
  }
  m_pimpl->qh = qh;
  ++sLiveStates;
  return true;
}

void KyDelaunayTriangulation2d::locatePointInTriangulation(const Vec2& point, int indices[3]) const {
  qhT* qh = m_pimpl->qh;
  if (!qh) {
    LogError("KyDelaunayTriangulation2d::locatePointInTriangulation: triangulation not built.\n");
    return;
  }
  // A point whose lift overflows (or is NaN) lies in no triangle; qhull would raise its error.
  if (!std::isfinite(point.x * point.x + point.y * point.y)) {
    LogDebug("KyDelaunayTriangulation2d::locatePointInTriangulation: the point is not finite.\n");
    return;
  }
  coordT lifted[3] = {point.x, point.y, 0.0};
  qh_setdelaunay(qh, 3, 1, lifted);
  realT bestDistance = 0.0;
  boolT isOutside = False;
  facetT* facet = qh_findbestfacet(qh, lifted, qh_ALL, &bestDistance, &isOutside);
  if (!facet) return;
  facet = walkToContainingTriangle(qh, facet, point);
  int k = 0;
  vertexT* vertex;
  vertexT** vertexp;
  FOREACHvertex_(facet->vertices) {
    if (k == 3) break;
    indices[k++] = qh_pointid(qh, vertex->point);
  }
}

qhT* KyDelaunayTriangulation2d::getQhullState() const { return m_pimpl->qh; }

int KyDelaunayTriangulation2d::getLiveStateCount() { return sLiveStates; }

void computeBarycentricCoords(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& q, double* w0, double* w1,
                              double* w2) {
  const Vec2 e1 = p1 - p0;
  const Vec2 e2 = p2 - p0;
  const Vec2 d0 = q - p0;
  double det = cross(e1, e2);
  if (regular(det, e1, e2)) {
    *w1 = cross(d0, e2) / det;
    *w2 = cross(e1, d0) / det;
    *w0 = 1.0 - *w1 - *w2;
    return;
  }
  {
    const Vec2 a = p0 - p1;
    const Vec2 b = p2 - p1;
    det = cross(a, b);
    if (regular(det, a, b)) {
      const Vec2 d = q - p1;
      *w0 = cross(d, b) / det;
      *w2 = cross(a, d) / det;
      *w1 = 1.0 - *w0 - *w2;
      return;
    }
  }
  {
    const Vec2 a = p0 - p2;
    const Vec2 b = p1 - p2;
    det = cross(a, b);
    if (regular(det, a, b)) {
      const Vec2 d = q - p2;
      *w0 = cross(d, b) / det;
      *w1 = cross(a, d) / det;
      *w2 = 1.0 - *w0 - *w1;
      return;
    }
  }
  // Degenerate: a tiny random perturbation of the edges usually makes the system solvable. It is
  // taken relative to the triangle's size, as the test above is: a fixed nudge would make a
  // triangle of coincident corners look regular and give weights of 1e14.
  const double size = std::sqrt(std::fmax(dot(e1, e1), dot(e2, e2)));
  for (int attempt = 0; attempt < 20; ++attempt) {
    Vec2 a = e1;
    Vec2 b = e2;
    a.x += KyRandomSym(1e-14) * size;
    a.y += KyRandomSym(1e-14) * size;
    b.x += KyRandomSym(1e-14) * size;
    b.y += KyRandomSym(1e-14) * size;
    det = cross(a, b);
    if (regular(det, a, b)) {
      *w1 = cross(d0, b) / det;
      *w2 = cross(a, d0) / det;
      *w0 = 1.0 - *w1 - *w2;
      return;
    }
  }
  const double l1 = dot(e1, e1);
  const double l2 = dot(e2, e2);
  const double t = l1 > 0.0 ? dot(d0, e1) / l1 : 0.0;
  const double s = l2 > 0.0 ? dot(d0, e2) / l2 : 0.0;
  if (std::fabs(1.0 - t) <= std::fabs(1.0 - s)) {
    *w0 = 1.0 - t;
    *w1 = t;
    *w2 = 0.0;
  } else {
    *w0 = 1.0 - s;
    *w1 = 0.0;
    *w2 = s;
  }
}

}  // namespace Ky
