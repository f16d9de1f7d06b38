#pragma once
// The values that describe how a surface behaves in contact: restitution, the compliance and
// damping of the normal, adhesion, and a friction model with its parameters on each of five
// friction axes. Shared by the named surface material and by the merged contact material of a
// pair. The contact row builder reads these fields directly, so their order is fixed.
#include <cstdint>
#include <cstdio>

#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"

namespace Ky {

class KY_CORE_API KyMaterialBase : public KyBase {
 public:
  enum FrictionAxis : int32_t {
    kFrictionAxisLinearPrimary = 0,
    kFrictionAxisLinearSecondary = 1,
    kFrictionAxisAngularNormal = 2,
    kFrictionAxisAngularPrimary = 3,
    kFrictionAxisAngularSecondary = 4,
    // Both linear axes at once; reads give the primary one.
    kFrictionAxisLinear = 6,
  };

  enum FrictionModel : int32_t {
    kFrictionModelBox = 0,
    kFrictionModelScaledBox = 1,
    kFrictionModelBoxProportionalLow = 2,
    kFrictionModelBoxProportionalHigh = 3,
    kFrictionModelScaledBoxFast = 4,
    kFrictionModelNeutral = 5,  // defers to the other material of a pair
    kFrictionModelNone = 6,
  };

  // How a friction model bounds an axis's friction force.
  enum FrictionBound : int32_t {
    kFrictionBoundNone = 0,         // no friction row (None, and values outside the enum)
    kFrictionBoundBoxForce = 1,     // the box friction force, N (N m)
    kFrictionBoundPerMass = 2,      // the box friction force read as m/s^2, times a body's mass
    kFrictionBoundNormalForce = 3,  // coefficient x normal force (Coulomb)
    kFrictionBoundDeferred = 4,     // none of its own: the other material's model
  };

  // What each friction model is, in one place: the places that need to know read this row
  // rather than switching on the model.
  struct FrictionModelTraits {
    const char* name;            // as dumps and contact logs print it; null outside the enum
    FrictionBound bound;
    // Of two different models of a pair, the higher rank wins the axis (KyMaterialTable.cpp).
    int32_t mergeRank;
    // Rewritten when a contact of the pair is made (KyRigidBodyResponseActive.cpp): the
    // proportional models to Box at a body's mass, Scaled Box Fast to Scaled Box without a last
    // normal force, Neutral to None.
    bool resolvedPerContact;
    const char* dumpParameter;   // the dump's label of its parameter, padded; null: none
  };
  static const FrictionModelTraits& getFrictionModelTraits(FrictionModel model) {
    static constexpr FrictionModelTraits kTraits[] = {
        {"Box", kFrictionBoundBoxForce, 1, false, "max force            "},
        {"Scaled Box", kFrictionBoundNormalForce, 3, false, "coefficient           "},
        {"Box proportional Low", kFrictionBoundPerMass, 5, true, "max accel            "},
        {"Box proportional High", kFrictionBoundPerMass, 4, true, "max accel            "},
        {"Scaled Box Fast", kFrictionBoundNormalForce, 2, true, "coefficient           "},
        {"Neutral", kFrictionBoundDeferred, 0, true, nullptr},
        {"None", kFrictionBoundNone, 6, false, nullptr},
    };
    static constexpr FrictionModelTraits kUnknown = {nullptr, kFrictionBoundNone, 0, false, nullptr};
    const uint32_t i = static_cast<uint32_t>(model);
    return i < sizeof(kTraits) / sizeof(kTraits[0]) ? kTraits[i] : kUnknown;
  }

  static constexpr int kAxisCount = 5;

  ~KyMaterialBase() override;
  const char* getClassName() const override = 0;

 protected:
  // Told after every value change made through a setter.
  virtual void updateValue() = 0;

 public:
  // Every value back to its default; the user data stays and nothing is told of the change.
  virtual void reset();
  // Writes the friction axes in use and the scalars as text to path (stderr for null), or into
  // the dump already open.
  virtual void dump(const char* path) const;

  double getRestitution() const { return m_restitution; }
  double getRestitutionThreshold() const { return m_restitutionThreshold; }
  double getCompliance() const { return m_compliance; }
  double getDamping() const { return m_damping; }
  double getAdhesiveForce() const { return m_adhesiveForce; }
  // An axis other than 0 to 4 and 6 is refused: the getters give 0, the setters change nothing.
  // Read for every contact row each step: the five stored axes inline, the rest (the linear
  // pair, invalid axes) out of line.
  FrictionModel getFrictionModel(FrictionAxis axis) const {
    return isStoredAxis(axis) ? m_frictionModel[axis] : getFrictionModelOtherAxis(axis);
  }
  double getBoxFrictionForce(FrictionAxis axis) const {
    return isStoredAxis(axis) ? m_boxFrictionForce[axis] : getPerAxis(m_boxFrictionForce, axis, "getBoxFrictionForce");
  }
  double getSlip(FrictionAxis axis) const {
    return isStoredAxis(axis) ? m_slip[axis] : getPerAxis(m_slip, axis, "getSlip");
  }
  double getSlide(FrictionAxis axis) const {
    return isStoredAxis(axis) ? m_slide[axis] : getPerAxis(m_slide, axis, "getSlide");
  }
  double getFrictionCoefficient(FrictionAxis axis) const {
    return isStoredAxis(axis) ? m_frictionCoefficient[axis]
                              : getPerAxis(m_frictionCoefficient, axis, "getFrictionCoefficient");
  }
  double getStaticFrictionScale(FrictionAxis axis) const {
    return isStoredAxis(axis) ? m_staticFrictionScale[axis]
                              : getPerAxis(m_staticFrictionScale, axis, "getStaticFrictionScale");
  }

  // Each setter stores the value as given, then calls updateValue.
  void setRestitution(double value);
  void setRestitutionThreshold(double value);
  void setCompliance(double value);
  void setDamping(double value);
  void setAdhesiveForce(double value);
  // Coulomb friction (coefficient x normal force) is kFrictionModelScaledBox; Box and the
  // proportional models need a box friction force, else are frictionless. New: kFrictionModelNone.
  void setFrictionModel(FrictionAxis axis, FrictionModel model);
  // N (N m on the angular axes); the proportional models read it as an acceleration, m/s^2.
  void setBoxFrictionForce(FrictionAxis axis, double value);
  void setSlip(FrictionAxis axis, double value);
  // m/s: the surface moves at this speed along the axis's friction direction (a conveyor: the
  // primary axis, with the direction from KyPart::setFrictionDirectionSubscriber).
  void setSlide(FrictionAxis axis, double value);
  // Two materials in contact: the same model takes the smaller coefficient; else the higher ranked
  // model's values (FrictionModelTraits::mergeRank: None, ProportionalLow, ProportionalHigh,
  // ScaledBox, ScaledBoxFast, Box, Neutral).
  void setFrictionCoefficient(FrictionAxis axis, double value);
  void setStaticFrictionScale(FrictionAxis axis, double value);

  void* getUserData() const { return m_userData; }
  void setUserData(void* data) { m_userData = data; }

  bool isCompliant() const { return m_compliance != 0.0 || m_damping != 0.0; }

  // Every value and the user data; not the name.
  KyMaterialBase& operator=(const KyMaterialBase& other);

 protected:
  KyMaterialBase();
  // The name, then every value.
  KyMaterialBase(const KyMaterialBase& other);

  // The lines of dump, into an open stream.
  void writeValues(FILE* file) const;

  void* m_userData;
  double m_restitution;
  double m_restitutionThreshold;
  double m_compliance;
  double m_damping;
  double m_adhesiveForce;
  FrictionModel m_frictionModel[kAxisCount];
  double m_boxFrictionForce[kAxisCount];
  double m_slip[kAxisCount];
  double m_slide[kAxisCount];
  double m_frictionCoefficient[kAxisCount];
  double m_staticFrictionScale[kAxisCount];

 private:
  void resetValues();
  // Stores into one axis, or both linear ones; false when the axis is refused.
  bool setPerAxis(double (&values)[kAxisCount], FrictionAxis axis, double value, const char* method);
  static bool isStoredAxis(FrictionAxis axis) { return static_cast<uint32_t>(axis) < static_cast<uint32_t>(kAxisCount); }
  FrictionModel getFrictionModelOtherAxis(FrictionAxis axis) const;
  double getPerAxis(const double (&values)[kAxisCount], FrictionAxis axis, const char* method) const;
};

// Names and every value; a NaN makes them unequal. The user data is not compared.
KY_CORE_API bool operator==(const KyMaterialBase& a, const KyMaterialBase& b);
KY_CORE_API bool operator!=(const KyMaterialBase& a, const KyMaterialBase& b);

}  // namespace Ky
