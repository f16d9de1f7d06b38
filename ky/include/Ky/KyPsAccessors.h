#pragma once
// Views of one float or three-float particle property with bulk operations over the first n
// particles. A view with stride 0 (a property of one entry) reads the same value for every index.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/KyStructuredArrays.h"

namespace Ky {

class KY_CORE_API FloatAccessor : public KyStructuredArrays::SingleDataAccessor<float> {
 public:
  void set(int32_t n, float value);
  void add(int32_t n, const FloatAccessor& b);
  void scale(int32_t n, float s);
  void invscale(int32_t n, const FloatAccessor& b);
  void scaleAdd(int32_t n, float s, const FloatAccessor& b);  // this += s b
};

class KY_CORE_API VectorAccessor : public KyStructuredArrays::SingleDataAccessor<float> {
 public:
  float* at(int32_t i) const { return reinterpret_cast<float*>(data + static_cast<int64_t>(i) * stride); }
  void set(int32_t n, const float value[3]);
  void add(int32_t n, const float value[3]);
  void add(int32_t n, const VectorAccessor& b);
  void scale(int32_t n, float s);
  void invscale(int32_t n, const FloatAccessor& b);
  void scaleAdd(int32_t n, float s, const VectorAccessor& b);  // this += s b
};

}  // namespace Ky
