/*
 * Writes geometries and constraints to a stream as readable text. For an enabled constraint the
 * output runs from a header through one block per part slot and a section for the exact class to
 * the coordinates and constraint equations; a disabled one is only named and reported as disabled.
 * Each helper that changes the number format holds a FormatGuard, so the caller's notation and
 * precision come back when it returns.
 */
#include "Ky/KyTextDumps.h"

#include <ios>

#include "Ky/KyConstraint.h"
#include "Ky/KyContactGear.h"
#include "Ky/KyDifferential.h"
#include "Ky/KyDoubleWinch.h"
#include "Ky/KyGearRatio.h"
#include "Ky/KyGeometry.h"
#include "Ky/KyPart.h"

namespace Ky {

namespace {

// Puts the stream's notation and precision back when a section ends.
class FormatGuard {
 public:
  // Flags and precision are read here, so a guard has to be constructed ahead of the first
  // manipulator of its section.
  explicit FormatGuard(std::ostream& out) : m_out(out), m_flags(out.flags()), m_precision(out.precision()) {}
  ~FormatGuard() {
    m_out.flags(m_flags);
    m_out.precision(m_precision);
  }
  FormatGuard(const FormatGuard&) = delete;
  FormatGuard& operator=(const FormatGuard&) = delete;

 private:
  std::ostream& m_out;
  std::ios_base::fmtflags m_flags;
  std::streamsize m_precision;
};

void writeTriple(std::ostream& out, const double* v, const char* separator) {
  out << v[0] << separator << v[1] << separator << v[2];
}

void writeSlot(std::ostream& out, const KyConstraint& c, int i) {
  const KyPart* part = c.getPart(i);
  out << " " << (part ? part->getName() : "world") << "\n";
  FormatGuard guard(out);
  out << std::fixed;
  // Fixed notation makes this two decimals: 1.2345 is printed as 1.23.
  out.precision(2);
  double position[3] = {0, 0, 0}, primary[3] = {0, 0, 0}, secondary[3] = {0, 0, 0};
  c.getPartAttachmentPositionRel(i, position);
  c.getPartAttachmentAxesRel(i, primary, secondary);
  out << " " << i << "\trelpos = ";
  writeTriple(out, position, ", ");
  out << "\n\trelax0 = ";
  writeTriple(out, primary, ", ");
  out << "\n\trelax1 = ";
  writeTriple(out, secondary, ", ");
  out << "\n";
  // The same buffers are reused for the absolute values, so the relative ones must already be
  // written.
  c.getPartAttachmentPosition(i, position);
  c.getPartAttachmentAxes(i, primary, secondary);
  out << "\tabspos = ";
  writeTriple(out, position, ", ");
  out << "\n\tabsax0 = ";
  writeTriple(out, primary, ", ");
  out << "\n\tabsax1 = ";
  writeTriple(out, secondary, ", ");
  out << "\n";
}

void writeClassSection(std::ostream& out, const KyConstraint& c) {
  FormatGuard guard(out);
  // Only an exact type match selects a section, so a class derived from one of these prints none
  // here; the match is also what makes each static_cast below valid.
  const int type = c.getExactClassType();
  if (type == KyDifferential::getStaticClassType()) {
    const auto& d = static_cast<const KyDifferential&>(c);
    out << std::fixed;
    out.precision(2);
    out << "  ratios = " << d.getGearRatio(0) << ", " << d.getGearRatio(1) << ", " << d.getGearRatio(2) << "\n";
  } else if (type == KyGearRatio::getStaticClassType()) {
    const auto& g = static_cast<const KyGearRatio&>(c);
    out << std::fixed;
    out.precision(2);
    out << "  ratios = " << g.getGearRatio() << " differential = " << g.getDifferential()
        << " backlash =" << g.getBacklash() << " \n";
  } else if (type == KyDoubleWinch::getStaticClassType()) {
    const auto& w = static_cast<const KyDoubleWinch&>(c);
    // No precision is set here, so the winch values keep the caller's: with the stream default of
    // 6, 1.5 appears as 1.500000.
    out << std::fixed;
    out << "  Force [Min, Max]=[" << w.getMinForce() << ", " << w.getMaxForce() << "]\n";
    out << "  Line Length [Min, Max]=[" << w.getMinLineLength() << ", " << w.getMaxLineLength() << "]\n";
    out << "  Line Length: " << w.getLineLength() << "\n";
    for (unsigned int k = 0; k < 2; ++k) {
      const auto a = w.getLineAttachment(static_cast<int>(k));
      out << "    [" << k << "] Radius: " << w.getRadius(static_cast<int>(k)) << " Line Attachment: [" << a.x << " "
          << a.y << " " << a.z << "]\n";
    }
  } else if (type == KyContactGear::getStaticClassType()) {
    const auto& g = static_cast<const KyContactGear&>(c);
    out << std::fixed;
    out.precision(2);
    out << "  radius = " << g.getRadius(0) << " " << g.getRadius(1) << "\n";
  }
}

void writeCoordinates(std::ostream& out, const KyConstraint& c) {
  FormatGuard guard(out);
  // Scientific notation with the caller's precision: at the default of 6, 1500 appears as
  // 1.500000e+03.
  out << std::scientific;
  for (int j = 0; j < c.getCoordinateCount(); ++j) {
    out << "  " << (c.isAngular(j) ? "Angular " : "Linear ") << "Coord " << j << ":\n";
    switch (c.getControl(j)) {
      case KyConstraint::kControlLocked:
        out << " is locked at position " << c.getLockPosition(j) << " with min and max force ["
            << c.getLockMinimumForce(j) << ", " << c.getLockMaximumForce(j) << "]"
            << ", lock stiffness " << c.getLockStiffness(j) << " and lock damping " << c.getLockDamping(j)
            << (c.isLockPlastic(j) ? " in plastic mode." : " ") << "\n";
        break;
      case KyConstraint::kControlMotorized:
        out << " is motorized at velocity " << c.getMotorDesiredVelocity(j) << " with max force "
            << c.getMotorMaximumForce(j) << "\n";
        break;
      default:
        out << " is free.\n";
        break;
    }
    // Limits are tested apart from the control mode, so a locked or motorized coordinate can show
    // them too; both branches end with the label for the position written next.
    if (c.getLimitsActive(j))
      out << " is limited at [" << c.getLimitPosition(j, KyConstraint::kLimitLower) << ", "
          << c.getLimitPosition(j, KyConstraint::kLimitUpper) << "], curr pos = ";
    else
      out << " is not limited, curr pos = ";
    out << c.getCoordinateCurrentPosition(j) << ".\n";
  }
  const uint64_t equations = c.getConstraintEquationCount();
  if (equations == 0) return;
  out << "Constraint Equation:\n";
  for (uint64_t e = 0; e < equations; ++e) {
    // Reset on each pass, so an equation cannot show values left over from the one before.
    double stiffness = 0.0, damping = 0.0, loss = 0.0;
    bool enabled = false;
    c.getRelaxationParameters(static_cast<int>(e), &stiffness, &damping, &loss, &enabled);
    out << "\t" << static_cast<unsigned long long>(e);
    if (enabled)
      out << " stiffness: " << stiffness << " damping: " << damping << "  loss: " << loss << "\n";
    else
      out << " disabled\n";
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KyGeometry& geometry) {
  out << "is Hole=" << geometry.isHole();
  geometry.printContent(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const KyConstraint& constraint) {
  out << "Constraint: " << constraint.getClassName() << ": " << constraint.getName();
  // Stops before any slot, coordinate or equation is queried.
  if (!constraint.isEnabled()) return out << ": is disabled\n";
  out << "\nUniverse:" << static_cast<const void*>(constraint.getUniverse()) << "\n"
      << "Attached to:\n";
  for (int i = 0; i < constraint.getMaxPartCount(); ++i) writeSlot(out, constraint, i);
  writeClassSection(out, constraint);
  writeCoordinates(out, constraint);
  return out << "\n";
}

}  // namespace Ky
