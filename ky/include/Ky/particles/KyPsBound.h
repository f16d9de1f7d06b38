#pragma once
// Bounds watch one property of every live particle and, after each step, raise their event for
// the particles past them (event 4, the death event, removes them). A spread draws a threshold
// per particle and per step, uniform in [value - spread, value + spread], from the process-wide
// generator. Comparisons include equality.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyParticleSystem;

class KY_CORE_API KyPsBound {
 public:
  KyPsBound(int32_t propertyIndex, int32_t event) : propertyIndex(propertyIndex), event(event) {}
  KyPsBound(const KyPsBound&) = delete;
  KyPsBound& operator=(const KyPsBound&) = delete;
  virtual ~KyPsBound();
  // Lists the violating particles in the system's scratch array and raises the event with them
  // (the bound as data) when there is at least one.
  virtual void apply(KyParticleSystem* system) = 0;
  virtual const char* getClassName() const = 0;

  int32_t getPropertyIndex() const { return propertyIndex; }
  int32_t getEvent() const { return event; }

 protected:
  // The scratch array, or null (logged) when it cannot be had.
  static int32_t* borrowList(KyParticleSystem* system, const char* who);
  // Raises the event when the list is not empty and gives the array back.
  void report(KyParticleSystem* system, int32_t* list, int32_t count);
  // Lists the particles i for which violates(i) holds and reports them: every apply goes through it.
  template <typename Violates>
  void collect(KyParticleSystem* system, Violates violates);

  int32_t propertyIndex;
  int32_t event;
};

// value - spread + u 2 spread, u uniform in [0, 1]; in double, then narrowed (ints truncate).
KY_CORE_API double KyPsBoundThreshold(double value, double spread);

// A bound against a value of its own, drawn about `value` within `spread` per particle.
template <typename T>
class KY_CORE_API KyPsValueBound : public KyPsBound {
 public:
  KyPsValueBound(int32_t propertyIndex, T value, T spread, int32_t event)
      : KyPsBound(propertyIndex, event), value(value), spread(spread) {}
  T getValue() const { return value; }
  void setValue(T v) { value = v; }
  T getSpread() const { return spread; }

 protected:
  T value;
  T spread;
};

template <typename T>
class KY_CORE_API KyPsLowerBound : public KyPsValueBound<T> {
 public:
  using KyPsValueBound<T>::KyPsValueBound;
  void apply(KyParticleSystem* system) override;
  const char* getClassName() const override { return "KyPsLowerBound"; }
};

template <typename T>
class KY_CORE_API KyPsUpperBound : public KyPsValueBound<T> {
 public:
  using KyPsValueBound<T>::KyPsValueBound;
  void apply(KyParticleSystem* system) override;
  const char* getClassName() const override { return "KyPsUpperBound"; }
};

// A bound against the same particle's value of another property.
template <typename T>
class KY_CORE_API KyPsPropBound : public KyPsBound {
 public:
  KyPsPropBound(int32_t propertyIndex, int32_t otherPropertyIndex, int32_t event)
      : KyPsBound(propertyIndex, event), otherPropertyIndex(otherPropertyIndex) {}
  // Both prop bounds answer so, as they always did.
  const char* getClassName() const override { return "KyPsUpperBound"; }
  int32_t getOtherPropertyIndex() const { return otherPropertyIndex; }

 protected:
  int32_t otherPropertyIndex;
};

// x <= y, y the same particle's value of another property.
template <typename T>
class KY_CORE_API KyPsLowerPropBound : public KyPsPropBound<T> {
 public:
  using KyPsPropBound<T>::KyPsPropBound;
  void apply(KyParticleSystem* system) override;
};

// x >= y.
template <typename T>
class KY_CORE_API KyPsUpperPropBound : public KyPsPropBound<T> {
 public:
  using KyPsPropBound<T>::KyPsPropBound;
  void apply(KyParticleSystem* system) override;
};

extern template class KyPsValueBound<int32_t>;
extern template class KyPsValueBound<float>;
extern template class KyPsPropBound<float>;
extern template class KyPsLowerBound<int32_t>;
extern template class KyPsUpperBound<int32_t>;
extern template class KyPsLowerBound<float>;
extern template class KyPsUpperBound<float>;
extern template class KyPsLowerPropBound<float>;
extern template class KyPsUpperPropBound<float>;

// Bounds on a three-float property, one vector at a time.
class KY_CORE_API KyPsVectorBound : public KyPsBound {
 public:
  using KyPsBound::KyPsBound;
  void apply(KyParticleSystem* system) override;
  virtual bool violates(const float* vector) const = 0;
};

// |v| against a value, compared squared.
class KY_CORE_API KyPsVectorMagnitudeBound : public KyPsVectorBound {
 public:
  KyPsVectorMagnitudeBound(int32_t propertyIndex, double value, int32_t event)
      : KyPsVectorBound(propertyIndex, event), value(value), squaredValue(value * value) {}
  double getValue() const { return value; }

 protected:
  double value;
  double squaredValue;
};

class KY_CORE_API KyPsVectorMagnitudeLowerBound : public KyPsVectorMagnitudeBound {
 public:
  using KyPsVectorMagnitudeBound::KyPsVectorMagnitudeBound;
  const char* getClassName() const override { return "KyPsVectorMagnitudeLowerBound"; }
  bool violates(const float* v) const override;
};

class KY_CORE_API KyPsVectorMagnitudeUpperBound : public KyPsVectorMagnitudeBound {
 public:
  using KyPsVectorMagnitudeBound::KyPsVectorMagnitudeBound;
  const char* getClassName() const override { return "KyPsVectorMagnitudeUpperBound"; }
  bool violates(const float* v) const override;
};

// One component of v against a value.
class KY_CORE_API KyPsVectorComponentBound : public KyPsVectorBound {
 public:
  KyPsVectorComponentBound(int32_t propertyIndex, double value, int32_t component, int32_t event)
      : KyPsVectorBound(propertyIndex, event), value(value), component(component) {}

 protected:
  double value;
  int32_t component;
};

class KY_CORE_API KyPsVectorComponentLowerBound : public KyPsVectorComponentBound {
 public:
  using KyPsVectorComponentBound::KyPsVectorComponentBound;
  const char* getClassName() const override { return "KyPsVectorComponentLowerBound"; }
  bool violates(const float* v) const override { return static_cast<double>(v[component]) <= value; }
};

class KY_CORE_API KyPsVectorComponentUpperBound : public KyPsVectorComponentBound {
 public:
  using KyPsVectorComponentBound::KyPsVectorComponentBound;
  const char* getClassName() const override { return "KyPsVectorComponentUpperBound"; }
  bool violates(const float* v) const override { return static_cast<double>(v[component]) >= value; }
};

}  // namespace Ky
