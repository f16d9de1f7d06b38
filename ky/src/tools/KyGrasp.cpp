#include "Ky/tools/KyGrasp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#pragma GCC visibility push(default)
#include <libqhull_r/qhull_ra.h>
#pragma GCC visibility pop

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;

// One qhull state for one hull: every way out of computeGraspQuality frees it.
class QhullRun {
 public:
  QhullRun() { qh_zero(&m_qh, stderr); }
  ~QhullRun() {
    qh_freeqhull(&m_qh, qh_ALL);
    int curlong = 0, totlong = 0, totshort = 0, curshort = 0, maxlong = 0, totbuffer = 0;
    qh_memtotal(&m_qh, &totlong, &curlong, &totshort, &curshort, &maxlong, &totbuffer);
    qh_memfreeshort(&m_qh, &curlong, &totlong);
    if (curlong || totlong)
      LogDebug("qhull internal warning (KyGrasp::computeGraspQuality, #1): did not free %d bytes of ZanI32 memory (%d "
               "pieces)\n",
               totlong, curlong);
    if (curshort || totshort)
      LogDebug("qhull internal warning (KyGrasp::computeGraspQuality, #1): did not free %d bytes of ZanI16 memory (%d "
               "pieces)\n",
               totshort, curshort);
  }
  QhullRun(const QhullRun&) = delete;
  QhullRun& operator=(const QhullRun&) = delete;
  qhT* get() { return &m_qh; }

 private:
  qhT m_qh;
};

}  // namespace

KyGrasp::KyGrasp(KyUniverse* universe) : m_universe(universe) {}

void KyGrasp::clear() {
  m_wrenchList.clear();
  m_hullFacets.clear();
  m_maxFrictionConeAngle = 0.0;
}

void KyGrasp::setTranslatePosition(bool enable) {
  clear();
  m_translatePosition = enable;
}

void KyGrasp::addWrench(const Vec3& force, const Vec3& point) {
  KyMath::Vector6& w = m_wrenchList.emplace_back();
  w.set(force, m_translatePosition ? point : force.cross(point));
}

void KyGrasp::addWrench(const Vec3& normal, const Vec3& point, const Vec3& tangent, double coneAngle,
                        double torqueOffset) {
  // Written so that NaN fails it too: a NaN angle would poison the hull.
  if (!(coneAngle >= 0.0 && coneAngle < kHalfPi)) coneAngle = kQuarterPi;
  m_maxFrictionConeAngle = std::max(m_maxFrictionConeAngle, coneAngle);
  const Vec3 t2 = tangent.cross(normal);
  const double sn = std::sin(coneAngle);
  const double cs = std::cos(coneAngle);
  const Vec3 axis = normal * cs;
  const Vec3 edges[4] = {axis + tangent * sn, axis - tangent * sn, axis + t2 * sn, axis - t2 * sn};
  if (m_simulateFrictionTorque && torqueOffset > 0.0) {
    // Edges spread around the point, so that the contact also resists a twist about its normal.
    addWrench(edges[0], point + t2 * torqueOffset);
    addWrench(edges[1], point - t2 * torqueOffset);
    addWrench(edges[2], point + tangent * torqueOffset);
    addWrench(edges[3], point - tangent * torqueOffset);
  } else {
    for (const Vec3& e : edges) addWrench(e, point);
  }
}

void KyGrasp::addContact(const KyDynamicsContact* contact, int side, double coneAngle) {
  Vec3 n, p;
  contact->getNormal(n.x, n.y, n.z);
  if (side == 1) n = -n;
  contact->getPosition(p.x, p.y, p.z);
  Vec3 t1, t2;
  n.planeSpace(t1, t2);
  addWrench(n, p, t1, coneAngle, contact->getPenetration());
}

void KyGrasp::addContacts(const KyArray<KyDynamicsContact*>& contacts, const KyPart* part, double coneAngle) {
  for (const KyDynamicsContact* c : contacts) {
    if (!c) continue;
    KyPart* part0 = nullptr;
    KyPart* part1 = nullptr;
    c->getPartPair(part0, part1);
    if (part1 == part)
      addContact(c, 1, coneAngle);
    else if (part0 == part)
      addContact(c, 0, coneAngle);
  }
}

bool KyGrasp::testNormalCone() const {
  // The forces close around the origin only when no plane through it has them all on one side.
  // The widest angle between two forces plus the widest cone is no test of that: three fingers
  // at 120 degrees with 10 degree cones close. When the forces span space and lie on one side
  // of a plane, they do so of a plane through two of them (an extreme ray of the dual cone), so
  // every pair's plane is tried; forces that do not span space never close.
  const size_t n = m_wrenchList.size();
  bool spans = false;
  for (size_t i = 0; i < n; ++i) {
    const Vec3& fi = m_wrenchList[i].getVector0();
    for (size_t j = i + 1; j < n; ++j) {
      const Vec3 normal = fi.cross(m_wrenchList[j].getVector0());
      const double length = normal.norm();
      if (!(length > 0.0)) continue;
      bool above = false, below = false;
      for (size_t k = 0; k < n; ++k) {
        const Vec3& f = m_wrenchList[k].getVector0();
        const double side = normal.dot(f), tolerance = 1e-12 * length * f.norm();
        above = above || side > tolerance;
        below = below || side < -tolerance;
      }
      if (!above || !below) {
        if (above || below) return false;  // all on one side of this plane
        continue;                          // all in this plane
      }
      spans = true;
    }
  }
  return spans;
}

void KyGrasp::translateWrenchPosition(KyArray<KyMath::Vector6>& wrenches, Vec3& origin, bool normalize) {
  const size_t n = wrenches.size();
  if (n == 0) return;
  Vec3 mean;
  for (const KyMath::Vector6& w : wrenches) mean += w.getVector1();
  origin = mean / static_cast<double>(n);
  double lever = 0.0;
  for (KyMath::Vector6& w : wrenches) {
    const Vec3 r = w.getVector1() - origin;
    lever += r.norm();
    w.getVector1() = w.getVector0().cross(r);
  }
  if (normalize && lever > 1e-14) {
    const double s = static_cast<double>(n) / lever;
    for (KyMath::Vector6& w : wrenches) w.getVector1() *= s;
  }
}

double KyGrasp::computeGraspQuality() {
  if (m_wrenchList.size() < 4) return 0.0;
  if (!testNormalCone()) return 0.0;

  // The stored list keeps its points; qhull works on torques.
  KyArray<KyMath::Vector6> wrenches(m_wrenchList);
  if (m_translatePosition) translateWrenchPosition(wrenches, m_torqueSpaceOrigin, m_normalizeWrenchTorque);
  // qhull gives no hull for a NaN or infinite wrench (nor for lever arms whose torques overflow),
  // and no hull must not read as the largest quality.
  for (const KyMath::Vector6& w : wrenches) {
    for (size_t k = 0; k < 6; ++k) {
      if (!std::isfinite(w[k])) {
        LogDebug("KyGrasp::computeGraspQuality: a wrench is not finite; the quality is 0.\n");
        return 0.0;
      }
    }
  }

  double quality = 0.0;
  QhullRun run;
  qhT* qh = run.get();
  char command[] = "qhull Qs";
  const int exitCode = qh_new_qhull(qh, 6, static_cast<int>(wrenches.size()), wrenches.data()->data(), False, command,
                                    nullptr, stderr);
  if ((exitCode == 0 || exitCode == 5) && qh->facet_list && qh->facet_list->next) {
    quality = 2.0;
    facetT* facet;
    FORALLfacets {
      if (facet->offset >= 0.0)
        quality = 0.0;
      else
        quality = std::min(quality, -facet->offset);
      HullFacet& f = m_hullFacets.emplace_back();
      f.distance = -facet->offset;
      for (int k = 0; k < 6; ++k) f.normal[static_cast<size_t>(k)] = facet->normal[k];
    }
  }
  return quality;
}

double KyGrasp::getMinDistance() const {
  double d = std::numeric_limits<double>::max();
  for (const HullFacet& f : m_hullFacets) d = std::min(d, f.distance);
  return d;
}

double KyGrasp::getFrictionConeAngleFromContactProperties(uint64_t material0, uint64_t material1) const {
  const KyContactMaterial* contact = nullptr;
  KySmartPtr<KyRigidBodyResponseModel> model = m_universe ? m_universe->getRigidBodyResponseModel() : nullptr;
  const KyMaterialTable* table = model ? model->getMaterialTable() : nullptr;
  // Indices beyond the table have no contact material: the same answer as a wrong model.
  if (table && material0 < table->getMaterialCount() && material1 < table->getMaterialCount())
    contact = table->getContactMaterial(static_cast<size_t>(material0), static_cast<size_t>(material1));
  if (!contact || contact->getFrictionModel(KyMaterialBase::kFrictionAxisLinearPrimary) !=
                      KyMaterialBase::kFrictionModelScaledBox) {
    LogWarn("getFrictionConeAngleFromContactProperties: contact property should be set to kFrictionModelScaledBox for a "
            "valid friction cone angle.\n");
    return 0.0;
  }
  // Past 1 the arcsine has no value; the cone stops at pi/4.
  const double mu = std::clamp(contact->getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearPrimary), 0.0, 1.0);
  return std::asin(mu) / 2.0;
}

double KyGrasp::getFrictionConeAngleFromContactProperties(const KyMaterial* material0,
                                                          const KyMaterial* material1) const {
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  return getFrictionConeAngleFromContactProperties(material0 ? material0->getID() : kNone,
                                                   material1 ? material1->getID() : kNone);
}

}  // namespace Ky
