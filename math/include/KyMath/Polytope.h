#pragma once
// A convex region as a list of planes, the positive side of each inside, for culling boxes
// hierarchically: contains() leaves a result mask with one bit per plane the box still crosses,
// so a caller can test the box's children against those planes only. Only the first 32 planes
// take part.
#include <cstdint>
#include <vector>

#include "KyMath/BoundingBoxT.h"
#include "KyMath/KyMathExport.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/PlaneT.h"

namespace KyMath {

class KY_MATH_API Polytope {
 public:
  typedef std::vector<PlaneT<double>> PlaneList;

  // Copies the planes (their corners are recomputed).
  explicit Polytope(const PlaneList& planes = PlaneList());

  // Replaces the planes by copies of the given ones.
  void set(const PlaneList& planes);
  void add(const PlaneT<double>& plane);
  // The six planes of the box, inside facing: x >= min.x, x <= max.x, then y, then z.
  void setToBoundingBox(const BoundingBoxT<double>& box);

  // False when the box lies wholly outside one plane; true when it is inside or crosses. The
  // result mask then has a bit set for every plane the box crosses. Writes the result mask, so
  // one polytope must not be tested from two threads at once.
  bool contains(const BoundingBoxT<double>& box);

  // Carries the planes along the rigid transform m (points p go to m p).
  void transform(const Matrix44T<double>& m);
  // The same, given the inverse of the transform.
  void transformProvidingInverse(const Matrix44T<double>& inverse);

  const PlaneList& getPlanes() const { return planes_; }
  uint32_t getResultMask() const { return resultMask_; }
  // The mask contains() starts from: bit p set for each of the first 32 planes.
  const std::vector<uint32_t>& getMaskStack() const { return maskStack_; }

 private:
  void setupMask();

  std::vector<uint32_t> maskStack_;
  uint32_t resultMask_ = 0;
  PlaneList planes_;
};

}  // namespace KyMath
