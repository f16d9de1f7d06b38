#pragma once
// Three angles with a rotation order, converted to and from rotation matrices.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_MATH_API KyEulerAngles {
 public:
  // An order code is a bit field; bits above 5 are ignored.
  //   bit 0     frame: 0 takes the angles as (a0, a1, a2), 1 as (a2, a1, a0)
  //   bit 1     repetition: 0 three distinct axes i, j, k; 1 the first axis again (i, j, i)
  //   bit 2     parity: picks which of the two other axes comes second
  //   bits 3-4  first axis: 0 x, 1 y, 2 z, 3 x
  //   bit 5     sign: 1 rotates by the negated angles
  // With (al, be, ga) the angles in frame order and s = -1 when bit 5 is set, else +1, the
  // rotation (column vectors) is R_i(s al) R_j(s be) R_k(s ga), or R_i(s al) R_j(s be) R_i(s ga)
  // with repetition. Order 0 is R_x(a0) R_y(a1) R_z(a2).
  enum eEulerOrder : std::int32_t {
    kEulerOrderDefault = 0,
    kEulerFrameBit = 1,
    kEulerRepetitionBit = 2,
    kEulerParityBit = 4,
    kEulerFirstAxisShift = 3,
    kEulerSignBit = 32,
    kEulerOrderCount = 64
  };

  double a0;
  double a1;
  double a2;
  eEulerOrder order;

  // Process-wide order for code that builds angles without naming one; 0 at load. The
  // library itself never reads it. Not guarded: change it only while no other thread
  // builds Euler angles.
  static eEulerOrder defaultEulerOrder;

  KyEulerAngles() : a0(0), a1(0), a2(0), order(kEulerOrderDefault) {}
  KyEulerAngles(double a0_, double a1_, double a2_, eEulerOrder order_) : a0(a0_), a1(a1_), a2(a2_), order(order_) {}
  KyEulerAngles(double a0_, double a1_, double a2_, int order_)
      : a0(a0_), a1(a1_), a2(a2_), order(static_cast<eEulerOrder>(order_)) {}
  KyEulerAngles(const KyMath::Vector3T<double>& angles, eEulerOrder order_)
      : a0(angles.x), a1(angles.y), a2(angles.z), order(order_) {}

  KyMath::Vector3T<double> getAngles() const { return KyMath::Vector3T<double>(a0, a1, a2); }

  // Writes the rotation into the nine entries m[p][q], p, q in 0..2 (m[p][q] is value 4p + q:
  // the first index is the column). The seven other entries are not touched.
  void toMatrix44(double m[4][4]) const;
  // Angles of the rotation in the nine entries of m for order o; stores o. At the singular
  // configurations the last angle of the sequence is 0 and the first carries the whole turn.
  void fromMatrix44(const double m[4][4], eEulerOrder o);

  // The angles in order `to` of the rotation that `angles` describe in order `from`.
  static KyMath::Vector3T<double> getEulerAngles(const KyMath::Vector3T<double>& angles, eEulerOrder from,
                                                 eEulerOrder to);
  // False when the orders differ; else the angles compared one by one.
  static bool areEqualTolAndSameOrder(const KyEulerAngles& a, const KyEulerAngles& b, double tol);
  // Same orders: the angles compared one by one; different orders: the two rotation matrices.
  static bool areEqualTol(const KyEulerAngles& a, const KyEulerAngles& b, double tol);
};

static_assert(sizeof(KyEulerAngles::eEulerOrder) == 4, "the Euler order is 32 bits");
static_assert(std::is_standard_layout<KyEulerAngles>::value, "KyEulerAngles is read as plain memory");
static_assert(offsetof(KyEulerAngles, a0) == 0 && offsetof(KyEulerAngles, a1) == sizeof(double) &&
                  offsetof(KyEulerAngles, a2) == 2 * sizeof(double) &&
                  offsetof(KyEulerAngles, order) == 3 * sizeof(double),
              "KyEulerAngles is three doubles followed by the order");

// "[a0 a1 a2 order: o]" at precision 17; the stream's precision is restored.
KY_MATH_API std::ostream& operator<<(std::ostream& os, const KyEulerAngles& e);

}  // namespace Ky
