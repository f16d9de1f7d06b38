/*
 * Stores the surface values shared by single materials and contact materials: restitution,
 * compliance, damping, adhesion and a set of friction values per axis. Setters check the axis,
 * store the value and then call updateValue, through which the derived classes merge, lock or
 * wake. Assignment and reset write the fields directly and skip that call, so a derived class that
 * needs the follow-up does it itself.
 */
#include "Ky/responses/KyMaterialBase.h"

#include <cstring>

#include "Ky/util/DumpFileHelper.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Axis 6 is no array slot but stands for the linear pair, slots 0 and 1. It has to be mapped
// before indexing, by readIndex for reads and by the linear branch in the setters.
bool validAxis(int32_t axis) { return (axis >= 0 && axis < KyMaterialBase::kAxisCount) || axis == 6; }

// The stored index of an axis: the linear pair reads as its primary axis.
int32_t readIndex(int32_t axis) { return axis == 6 ? 0 : axis; }

// Only logs; the caller then returns zero or leaves its values unchanged.
void refuse(const char* method, int32_t axis) {
  LogDebug("KyMaterialBase::%s: invalid friction axis %d.\n", method, axis);
}

}  // namespace

KyMaterialBase::KyMaterialBase() : m_userData(nullptr) { resetValues(); }

KyMaterialBase::KyMaterialBase(const KyMaterialBase& other) : KyBase(other), m_userData(nullptr) {
  resetValues();
  KyMaterialBase::operator=(other);
}

KyMaterialBase::~KyMaterialBase() = default;

// Static friction scale starts at 1, so that it changes nothing as a factor, and the restitution
// threshold at 0.001; the other numbers start at zero.
void KyMaterialBase::resetValues() {
  m_restitution = 0.0;
  m_restitutionThreshold = 0.001;
  m_compliance = 0.0;
  m_damping = 0.0;
  m_adhesiveForce = 0.0;
  for (int i = 0; i < kAxisCount; ++i) {
    m_frictionModel[i] = kFrictionModelNone;
    m_boxFrictionForce[i] = 0.0;
    m_slip[i] = 0.0;
    m_slide[i] = 0.0;
    m_frictionCoefficient[i] = 0.0;
    m_staticFrictionScale[i] = 1.0;
  }
}

// User data stays, and updateValue is not called.
void KyMaterialBase::reset() { resetValues(); }

// The KyBase part, and with it the name, is not assigned. Leaving out updateValue matters to
// KyContactMaterial::copyAllInternal, which relies on this being a plain copy that neither locks
// nor wakes.
KyMaterialBase& KyMaterialBase::operator=(const KyMaterialBase& other) {
  if (this == &other) return *this;
  m_userData = other.m_userData;
  m_restitution = other.m_restitution;
  m_restitutionThreshold = other.m_restitutionThreshold;
  m_compliance = other.m_compliance;
  m_damping = other.m_damping;
  m_adhesiveForce = other.m_adhesiveForce;
  // Whole arrays of a fixed size: a few moves each. Every contact's material is copied every
  // step, and an element loop became a library call per array.
  std::memcpy(m_frictionModel, other.m_frictionModel, sizeof(m_frictionModel));
  std::memcpy(m_boxFrictionForce, other.m_boxFrictionForce, sizeof(m_boxFrictionForce));
  std::memcpy(m_slip, other.m_slip, sizeof(m_slip));
  std::memcpy(m_slide, other.m_slide, sizeof(m_slide));
  std::memcpy(m_frictionCoefficient, other.m_frictionCoefficient, sizeof(m_frictionCoefficient));
  std::memcpy(m_staticFrictionScale, other.m_staticFrictionScale, sizeof(m_staticFrictionScale));
  return *this;
}

// For the linear pair this is the primary axis's model, even when the secondary axis has been
// given another one.
KyMaterialBase::FrictionModel KyMaterialBase::getFrictionModelOtherAxis(FrictionAxis axis) const {
  if (!validAxis(axis)) {
    refuse("getFrictionModel", axis);
    return static_cast<FrictionModel>(0);
  }
  return m_frictionModel[readIndex(axis)];
}

// The array is taken by reference with its size, so an array of another length does not compile.
// The method name serves only the log line.
double KyMaterialBase::getPerAxis(const double (&values)[kAxisCount], FrictionAxis axis, const char* method) const {
  if (!validAxis(axis)) {
    refuse(method, axis);
    return 0.0;
  }
  return values[readIndex(axis)];
}

// The value is stored before updateValue, here and in the other setters, because KyMaterial's
// version merges it into the dependent contact materials at once. No range check is made.
void KyMaterialBase::setRestitution(double value) {
  m_restitution = value;
  updateValue();
}
void KyMaterialBase::setRestitutionThreshold(double value) {
  m_restitutionThreshold = value;
  updateValue();
}
void KyMaterialBase::setCompliance(double value) {
  m_compliance = value;
  updateValue();
}
void KyMaterialBase::setDamping(double value) {
  m_damping = value;
  updateValue();
}
void KyMaterialBase::setAdhesiveForce(double value) {
  m_adhesiveForce = value;
  updateValue();
}

void KyMaterialBase::setFrictionModel(FrictionAxis axis, FrictionModel model) {
  if (!validAxis(axis)) {
    refuse("setFrictionModel", axis);
    return;
  }
  // Both slots are written before the single updateValue below, so a merge never sees a
  // half-changed pair.
  if (axis == kFrictionAxisLinear) {
    m_frictionModel[0] = model;
    m_frictionModel[1] = model;
  } else {
    m_frictionModel[axis] = model;
  }
  updateValue();
}

// The result tells the setter whether something was stored, so a refused axis causes no merge,
// lock or wake. Setting the linear pair to 0.4 and then axis 1 to 0.2 leaves 0.4 and 0.2, and
// reading the pair gives 0.4.
bool KyMaterialBase::setPerAxis(double (&values)[kAxisCount], FrictionAxis axis, double value, const char* method) {
  if (!validAxis(axis)) {
    refuse(method, axis);
    return false;
  }
  if (axis == kFrictionAxisLinear) {
    values[0] = value;
    values[1] = value;
  } else {
    values[axis] = value;
  }
  return true;
}

void KyMaterialBase::setBoxFrictionForce(FrictionAxis axis, double value) {
  if (setPerAxis(m_boxFrictionForce, axis, value, "setBoxFrictionForce")) updateValue();
}
void KyMaterialBase::setSlip(FrictionAxis axis, double value) {
  if (setPerAxis(m_slip, axis, value, "setSlip")) updateValue();
}
void KyMaterialBase::setSlide(FrictionAxis axis, double value) {
  if (setPerAxis(m_slide, axis, value, "setSlide")) updateValue();
}
void KyMaterialBase::setFrictionCoefficient(FrictionAxis axis, double value) {
  if (setPerAxis(m_frictionCoefficient, axis, value, "setFrictionCoefficient")) updateValue();
}
void KyMaterialBase::setStaticFrictionScale(FrictionAxis axis, double value) {
  if (setPerAxis(m_staticFrictionScale, axis, value, "setStaticFrictionScale")) updateValue();
}

void KyMaterialBase::dump(const char* path) const {
  DumpFileHelper helper(path);
  FILE* file = helper.getFilePtr();
  if (!file) {
    LogDebug("KyMaterialBase::dump: unable to open file %s for writing.\n", path);
    return;
  }
  writeValues(file);
}

// Friction values are written only for axes whose model has parameters; the restitution,
// compliance, damping and adhesion lines are always written.
void KyMaterialBase::writeValues(FILE* file) const {
  static const char* const kAxisHeaders[kAxisCount] = {
      "Axis kFrictionAxisLinearPrimary: ", "Axis kFrictionAxisLinearSecondary: ",
      "Axis kFrictionAxisAngularNormal: ", "Axis kFrictionAxisAngularPrimary: ",
      "Axis kFrictionAxisAngularSecondary: "};
  for (int i = 0; i < kAxisCount; ++i) {
    // The test below relies on the order of the enum: a model numbered at or above
    // kFrictionModelNeutral is skipped, so one with parameters has to come before it.
    const FrictionModel model = m_frictionModel[i];
    // Neutral and None have no parameters of their own.
    if (model >= kFrictionModelNeutral) continue;
    std::fputs(kAxisHeaders[i], file);
    const FrictionModelTraits& traits = getFrictionModelTraits(model);
    // A model without a dumpParameter gets no model line, but its slip, slide and static scale
    // still follow.
    if (traits.dumpParameter) {
      std::fprintf(file, "Friction Model %s\n", traits.name);
      // Models bounded by the normal force use the coefficient; the others print the box friction
      // force.
      const bool coefficient = traits.bound == kFrictionBoundNormalForce;
      std::fprintf(file, "   %s%16.6g\n", traits.dumpParameter,
                   coefficient ? m_frictionCoefficient[i] : m_boxFrictionForce[i]);
    }
    std::fprintf(file, "   slip                   %16.6g\n", m_slip[i]);
    std::fprintf(file, "   slide                  %16.6g\n", m_slide[i]);
    std::fprintf(file, "   static friction scale  %16.6g\n", m_staticFrictionScale[i]);
  }
  std::fprintf(file, "restitution               %16.6g\n", m_restitution);
  std::fprintf(file, "velThreshold              %16.6g\n", m_restitutionThreshold);
  std::fprintf(file, "compliance                %16.6g\n", m_compliance);
  std::fprintf(file, "damping                   %16.6g\n", m_damping);
  std::fprintf(file, "max_adhesive_force        %16.6g\n", m_adhesiveForce);
}

// The name counts as well as the values, so two materials with equal numbers but different names
// differ. User data is left out. Numbers are compared exactly, without a tolerance, and a NaN in
// any of them makes a material unequal even to itself.
bool operator==(const KyMaterialBase& a, const KyMaterialBase& b) {
  if (std::strcmp(a.getName(), b.getName()) != 0) return false;
  if (!(a.getRestitution() == b.getRestitution() && a.getRestitutionThreshold() == b.getRestitutionThreshold() &&
        a.getCompliance() == b.getCompliance() && a.getDamping() == b.getDamping() &&
        a.getAdhesiveForce() == b.getAdhesiveForce()))
    return false;
  // Walks the stored slots only, so the getters never refuse an axis here, and both halves of the
  // linear pair are compared separately.
  for (int i = 0; i < KyMaterialBase::kAxisCount; ++i) {
    const auto axis = static_cast<KyMaterialBase::FrictionAxis>(i);
    if (a.getFrictionModel(axis) != b.getFrictionModel(axis)) return false;
    if (!(a.getBoxFrictionForce(axis) == b.getBoxFrictionForce(axis) && a.getSlip(axis) == b.getSlip(axis) &&
          a.getSlide(axis) == b.getSlide(axis) && a.getFrictionCoefficient(axis) == b.getFrictionCoefficient(axis) &&
          a.getStaticFrictionScale(axis) == b.getStaticFrictionScale(axis)))
      return false;
  }
  return true;
}

bool operator!=(const KyMaterialBase& a, const KyMaterialBase& b) { return !(a == b); }

}  // namespace Ky
