/*
 * Applies fluid forces to the registered geometries once per step. Fluids are kept in descending
 * order of density, and each geometry tries them in that order until its force function reports
 * contact. Small workloads run on the calling thread; larger ones are cut into one share per pool
 * thread, with no part split between two shares. Fluid states are owned here and deleted with this
 * object, while geometries are only referenced.
 */
#include "Ky/KyFluidInteractionUniverseUpdate.h"

#include <algorithm>

#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCompositeCollisionGeometry.h"
#include "Ky/KyFluidState.h"
#include "Ky/KyFrame.h"
#include "Ky/KyGeometry.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"

namespace Ky {

KyFluidInteractionUniverseUpdate::~KyFluidInteractionUniverseUpdate() {
  KyArray<KyFluidState*> states;
  // The list is emptied before the states are detached and deleted, so a call back into
  // removeFluidState finds nothing and cannot disturb the loop.
  states.swap(m_states);
  for (KyFluidState* s : states) {
    s->_setUniverse(nullptr);
    delete s;
  }
}

void KyFluidInteractionUniverseUpdate::addFluidState(KyFluidState* state) {
  if (!state || std::find(m_states.begin(), m_states.end(), state) != m_states.end()) return;
  // Inserts before the first fluid that is not denser. With densities 1000, 800, 1, another 800
  // lands between 1000 and the older 800.
  auto at = std::find_if(m_states.begin(), m_states.end(),
                         [state](const KyFluidState* s) { return s->getDefaultDensity() <= state->getDefaultDensity(); });
  m_states.insert(at, state);
  if (KyUniverse* universe = getUniverse()) state->setGravity(universe->getGravity());
}

// Removing a state hands it back without deleting it; from then on the destructor here no longer
// frees it.
bool KyFluidInteractionUniverseUpdate::removeFluidState(KyFluidState* state) {
  auto at = std::find(m_states.begin(), m_states.end(), state);
  if (at == m_states.end()) return false;
  m_states.erase(at);
  return true;
}

KyFluidState* KyFluidInteractionUniverseUpdate::getFluidState(int index) const {
  return index >= 0 && index < getFluidStateCount() ? m_states[static_cast<size_t>(index)] : nullptr;
}

// Needed after a default density changes, since addFluidState compares densities only at
// insertion. Fluids of equal density keep their relative order.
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
    // Checked again for every fluid, because a force function may change the part's control or the
    // geometry's function.
    if (!fn || !isDynamic(g->getPart())) return;
    if (fn(g, s)) return;
  }
}

}  // namespace

void KyFluidInteractionUniverseUpdate::FluidUpdaterWorkUnit::execute() {
  // Advances begin itself, so a unit is used up after one run and shareOut must set its range
  // again.
  for (; begin != end; ++begin) processGeometry(*begin, *fluidStates);
}

void KyFluidInteractionUniverseUpdate::step() {
  if (m_states.empty()) return;
  for (KyCollisionGeometry* g : m_geometries)
    if (!g->isCollisionEnabled()) g->updateAbsoluteTransform();

  const size_t n = m_geometries.size();
  const KySmartPtr<KyPlatform::ThreadPool>& pool = KyFrame::instance()->getThreadPool();
  const size_t threads = pool ? pool->getThreadCount() : 1;
  // The division is whole: with 4 threads, 11 geometries give 2 and stay serial, while 12 give 3
  // and go to the pool.
  if (!m_multithreaded || threads < 2 || n / threads <= 2) {
    for (KyCollisionGeometry* g : m_geometries) processGeometry(g, m_states);
    return;
  }

  for (KyCollisionGeometry* g : m_geometries) {
    // The shapes compute volume and centre lazily: do it here, not on the pool threads.
    if (KyGeometry* shape = g->getGeometry()) {
      shape->getVolume();
      shape->getCOM();
    }
    KyPart* part = g->getPart();
    if (!part) continue;
    // Merged parts are woken through their root. This is finished here, before any work unit
    // starts.
    KyPart* root = part->getMergeRoot();
    (root ? root : part)->wakeDynamics(true);
  }
  shareOut(threads);
  pool->execute(m_unitList);
}

void KyFluidInteractionUniverseUpdate::shareOut(size_t threads) {
  // Units are created when the thread count grows and are reused in later steps.
  if (m_units.size() < threads) {
    while (m_units.size() < threads) m_units.push_back(std::make_unique<FluidUpdaterWorkUnit>());
    m_lastShares.assign(m_units.size(), 0);
  }
  // Keep each part's geometries together; insertion sort is stable and linear once sorted.
  for (size_t i = 1; i < m_geometries.size(); ++i) {
    KyCollisionGeometry* g = m_geometries[i];
    size_t j = i;
    // std::less gives a total order even for unrelated pointers, which a plain < does not promise.
    // Geometries without a part end up side by side as well.
    for (; j > 0 && std::less<const KyPart*>()(g->getPart(), m_geometries[j - 1]->getPart()); --j)
      m_geometries[j] = m_geometries[j - 1];
    m_geometries[j] = g;
  }
  const size_t n = m_geometries.size();
  const size_t per = n / threads;
  // The units keep raw pointers into m_geometries, so the array must not change until they have
  // run.
  KyCollisionGeometry* const* base = m_geometries.data();
  m_unitList.clear();
  size_t start = 0;
  for (size_t k = 0; k < threads; ++k) {
    // With 12 geometries and 4 threads, per is 3 and the stops are 4, 7, 10 and 12. If the first
    // part owns 8 geometries, the first stop moves to 8, max(start, ...) leaves the second share
    // empty, and the shares become 8, 0, 2, 2.
    size_t stop = k + 1 == threads ? n : std::min(n, std::max(start, (k == 0 ? per + 1 : per * (k + 1) + 1)));
    // Two units must never add to one part at once: end each share with its part's run.
    while (stop > 0 && stop < n && m_geometries[stop]->getPart() == m_geometries[stop - 1]->getPart()) ++stop;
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

// Passes the fluid on to each child that has fluid interaction enabled, a force function and a
// dynamic part. The children's results are ignored.
bool KyAddCompositeFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  if (auto* composite = dynamic_cast<KyCompositeCollisionGeometry*>(geometry)) {
    for (KyCollisionGeometry* child : composite->getCollisionGeometries()) {
      KyCollisionGeometry::FluidInteractionForceFn fn = child->getFluidInteractionForceFn();
      if (child->isFluidInteractionEnabled() && fn && isDynamic(child->getPart())) fn(child, state);
    }
  }
  // The composite ends the search of its fluids whatever its children met.
  return true;
}

}  // namespace Ky
