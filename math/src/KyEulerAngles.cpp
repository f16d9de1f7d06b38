/*
 * Converts three Euler angles plus an order code to a 3x3 rotation block and back, and compares or
 * prints such triples. Both directions decode the order into axis indices and flags and rely on
 * one table of sine and cosine products: toMatrix44 adjusts the angles before filling it, and
 * fromMatrix44 undoes those adjustments after reading it. A change to the table or to the sign
 * rules must therefore be made in both. Changing the order of a triple goes through a matrix, as
 * does comparing triples whose orders differ.
 */
#include "KyMath/KyEulerAngles.h"

#include <cmath>
#include <ostream>

#include "KyMath/KyMathScalar.h"

namespace Ky {

KyEulerAngles::eEulerOrder KyEulerAngles::defaultEulerOrder = KyEulerAngles::kEulerOrderDefault;

namespace {

// The fields of an order code and the axis indices they select.
struct OrderCode {
  int i;
  int j;
  int k;
  bool frame;
  bool repetition;
  bool parity;
  bool sign;
};

OrderCode decodeOrder(KyEulerAngles::eEulerOrder o) {
  static const int kFirstAxis[4] = {0, 1, 2, 0};
  static const int kNextAxis[4] = {1, 2, 0, 1};
  const int code = static_cast<int>(o);
  OrderCode c;
  c.frame = (code & KyEulerAngles::kEulerFrameBit) != 0;
  c.repetition = (code & KyEulerAngles::kEulerRepetitionBit) != 0;
  c.parity = (code & KyEulerAngles::kEulerParityBit) != 0;
  c.sign = (code & KyEulerAngles::kEulerSignBit) != 0;
  const int n = c.parity ? 1 : 0;
  c.i = kFirstAxis[(code >> KyEulerAngles::kEulerFirstAxisShift) & 3];
  // Axes follow i cyclically, and parity swaps j and k. The fourth table entry serves i = 2, where
  // an index reaches 3: without parity j = 0 and k = 1, with it j = 1 and k = 0.
  c.j = kNextAxis[c.i + n];
  c.k = kNextAxis[c.i + 1 - n];
  return c;
}

// Angles below this q are taken as the singular configuration (sixteen single-precision ulps).
const double kSingularThreshold = 1.9073486328125e-6;

}  // namespace

// Writes just the nine rotation elements; row and column 3 keep what the caller put there. With i
// = 0, all flags clear and only a0 = 90 degrees, t1 is -90 and m[1][2] = -sc = 1.
void KyEulerAngles::toMatrix44(double m[4][4]) const {
  const OrderCode c = decodeOrder(order);
  double t1 = a0;
  double t2 = a1;
  double t3 = a2;
  if (c.frame) {
    t1 = a2;
    t3 = a0;
  }
  // The table below is written for the negated angles of a positive-parity sequence.
  if (!c.sign) {
    t1 = -t1;
    t2 = -t2;
    t3 = -t3;
  }
  // With parity the axes i, j, k run anticyclically, which reverses the sense of rotation. If the
  // sign flag is clear too, the two negations cancel.
  if (c.parity) {
    t1 = -t1;
    t2 = -t2;
    t3 = -t3;
  }
  const double ci = std::cos(t1), si = std::sin(t1);
  const double cj = std::cos(t2), sj = std::sin(t2);
  const double ch = std::cos(t3), sh = std::sin(t3);
  const double cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
  const int i = c.i, j = c.j, k = c.k;
  if (c.repetition) {
    m[i][i] = cj;
    m[i][j] = sj * si;
    m[i][k] = sj * ci;
    m[j][i] = sj * sh;
    m[j][j] = cc - cj * ss;
    m[j][k] = -cj * cs - sc;
    m[k][i] = -sj * ch;
    m[k][j] = cj * sc + cs;
    m[k][k] = cj * cc - ss;
  } else {
    m[i][i] = cj * ch;
    m[i][j] = sj * sc - cs;
    m[i][k] = sj * cc + ss;
    m[j][i] = cj * sh;
    m[j][j] = sj * ss + cc;
    m[j][k] = sj * cs - sc;
    m[k][i] = -sj;
    m[k][j] = cj * si;
    m[k][k] = cj * ci;
  }
}

void KyEulerAngles::fromMatrix44(const double m[4][4], eEulerOrder o) {
  const OrderCode c = decodeOrder(o);
  const int i = c.i, j = c.j, k = c.k;
  double e0, e1, e2;
  if (c.repetition) {
    const double q = std::sqrt(m[i][j] * m[i][j] + m[i][k] * m[i][k]);
    // q is |sj| in the table, so the factor sj cancels inside each atan2; the positive root puts
    // e1 between 0 and pi.
    if (q > kSingularThreshold) {
      e0 = std::atan2(m[i][j], m[i][k]);
      e1 = std::atan2(q, m[i][i]);
      e2 = std::atan2(m[j][i], -m[k][i]);
    } else {
      // The outer axes now coincide, so the matrix fixes only the sum or difference of the outer
      // angles. Setting e2 = 0 gives it all to e0: with cj = 1, angles of 30 and 40 degrees come
      // back as 70 and 0.
      e0 = std::atan2(-m[j][k], m[j][j]);
      e1 = std::atan2(q, m[i][i]);
      e2 = 0;
    }
  } else {
    // Here q is |cj|, so e1 stays within 90 degrees of zero and the singular case lies at those
    // two ends.
    const double q = std::sqrt(m[i][i] * m[i][i] + m[j][i] * m[j][i]);
    if (q > kSingularThreshold) {
      e0 = std::atan2(m[k][j], m[k][k]);
      e1 = std::atan2(-m[k][i], q);
      e2 = std::atan2(m[j][i], m[i][i]);
    } else {
      e0 = std::atan2(-m[j][k], m[j][j]);
      e1 = std::atan2(-m[k][i], q);
      e2 = 0;
    }
  }
  if (c.parity) {
    e0 = -e0;
    e1 = -e1;
    e2 = -e2;
  }
  if (!c.sign) {
    e0 = -e0;
    e1 = -e1;
    e2 = -e2;
  }
  order = o;
  // Mirrors the swap in toMatrix44. In a singular case the zero then lands in a0, not a2.
  if (c.frame) {
    const double t = e0;
    e0 = e2;
    e2 = t;
  }
  a0 = e0;
  a1 = e1;
  a2 = e2;
}

KyMath::Vector3T<double> KyEulerAngles::getEulerAngles(const KyMath::Vector3T<double>& angles, eEulerOrder from,
                                                       eEulerOrder to) {
  if (from == to) {
    return angles;
  }
  // Needs no initial values: toMatrix44 fills the same nine elements that fromMatrix44 reads.
  double m[4][4];
  KyEulerAngles(angles, from).toMatrix44(m);
  KyEulerAngles out;
  out.fromMatrix44(m, to);
  return out.getAngles();
}

bool KyEulerAngles::areEqualTolAndSameOrder(const KyEulerAngles& a, const KyEulerAngles& b, double tol) {
  if (a.order != b.order) {
    return false;
  }
  return KyMath::areEqualTol<double>(a.a0, b.a0, tol) && KyMath::areEqualTol<double>(a.a1, b.a1, tol) &&
         KyMath::areEqualTol<double>(a.a2, b.a2, tol);
}

bool KyEulerAngles::areEqualTol(const KyEulerAngles& a, const KyEulerAngles& b, double tol) {
  // Within one order tol applies to the angles themselves, otherwise to matrix elements.
  if (a.order == b.order) {
    return KyMath::areEqualTol<double>(a.a0, b.a0, tol) && KyMath::areEqualTol<double>(a.a1, b.a1, tol) &&
           KyMath::areEqualTol<double>(a.a2, b.a2, tol);
  }
  // Different orders can name the same rotation: compare the matrices (zero translation).
  double ma[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double mb[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  a.toMatrix44(ma);
  b.toMatrix44(mb);
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 3; ++row) {
      if (!KyMath::areEqualTol<double>(ma[col][row], mb[col][row], tol)) {
        return false;
      }
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const KyEulerAngles& e) {
  const std::streamsize previous = os.precision(17);
  // Seventeen significant digits are enough to read a double back exactly.
  os << "[" << e.a0 << " " << e.a1 << " " << e.a2 << " order: " << static_cast<int>(e.order) << "]";
  os.precision(previous);
  return os;
}

}  // namespace Ky
