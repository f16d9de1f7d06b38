#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"

#include <algorithm>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyTriangleBin.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

KyFluidInteractionUniverseUpdate::~KyFluidInteractionUniverseUpdate() {
  KyArray<KyFluidState*> states;
  states.swap(m_states);
  for (KyFluidState* s : states) {
    s->_setUniverse(nullptr);
    delete s;
  }
}

void KyFluidInteractionUniverseUpdate::addFluidState(KyFluidState* state) {
  if (!state || std::find(m_states.begin(), m_states.end(), state) != m_states.end()) return;
  auto at = std::find_if(m_states.begin(), m_states.end(),
                         [state](const KyFluidState* s) { return s->getDefaultDensity() <= state->getDefaultDensity(); });
  m_states.insert(at, state);
  if (KyUniverse* universe = getUniverse()) state->setGravity(universe->getGravity());
}

bool KyFluidInteractionUniverseUpdate::removeFluidState(KyFluidState* state) {
  auto at = std::find(m_states.begin(), m_states.end(), state);
  if (at == m_states.end()) return false;
  m_states.erase(at);
  return true;
}

KyFluidState* KyFluidInteractionUniverseUpdate::getFluidState(int index) const {
  return index >= 0 && index < getFluidStateCount() ? m_states[static_cast<size_t>(index)] : nullptr;
}

void KyFluidInteractionUniverseUpdate::reorderFluidState() {
  std::stable_sort(m_states.begin(), m_states.end(), [](const KyFluidState* a, const KyFluidState* b) {
    return a->getDefaultDensity() > b->getDefaultDensity();
  });
}

namespace {

bool isDynamic(const KyPart* part) { return part && part->getEffectiveControl() == KyPart::kDynamic; }

// Densest first; the first fluid that reports contact ends the search.
void processGeometry(KyCollisionGeometry* g, const KyArray<KyFluidState*>& states) {
  if (!isDynamic(g->getPart())) return;
  for (const KyFluidState* s : states) {
    KyCollisionGeometry::FluidInteractionForceFn fn = g->getFluidInteractionForceFn();
    if (!fn || !isDynamic(g->getPart())) return;
    if (fn(g, s)) return;
  }
}

// The primitive functions read their shape's dimensions only; any other function (the mesh
// functions, a host's) may ask the shape for its lazily computed volume and centre.
bool readsOnlyDimensions(KyCollisionGeometry::FluidInteractionForceFn fn) {
  return fn == KyAddSphereFluidInteractionForce || fn == KyAddBoxFluidInteractionForceNoAddedMass ||
         fn == KyAddCylinderFluidInteractionForce || fn == KyAddCapsuleFluidInteractionForce ||
         fn == KyAddCableSegmentFluidInteractionForce;
}

// Computes on the calling thread what the shapes would otherwise compute lazily inside the
// units (two units may share a shape); a composite's children are reached through it.
void prepareShapes(KyCollisionGeometry* g) {
  if (readsOnlyDimensions(g->getFluidInteractionForceFn())) return;
  if (KyGeometry* shape = g->getGeometry()) {
    shape->getVolume();
    shape->getCOM();
  } else if (g->isOfClassType(KyCompositeCollisionGeometry::getStaticClassType())) {
    for (KyCollisionGeometry* child : static_cast<KyCompositeCollisionGeometry*>(g)->getCollisionGeometries())
      prepareShapes(child);
  }
}

// Rough cost of one call in units of a sphere's call, for sharing the geometries out.
uint64_t callCost(const KyCollisionGeometry* g) {
  const KyCollisionGeometry::FluidInteractionForceFn fn = g->getFluidInteractionForceFn();
  if (fn == KyAddSphereFluidInteractionForce) return 1;
  if (fn == KyAddBoxFluidInteractionForceNoAddedMass) return 8;
  if (readsOnlyDimensions(fn)) return 3;
  const KyGeometry* shape = g->getGeometry();
  if (!shape && g->isOfClassType(KyCompositeCollisionGeometry::getStaticClassType())) {
    uint64_t sum = 1;
    for (const KyCollisionGeometry* child : static_cast<const KyCompositeCollisionGeometry*>(g)->getCollisionGeometries())
      sum += callCost(child);
    return sum;
  }
  // The mesh functions take about one sphere call per triangle or polygon.
  int count = 0;
  if (const auto* mesh = dynamic_cast<const KyTriangleMeshBVTree*>(shape)) {
    count = mesh->getTriangleCount();
  } else if (const auto* hull = dynamic_cast<const KyConvexMesh*>(shape)) {
    count = hull->getPolygonCount();
  } else if (const auto* grid = dynamic_cast<const KyTriangleMeshUVGrid*>(shape)) {
    if (const KyTriangleBin* bin = grid->getKyTriangleBin()) count = bin->getTerrainTriCount();  // none unbuilt
  }
  return 1 + static_cast<uint64_t>(std::max(count, 0));
}

}  // namespace

void KyFluidInteractionUniverseUpdate::FluidUpdaterWorkUnit::execute() {
  // Walk a local copy: the unit's own fields stay untouched until the range is done.
  const KyArray<KyFluidState*>& states = *fluidStates;
  KyCollisionGeometry* const* const stop = end;
  for (KyCollisionGeometry* const* g = begin; g != stop; ++g) processGeometry(*g, states);
  begin = stop;
}

void KyFluidInteractionUniverseUpdate::step() {
  if (m_states.empty()) return;
  const size_t n = m_geometries.size();
  const KySmartPtr<KyPlatform::ThreadPool>& pool = KyFrame::instance()->getThreadPool();
  const size_t threads = pool ? pool->getThreadCount() : 1;
  if (!m_multithreaded || threads < 2 || n / threads <= 2) {
    // Every transform first: a fluid (a terrain's, say) may read another registered geometry.
    for (KyCollisionGeometry* g : m_geometries)
      if (!g->isCollisionEnabled()) g->updateAbsoluteTransform();
    for (KyCollisionGeometry* g : m_geometries) processGeometry(g, m_states);
    return;
  }

  // One pass on the calling thread over everything the units must not do themselves.
  bool sorted = true;
  const KyPart* previous = nullptr;
  for (KyCollisionGeometry* g : m_geometries) {
    if (!g->isCollisionEnabled()) g->updateAbsoluteTransform();
    prepareShapes(g);
    KyPart* part = g->getPart();
    if (part == previous) continue;  // the rest of a run already woken
    if (std::less<const KyPart*>()(part, previous)) sorted = false;
    previous = part;
    if (!part) continue;
    KyPart* root = part->getMergeRoot();
    (root ? root : part)->wakeDynamics(true);
  }
  if (!sorted) sortByPart();
  shareOut(threads);
  pool->execute(m_unitList);
}

void KyFluidInteractionUniverseUpdate::sortByPart() {
  // Stable and in place; the array is sorted after the first threaded step, so this runs only
  // after registrations.
  for (size_t i = 1; i < m_geometries.size(); ++i) {
    KyCollisionGeometry* g = m_geometries[i];
    size_t j = i;
    for (; j > 0 && std::less<const KyPart*>()(g->getPart(), m_geometries[j - 1]->getPart()); --j)
      m_geometries[j] = m_geometries[j - 1];
    m_geometries[j] = g;
  }
}

void KyFluidInteractionUniverseUpdate::shareOut(size_t threads) {
  if (m_units.size() < threads) {
    while (m_units.size() < threads) m_units.push_back(std::make_unique<FluidUpdaterWorkUnit>());
    m_lastShares.assign(m_units.size(), 0);
  }
  // Shares by estimated cost: unit k > 0 starts where the cost so far comes nearest the part
  // (per * k + 1) / n of the total, so geometries of equal cost give per + 1, per, ..., rest.
  const size_t n = m_geometries.size();
  const size_t per = n / threads;
  if (m_costs.size() < n) m_costs.resize(n);
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) total += m_costs[i] = callCost(m_geometries[i]);
  KyCollisionGeometry* const* base = m_geometries.data();
  m_unitList.clear();
  // below * n >= total * b, in integers that cannot overflow, so equal costs give exact counts.
  const uint64_t q = total / n, r = total % n;
  auto reached = [&](uint64_t below, uint64_t b) { return below >= q * b && below - q * b >= (r * b + n - 1) / n; };
  size_t start = 0;
  size_t at = 0;       // geometries counted in below
  uint64_t below = 0;  // their cost
  for (size_t k = 0; k < threads; ++k) {
    size_t stop = n;
    if (k + 1 < threads) {
      const uint64_t b = per * k + per + 1;
      while (at < n && !reached(below, b)) below += m_costs[at++];
      // End before the geometry that crossed the mark when that lands nearer to it (only where
      // costs differ: equal costs reach the mark exactly).
      if (at > start) {
        const double mark = static_cast<double>(total) * static_cast<double>(b) / static_cast<double>(n);
        const double before = static_cast<double>(below - m_costs[at - 1]);
        if (mark - before < static_cast<double>(below) - mark) below -= m_costs[--at];
      }
      stop = std::max(start, at);
      // Two units must never add to one part at once: end each share with its part's run.
      while (stop > 0 && stop < n && m_geometries[stop]->getPart() == m_geometries[stop - 1]->getPart()) ++stop;
      while (at < stop) below += m_costs[at++];
    }
    FluidUpdaterWorkUnit& unit = *m_units[k];
    unit.fluidStates = &m_states;
    unit.begin = base + start;
    unit.end = base + stop;
    m_lastShares[k] = static_cast<int>(stop - start);
    m_unitList.push_back(&unit);
    start = stop;
  }
}

void KyFluidInteractionUniverseUpdate::addCollisionGeometry(KyCollisionGeometry* geometry) {
  if (geometry && !hasCollisionGeometry(geometry)) m_geometries.push_back(geometry);
}

bool KyFluidInteractionUniverseUpdate::removeCollisionGeometry(KyCollisionGeometry* geometry) {
  auto at = std::find(m_geometries.begin(), m_geometries.end(), geometry);
  if (at == m_geometries.end()) return false;
  m_geometries.erase(at);
  return true;
}

bool KyFluidInteractionUniverseUpdate::hasCollisionGeometry(const KyCollisionGeometry* geometry) const {
  return std::find(m_geometries.begin(), m_geometries.end(), geometry) != m_geometries.end();
}

bool KyAddCompositeFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  if (auto* composite = dynamic_cast<KyCompositeCollisionGeometry*>(geometry)) {
    for (KyCollisionGeometry* child : composite->getCollisionGeometries()) {
      KyCollisionGeometry::FluidInteractionForceFn fn = child->getFluidInteractionForceFn();
      // Children have no part of their own: the one they float with is the composite's.
      if (child->isFluidInteractionEnabled() && fn && isDynamic(child->getPartRecursive())) fn(child, state);
    }
  }
  // The composite ends the search of its fluids whatever its children met.
  return true;
}

}  // namespace Ky
