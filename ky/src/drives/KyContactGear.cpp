#include "Ky/drives/KyContactGear.h"

#include <cfloat>
#include <cmath>

#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyContactGear, KyGenericConstraint)

struct ContactGearLink {
  // A slot linked into the world (the record in the world's list, the slot not yet in its
  // body's): enabled again or back in a universe, the gears turned apart meanwhile, so they mesh
  // anew, the teeth taking their reference from where they stand rather than snapping back to it.
  static void meshAnew(ZandBaseConstraint* record, ZandBody* body, int32_t slot) {
    ZandConstraintOnBodyChanged(record, body, slot);
    if (!record->previousLink) return;
    // The first slot of the record to be linked: none has its node yet.
    for (int32_t s = 0; s < ZandConstraintUsedSlots(record); ++s)
      if (record->bodyNodes[s]) return;
    KyContactGear* gear = dynamic_cast<KyContactGear*>(record->owner);
    if (!gear) return;
    if (gear->m_linkedBefore) {
      // Measured here, a pair meshed when taken out keeps the reach of meshed teeth: a planet
      // whose centre drifts within each step would not mesh again by the reach of gears built.
      gear->updateKinematic(0.0);
      gear->m_refPosition = gear->m_teethPosition;
      gear->m_teethPositionError = 0.0;
    }
    gear->m_linkedBefore = true;
  }
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kQuarterPi = 0.7853981633974483;
// Slack of the reach tests, so that round-off does not decide whether gears built touching mesh.
constexpr double kReachSlack = 1e-7;
// Meshed teeth part only when the pitch circles come apart by a hundredth of the smaller circle's
// radius, well inside the depth of its teeth for any count below some 400. Below that the gap is
// the give of the joints under the teeth force (a fraction of a micrometre on an iterative solver)
// or the drift of a gear whose centre revolves (tenths of a millimetre a step for a planet), and
// dropping the teeth row for it lets the pair run free.
constexpr double kMeshedSlack = 1e-2;

typedef KyContactGear::Vector3 Vec;

// Normalises v; false (v untouched) when its length is below 1e-14.
bool normalised(Vec& v) {
  const double length = v.norm();
  if (length < 1e-14) return false;
  v /= length;
  return true;
}

Vec worldPosition(const KyConstraint& c, int slot) {
  double p[3] = {0.0, 0.0, 0.0};
  c.getPartAttachmentPosition(slot, p);
  return Vec(p[0], p[1], p[2]);
}

}  // namespace

KyContactGear::KyContactGear()
    : KyGenericConstraint(2, 2),
      m_maxForceForward(DBL_MAX),
      m_maxForceReverse(DBL_MAX),
      m_stiffness(DBL_MAX),
      m_proximityStiffness(DBL_MAX) {
  init();
  if (ZandBaseConstraint* record = getZanConstraint()) record->bodyChanged = ContactGearLink::meshAnew;
}

KyContactGear::KyContactGear(KyPart* part0, KyPart* part1, double radius0, double radius1, double ax0, double ay0,
                             double az0, double ax1, double ay1, double az1)
    : KyContactGear() {
  setPart(0, part0);
  setPart(1, part1);
  KyPart* parts[2] = {part0, part1};
  const Vec origin0 = part0 ? part0->getPosition() : Vec(0, 0, 0);
  const Vec origin1 = part1 ? part1->getPosition() : Vec(0, 0, 0);
  const Vec d = origin0 - origin1;
  const Vec axes[2] = {Vec(ax0, ay0, az0), Vec(ax1, ay1, az1)};
  for (int k = 0; k < 2; ++k) {
    setPart(k, parts[k]);
    const Vec at = parts[k] ? parts[k]->getPosition() : Vec(0, 0, 0);
    setPartAttachmentPosition(k, at.x, at.y, at.z);
    Vec radial = d.cross(axes[k]);
    normalised(radial);
    const double primary[3] = {axes[k].x, axes[k].y, axes[k].z};
    const double secondary[3] = {radial.x, radial.y, radial.z};
    setPartAttachmentAxes(k, primary, secondary);
  }
  m_gearType[0] = m_gearType[1] = kCircularGear;
  setRadius(0, radius0);
  setRadius(1, radius1);
  resetKinematic();
}

KyContactGear::~KyContactGear() = default;

void KyContactGear::init() {
  addConstraintEquationDefinition("Constraint Teeth Contact");
  addConstraintEquationDefinition("Proximity Contact");
}

void KyContactGear::setPart(int slot, KyPart* part) {
  KyConstraint::setPart(slot, part);
  resetKinematic();
}

void KyContactGear::resetKinematic() {
  m_rotationAngle[0] = m_rotationAngle[1] = 0.0;
  updateKinematic(0.0);
  m_refPosition = m_teethPosition;
  m_teethPositionError = 0.0;
  m_equationRow[0] = m_equationRow[1] = -1;
}

// ---- Settings

void KyContactGear::setGearType(int part, GearTypeEnum type) {
  if ((part != 0 && part != 1) || type == kInvalidGearType || static_cast<unsigned>(type) > 3u) {
    LogDebug("KyContactGear::setGearType: part index must be 0 or 1.");
    return;
  }
  if (type != kCircularGear && m_gearType[1 - part] != kCircularGear) {
    LogDebug("KyContactGear::setGearType: at least one of the gear must be of type circular.");
    return;
  }
  m_gearType[part] = type;
  enableBodies();
  testGearConfiguration();
}

KyContactGear::GearTypeEnum KyContactGear::getGearType(int part) const {
  if (part != 0 && part != 1) {
    LogDebug("KyContactGear::getGearType: part index must be 0 or 1.");
    return kInvalidGearType;
  }
  return m_gearType[part];
}

void KyContactGear::setRadius(int part, double radius) {
  if (!(radius >= 0.0) || (part != 0 && part != 1)) {
    LogDebug("KyContactGear::setRadius: radius must be larger of equal to 0 and part index 0 or 1.\n");
    return;
  }
  m_radius[part] = radius;
  enableBodies();
  testGearConfiguration();
}

double KyContactGear::getRadius(int part) const {
  if (part != 0 && part != 1) {
    LogDebug("KyContactGear::setRadius: radius must be larger of equal to 0 and part index 0 or 1.\n");
    return 0.0;
  }
  return m_radius[part];
}

void KyContactGear::setBacklash(double backlash) {
  if (!(backlash >= 0.0)) {
    LogDebug("KyContactGear::setBacklash: backlash must be larger of equal to 0.\n");
    return;
  }
  m_backlash = backlash;
  enableBodies();
  testGearConfiguration();
}

void KyContactGear::setContactTolerance(double tolerance) {
  if (!(tolerance >= 0.0)) {
    LogDebug("KyContactGear::setContactTolerance: tolerance must be larger of equal to 0.\n");
    return;
  }
  m_contactTolerance = tolerance;
  enableBodies();
}

void KyContactGear::setTeethCount0(int count) {
  if (count < 0) {
    LogDebug("KyContactGear::setTeethCount0: count must >= 0.\n");
    return;
  }
  m_teethCount[0] = count;
  enableBodies();
  testGearConfiguration();
}

void KyContactGear::setTeethCount1(int count) {
  if (count < 0) {
    LogDebug("KyContactGear::setTeethCount1: count must be >= 0.\n");
    return;
  }
  m_teethCount[1] = count;
  enableBodies();
  testGearConfiguration();
}

void KyContactGear::setWormGearLeadAngle(double angle) {
  if (!(std::fabs(angle) <= kQuarterPi)) {
    LogDebug("KyContactGear::setWormGearAngle: angle should be within -KY_PI/4 and KY_PI/4.\n");
    return;
  }
  m_wormGearLeadAngle = angle;
  m_wormGearLeadTangent = std::tan(angle);
  enableBodies();
}

void KyContactGear::computeWormGearLeadAngleFromGearRatio(double ratio) {
  for (int k = 0; k < 2; ++k) {
    if (m_gearType[k] != kWormGear) continue;
    // A ratio that is not a number is refused with the small ones: it would make the lead NaN.
    if (m_radius[0] <= 0.0 || m_radius[1] <= 0.0 || !(std::fabs(ratio) > 1.0)) {
      LogDebug("KyContactGear::computeWormGearLeadAngleFromGearRatio: Requires radius and teeth count properly set\n");
    } else {
      m_wormGearLeadTangent = m_radius[1 - k] / (ratio * m_radius[k]);
      if (std::fabs(m_wormGearLeadTangent) > kQuarterPi) {
        m_wormGearLeadTangent = 0.0;
        LogDebug(
            "KyContactGear::computeWormGearLeadAngleFromGearRatio: angle should be within -KY_PI/4 and KY_PI/4. Use a "
            "larger value of gearRatio.\n");
      }
    }
    m_wormGearLeadAngle = std::atan(m_wormGearLeadTangent);
  }
}

void KyContactGear::computeWormGearLeadAngleFromTeethCount(bool sameDirection) {
  for (int k = 0; k < 2; ++k) {
    if (m_gearType[k] != kWormGear) continue;
    const int other = m_teethCount[1 - k];
    if (m_radius[0] <= 0.0 || m_radius[1] <= 0.0 || other < 1) {
      LogDebug("KyContactGear::computeWormGearLeadAngleFromTeethCount: Requires radius and teeth count properly set\n");
    } else {
      computeWormGearLeadAngleFromGearRatio(sameDirection ? other : -other);
    }
    m_wormGearLeadAngle = std::atan(m_wormGearLeadTangent);
  }
}

void KyContactGear::testGearConfiguration() const {
  double p = 0.0;
  for (int k = 0; k < 2; ++k) {
    if (m_gearType[k] != kCircularGear || m_teethCount[k] <= 0 || !(m_radius[k] > 0.0)) continue;
    const double q = kTwoPi * m_radius[k] / m_teethCount[k];
    if (p == 0.0) {
      p = q;
      continue;
    }
    const double m = std::fmin(p, q);
    const double x = std::fabs(p - q) / m;
    if (std::fabs(x - std::trunc(x)) > 0.0001)
      LogDebug("KyContactGear::testGearConfiguration: gears teeth distance are not matching\n");
    p = m;
  }
  if (m_backlash > 0.5 * p)
    LogDebug(
        "KyContactGear::testGearConfiguration: gear back lash exceeds 0.5 * gears teeth distance. Please reduce "
        "backlash or decrease circular gear teeth count.\n");
}

double KyContactGear::getConstraintEquationForce(int equation) const {
  if (equation != 0 && equation != 1) {
    LogDebug("KyContactGear::getConstraintEquationForce: Invalid ConstraintEquationID\n");
    return 0.0;
  }
  return m_equationRow[equation] >= 0 ? getLambda(m_equationRow[equation]) : 0.0;
}

// ---- Kinematics

double KyContactGear::trackRotation(int i, const Vec& s, const Vec& x, const Vec& y) {
  const double raw = std::atan2(s.dot(y), s.dot(x));
  if (!std::isfinite(raw)) {
    KyAssertImplementation("ky/src/KyContactGear", __LINE__, false,
                           "UpdateRotationalPosition: invalid constraint position, probably due to invalid "
                           "transforms.\n");
    return m_rotationAngle[i];
  }
  const double m = std::round((raw - m_rotationAngle[i]) / kTwoPi);
  m_rotationAngle[i] = raw - kTwoPi * m;
  return m_rotationAngle[i];
}

double KyContactGear::teethPositionOf(int k, const Vec& travel, const Vec& n, const Vec rho[2], const Vec beta[2],
                                      const Vec s[2]) {
  double position = 0.0;
  for (int i = 0; i < 2; ++i) {
    if (i == k) {
      position += travel.dot(n);
      if (m_gearType[i] == kWormGear) {
        const double e = i == 0 ? -1.0 : 1.0;
        position -= e * m_radius[i] * m_wormGearLeadTangent * trackRotation(i, s[i], rho[i], beta[i]);
      }
    } else {
      position += m_radius[i] * trackRotation(i, s[i], n, rho[i]);
    }
  }
  return position;
}

void KyContactGear::updateKinematic(double) {
  const bool wasConnected = m_gearsConnected;
  if (!wasConnected) m_teethPositionError = m_proximityDistance = 0.0;
  m_gearsConnected = false;
  Vec c[2], a[2], s[2];
  for (int i = 0; i < 2; ++i) {
    c[i] = worldPosition(*this, i);
    double primary[3] = {1.0, 0.0, 0.0}, secondary[3] = {0.0, 1.0, 0.0};
    getPartAttachmentAxes(i, primary, secondary);
    a[i] = Vec(primary[0], primary[1], primary[2]);
    s[i] = Vec(secondary[0], secondary[1], secondary[2]);
    m_contactPoints[i] = c[i];
  }
  Vec delta = c[0] - c[1];
  if (delta.normSquared() < 1e-14) return;

  const double r0 = m_radius[0], r1 = m_radius[1], t = m_contactTolerance;
  double smallest = DBL_MAX;
  for (int i = 0; i < 2; ++i)
    if (m_gearType[i] == kCircularGear) smallest = std::fmin(smallest, m_radius[i]);
  const double slack = wasConnected ? std::fmax(kReachSlack, kMeshedSlack * smallest) : kReachSlack;
  int k = -1;  // the gear that is not circular
  int g = 0;   // the circular gear whose radial direction leads
  bool aligned = false;
  Vec n;
  if (m_gearType[0] != kCircularGear || m_gearType[1] != kCircularGear) {
    k = m_gearType[0] != kCircularGear ? 0 : 1;
    g = 1 - k;
    const double sigma = k == 0 ? 1.0 : -1.0;
    const double along = delta.dot(a[g]);
    delta -= a[g] * along;
    c[g] += a[g] * (sigma * along);
    n = k == 0 ? a[k] * -1.0 : a[k];
    c[k] += a[k] * (-sigma * delta.dot(a[k]));
    m_centerDirection = c[0] - c[1];
    const double distance = m_centerDirection.norm();
    if (distance > 0.0) m_centerDirection /= distance;
    if (distance > r0 + r1 + t + slack) return;
    aligned = true;
  } else {
    if (delta.norm() > r0 + r1 + t + slack) return;
    const double d = a[0].dot(a[1]);
    const bool outer = delta.normSquared() > r0 * r0 + r1 * r1;
    // Outer pairs turn their axes the same way, inner pairs opposite ways.
    if (std::fabs(d) >= 0.01) {
      if (outer == (d < 0.0)) a[1] *= -1.0;
    } else if (delta.dot(a[1]) * delta.dot(a[0]) > 0.0) {
      a[1] *= -1.0;
    }
    if (std::fabs(d) > 0.999 && outer) {
      const double along = delta.dot(a[0]);
      delta -= a[0] * along;
      c[1] -= a[0] * along;
      m_centerDirection = delta;
      normalised(m_centerDirection);
      aligned = true;
    }
    n = delta.cross(a[0]);
  }
  if (!normalised(n)) return;

  Vec rho[2];
  rho[g] = a[g].cross(n);
  if (delta.dot(rho[g]) < 0.0) rho[g] *= -1.0;
  if (!normalised(rho[g])) return;
  double sign[2] = {1.0, g == 1 ? -1.0 : 1.0};
  double tau;
  if (k >= 0) {
    rho[k] = rho[g];
    sign[k] = -sign[g];
    tau = sign[1];
  } else if (aligned) {
    rho[1] = rho[0];
    tau = -sign[0];
  } else {
    rho[1] = a[1].cross(n);
    if (!normalised(rho[1])) return;
    tau = delta.dot(rho[1]) > 0.0 ? -1.0 : sign[1];
  }
  const Vec beta[2] = {n.cross(rho[0]), n.cross(rho[1])};

  Vec p0 = c[0] - rho[0] * (sign[0] * r0);
  // Gear 0 touching on the far side of its circle turns its contact point against the teeth count.
  bool farSide0 = false;
  Vec p1 = c[1] - rho[1] * (tau * r1);
  auto gap = [&]() { return aligned ? (p0 - p1).dot(m_centerDirection) : (p0 - p1).norm(); };
  m_proximityDistance = gap();
  if (!aligned && m_proximityDistance > t + slack) {
    // The circles may touch on their far sides.
    p1 = c[1] + rho[1] * (tau * r1);
    m_proximityDistance = gap();
    if (m_proximityDistance > t + slack) {
      p0 = c[0] + rho[0] * (sign[0] * r0);
      farSide0 = true;
      m_proximityDistance = gap();
    }
    if (m_proximityDistance > t + slack) {
      p1 = c[1] - rho[1] * (tau * r1);
      m_proximityDistance = gap();
    }
    if (m_proximityDistance > t + slack) return;
  }
  m_contactPoints[0] = m_contactPoints[1] = (p0 + p1) * 0.5;

  m_teethPosition = teethPositionOf(k, delta, n, rho, beta, s);
  m_teethPositionError = m_teethPosition - m_refPosition;
  if (std::fabs(m_teethPositionError) > r0 + r1) {
    // A jump: start counting again from here.
    m_rotationAngle[0] = m_rotationAngle[1] = 0.0;
    m_teethPosition = teethPositionOf(k, delta, n, rho, beta, s);
    m_refPosition = m_teethPosition;
    m_teethPositionError = 0.0;
  }
  if (!wasConnected) {
    m_refPosition = m_teethPosition;
    m_teethPositionError = 0.0;
  }
  if (m_stiffness < DBL_MAX || m_maxForceForward < DBL_MAX || m_maxForceReverse < DBL_MAX) {
    // An overloaded or soft contact slips by whole teeth.
    double pitch = 0.0;
    if (m_teethCount[g] >= 1)
      pitch = kTwoPi * m_radius[g] / m_teethCount[g];
    else if (k < 0 && m_teethCount[1] >= 1)
      pitch = kTwoPi * m_radius[1] / m_teethCount[1];
    if (m_teethPositionError > 0.5 * pitch)
      m_refPosition += pitch;
    else if (m_teethPositionError < -0.5 * pitch)
      m_refPosition -= pitch;
  }
  // The row must measure the teeth error the way the teeth position counts it, else its
  // correction drives the gears apart in phase.
  m_contactNormal = farSide0 ? n * -1.0 : n;
  m_gearsConnected = true;
}

// ---- Rows

void KyContactGear::update(ConstraintInternal* internal) {
  m_equationRow[0] = m_equationRow[1] = -1;
  if (!m_gearsConnected || !internal || internal->partCount < 2) return;
  for (int i = 0; i < 2; ++i) {
    internal->getAttachmentPos(i) = m_contactPoints[i];
    internal->getAttachmentAxis(i, 0) = m_contactNormal;
    if (m_proximityEnabled) internal->getAttachmentAxis(i, 1) = m_centerDirection;
    const KyPart* part = getPart(i);
    internal->getAttachmentPosRel(i) =
        part ? m_contactPoints[i] - part->getCOMPositionAbsolute() : m_contactPoints[i];
  }
  ConstraintInternalFactors& f = internal->factors;
  const int frame = m_gearType[0] != kCircularGear ? 1 : 0;
  const double e = m_teethPositionError;
  const int teethRow = internal->rowAdded;
  int written = 0;
  if (m_backlash == 0.0) {
    written = internal->addDot2Constraint(m_contactNormal * e, frame, 0);
    if (written) {
      f.min[teethRow] = -m_maxForceForward;
      f.max[teethRow] = m_maxForceReverse;
    }
  } else if (std::fabs(e) >= m_backlash) {
    // Outside the dead band the teeth only push, from the side they touch.
    const double error = e <= -m_backlash ? e + m_backlash : e - m_backlash;
    written = internal->addDot2Constraint(m_contactNormal * error, 0, 0);
    if (written) {
      if (e <= -m_backlash) {
        f.min[teethRow] = 0.0;
        f.max[teethRow] = m_maxForceReverse;
      } else {
        f.min[teethRow] = -m_maxForceForward;
        f.max[teethRow] = 0.0;
      }
    }
  }
  if (written) {
    m_equationRow[0] = teethRow;
    double target = 0.0;
    if (m_gearType[0] == kWormGear || m_gearType[1] == kWormGear) {
      Vec w[2];
      for (int i = 0; i < 2; ++i)
        if (const KyPart* part = getPart(i)) w[i] = part->getAngularVelocity();
      // The worm's thread advances along the normal by its radius times the lead tangent per
      // radian; only one gear can be a worm.
      const double wormRadius = m_gearType[0] == kWormGear ? m_radius[0] : m_radius[1];
      target = -wormRadius * m_wormGearLeadTangent * (w[0] - w[1]).dot(internal->getAttachmentAxis(0, 0));
    }
    f.v0[teethRow] = target;
    if (m_stiffness < DBL_MAX) f.setStrength(teethRow, m_stiffness, m_damping);
  }
  const double t = m_contactTolerance;
  if (m_proximityEnabled && m_proximityDistance < -0.1 * t) {
    const int row = internal->rowAdded;
    if (internal->addDot2Constraint(m_centerDirection * (m_proximityDistance + 0.1 * t), frame, 1)) {
      m_equationRow[1] = row;
      f.min[row] = 0.0;
      if (m_proximityStiffness < DBL_MAX) f.setStrength(row, m_proximityStiffness, m_proximityDamping);
    }
  }
}

#define KY_CONTACT_GEAR_SETTING(Setter, Type, field) \
  void KyContactGear::Setter(Type value) {          \
    if (field == value) return;                     \
    field = value;                                  \
    enableBodies();                                 \
  }

KY_CONTACT_GEAR_SETTING(setMaxForceForward, double, m_maxForceForward)
KY_CONTACT_GEAR_SETTING(setMaxForceReverse, double, m_maxForceReverse)
KY_CONTACT_GEAR_SETTING(setStiffness, double, m_stiffness)
KY_CONTACT_GEAR_SETTING(setDamping, double, m_damping)
KY_CONTACT_GEAR_SETTING(setProximityStiffness, double, m_proximityStiffness)
KY_CONTACT_GEAR_SETTING(setProximityDamping, double, m_proximityDamping)
KY_CONTACT_GEAR_SETTING(setProximityEnabled, bool, m_proximityEnabled)
KY_CONTACT_GEAR_SETTING(setRefPosition, double, m_refPosition)

#undef KY_CONTACT_GEAR_SETTING

// ---- State

KyConstraintState* KyContactGear::createStateImpl() const {
  KyContactGearState* state = new KyContactGearState();
  state->refPosition = m_refPosition;
  state->rotationAngle[0] = m_rotationAngle[0];
  state->rotationAngle[1] = m_rotationAngle[1];
  state->gearsConnected = m_gearsConnected;
  return state;
}

void KyContactGear::restoreStateImpl(KyConstraintState* state) {
  const KyContactGearState* gear = dynamic_cast<const KyContactGearState*>(state);
  if (!gear) return;
  m_refPosition = gear->refPosition;
  m_rotationAngle[0] = gear->rotationAngle[0];
  m_rotationAngle[1] = gear->rotationAngle[1];
  m_gearsConnected = gear->gearsConnected;
}

}  // namespace Ky
