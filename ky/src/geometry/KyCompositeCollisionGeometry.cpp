/*
 * Groups child collision geometries under one model and lets the group answer as a single
 * geometry. Membership is kept twice, in the set m_children and, as models, in the solid and hole
 * lists of the composite record, so code that adds or drops children must change both and then
 * refresh the bounding sphere. Settings made on the composite are passed on to its children, and a
 * joining child takes over the static and fast-moving flags. Hole snapping is a separate step: a
 * hole is expressed in the frame of a solid, one of four helpers fits it for that pair of shapes,
 * and the new size and placement are written back to the hole.
 */
#include "Ky/geometry/KyCompositeCollisionGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyBoxHole.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KyCylinderHole.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancComposite.h"
#include "ZancFramework.h"
#include "ZancModel.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyCompositeCollisionGeometry, KyCollisionGeometry)

namespace {

using V3 = KyMath::Vector3T<double>;

// Single-precision thresholds acting at their widened double values.
const double kF = static_cast<double>(0.9f);
// Just under the cosine of 45 degrees: below it, a hole's side axis lies nearer to the other side
// axis of the box, and snapBoxInBox swaps the two extents.
const double kG = static_cast<double>(0.707f);

// Columns are four doubles apart. Columns 0 to 2 are the rotated axes and the translation sits at
// 12 to 14, so setColumn on an axis leaves the position alone.
V3 column(const KyTransform& t, int c) { return V3(t.data()[4 * c], t.data()[4 * c + 1], t.data()[4 * c + 2]); }

void setColumn(KyTransform& t, int c, const V3& v) {
  t.data()[4 * c] = v.x;
  t.data()[4 * c + 1] = v.y;
  t.data()[4 * c + 2] = v.z;
}

V3 unit(int axis) { return V3(axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0); }

void setIdentityRotation(KyTransform& t) {
  for (int c = 0; c < 3; ++c) setColumn(t, c, unit(c));
}

double& at(V3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
double at(const V3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// A composite has no geometry, so a nested one counts as solid here even if it holds nothing but
// holes.
bool isHoleChild(const KyCollisionGeometry* g) { return g->getGeometry() && g->getGeometry()->isHole(); }

void removeModel(KyArray<ZancModel*>& list, ZancModel* model) {
  auto it = std::find(list.begin(), list.end(), model);
  if (it != list.end()) list.erase(it);
}

// Cylinder hole (rh, hh) in a cylinder (rs, hs).
void snapCylinderInCylinder(KyTransform& p, double& rh, double& hh, double rs, double hs) {
  // Any tilt of the hole is dropped, so from here on both cylinders share the z axis and only
  // offsets and sizes remain to be fitted.
  setIdentityRotation(p);
  V3 t = p.getTranslation();
  // A hole clearly shorter than the solid is pushed to the nearer end until its end face is flush.
  // With hs = 5 and hh = 2, a centre at z = 1 moves to z = 3, and the hole then spans 1 to 5. From
  // 0.9 of the solid's height upwards it becomes a through hole instead.
  if (hh < kF * hs) {
    t.z = t.z >= 0.0 ? hs - hh : hh - hs;
  } else {
    hh = hs;
    t.z = 0.0;
  }
  if (rh < kF * rs) {
    const double d = std::sqrt(t.x * t.x + t.y * t.y);
    // Keeps the hole's wall within 0.9 of the solid's radius. With rs = 10 and rh = 2 the centre
    // may lie 7 from the axis, so (6, 8) at distance 10 is scaled by 0.7 to (4.2, 5.6). The limit
    // is positive in this branch, so d cannot be zero at the division.
    if (d > kF * rs - rh) {
      const double s = (kF * rs - rh) / d;
      t.x *= s;
      t.y *= s;
    }
  } else {
    // Too wide to fit beside the axis: the radius is cut to 0.9 of the solid's, which leaves a
    // wall, and the hole is centred.
    rh = kF * rs;
    t.x = t.y = 0.0;
  }
  p.setTranslation(t);
}

// Box hole (half extents h) in a cylinder (rs, hs).
void snapBoxInCylinder(KyTransform& p, V3& h, double rs, double hs) {
  // k becomes the hole axis closest to the cylinder's axis, judged by the size of its z component.
  // It may have pointed down; setting it to +z is harmless because a box is symmetric about its
  // centre.
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(column(p, i).z) > std::fabs(column(p, k).z)) k = i;
  setColumn(p, k, V3(0.0, 0.0, 1.0));
  p.makeOrthonormal(k);
  V3 t = p.getTranslation();
  if (at(h, k) <= kF * hs) {
    // The hole becomes flush with the nearer end. A centre at exactly z = 0 goes to the lower end
    // here, while snapCylinderInCylinder sends it to the upper one.
    t.z = t.z > 0.0 ? hs - at(h, k) : at(h, k) - hs;
  } else {
    at(h, k) = hs;
    t.z = 0.0;
  }
  const int m = (k + 1) % 3, n = (k + 2) % 3;
  // d is half the diagonal of the hole's cross-section, the distance from its centre to its
  // corners, which makes the fit independent of how the box is turned about z. Half extents 6 and
  // 8 give d = 10; in a cylinder of radius 10 both shrink by 0.9 to 5.4 and 7.2, so the corners
  // lie at 9.
  const double d = std::sqrt(at(h, m) * at(h, m) + at(h, n) * at(h, n));
  if (d > kF * rs) {
    at(h, m) *= kF * rs / d;
    at(h, n) *= kF * rs / d;
    t.x = t.y = 0.0;
  } else {
    const double e = std::sqrt(t.x * t.x + t.y * t.y);
    if (e > rs - d) {
      const double s = (kF * rs - d) / e;
      t.x *= s;
      t.y *= s;
    }
  }
  p.setTranslation(t);
}

// Cylinder hole (r, hh) in a box (half extents b).
void snapCylinderInBox(KyTransform& p, double& r, double& hh, const V3& b) {
  const V3 axis = column(p, 2);
  const int k = axis.maxComponentIndex();
  // The hole's axis becomes box axis k, and the other two follow in cyclic order so that the
  // rotation stays right-handed: for k = 0 the columns are z = X, x = Y, y = Z.
  setColumn(p, 2, unit(k));
  setColumn(p, 0, unit((k + 1) % 3));
  setColumn(p, 1, unit((k + 2) % 3));
  V3 t = p.getTranslation();
  // Deeper than 0.9 of the box along k means a through hole, centred. Otherwise the hole keeps its
  // depth and moves flush with the face on its side of the centre.
  if (hh > kF * at(b, k)) {
    hh = at(b, k);
    at(t, k) = 0.0;
  } else {
    at(t, k) = at(t, k) > 0.0 ? at(b, k) - hh : hh - at(b, k);
  }
  for (int i = 0; i < 3; ++i) {
    if (i == k) continue;
    // One radius must fit both side axes, so it may shrink on the second pass. With k = 2, half
    // extents 10 and 4 and r = 5, x is first limited to 9 - 5 = 4, then y cuts r to 3.6 and
    // centres the hole there. The x limit came from the larger radius, so it still holds.
    if (r >= kF * at(b, i)) {
      r = kF * at(b, i);
      at(t, i) = 0.0;
    } else {
      const double limit = kF * at(b, i) - r;
      // The limit is positive because r is below 0.9 of the half extent in this branch, which
      // std::clamp needs for its lower bound not to exceed its upper one.
      at(t, i) = std::clamp(at(t, i), -limit, limit);
    }
  }
  p.setTranslation(t);
}

// Box hole (half extents h) in a box (half extents b).
void snapBoxInBox(KyTransform& p, V3& h, const V3& b) {
  // For hole axis i, j[i] is the box axis picked for it and a[i] the size of their cosine. The
  // smallest of these decides how to go on, the largest picks the axis pair I, J that the fit is
  // built around.
  int j[3];
  double a[3];
  for (int i = 0; i < 3; ++i) {
    const V3 c = column(p, i);
    j[i] = c.maxComponentIndex();
    a[i] = std::fabs(at(c, j[i]));
  }
  int bestI = 0;
  for (int i = 1; i < 3; ++i)
    if (a[i] > a[bestI]) bestI = i;
  const int I = bestI, J = j[bestI];
  const double amin = std::min({a[0], a[1], a[2]});
  if (amin == kF) return;
  V3 t = p.getTranslation();
  // Above 0.9, a tilt of less than about 26 degrees, the hole counts as aligned and is squared up
  // with the box. Below it, the code first tries to keep the hole's turn about axis J. At exactly
  // the threshold the function has already returned with the hole unchanged.
  bool reindex = amin > kF;
  if (amin < kF) {
    // Turned away from the box's axes: turn it back around its best axis.
    setColumn(p, I, unit(J));
    p.makeOrthonormal(I);
    const int m = (I + 1) % 3, n = (I + 2) % 3;
    const int u = (J + 1) % 3, v = (J + 2) % 3;
    bool inside = true;
    for (double su : {-1.0, 1.0})
      for (double sv : {-1.0, 1.0}) {
        const V3 corner = t + column(p, m) * (su * at(h, m)) + column(p, n) * (sv * at(h, n));
        if (std::fabs(at(corner, u)) > kF * at(b, u) || std::fabs(at(corner, v)) > kF * at(b, v)) inside = false;
      }
    // The turned cross-section fits within 0.9 of the box, so the turn about J and the side
    // extents stay and only the depth is fitted: through and centred, or flush with the nearer
    // face.
    if (inside) {
      if (at(h, I) > kF * at(b, J)) {
        at(h, I) = at(b, J);
        at(t, J) = 0.0;
      } else {
        at(t, J) = at(t, J) > 0.0 ? at(b, J) - at(h, I) : at(h, I) - at(b, J);
      }
      p.setTranslation(t);
      return;
    }
    reindex = true;
  }
  if (!reindex) return;
  V3 r;
  // Carries the half extents from the hole's axes to the box's before the rotation is discarded.
  // With I = 0, J = 2 and h = (1, 2, 3), r becomes (2, 3, 1). If hole axis 1 then lies closer to
  // box y than to box x, the side extents swap and r is (3, 2, 1).
  for (int s = 0; s < 3; ++s) at(r, (J + s) % 3) = at(h, (I + s) % 3);
  if (std::fabs(at(column(p, (I + 1) % 3), (J + 1) % 3)) < kG) std::swap(at(r, (J + 1) % 3), at(r, (J + 2) % 3));
  setIdentityRotation(p);
  h = r;
  int exceeded = 0;
  bool isExceeded[3] = {false, false, false};
  for (int ax = 0; ax < 3; ++ax) {
    if (at(h, ax) <= kF * at(b, ax)) continue;
    isExceeded[ax] = true;
    // Only the first oversized axis may cut right through; later ones stop at 0.9 so that a wall
    // remains. In a box of half extents 10, a hole of (9.5, 9.5, 2) becomes (10, 9, 2). Axes are
    // taken in x, y, z order, not by size.
    at(h, ax) = exceeded == 0 ? at(b, ax) : kF * at(b, ax);
    at(t, ax) = 0.0;
    ++exceeded;
  }
  if (exceeded < 3) {
    int flush = -1;
    // No axis goes through, so the hole must open on one face: the one its own face is closest to.
    // With b = 10 and h = 2 on all axes and t = (7, 1, 0), the gaps are 1, 7 and 8, so x is chosen
    // and t.x becomes 8.
    if (exceeded == 0) {
      double best = 0.0;
      for (int ax = 0; ax < 3; ++ax) {
        const double gap = std::fabs(std::fabs(at(t, ax)) + at(h, ax) - at(b, ax));
        if (flush < 0 || gap < best) {
          best = gap;
          flush = ax;
        }
      }
      at(t, flush) = at(t, flush) > 0.0 ? at(b, flush) - at(h, flush) : at(h, flush) - at(b, flush);
    }
    // The remaining axes are only pulled in where the hole passes 0.9 of the box. The flush axis
    // must be skipped, or this would pull it back off the face.
    for (int ax = 0; ax < 3; ++ax) {
      if (isExceeded[ax] || ax == flush) continue;
      if (std::fabs(at(t, ax)) + at(h, ax) > kF * at(b, ax))
        at(t, ax) = at(t, ax) > 0.0 ? kF * at(b, ax) - at(h, ax) : at(h, ax) - kF * at(b, ax);
    }
  }
  p.setTranslation(t);
}

}  // namespace

// Construction.

KyCompositeCollisionGeometry::KyCompositeCollisionGeometry() {
  // On failure the object stays without a model: record() then gives null and addCollisionGeometry
  // refuses children. The composite is destroyed by hand only here, because once the model exists
  // destroying the model frees it.
  ZancComposite* composite = ZancCompositeCreate();
  ZancModel* model = composite ? ZancModelCreate(&composite->header) : nullptr;
  if (!model) {
    if (composite) ZancCompositeDestroy(&composite->header);
    return;
  }
  model->collisionGeometry = this;
  model->updateCallback = nullptr;
  model->setMotionPointers = ZancCompositeSetMotionPointers;
  setZancModel(model);
  m_ownsModel = true;
  updateReferenceFrame();
  if (model->requestId != 5) {
    model->requestId = 5;
    updateSpaceProperties();
    if (m_universe && m_collisionEnabled) m_universe->getBridge()->updatePairsForNewCollisionGeometryRequest(this);
  }
}

// The order matters. Parent, part and universe let go while model and children still exist, since
// the parent's removal calls setStatic and enableFastMoving on this object, and these reach down
// to the children. The children go next, the model last.
KyCompositeCollisionGeometry::~KyCompositeCollisionGeometry() {
  // Callbacks first, while the composite and its children are whole.
  KyArray<CallbackEntry> callbacks;
  // The callbacks are moved to a local array first, so one that changes m_callbacks cannot disturb
  // the loop.
  std::swap(callbacks, m_callbacks);
  for (CallbackEntry& entry : callbacks) entry.callback();
  callbacks.clear();

  if (KyCompositeCollisionGeometry* parent = getParent()) parent->removeCollisionGeometry(this);
  if (m_part) m_part->removeCollisionGeometry(this);
  if (m_universe) m_universe->removeCollisionGeometry(this);
  destroyCollisionGeometries();
  if (ZancModel* model = getZancModel()) {
    model->transform = nullptr;
    model->relativeTransform = nullptr;
    model->parentTransform = nullptr;
    model->collisionGeometry = nullptr;
    ZancModelDestroy(model);  // frees the composite record with its two lists
  }
  setZancModel(nullptr);
  m_ownsModel = false;
}

// The constructor handed the composite's header to the model as its geometry; the cast back relies
// on that header being at the start of ZancComposite.
ZancComposite* KyCompositeCollisionGeometry::record() const {
  ZancModel* model = getZancModel();
  return model ? reinterpret_cast<ZancComposite*>(model->geometry) : nullptr;
}

KyCollisionGeometry* KyCompositeCollisionGeometry::clone(bool cloneGeometry) const {
  auto* copy = new KyCompositeCollisionGeometry();
  KyCollisionGeometryState* state = createState();
  // restoreState refuses a state that names another geometry, so it is pointed at the copy. The
  // child states inside still name the original's children, whose parent is not the copy, so
  // restoreStateImpl skips them and the children are cloned one by one below.
  state->m_collisionGeometry.changeTo(copy);
  copy->restoreState(state);
  delete state;
  for (KyCollisionGeometry* child : m_children) {
    if (!child) continue;
    KyCollisionGeometry* c = child->clone(cloneGeometry);
    copy->addCollisionGeometry(c);
    // Set after the child has joined, because the relative transform is meant in the copy's frame
    // and joining changes the child's parent.
    c->setTransformRelative(child->getTransformRelative());
  }
  return copy;
}

void KyCompositeCollisionGeometry::setGeometry(KyGeometry*) {
  LogDebug("KyCompositeCollisionGeometry: composites don't have geometries. Ignoring.\n");
}

// Materials and queries, through the children.

void KyCompositeCollisionGeometry::setMaterial(KyMaterial* material) {
  for (KyCollisionGeometry* child : m_children)
    if (child) child->setMaterial(material);
}

// The first child with a material answers for the whole composite, so with mixed materials the
// result depends on the order of the set.
KyMaterial* KyCompositeCollisionGeometry::getMaterial() const {
  for (KyCollisionGeometry* child : m_children)
    if (KyMaterial* m = child ? child->getMaterial() : nullptr) return m;
  return nullptr;
}

KyMaterial* KyCompositeCollisionGeometry::getMaterial(int index) const {
  for (KyCollisionGeometry* child : m_children)
    if (KyMaterial* m = child ? child->getMaterial(index) : nullptr) return m;
  return nullptr;
}

void KyCompositeCollisionGeometry::_registerAllMaterials(KyUniverse* universe) {
  if (!universe) return;
  for (KyCollisionGeometry* child : m_children)
    if (child) child->_registerAllMaterials(universe);
}

void KyCompositeCollisionGeometry::_unregisterAllMaterials(KyUniverse* universe) {
  if (!universe) return;
  for (KyCollisionGeometry* child : m_children)
    if (child) child->_unregisterAllMaterials(universe);
}

void KyCompositeCollisionGeometry::getCOM(double* com) { com[0] = com[1] = com[2] = 0.0; }

namespace {

// The farthest point along the direction among the solid children, nested composites searched in
// place: a hole cuts the body and never reaches past it, and a nested composite without solids
// has no point to give.
void farthestSolidPoint(const KyCompositeCollisionGeometry* composite, const V3& direction, V3& best,
                        double& bestDot, bool& found) {
  for (KyCollisionGeometry* child : composite->getCollisionGeometries()) {
    if (!child || isHoleChild(child)) continue;
    if (child->isOfClassType(KyCompositeCollisionGeometry::getStaticClassType())) {
      farthestSolidPoint(static_cast<const KyCompositeCollisionGeometry*>(child), direction, best, bestDot, found);
      continue;
    }
    const V3 p = child->getExtremePoint(direction);
    const double d = p.x * direction.x + p.y * direction.y + p.z * direction.z;
    // The found flag lets the first point in whatever its dot product. Along +x, solids reaching
    // only to x = -5 and x = -3 have negative products, and comparing with the initial 0 alone
    // would reject both; this way -3 wins. Nested calls share the same best values.
    if (!found || d > bestDot) {
      best = p;
      bestDot = d;
      found = true;
    }
  }
}

}  // namespace

// Without a solid at any depth the result is just a default-constructed vector, not a point of the
// body.
KyMath::Vector3T<double> KyCompositeCollisionGeometry::getExtremePoint(const KyMath::Vector3T<double>& direction) {
  V3 best;
  double bestDot = 0.0;
  bool found = false;
  farthestSolidPoint(this, direction, best, bestDot, found);
  return best;
}

void KyCompositeCollisionGeometry::updateAbsoluteTransform() {
  // The composite goes first, because the children's world placement is built on their parent's.
  KyCollisionGeometry::updateAbsoluteTransform();
  for (KyCollisionGeometry* child : m_children)
    if (child) child->updateAbsoluteTransform();
}

void KyCompositeCollisionGeometry::updateReferenceFrame() {
  KyCollisionGeometry::updateReferenceFrame();
  for (KyCollisionGeometry* child : m_children)
    if (child) child->updateReferenceFrame();
}

// This switches fluid interaction on for the children too. When restoreState calls it, the flag is
// already set, so the update is left to the caller, and the child states restored afterwards put
// each child's own setting back.
bool KyCompositeCollisionGeometry::setDefaultFluidInteractionForceFn() {
  m_fluidForceFn = KyAddCompositeFluidInteractionForce;
  if (!m_fluidInteractionEnabled) {
    m_fluidInteractionEnabled = true;
    updateFluidInteractionProperties();
  }
  for (KyCollisionGeometry* child : m_children)
    if (child) child->setDefaultFluidInteractionForceFn();
  return true;
}

// The data goes to the present children only and is not kept here, so a child added later does not
// receive it.
void KyCompositeCollisionGeometry::setFluidInteractionData(const FluidInteractionData& data) {
  for (KyCollisionGeometry* child : m_children)
    if (child) child->setFluidInteractionData(data);
}

void KyCompositeCollisionGeometry::setFluidInteractionData(const double* first, const double* second, double third,
                                                           double fourth) {
  for (KyCollisionGeometry* child : m_children)
    if (child) child->setFluidInteractionData(first, second, third, fourth);
}

void KyCompositeCollisionGeometry::setStatic(bool isStatic) {
  KyCollisionGeometry::setStatic(isStatic);
  for (KyCollisionGeometry* child : m_children)
    if (child) child->setStatic(isStatic);
}

void KyCompositeCollisionGeometry::enableFastMoving(bool enable) {
  KyCollisionGeometry::enableFastMoving(enable);
  for (KyCollisionGeometry* child : m_children)
    if (child) child->enableFastMoving(enable);
}

// States.

KyCollisionGeometryState* KyCompositeCollisionGeometry::createStateImpl() const {
  // The children's states are created recursively and belong to this state, whose destructor
  // deletes them.
  auto* state = new KyCompositeCollisionGeometryState();
  for (KyCollisionGeometry* child : m_children)
    if (child) state->getChildStates().push_back(child->createState());
  return state;
}

// restoreState calls this last, after the composite's static and fast-moving flags have been
// pushed down, so the children's own saved values win. Membership is not restored: a child that
// has since moved to another parent is left alone.
void KyCompositeCollisionGeometry::restoreStateImpl(KyCollisionGeometryState* state) {
  auto* composite = dynamic_cast<KyCompositeCollisionGeometryState*>(state);
  if (!composite) return;
  for (KyCollisionGeometryState* child : composite->getChildStates()) {
    KyCollisionGeometry* g = child ? child->getCollisionGeometry() : nullptr;
    if (g && g->getParent() == this) g->restoreState(child);
  }
}

// Children.

bool KyCompositeCollisionGeometry::isAncestorOf(const KyCollisionGeometry* geometry) const {
  // Follows the owner links of the models upwards from the given geometry. A geometry is not its
  // own ancestor, so addCollisionGeometry tests for that case separately.
  if (!geometry || geometry == this || !geometry->getZancModel()) return false;
  const ZancModel* mine = getZancModel();
  for (const ZancModel* m = geometry->getZancModel()->owner; m; m = m->owner)
    if (m == mine) return true;
  return false;
}

bool KyCompositeCollisionGeometry::addCollisionGeometry(KyCollisionGeometry* child) {
  if (!child || !getZancModel() || !child->getZancModel()) return false;
  // Adding itself or an ancestor would close a cycle that every walk up the parents follows forever.
  if (child == this || (child->isOfClassType(getStaticClassType()) &&
                        static_cast<KyCompositeCollisionGeometry*>(child)->isAncestorOf(this))) {
    LogDebug(
        "KyCompositeCollisionGeometry::addCollisionGeometry: Cannot add the specified collision geometry, because it "
        "is our ancestor.\n");
    return false;
  }
  // A child already in the set ends the call here, before anything is detached or listed twice in
  // the record.
  if (!m_children.insert(child).second) return false;
  // The child must leave its old parent, part and universe before setParent. Removal from a parent
  // clears the parent link and both motion flags, so doing it later would undo what is set below.
  if (KyCompositeCollisionGeometry* other = child->getParent(); other && other != this)
    other->removeCollisionGeometry(child);
  if (KyPart* part = child->getPart()) part->removeCollisionGeometry(child);
  if (KyUniverse* universe = child->getUniverse()) universe->removeCollisionGeometry(child);
  child->setParent(this);
  if (ZancComposite* r = record()) {
    (isHoleChild(child) ? r->holeChildren : r->solidChildren).push_back(child->getZancModel());
    ZancCompositeUpdateBoundingSphere(r);
  }
  child->setStatic(isStatic());
  child->enableFastMoving(isFastMovingEnabled());
  _childrenChanged();
  return true;
}

// The caller owns the child again; it is not deleted. Null means it was not a child of this
// composite, and nothing has changed.
KyCollisionGeometry* KyCompositeCollisionGeometry::removeCollisionGeometry(KyCollisionGeometry* child) {
  if (!child || !m_children.erase(child)) return nullptr;
  child->setParent(nullptr);
  if (ZancComposite* r = record()) {
    // Both lists: the child's shape may have changed kind since it was added.
    removeModel(r->holeChildren, child->getZancModel());
    removeModel(r->solidChildren, child->getZancModel());
    ZancCompositeUpdateBoundingSphere(r);
  }
  child->setStatic(false);
  child->enableFastMoving(false);
  _childrenChanged();
  return child;
}

void KyCompositeCollisionGeometry::_childrenChanged() {
  if (m_part) m_part->_updateMass();
  // In a universe directly or through the part, as for a new request id.
  KyUniverse* universe = m_universe ? m_universe : (m_part ? m_part->getUniverse() : nullptr);
  // The mass above is updated even with collision off, but pairs are refreshed only for an enabled
  // composite that is in a universe.
  if (universe && isCollisionEnabled()) universe->getBridge()->updateCompositePairForCollisionGeometryChanged(this);
}

// A null child counts as success. A geometry that belongs elsewhere is not deleted, and the result
// is false.
bool KyCompositeCollisionGeometry::destroyCollisionGeometry(KyCollisionGeometry* child) {
  if (!child) return true;
  if (removeCollisionGeometry(child) != child) return false;
  delete child;
  return true;
}

void KyCompositeCollisionGeometry::destroyCollisionGeometries() {
  CollisionGeometrySet children;
  // Emptying m_children first protects the loop below: a dying child may ask this parent to remove
  // it, and that call now finds nothing to erase and returns at once. The mass is then updated
  // once, not per child.
  std::swap(children, m_children);
  // The record must not keep the models of children about to go.
  if (ZancComposite* r = record()) {
    r->solidChildren.clear();
    r->holeChildren.clear();
    ZancCompositeUpdateBoundingSphere(r);
  }
  for (KyCollisionGeometry* child : children) delete child;
  if (m_part) m_part->_updateMass();
}

// Hole snapping.

void KyCompositeCollisionGeometry::snapHoleSurfaces() {
  // _snapHole reads world transforms, so they must be current before the loop. It writes relative
  // ones, hence the second update at the end.
  updateAbsoluteTransform();
  for (KyCollisionGeometry* child : m_children) {
    if (!child || isHoleChild(child)) continue;
    if (child->isOfExactClassType(getStaticClassType())) {
      static_cast<KyCompositeCollisionGeometry*>(child)->snapHoleSurfaces();
      continue;
    }
    const KyGeometry* shape = child->getGeometry();
    if (!shape || !(shape->isOfExactClassType(KyCylinder::getStaticClassType()) ||
                    shape->isOfExactClassType(KyBox::getStaticClassType())))
      continue;
    // Holes are matched with solids of the same composite only, and one whose centre lies in
    // several solids is fitted to them in turn.
    for (KyCollisionGeometry* hole : m_children)
      if (hole && isHoleChild(hole)) _snapHole(child, hole);
  }
  updateAbsoluteTransform();
}

void KyCompositeCollisionGeometry::_snapHole(KyCollisionGeometry* solid, KyCollisionGeometry* hole) {
  const KyTransform ts = solid->getTransformAbsolute();
  const KyTransform th = hole->getTransformAbsolute();
  const double centre[3] = {th.data()[12], th.data()[13], th.data()[14]};
  ZancGeometry* solidRecord = solid->getGeometry()->getZancGeometry();
  // Only a hole centred inside the solid is fitted to it; one that merely overlaps its edge stays
  // as it is.
  if (!gZancGeometryTypeTable->getPointInVolume[solidRecord->typeId](solidRecord, ts.data(), centre)) return;
  KyGeometry* holeShape = hole->getGeometry();
  const bool cylinderHole = holeShape->isOfExactClassType(KyCylinderHole::getStaticClassType());
  const bool boxHole = holeShape->isOfExactClassType(KyBoxHole::getStaticClassType());
  if (!cylinderHole && !boxHole) return;  // sphere holes keep their place

  KyTransform p;
  // p is the hole's placement seen from the solid, the frame in which the helpers have the solid
  // centred and along the axes.
  p.compoundFirstThenInverseSecond(th, ts);
  const KyGeometry* solidShape = solid->getGeometry();
  // The solid as a cylinder (radius, half height) or a box (half extents).
  const bool cylinderSolid = solidShape->isOfExactClassType(KyCylinder::getStaticClassType());
  double rs = 0.0, hs = 0.0;
  V3 b(0.0, 0.0, 0.0);
  if (cylinderSolid) {
    const auto* c = static_cast<const KyCylinder*>(solidShape);
    rs = c->getRadius();
    hs = 0.5 * c->getHeight();
  } else {
    // snapHoleSurfaces passes only exact cylinders and boxes, so what is not a cylinder can be
    // cast to a box. The helpers work in half sizes, which are doubled again when written back to
    // the hole's shape.
    double d[3];
    static_cast<const KyBox*>(solidShape)->getDimensions(d);
    b = V3(0.5 * d[0], 0.5 * d[1], 0.5 * d[2]);
  }
  if (cylinderHole) {
    auto* h = static_cast<KyCylinderHole*>(holeShape);
    double rh = h->getRadius(), hh = 0.5 * h->getHeight();
    if (cylinderSolid)
      snapCylinderInCylinder(p, rh, hh, rs, hs);
    else
      snapCylinderInBox(p, rh, hh, b);
    h->setRadius(rh);
    h->setHeight(2.0 * hh);
  } else {
    auto* h = static_cast<KyBoxHole*>(holeShape);
    double d[3];
    h->getDimensions(d);
    V3 half(0.5 * d[0], 0.5 * d[1], 0.5 * d[2]);
    if (cylinderSolid)
      snapBoxInCylinder(p, half, rs, hs);
    else
      snapBoxInBox(p, half, b);
    h->setDimensions(2.0 * half.x, 2.0 * half.y, 2.0 * half.z);
  }
  // P in the solid's frame, then the solid's world placement, then back into the composite's
  // frame: the composite need not sit at the identity.
  KyTransform relative;
  relative.compound(p, ts);
  relative.postCompoundWithInverse(getTransformAbsolute());
  hole->setTransformRelative(relative);
}

}  // namespace Ky
