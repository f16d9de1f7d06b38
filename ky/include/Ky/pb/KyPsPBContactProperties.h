#pragma once
// The contact law of one position-based particle contact: friction, stiffness, damping and
// adhesion. Every value is held inside fixed limits; out-of-range values are silently limited.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyMaterialBase;

class KY_CORE_API KyPsPBContactProperties {
 public:
  struct KY_CORE_API Limits {
    constexpr Limits(double min, double max) : min(min), max(max) {}
    // Above max gives max; then anything not at least min (a NaN included) gives min.
    double clamp(double value) const {
      const double v = value > max ? max : value;
      return v >= min ? v : min;
    }
    double min;
    double max;
  };

  static const Limits kFrictionCoefficientLimits;  // (0, 1e30)
  static const Limits kStaticFrictionScaleLimits;  // (0, 1e30)
  static const Limits kStiffnessLimits;            // (1e-30, 1e30)
  static const Limits kDampingLimits;              // (0, 1e30)
  static const Limits kAdhesionLimits;             // (0, 1e30)

  KyPsPBContactProperties() = default;
  KyPsPBContactProperties(const KyPsPBContactProperties&) = default;
  KyPsPBContactProperties& operator=(const KyPsPBContactProperties&) = default;
  ~KyPsPBContactProperties() = default;

  double getFrictionCoefficient() const { return frictionCoefficient; }
  double getStaticFrictionScale() const { return staticFrictionScale; }
  double getStiffnessCoefficient() const { return stiffnessCoefficient; }
  double getDampingCoefficient() const { return dampingCoefficient; }
  double getAdhesion() const { return adhesion; }

  void setFrictionCoefficient(double value) { frictionCoefficient = kFrictionCoefficientLimits.clamp(value); }
  void setStaticFrictionScale(double value) { staticFrictionScale = kStaticFrictionScaleLimits.clamp(value); }
  void setStiffnessCoefficient(double value) { stiffnessCoefficient = kStiffnessLimits.clamp(value); }
  void setDampingCoefficient(double value) { dampingCoefficient = kDampingLimits.clamp(value); }
  void setAdhesion(double value) { adhesion = kAdhesionLimits.clamp(value); }

  // Takes the five values from a material (first friction axis; stiffness from the compliance).
  // A null material changes nothing.
  void fromMaterial(const KyMaterialBase* material);
  // Writes the five values through the material's setters: six change notifications.
  void toMaterial(KyMaterialBase* material) const;

 private:
  double frictionCoefficient = 1.0;
  // Multiplies the dynamic friction limit to give the static one.
  double staticFrictionScale = 1.3;
  double stiffnessCoefficient = 1e10;
  double dampingCoefficient = 2e8;
  double adhesion = 0.0;
};

}  // namespace Ky
