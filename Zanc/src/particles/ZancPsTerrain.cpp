// Particles against height fields, triangle lists and triangle meshes. The grid's occupied cells are
// split into runs, one work unit per pool thread; every unit but the last writes into its own buffer
// of the process-wide module state, the last straight into the result. Meshes run on the caller's
// thread with their scratch on the stack.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/ThreadPool.h"
#include "ZanServices.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPs.h"
#include "particles/ZancPsParticles.h"
#include "ZancRegistrars.h"
#include "ZancSphereCapsuleHeightField.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMesh.h"
#include "lsVec3.h"

using Ky::KyPsGrid;
using ZancPsDetail::Particles;

namespace {

// Column-major rigid transforms: axes in 0-2, 4-6, 8-10, translation in 12-14.
void intoFrame(const double* m, const double p[3], double u[3]) {
  const double d[3] = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
  for (int j = 0; j < 3; ++j) u[j] = d[0] * m[4 * j] + d[1] * m[4 * j + 1] + d[2] * m[4 * j + 2];
}
void outOfFrame(const double* m, const double u[3], double p[3]) {
  for (int k = 0; k < 3; ++k) p[k] = u[0] * m[k] + u[1] * m[4 + k] + u[2] * m[8 + k] + m[12 + k];
}
void rotateOut(const double* m, const double v[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = v[0] * m[k] + v[1] * m[4 + k] + v[2] * m[8 + k];
}
// inverse(a) b: b's frame seen from a's frame. A null transform is the identity.
void relativeTransform(const double* a, const double* b, double out[16]) {
  static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!a) a = identity;
  if (!b) b = identity;
  for (int c = 0; c < 3; ++c) {
    const double axis[3] = {b[4 * c], b[4 * c + 1], b[4 * c + 2]};
    for (int j = 0; j < 3; ++j) out[4 * c + j] = axis[0] * a[4 * j] + axis[1] * a[4 * j + 1] + axis[2] * a[4 * j + 2];
    out[4 * c + 3] = 0.0;
  }
  const double t[3] = {b[12], b[13], b[14]};
  double u[3];
  intoFrame(a, t, u);
  out[12] = u[0];
  out[13] = u[1];
  out[14] = u[2];
  out[15] = 1.0;
}

uint64_t poolThreadCount(KyPlatform::ThreadPool** poolOut) {
  KyPlatform::ThreadPool* pool = ZanServicesThreadPool(ZancGetServices());
  if (poolOut) *poolOut = pool;
  return pool ? std::max<uint64_t>(1, pool->getThreadCount()) : 1;
}

// Per-thread contact buffers of one module; `allocated` is each buffer's true size.
struct ContactBuffers {
  uint64_t threadCount = 0;
  int32_t size = 1000;
  int32_t allocated = 0;
  std::vector<ZancContact*> buffers;
  std::vector<int32_t> counts;

  bool allocate(uint64_t threads) {
    buffers.assign(threads, nullptr);
    counts.assign(threads, 0);
    allocated = size;
    for (ZancContact*& b : buffers) {
      b = static_cast<ZancContact*>(ZanMemoryAPI.create(static_cast<uint64_t>(size) * sizeof(ZancContact)));
      if (!b) return false;
    }
    return true;
  }
  void release() {
    for (ZancContact* b : buffers)
      if (b) ZanMemoryAPI.destroy(b);
    buffers.clear();
    counts.clear();
    allocated = 0;
  }
  // Contents are discarded; a unit's capacity never exceeds its buffer.
  void regrow() {
    if (buffers.empty() || size <= allocated) return;
    const uint64_t threads = buffers.size();
    release();
    allocate(threads);
  }
};

struct HeightFieldModule {
  ContactBuffers contacts;
};
struct TriangleListModule {
  ContactBuffers contacts;
  int32_t triangleSize = 1000;
  std::vector<ZancTriangleList> records;

  void allocateRecords(uint64_t threads) {
    records.assign(threads, ZancTriangleList{});
    for (ZancTriangleList& r : records) {
      r.triangles = static_cast<ZancUserTriangle*>(
          ZanMemoryAPI.create(static_cast<uint64_t>(triangleSize) * sizeof(ZancUserTriangle)));
      r.triangleCapacity = r.triangles ? triangleSize : 0;
      r.threadIndex = -1;
    }
  }
  void releaseRecords() {
    for (ZancTriangleList& r : records)
      if (r.triangles) ZanMemoryAPI.destroy(r.triangles);
    records.clear();
  }
};

HeightFieldModule gHeightField;
TriangleListModule gTriangleList;

int32_t alwaysSerial(ZancModelPair*) { return 1; }

// Slot 7 on both orders of the pair: the mirrored entries reach the same unguarded state.
void setSerialPredicates(int32_t other) {
  if (gZancPsTypeId == 0xFFFF || other == 0xFFFF) return;
  for (ZancInteractionElement* e : {ZancInteractionTableGetElementPtr(gZancPsTypeId, other),
                                    ZancInteractionTableGetElementPtr(other, gZancPsTypeId)})
    if (e) e->routines.handleSerially = alwaysSerial;
  if (gZancCompositeTypeId == 0xFFFF) return;
  for (ZancInteractionElement* e : {ZancInteractionTableGetElementPtr(gZancPsTypeId, gZancCompositeTypeId),
                                    ZancInteractionTableGetElementPtr(gZancCompositeTypeId, gZancPsTypeId)})
    if (e) e->routines.handleSerially = ZancPsCompositeThreadedPredicate;
}

// The particles beyond the grid box, each as a cell of its own: they lie anywhere, so each is
// sought about its own position. One not at a finite point meets nothing. Stops when fn says so.
template <typename Fn>
void forEachOutOfGrid(const KyPsGrid* grid, const Particles& particles, Fn&& fn) {
  const KyPsGrid::Cell* out = grid->getOutOfGridParticles();
  if (!out) return;
  for (int32_t i = out->firstParticle; i < out->endParticle(); ++i) {
    const float* p = particles.position(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    KyPsGrid::Cell one;
    one.firstParticle = i;
    one.particleCount = 1;
    if (!fn(one)) return;
  }
}

// The same, with each particle's position in the frame m and the radius it is sought within.
template <typename Fn>
void forEachOutOfGridInFrame(const KyPsGrid* grid, const Particles& particles, const double* m, double tol, Fn&& fn) {
  forEachOutOfGrid(grid, particles, [&](const KyPsGrid::Cell& one) {
    const float* x = particles.position(one.firstParticle);
    const double xd[3] = {x[0], x[1], x[2]};
    double q[3];
    intoFrame(m, xd, q);
    return fn(one, q, particles.radius(one.firstParticle) + particles.reach(one.firstParticle, tol));
  });
}

// The cells of the walk from `first` along the next links.
struct CellRun {
  KyPsGrid::Cell* first;
  int32_t count;
};

}  // namespace

// One run of the grid's occupied cells and where its contacts go: its own buffer, or the result
// for the last run.
struct PsCellsWorkUnit : KyPlatform::ThreadPool::WorkUnit {
  const Particles* positions = nullptr;
  KyPsGrid::Cell* first = nullptr;
  int32_t cellCount = 0;
  KyPsGrid* grid = nullptr;
  ZancContact* contacts = nullptr;
  int32_t capacity = 0;
  int32_t* counter = nullptr;
  const double* relative = nullptr;
};

// Height fields.

struct PsRGHeightFieldIntersectWorkUnit : PsCellsWorkUnit {
  const CxRGHeightField* heightField = nullptr;
  const double* transform = nullptr;
  void execute() override;
};

static void ZancPsHeightFieldCell(const CxRGHeightField* hf, const Particles& particles, const KyPsGrid::Cell* cell,
                                  const KyPsGrid* grid, double cellSize, double tol, ZancContact* contacts,
                                  int32_t capacity, int32_t* counter, const double* m, const double* transform) {
  // The reach around the lone particle, or around the cell with the grid's reach.
  float reference[3];
  double side, height;
  if (cell->particleCount == 1) {
    const float* p = particles.position(cell->firstParticle);
    for (int k = 0; k < 3; ++k) reference[k] = p[k];
    side = height = particles.radius(cell->firstParticle) + particles.reach(cell->firstParticle, tol);
  } else {
    // A particle lies within half a cell of the centre and reaches its radius further: grains
    // wider than half a cell (sideways) or a cell (downwards) need more than the cell's own reach.
    grid->getCellPos(cell, reference);
    const double reach = ZancPsDetail::gridReach(grid, tol);
    const double widest = 0.5 * cellSize + grid->getLargestParticleRadius();
    side = reach + std::max(cellSize, widest);
    height = reach + std::max(1.5 * cellSize, widest);
  }
  const double ref[3] = {reference[0], reference[1], reference[2]};
  double P[3];
  intoFrame(m, ref, P);
  if (P[2] - side > hf->maxHeight) return;
  if (P[0] + side < hf->originX || P[0] - side > hf->originX + hf->extentX) return;
  if (P[1] + side < hf->originY || P[1] - side > hf->originY + hf->extentY) return;
  // The heights under the cell: keep it when one reaches its lowest point.
  const int32_t i0 = std::max(0, static_cast<int32_t>((P[0] - side - hf->originX) * hf->invCellSizeX));
  const int32_t i1 = std::min(hf->countX - 1, static_cast<int32_t>((P[0] + side - hf->originX) * hf->invCellSizeX) + 1);
  const int32_t j0 = std::max(0, static_cast<int32_t>((P[1] - side - hf->originY) * hf->invCellSizeY));
  const int32_t j1 = std::min(hf->countY - 1, static_cast<int32_t>((P[1] + side - hf->originY) * hf->invCellSizeY) + 1);
  bool reached = false;
  for (int32_t j = j0; j <= j1 && !reached; ++j)
    for (int32_t i = i0; i <= i1 && !reached; ++i)
      reached = P[2] - height <= hf->heights[i + j * hf->countX];
  if (!reached) return;
  for (int32_t p = cell->firstParticle; p < cell->endParticle() && *counter < capacity; ++p) {
    const float* x = particles.position(p);
    const double xd[3] = {x[0], x[1], x[2]};
    double u[3];
    intoFrame(m, xd, u);
    lsVec3 point, normal;
    double depth = 0.0;
    const float r = particles.radius(p);
    if (!IxSphereRGHeightFieldSingleContact(hf, lsVec3{u[0], u[1], u[2]}, r, -particles.reach(p, tol), point, normal,
                                            depth, 5, 1e-5, 0.5))
      continue;
    const double pl[3] = {point.x, point.y, point.z}, nl[3] = {normal.x, normal.y, normal.z};
    double position[3], n[3];
    outOfFrame(transform, pl, position);
    rotateOut(transform, nl, n);
    ZancPsDetail::writeContact(contacts[(*counter)++], position, n, -depth, 0, p, -1);
  }
}

static void ZancPsHeightFieldCells(const CxRGHeightField* hf, const Particles& particles, KyPsGrid::Cell* first,
                                   int32_t count, const KyPsGrid* grid, double tol, ZancContact* contacts,
                                   int32_t capacity, int32_t* counter, const double* m, const double* transform) {
  KyPsGrid::Cell* cell = first;
  for (int32_t c = 0; c < count && cell; ++c, cell = cell->next) {
    if (*counter >= capacity) return;
    ZancPsHeightFieldCell(hf, particles, cell, grid, grid->getCellSize(), tol, contacts, capacity, counter, m,
                          transform);
  }
}

void PsRGHeightFieldIntersectWorkUnit::execute() {
  ZancPsHeightFieldCells(heightField, *positions, first, cellCount, grid, grid->getContactTolerance(), contacts,
                         capacity, counter, relative, transform);
}

// Triangle lists.

struct PsTriangleListIntersectWorkUnit : PsCellsWorkUnit {
  ZancModelPair* pair = nullptr;
  ZancTriangleList* record = nullptr;
  void execute() override;
};

// A particle sphere against one triangle, within its reach: contacts only where the foot point
// lies inside. A foot point on an edge (within rounding) belongs to one triangle only: the one that
// runs the edge from its lexicographically smaller end, so neighbours sharing the edge (or a
// vertex) answer once.
static bool ZancPsSphereTriangle(float r, const float* p, const double w[3][3], const double n[3], double reach,
                                 const double m[3][3], const double band[3], const bool owned[3], double position[3],
                                 double* depth) {
  const double d = (p[0] - w[0][0]) * n[0] + (p[1] - w[0][1]) * n[1] + (p[2] - w[0][2]) * n[2];
  if (d > r + reach) return false;
  for (int k = 0; k < 3; ++k) position[k] = p[k] - d * n[k];
  for (int e = 0; e < 3; ++e) {
    const double s = (position[0] - w[e][0]) * m[e][0] + (position[1] - w[e][1]) * m[e][1] +
                     (position[2] - w[e][2]) * m[e][2];
    if (owned[e] ? s < -band[e] : s <= band[e]) return false;
  }
  *depth = d - r;
  return true;
}

static bool lexicographicallyBefore(const double* a, const double* b) {
  for (int k = 0; k < 3; ++k)
    if (a[k] != b[k]) return a[k] < b[k];
  return false;
}

// A triangle in the particles' frame, with its edges' inward normals and rounding bands.
struct PsFace {
  double w[3][3], n[3], en[3][3], band[3];
  bool owned[3];
};

static void ZancPsFace(const ZancUserTriangle& tri, const double* m, PsFace* f) {
  double e[3][3];
  for (int v = 0; v < 3; ++v) outOfFrame(m, tri.vertex[v], f->w[v]);
  rotateOut(m, tri.normal, f->n);
  const double* n = f->n;
  for (int k = 0; k < 3; ++k) {
    const double* a = f->w[k];
    const double* b = f->w[(k + 1) % 3];
    double* en = f->en[k];
    for (int c = 0; c < 3; ++c) e[k][c] = b[c] - a[c];
    en[0] = n[1] * e[k][2] - n[2] * e[k][1];
    en[1] = n[2] * e[k][0] - n[0] * e[k][2];
    en[2] = n[0] * e[k][1] - n[1] * e[k][0];
    const double l = std::sqrt(en[0] * en[0] + en[1] * en[1] + en[2] * en[2]);
    if (l > 0.0)
      for (int c = 0; c < 3; ++c) en[c] /= l;
    // Rounding of the edge test, well below any particle's size. The same for both triangles that
    // share the edge, which run it from opposite ends: a band taken from one end alone would leave
    // a sliver along the edge, between the two bands, that neither triangle answers.
    f->band[k] = 1e-9 * (1.0 + 0.5 * (std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]) + std::fabs(b[0]) +
                                      std::fabs(b[1]) + std::fabs(b[2])) +
                         std::sqrt(e[k][0] * e[k][0] + e[k][1] * e[k][1] + e[k][2] * e[k][2]));
    f->owned[k] = lexicographicallyBefore(tri.vertex[k], tri.vertex[(k + 1) % 3]);
  }
}

// A particle over a convex crease or a ridge has its foot point outside every face it lies in
// front of: the faces alone let it sink until its centre reaches the crease. Where no face answers
// a particle, the nearest point of the rims of the faces it lies in front of does, along the way
// from that point to its centre.
struct PsRim {
  double distance, depth;
  double position[3], normal[3];
  int32_t triangle;
};
constexpr PsRim kNoRim = {DBL_MAX, 0.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, -1};

static void ZancPsSphereRim(float r, const float* p, const PsFace& f, double reach, int32_t triangle, PsRim* rim) {
  const double x[3] = {p[0], p[1], p[2]};
  const double d = (x[0] - f.w[0][0]) * f.n[0] + (x[1] - f.w[0][1]) * f.n[1] + (x[2] - f.w[0][2]) * f.n[2];
  if (!(d > 0.0) || d > r + reach) return;
  double nearest[3] = {0.0, 0.0, 0.0}, best = DBL_MAX;
  for (int k = 0; k < 3; ++k) {
    const double* a = f.w[k];
    const double* b = f.w[(k + 1) % 3];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    double t = ee > 0.0 ? ((x[0] - a[0]) * e[0] + (x[1] - a[1]) * e[1] + (x[2] - a[2]) * e[2]) / ee : 0.0;
    t = std::min(1.0, std::max(0.0, t));
    const double q[3] = {a[0] + t * e[0], a[1] + t * e[1], a[2] + t * e[2]};
    const double dq = (x[0] - q[0]) * (x[0] - q[0]) + (x[1] - q[1]) * (x[1] - q[1]) + (x[2] - q[2]) * (x[2] - q[2]);
    if (dq < best) {
      best = dq;
      for (int c = 0; c < 3; ++c) nearest[c] = q[c];
    }
  }
  const double distance = std::sqrt(best);
  if (!(distance > 0.0) || distance > r + reach || !(distance < rim->distance)) return;
  rim->distance = distance;
  rim->depth = distance - r;
  rim->triangle = triangle;
  for (int c = 0; c < 3; ++c) {
    rim->position[c] = nearest[c];
    rim->normal[c] = (x[c] - nearest[c]) / distance;
  }
}

// The particles of a cell are taken this many at a time, their states on the stack.
constexpr int32_t kRimParticles = 64;

static void ZancPsTriangleListCell(const ZancUserTriangle* triangles, int32_t count, const Particles& particles,
                                   const KyPsGrid::Cell* cell, double tol, ZancContact* contacts, int32_t capacity,
                                   int32_t* counter, const double* m) {
  for (int32_t first = cell->firstParticle; first < cell->endParticle(); first += kRimParticles) {
    const int32_t end = std::min(cell->endParticle(), first + kRimParticles);
    PsRim rims[kRimParticles];
    bool faced[kRimParticles];
    for (int32_t k = 0; k < end - first; ++k) {
      rims[k] = kNoRim;
      faced[k] = false;
    }
    for (int32_t t = 0; t < count && *counter < capacity; ++t) {
      const ZancUserTriangle& tri = triangles[t];
      PsFace f;
      ZancPsFace(tri, m, &f);
      for (int32_t p = first; p < end && *counter < capacity; ++p) {
        double position[3], depth;
        const double reach = particles.reach(p, tol);
        if (!ZancPsSphereTriangle(particles.radius(p), particles.position(p), f.w, f.n, reach, f.en, f.band, f.owned,
                                  position, &depth)) {
          if (!faced[p - first])
            ZancPsSphereRim(particles.radius(p), particles.position(p), f, reach,
                            static_cast<int32_t>(tri.triangleIndex), &rims[p - first]);
          continue;
        }
        faced[p - first] = true;
        ZancPsDetail::writeContact(contacts[(*counter)++], position, f.n, depth, 0, p,
                                   static_cast<int32_t>(tri.triangleIndex));
      }
    }
    for (int32_t p = first; p < end && *counter < capacity; ++p) {
      const PsRim& rim = rims[p - first];
      if (faced[p - first] || rim.distance == DBL_MAX) continue;
      ZancPsDetail::writeContact(contacts[(*counter)++], rim.position, rim.normal, rim.depth, 0, p, rim.triangle);
    }
  }
}

// The radius about a cell's centre that takes in every particle of the cell with its radius and
// reach: the grid-wide one serves particles up to about half a cell across, larger ones (up to a
// cell and more) in a cell's corner reach farther.
static double ZancPsCellQueryRadius(const Particles& particles, const KyPsGrid::Cell* cell, const double centre[3],
                                    double gridWide, double tol) {
  double radius = gridWide;
  for (int32_t p = cell->firstParticle; p < cell->endParticle(); ++p) {
    const float* x = particles.position(p);
    const double d[3] = {x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]};
    radius = std::max(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + particles.radius(p) +
                                  particles.reach(p, tol));
  }
  return radius;
}

static void ZancPsTriangleListCells(ZancModelPair* pair, ZancTriangleList* record, const Particles& particles,
                                    KyPsGrid::Cell* first, int32_t count, const KyPsGrid* grid,
                                    ZancContact* contacts, int32_t capacity, int32_t* counter, const double* m) {
  if (!record->sphereGenerator) return;
  const float cellSize = grid->getCellSize();
  const double tol = grid->getContactTolerance();
  const double reach = ZancPsDetail::gridReach(grid, tol);
  KyPsGrid::Cell* cell = first;
  for (int32_t c = 0; c < count && cell; ++c, cell = cell->next) {
    if (*counter >= capacity) return;
    float centre[3];
    grid->getCellPos(cell, centre);
    const double cd[3] = {centre[0], centre[1], centre[2]};
    double q[3];
    intoFrame(m, cd, q);
    // The triangles within the reach of the cell's particles.
    const double radius = ZancPsCellQueryRadius(particles, cell, cd, 1.5 * cellSize + reach, tol);
    int32_t n = record->sphereGenerator(pair, q, radius, record);
    n = std::min(n, record->triangleCapacity);
    if (n > 0) ZancPsTriangleListCell(record->triangles, n, particles, cell, tol, contacts, capacity, counter, m);
  }
}

void PsTriangleListIntersectWorkUnit::execute() {
  ZancPsTriangleListCells(pair, record, *positions, first, cellCount, grid, contacts, capacity, counter, relative);
}

// Triangle meshes: the triangles of the mesh's tree within the grid's reach of each occupied cell,
// in batches, answer as a triangle list's do.

namespace {

constexpr int32_t kMeshBatch = 64;

struct MeshBatch {
  ZancUserTriangle triangles[kMeshBatch];
  double normals[kMeshBatch][3];
  int32_t count = 0;
};

// A mesh may be a closed or thin body: a particle whose centre lies in front of some face over it
// answers to the faces it touches from the front only, not to the far faces of the body behind it;
// one behind every face over it (sunk, or passed within the step) answers to the nearest, and
// leaves by it, as from a terrain. A cell's triangles come in batches, so what a particle has met
// is kept over all of them: a batch holding only the far faces of a thin body must not have it
// leave by one of those, through the body.
struct MeshParticleState {
  bool inFront = false;
  int32_t nearest = -1;  // triangle index of the nearest face it is behind, -1 none
  double depth = -DBL_MAX, position[3] = {0.0, 0.0, 0.0}, normal[3] = {0.0, 0.0, 0.0};
  PsRim rim = kNoRim;  // the nearest rim it lies in front of, where no face answers
};

// The particles of a cell are taken this many at a time, their states on the stack.
constexpr int32_t kMeshParticles = 64;

void meshCell(const MeshBatch& batch, const Particles& particles, const KyPsGrid::Cell* cell, double tol,
              MeshParticleState* states, ZancContact* contacts, int32_t capacity, int32_t* counter, const double* m) {
  PsFace faces[kMeshBatch];
  for (int32_t t = 0; t < batch.count; ++t) ZancPsFace(batch.triangles[t], m, &faces[t]);
  for (int32_t p = cell->firstParticle; p < cell->endParticle() && *counter < capacity; ++p) {
    MeshParticleState& state = states[p - cell->firstParticle];
    const float r = particles.radius(p);
    const float* x = particles.position(p);
    const double reach = particles.reach(p, tol);
    for (int32_t t = 0; t < batch.count && *counter < capacity; ++t) {
      const PsFace& f = faces[t];
      double position[3], depth;
      // Any face over the particle, however far: its foot point and depth.
      if (!ZancPsSphereTriangle(r, x, f.w, f.n, DBL_MAX, f.en, f.band, f.owned, position, &depth)) {
        if (!state.inFront)
          ZancPsSphereRim(r, x, f, reach, static_cast<int32_t>(batch.triangles[t].triangleIndex), &state.rim);
        continue;
      }
      if (depth + r >= 0.0) {
        state.inFront = true;
        if (depth <= reach)
          ZancPsDetail::writeContact(contacts[(*counter)++], position, f.n, depth, 0, p,
                                     static_cast<int32_t>(batch.triangles[t].triangleIndex));
      } else if (depth > state.depth) {
        state.nearest = static_cast<int32_t>(batch.triangles[t].triangleIndex);
        state.depth = depth;
        for (int k = 0; k < 3; ++k) {
          state.position[k] = position[k];
          state.normal[k] = f.n[k];
        }
      }
    }
  }
}

// After every batch: the particles behind every face over them leave by the nearest.
void meshNearest(const KyPsGrid::Cell* cell, const MeshParticleState* states, ZancContact* contacts,
                 int32_t capacity, int32_t* counter) {
  for (int32_t p = cell->firstParticle; p < cell->endParticle() && *counter < capacity; ++p) {
    const MeshParticleState& state = states[p - cell->firstParticle];
    if (state.inFront) continue;
    // Over a crease or a ridge, its rim holds it before any face it has passed behind.
    if (state.rim.distance < DBL_MAX)
      ZancPsDetail::writeContact(contacts[(*counter)++], state.rim.position, state.rim.normal, state.rim.depth, 0, p,
                                 state.rim.triangle);
    else if (state.nearest >= 0)
      ZancPsDetail::writeContact(contacts[(*counter)++], state.position, state.normal, state.depth, 0, p,
                                 state.nearest);
  }
}

template <typename Flush>
void gatherMeshTriangles(const ZancTriangleMesh* mesh, const ZancObbNode* node, const double q[3], double radius,
                         MeshBatch& batch, Flush& flush) {
  while (node) {
    const ZancObbBox& box = node->box;
    const double d[3] = {q[0] - box.centre[0], q[1] - box.centre[1], q[2] - box.centre[2]};
    for (int k = 0; k < 3; ++k)
      if (std::fabs(box.axes[k][0] * d[0] + box.axes[k][1] * d[1] + box.axes[k][2] * d[2]) > radius + box.halfExtents[k])
        return;
    if (!node->child[0] && !node->child[1]) {
      const uint32_t index = node->leafTriangle;
      const Ky::KyTriangleMeshData::HalfEdge* corners = mesh->corners + 3 * index;
      ZancUserTriangle& tri = batch.triangles[batch.count];
      for (int k = 0; k < 3; ++k) {
        tri.vertex[k] = &corners[k].vertex->x;
        tri.edgeValue[k] = nullptr;
        tri.edgeValue2[k] = nullptr;
      }
      ZancTriangleMeshTriangleNormal(mesh, static_cast<int32_t>(index), batch.normals[batch.count]);
      tri.normal = batch.normals[batch.count];
      tri.triangleIndex = index;
      if (++batch.count == kMeshBatch) flush();
      return;
    }
    if (node->child[0]) gatherMeshTriangles(mesh, node->child[0], q, radius, batch, flush);
    node = node->child[1];
  }
}

}  // namespace

int32_t PsTriangleMeshIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0, const double* t1) {
  ZancPsDetail::resetResult(result);
  result->touching = 0;
  const auto* mesh = reinterpret_cast<const ZancTriangleMesh*>(pair->model[1]->geometry);
  if (!mesh->tree || !mesh->tree->nodes || mesh->triangleCount <= 0) return 0;
  KyPsGrid* grid = ZancPsDetail::gridOf(pair);
  const Ky::KyParticleSystem* system = grid ? grid->getParticleSystem() : nullptr;
  if (!system) return 0;
  const KyPsGrid::CellList& cells = grid->getOccupiedCellList();
  const int32_t cellCount = static_cast<int32_t>(cells.size());
  if (cellCount == 0 && !grid->getOutOfGridParticles()) return 0;
  double m[16];
  relativeTransform(t0, t1, m);
  const Particles particles(system);
  const double tol = grid->getContactTolerance();
  // A particle lies within half a cell's diagonal of the centre and reaches its radius further.
  const double cellSize = grid->getCellSize();
  const double radius = std::max(1.5 * cellSize, 0.5 * std::sqrt(3.0) * cellSize + grid->getLargestParticleRadius()) +
                        ZancPsDetail::gridReach(grid, tol);
  MeshBatch batch;
  MeshParticleState states[kMeshParticles];
  KyPsGrid::Cell part;  // up to kMeshParticles of the cell at hand
  auto flush = [&] {
    meshCell(batch, particles, &part, tol, states, result->contacts, result->contactMaxCount, &result->contactCount,
             m);
    batch.count = 0;
  };
  // The particles of `cell`, kMeshParticles at a time, against the triangles within `reach` of q.
  auto visit = [&](const KyPsGrid::Cell& cell, const double* q, double reach) {
    for (int32_t first = cell.firstParticle; first < cell.endParticle(); first += kMeshParticles) {
      if (result->contactCount >= result->contactMaxCount) return;
      part.firstParticle = first;
      part.particleCount = std::min(kMeshParticles, cell.endParticle() - first);
      for (int32_t k = 0; k < part.particleCount; ++k) states[k] = MeshParticleState();
      gatherMeshTriangles(mesh, &mesh->tree->nodes[0], q, reach, batch, flush);
      if (batch.count > 0) flush();
      meshNearest(&part, states, result->contacts, result->contactMaxCount, &result->contactCount);
    }
  };
  KyPsGrid::Cell* cell = grid->getFirstCell();
  for (int32_t c = 0; c < cellCount && cell && result->contactCount < result->contactMaxCount; ++c, cell = cell->next) {
    float centre[3];
    grid->getCellPos(cell, centre);
    const double cd[3] = {centre[0], centre[1], centre[2]};
    double q[3];
    intoFrame(m, cd, q);
    visit(*cell, q, radius);
  }
  forEachOutOfGridInFrame(grid, particles, m, tol, [&](const KyPsGrid::Cell& one, const double* q, double reach) {
    if (result->contactCount >= result->contactMaxCount) return false;
    visit(one, q, reach);
    return true;
  });
  result->touching = result->contactCount > 0;
  return result->contactCount;
}

// Module set-up.

void ZancPsHeightFieldQueryInterfaceTerm(void) {
  if (gHeightField.contacts.threadCount > 1) gHeightField.contacts.release();
  gHeightField.contacts.threadCount = 0;
}

void ZancPsTriangleListTerm(void) {
  if (gTriangleList.contacts.threadCount > 1) {
    gTriangleList.contacts.release();
    gTriangleList.releaseRecords();
  }
  gTriangleList.contacts.threadCount = 0;
}

void ZancPsHeightFieldQueryInterfaceInit(int32_t threadCount) {
  const uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(threadCount));
  ContactBuffers& m = gHeightField.contacts;
  if (t != m.threadCount) ZancPsHeightFieldQueryInterfaceTerm();
  if (m.threadCount == 0) {
    m.threadCount = t;
    if (t <= 1) return;
    m.allocate(t);
  }
  if (m.threadCount > 1) setSerialPredicates(gZancHeightFieldQueryInterfaceTypeId);
}

void ZancPsTriangleListInit(int32_t threadCount) {
  const uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(threadCount));
  ContactBuffers& m = gTriangleList.contacts;
  if (t != m.threadCount) ZancPsTriangleListTerm();
  if (m.threadCount == 0) {
    m.threadCount = t;
    if (t <= 1) return;
    m.allocate(t);
    gTriangleList.allocateRecords(t);
  }
  if (m.threadCount > 1) setSerialPredicates(gZancTriangleListTypeId);
}

uint64_t ZancPsHeightFieldQueryInterfaceGetThreadCount(void) { return gHeightField.contacts.threadCount; }
uint64_t ZancPsTriangleListGetThreadCount(void) { return gTriangleList.contacts.threadCount; }
int32_t ZancPsHeightFieldContactBufferSize(void) { return gHeightField.contacts.size; }
int32_t ZancPsTriangleListContactBufferSize(void) { return gTriangleList.contacts.size; }

void KyPsHeightFieldSetMTSizes(int32_t contacts) {
  if (contacts < 1) return;
  gHeightField.contacts.size = contacts;
  gHeightField.contacts.regrow();
}

void KyPsTriangleListSetMTSizes(int32_t triangles, int32_t contacts) {
  if (triangles < 1 || contacts < 1) return;
  gTriangleList.contacts.size = contacts;
  gTriangleList.contacts.regrow();
  if (triangles > gTriangleList.triangleSize && !gTriangleList.records.empty()) {
    gTriangleList.triangleSize = triangles;
    const uint64_t threads = gTriangleList.records.size();
    gTriangleList.releaseRecords();
    gTriangleList.allocateRecords(threads);
  }
  gTriangleList.triangleSize = triangles;
}

int32_t ZancPsWorkSplit(int32_t cellCount, uint64_t threads, int32_t* firsts, int32_t* counts) {
  const int32_t n = static_cast<int32_t>(std::min<uint64_t>(threads, static_cast<uint64_t>(cellCount)));
  if (n <= 0) return 0;
  const int32_t per = cellCount / n;
  for (int32_t k = 0; k < n; ++k) {
    firsts[k] = k * per;
    counts[k] = k < n - 1 ? per : cellCount - (n - 1) * per;
  }
  return n;
}

namespace {

// Runs the units until no per-thread buffer overflowed, then appends the buffers to the result.
template <typename Unit>
void runThreaded(std::vector<Unit>& units, ContactBuffers& buffers, ZancIntersectResult* result,
                 KyPlatform::ThreadPool* pool, const char* message) {
  static thread_local std::vector<KyPlatform::ThreadPool::WorkUnit*> list;
  const int32_t n = static_cast<int32_t>(units.size());
  list.clear();
  for (Unit& u : units) list.push_back(&u);
  for (;;) {
    for (int32_t k = 0; k < n - 1; ++k) {
      buffers.counts[k] = 0;
      units[k].contacts = buffers.buffers[k];
      units[k].capacity = std::min(buffers.size, buffers.allocated);
      units[k].counter = &buffers.counts[k];
    }
    pool->execute(list);
    bool overflow = false;
    for (int32_t k = 0; k < n - 1; ++k) overflow |= buffers.counts[k] >= units[k].capacity;
    if (!overflow) break;
    buffers.size *= 2;
    Ky::LogDebug(message, buffers.size);
    result->contactCount = 0;
    buffers.regrow();
  }
  for (int32_t k = 0; k < n - 1; ++k) {
    const int32_t room = result->contactMaxCount - result->contactCount;
    const int32_t take = std::min(room, buffers.counts[k]);
    for (int32_t c = 0; c < take; ++c) result->contacts[result->contactCount++] = buffers.buffers[k][c];
  }
}

// Splits the occupied cells into one run per pool thread and fills what every unit has; the last
// unit writes straight into the result. The units are kept from call to call.
template <typename Unit>
std::vector<Unit>& splitCells(const KyPsGrid::CellList& cells, const ContactBuffers& buffers,
                              const Particles& particles, KyPsGrid* grid, const double* m,
                              ZancIntersectResult* result) {
  static std::vector<Unit> units;
  static std::vector<int32_t> firsts, counts;
  firsts.resize(buffers.threadCount);
  counts.resize(buffers.threadCount);
  const int32_t n = ZancPsWorkSplit(static_cast<int32_t>(cells.size()), buffers.threadCount, firsts.data(),
                                    counts.data());
  units.resize(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    Unit& u = units[k];
    u.positions = &particles;
    u.first = cells[static_cast<size_t>(firsts[k])];
    u.cellCount = counts[k];
    u.grid = grid;
    u.relative = m;
  }
  units[n - 1].contacts = result->contacts;
  units[n - 1].capacity = result->contactMaxCount;
  units[n - 1].counter = &result->contactCount;
  return units;
}

}  // namespace

int32_t ZancPsHeightFieldIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0,
                                   const double* t1) {
  KyPlatform::ThreadPool* pool = nullptr;
  const uint64_t threads = poolThreadCount(&pool);
  if (threads != gHeightField.contacts.threadCount) ZancPsHeightFieldQueryInterfaceInit(static_cast<int32_t>(threads));
  ZancPsDetail::resetResult(result);
  result->touching = 0;
  KyPsGrid* grid = ZancPsDetail::gridOf(pair);
  const Ky::KyParticleSystem* system = grid ? grid->getParticleSystem() : nullptr;
  if (!system) return 0;
  static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!t1) t1 = identity;
  double m[16];
  relativeTransform(t0, t1, m);

  float lo[3], hi[3], outLo[3], outHi[3];
  const bool inCells = grid->getBBox(lo, hi);
  const bool outside = grid->getOutOfGridBBox(outLo, outHi);
  if (!inCells && !outside) return 0;
  for (int k = 0; k < 3 && outside; ++k) {
    lo[k] = inCells ? std::min(lo[k], outLo[k]) : outLo[k];
    hi[k] = inCells ? std::max(hi[k], outHi[k]) : outHi[k];
  }
  // The particles' box in the height field's frame, grown by their reach.
  const double reach = ZancPsDetail::gridReach(grid, grid->getContactTolerance());
  for (int k = 0; k < 3; ++k) {
    lo[k] = static_cast<float>(lo[k] - reach);
    hi[k] = static_cast<float>(hi[k] + reach);
  }
  double mn[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, mx[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (int c = 0; c < 8; ++c) {
    const double corner[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    double u[3];
    intoFrame(m, corner, u);
    for (int k = 0; k < 3; ++k) {
      const double f = static_cast<float>(u[k]);
      mn[k] = std::min(mn[k], f);
      mx[k] = std::max(mx[k], f);
    }
  }
  const auto* hfi = reinterpret_cast<const ZancHeightFieldQueryInterface*>(pair->model[1]->geometry);
  // A terrain without a query has no patch.
  if (!hfi->heightPatchQuery) return 0;
  const CxRGHeightField* hf =
      hfi->getHeightPatch(KyMath::Vector3T<double>(mn[0], mn[1], mn[2]), KyMath::Vector3T<double>(mx[0], mx[1], mx[2]));
  if (!hf) return 0;
  const KyPsGrid::CellList& cells = grid->getOccupiedCellList();
  const int32_t cellCount = static_cast<int32_t>(cells.size());
  const Particles particles(system);
  ContactBuffers& buffers = gHeightField.contacts;
  const bool serial = buffers.threadCount < 2 || cellCount == 1 || !pool;
  if (cellCount > 0 && serial) {
    ZancPsHeightFieldCells(hf, particles, grid->getFirstCell(), cellCount, grid, grid->getContactTolerance(),
                           result->contacts, result->contactMaxCount, &result->contactCount, m, t1);
  } else if (cellCount > 0) {
    std::vector<PsRGHeightFieldIntersectWorkUnit>& units =
        splitCells<PsRGHeightFieldIntersectWorkUnit>(cells, buffers, particles, grid, m, result);
    for (PsRGHeightFieldIntersectWorkUnit& u : units) {
      u.heightField = hf;
      u.transform = t1;
    }
    runThreaded(units, buffers, result, pool, "ZancPsHeightFieldIntersect: Resizing the contact buffer size to %d.\n");
  }
  forEachOutOfGrid(grid, particles, [&](const KyPsGrid::Cell& one) {
    if (result->contactCount >= result->contactMaxCount) return false;
    ZancPsHeightFieldCell(hf, particles, &one, grid, grid->getCellSize(), grid->getContactTolerance(),
                          result->contacts, result->contactMaxCount, &result->contactCount, m, t1);
    return true;
  });
  result->touching = result->contactCount > 0;
  return result->contactCount;
}

int32_t PsTriangleListIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* t0, const double* t1) {
  KyPlatform::ThreadPool* pool = nullptr;
  const uint64_t threads = poolThreadCount(&pool);
  if (threads != gTriangleList.contacts.threadCount) ZancPsTriangleListInit(static_cast<int32_t>(threads));
  auto* record = reinterpret_cast<ZancTriangleList*>(pair->model[1]->geometry);
  record->triangleCount = 0;
  double m[16];
  relativeTransform(t0, t1, m);
  ZancPsDetail::resetResult(result);
  result->touching = 0;
  KyPsGrid* grid = ZancPsDetail::gridOf(pair);
  const Ky::KyParticleSystem* system = grid ? grid->getParticleSystem() : nullptr;
  if (!system) return 0;
  const KyPsGrid::CellList& cells = grid->getOccupiedCellList();
  const int32_t cellCount = static_cast<int32_t>(cells.size());
  if (cellCount == 0 && !grid->getOutOfGridParticles()) return 0;
  const Particles particles(system);
  ContactBuffers& buffers = gTriangleList.contacts;
  const bool serial = buffers.threadCount < 2 || cellCount == 1 || !pool;
  if (cellCount > 0 && serial) {
    ZancPsTriangleListCells(pair, record, particles, grid->getFirstCell(), cellCount, grid, result->contacts,
                            result->contactMaxCount, &result->contactCount, m);
  } else if (cellCount > 0) {
    std::vector<PsTriangleListIntersectWorkUnit>& units =
        splitCells<PsTriangleListIntersectWorkUnit>(cells, buffers, particles, grid, m, result);
    const int32_t n = static_cast<int32_t>(units.size());
    for (int32_t k = 0; k < n; ++k) {
      PsTriangleListIntersectWorkUnit& u = units[k];
      u.pair = pair;
      if (k < n - 1) {
        ZancTriangleList& own = gTriangleList.records[static_cast<size_t>(k)];
        ZancTriangleListCopyView(&own, record);
        own.threadIndex = k + 1;
        u.record = &own;
      } else {
        record->threadIndex = 0;
        u.record = record;
      }
    }
    runThreaded(units, buffers, result, pool,
                "PsTriangleListIntersect: ContactBuffer resized, the contact buffer size can be increased using "
                "KyPsTriangleListSetMTSizes: Resizing the contact buffer size to %d.\n");
  }
  if (record->sphereGenerator) {
    const double tol = grid->getContactTolerance();
    forEachOutOfGridInFrame(grid, particles, m, tol, [&](const KyPsGrid::Cell& one, const double* q, double radius) {
      if (result->contactCount >= result->contactMaxCount) return false;
      const int32_t n = std::min(record->sphereGenerator(pair, q, radius, record), record->triangleCapacity);
      if (n > 0)
        ZancPsTriangleListCell(record->triangles, n, particles, &one, tol, result->contacts, result->contactMaxCount,
                               &result->contactCount, m);
      return true;
    });
  }
  result->touching = result->contactCount > 0;
  return result->contactCount;
}
