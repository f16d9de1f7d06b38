/*
 * Writes constraints, geometries, parts and contacts as readable text, and writes and reads
 * colours, quaternions and transforms as plain numbers. The dumps nest: a contact prints its
 * geometries and parts, a part prints its geometries, and a composite geometry prints its
 * children. Each writing operator holds a FormatGuard, so the notation and precision it sets don't
 * leak to the caller. The readers take values in the same order as the writers put them out.
 */
#include "Ky/util/KyTextDumps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <set>
#include <string>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/drives/KyContactGear.h"
#include "Ky/drives/KyDifferential.h"
#include "Ky/drives/KyDoubleWinch.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/drives/KyGearRatio.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "KyMath/KyEulerAngles.h"
#include "ZancModel.h"
#include "ZandBody.h"

namespace Ky {

namespace {

// Puts the stream's notation and precision back when a section ends.
class FormatGuard {
 public:
  // Takes the settings as they are now, so a guard has to be made before the first change to the
  // stream.
  explicit FormatGuard(std::ostream& out) : m_out(out), m_flags(out.flags()), m_precision(out.precision()) {}
  // Runs on early returns too, which several operators below depend on.
  ~FormatGuard() {
    m_out.flags(m_flags);
    m_out.precision(m_precision);
  }
  FormatGuard(const FormatGuard&) = delete;
  FormatGuard& operator=(const FormatGuard&) = delete;
  // The saved settings are readable so that a function can go back to them before its guard ends.
  std::ios_base::fmtflags flags() const { return m_flags; }
  std::streamsize precision() const { return m_precision; }

 private:
  std::ostream& m_out;
  std::ios_base::fmtflags m_flags;
  std::streamsize m_precision;
};

void writeTriple(std::ostream& out, const double* v, const char* separator) {
  out << v[0] << separator << v[1] << separator << v[2];
}

// Prints one attachment slot twice, first relative to the part and then in absolute coordinates. A
// slot without a part is shown as "world".
void writeSlot(std::ostream& out, const KyConstraint& c, int i) {
  const KyPart* part = c.getPart(i);
  out << " " << (part ? part->getName() : "world") << "\n";
  FormatGuard guard(out);
  out << std::fixed;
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
  // Overwrites the relative values, so those have to be written out before this call.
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

// Adds the lines that belong to one of four constraint classes; other classes add nothing.
void writeClassSection(std::ostream& out, const KyConstraint& c) {
  FormatGuard guard(out);
  // The exact class is compared, so the static casts below are valid, and a class derived from one
  // of the four gets no section.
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
    // No precision is set in this branch, so lengths and forces use the one the stream came with.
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

// Prints each coordinate's control, limits and position, then the relaxation values of the
// constraint's equations.
void writeCoordinates(std::ostream& out, const KyConstraint& c) {
  FormatGuard guard(out);
  out << std::scientific;
  for (int j = 0; j < c.getCoordinateCount(); ++j) {
    out << "  " << (c.isAngular(j) ? "Angular " : "Linear ") << "Coord " << j << ":\n";
    // Shows the settings of the control in force, so a motorized coordinate doesn't list its lock
    // values.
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
    // Both branches end in "curr pos = ", which the line after them completes.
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
  // By the equations' own numbers, which need not run from 0 (a wheel's are 1 and 2).
  std::set<int> numbers;
  // The set sorts the numbers and drops repeats, so an index used by two equations is printed
  // once.
  for (const ConstraintEquation* e : c.getConstraintEquations()) numbers.insert(e->getIndex());
  for (const int e : numbers) {
    double stiffness = 0.0, damping = 0.0, loss = 0.0;
    bool enabled = false;
    // Looked up by the equation's own number, not by its place in the list.
    c.getRelaxationParameters(e, &stiffness, &damping, &loss, &enabled);
    out << "\t" << static_cast<unsigned long long>(e);
    if (enabled)
      out << " stiffness: " << stiffness << " damping: " << damping << "  loss: " << loss << "\n";
    else
      out << " disabled\n";
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KyGeometry& geometry) {
  // Covers printContent as well, whatever that does to the stream's notation.
  FormatGuard guard(out);
  out << "is Hole=" << geometry.isHole();
  geometry.printContent(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const KyConstraint& constraint) {
  FormatGuard guard(out);
  out << "Constraint: " << constraint.getClassName() << ": " << constraint.getName();
  // A disabled constraint is reduced to this one line, without slots or coordinates.
  if (!constraint.isEnabled()) return out << ": is disabled\n";
  out << "\nUniverse:" << static_cast<const void*>(constraint.getUniverse()) << "\n"
      << "Attached to:\n";
  // Runs over the maximum count, so unused slots are listed too.
  for (int i = 0; i < constraint.getMaxPartCount(); ++i) writeSlot(out, constraint, i);
  writeClassSection(out, constraint);
  writeCoordinates(out, constraint);
  return out << "\n";
}

namespace {

using Vector3 = KyMath::Vector3T<double>;

void writeVector(std::ostream& out, const Vector3& v, const char* separator) {
  out << v.x << separator << v.y << separator << v.z;
}

KyEulerAngles eulerOf(const KyTransform& t) {
  KyEulerAngles e;
  // Views the 16 contiguous doubles as four groups of four, without copying the matrix.
  e.fromMatrix44(reinterpret_cast<const double(*)[4]>(t.data()), KyEulerAngles::kEulerOrderDefault);
  return e;
}

void writePose(std::ostream& out, const KyTransform& t) {
  const KyEulerAngles e = eulerOf(t);
  out << " position = ";
  writeVector(out, t.getTranslation(), ", ");
  out << ", euler = " << e.a0 << ", " << e.a1 << ", " << e.a2 << "\n";
}

// Counts the parents above a geometry: 0 at the top, 2 inside two nested composites. A nested
// geometry printed alone thus gets the same indent as within its composite.
int compositeDepth(const KyCollisionGeometry& g) {
  int depth = 0;
  for (const KyCollisionGeometry* p = g.getParent(); p; p = p->getParent()) ++depth;
  return depth;
}

// ", relPos = " up to the box sizes and the newline, shared by leaves and composites.
void writePlacement(std::ostream& out, const KyCollisionGeometry& g) {
  // Starts as an inverted box for ZancModelGetAABB to fill. Without a model it stays inverted, and
  // the three sizes print as -inf.
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  KyTransform absolute = g.getTransformAbsolute();
  if (ZancModel* model = g.getZancModel()) {
    ZancModelGetAABB(model, lo, hi);
    // The collision model's own transform, when it has one, replaces the geometry's for the
    // absolute pose.
    if (const double* t = ZancModelGetTransformPtr(model)) absolute.set(t);
  }
  const KyTransform& relative = g.getTransformRelative();
  const KyEulerAngles re = eulerOf(relative), ae = eulerOf(absolute);
  out << ", status=" << static_cast<int>(g.getTemporaryDisabledStatus()) << ", relPos = ";
  writeVector(out, relative.getTranslation(), " ");
  out << " relEuler=" << re.a0 << " " << re.a1 << " " << re.a2 << " order=" << static_cast<int>(re.order)
      << ", absPos = ";
  writeVector(out, absolute.getTranslation(), " ");
  out << " absEuler=" << ae.a0 << " " << ae.a1 << " " << ae.a2 << " order=" << static_cast<int>(ae.order)
      << ", aabb = " << hi[0] - lo[0] << " " << hi[1] - lo[1] << " " << hi[2] - lo[2] << "\n";
}

// Lists each material of the triangle map once, however many triangles use it, and writes nothing
// for an empty map.
void writeMaterialMap(std::ostream& out, const KyGeometry& shape, const std::string& indent) {
  const auto& map = shape.getMaterialMap();
  if (map.empty()) return;
  // Address order can differ between runs, and so can the order of the ids.
  std::set<const KyMaterial*> distinct;  // ordered by address
  for (const auto& m : map)
    if (m.get()) distinct.insert(m.get());
  out << "\n" << indent << "Begin list of material ids found in the triangle index materials map:\n";
  size_t written = 0;
  for (const KyMaterial* m : distinct) {
    out << static_cast<unsigned long long>(m->getID()) << " ";
    // Ten ids to a line: 12 materials give a line of ten and a line of two.
    if (++written % 10 == 0) out << "\n";
  }
  out << "\n" << indent << "End triangle index map\n";
}

// Prints a leaf with its shape, or a composite with its children one level deeper. Each level
// indents by four spaces, so depth 2 starts at column 8.
void writeCollisionGeometry(std::ostream& out, const KyCollisionGeometry& g, int depth) {
  // A string, not a fixed buffer, so any nesting depth gets its whole indent.
  const std::string indent(static_cast<size_t>(4 * depth), ' ');
  const auto* composite = dynamic_cast<const KyCompositeCollisionGeometry*>(&g);
  if (!composite) {
    {
      // The block ends the three-digit precision before the shape is written, so the shape's
      // numbers use the caller's format.
      FormatGuard guard(out);
      out.precision(3);
      out << indent << "cg depth=" << depth << " ";
      if (const KyMaterial* m = g.getMaterial()) {
        const std::string name(m->getName());
        // Names longer than 30 characters are cut; the id still tells such materials apart.
        out << "material=" << name.substr(0, 30) << " (Id=" << static_cast<unsigned long long>(m->getID()) << ")";
      } else {
        out << "material=NULL";
      }
      const KyGeometry* shape = g.getGeometry();
      out << ", name=" << g.getName() << ", type=" << (shape ? shape->getClassName() : "");
      writePlacement(out, g);
    }
    if (const KyGeometry* shape = g.getGeometry()) {
      writeMaterialMap(out, *shape, indent);
      out << indent << "Geometry: " << *shape;
    } else {
      out << indent << "Geometry: ";
    }
    return;
  }
  {
    // Scoped for the same reason as in the leaf: the children must not inherit the precision.
    FormatGuard guard(out);
    out.precision(3);
    out << "name=" << g.getName() << ", type=CompositeCollisionGeometry";
    writePlacement(out, g);
  }
  const auto& children = composite->getCollisionGeometries();
  out << indent << "startComposite depth " << depth << ", " << static_cast<unsigned long long>(children.size())
      << " subcg\n";
  // Passes the depth down instead of counting parents again for each child.
  for (const KyCollisionGeometry* child : children) writeCollisionGeometry(out, *child, depth + 1);
  // The closing line gets one extra space per level: at depth 2 it has 2 + 8 = 10.
  out << std::string(static_cast<size_t>(depth), ' ') << indent << "stopComposite depth " << depth << "\n";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KyColor& color) {
  FormatGuard guard(out);
  return out << color.r << " " << color.g << " " << color.b << " " << color.a;
}

std::istream& operator>>(std::istream& in, KyColor& color) {
  // After a failed read the remaining components aren't parsed, so check the stream before using
  // the colour.
  return in >> color.r >> color.g >> color.b >> color.a;
}

std::ostream& operator<<(std::ostream& out, const KyMath::QuaternionT<double>& q) {
  FormatGuard guard(out);
  // In the default notation 17 significant digits bring a double back exactly.
  out.precision(17);
  return out << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
}

std::istream& operator>>(std::istream& in, KyMath::QuaternionT<double>& q) {
  return in >> q[0] >> q[1] >> q[2] >> q[3];
}

namespace {
// Row by row: the matrix is stored column by column.
constexpr int kRowOrder[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Whether a finite value written at precision 15 in the stream's notation rounds past the largest
// double, which the reader then refuses (and every value after it). Only values within a few
// units of the largest double do; fixed and hexadecimal notations never round there.
bool roundsPastTheLargest(double value, std::ios_base::fmtflags flags) {
  // Infinities and NaN aren't judged here and go out as they are. The size test spares ordinary
  // values the trial print below.
  if (!std::isfinite(value) || std::fabs(value) < 1e308) return false;
  const std::ios_base::fmtflags notation = flags & std::ios_base::floatfield;
  // Both bits together mean hexadecimal notation.
  if (notation == std::ios_base::fixed || notation == (std::ios_base::fixed | std::ios_base::scientific)) return false;
  // Scientific keeps 15 digits after the point, the default 15 in all.
  char text[40];
  // Repeats the stream's rounding in a buffer. The largest double, 1.7976931348623157e308, becomes
  // 1.79769313486232e308 at 15 digits, which strtod reads as infinity.
  std::snprintf(text, sizeof(text), "%.*e", notation == std::ios_base::scientific ? 15 : 14, value);
  return std::isinf(std::strtod(text, nullptr));
}
}  // namespace

// Writes the 16 matrix values row by row on one line, separated by single spaces. The second value
// written is v[4], the second column of the first row.
std::ostream& operator<<(std::ostream& out, const KyTransform& transform) {
  FormatGuard guard(out);
  out.precision(15);
  const double* v = transform.data();
  for (int i = 0; i < 16; ++i) {
    if (i) out << " ";
    const double value = v[kRowOrder[i]];
    if (roundsPastTheLargest(value, out.flags())) {
      out.precision(17);  // enough digits to read back exactly
      out << value;
      // Back to 15 at once, so the longer form applies to this value alone.
      out.precision(15);
    } else {
      out << value;
    }
  }
  return out;
}

std::istream& operator>>(std::istream& in, KyTransform& transform) {
  double* v = transform.data();
  // Uses the same order table as the writer, so the two must change together: the second number
  // read goes to v[4].
  for (int i = 0; i < 16; ++i) in >> v[kRowOrder[i]];
  return in;
}

std::ostream& operator<<(std::ostream& out, const KyCollisionGeometry& geometry) {
  FormatGuard guard(out);
  // Starts from the geometry's real depth, so a child printed by itself is indented as a child.
  writeCollisionGeometry(out, geometry, compositeDepth(geometry));
  return out;
}

// Prints a part in one of three forms: merged, dynamic, or static and animated. A merged part
// names its root and leaves out its own mass and motion. The geometries follow in each case.
std::ostream& operator<<(std::ostream& out, const KyPart& part) {
  FormatGuard guard(out);
  out << "Part: " << part.getName() << "\n";
  const int control = static_cast<int>(part.getControl());
  if (control == KyPart::kDynamic) {
    const KyPartMergeData* merge = part.getMergeData();
    if (merge && merge->isMerged()) {
      const KyPartMergeData* root = merge->getRoot();
      out << "Dynamic : is merged to root part " << (root && root->getPart() ? root->getPart()->getName() : "")
          << "\n";
    } else {
      const KyMassProperties& mass = part.getMassProperties();
      // Mass is written in scientific notation at the caller's precision; pose and velocities then
      // switch to two fixed decimals.
      out << std::scientific;
      out << "Dynamic : mass = " << mass.getMass() << " in group " << part.getSolverGroup() << " \n";
      out << std::fixed;
      out.precision(2);
      writePose(out, part.getTransform());
      const Vector3 v = part.getLinearVelocity(), w = part.getAngularVelocity();
      out << "   v  , w    = ";
      writeVector(out, v, ", ");
      out << " and ";
      writeVector(out, w, ", ");
      out << "\n";
      // Two decimals would hide small values in the inertia, the accelerations and the sleep
      // thresholds that follow.
      out.precision(6);
      out << "Inertia Matrix : \n";
      const KyMassProperties::Matrix3& inertia = mass.getInertiaTensorLocal();
      for (int r = 0; r < 3; ++r) out << inertia[r][0] << ", " << inertia[r][1] << ", " << inertia[r][2] << "\n";
      // The body may be null, in which case the still counter is shown as 0.
      const ZandBody* body = part.getZandBody();
      out << "   lin_speed  = " << v.norm() << " lin_acc  = " << part.getLinearAcceleration().norm()
          << " ang_speed = " << w.norm() << " ang_ acc = " << part.getAngularAcceleration().norm()
          << "          alive = " << (body ? static_cast<int>(body->stillCounter) : 0) << "\n";
      out << "   thresholds = " << part.getAutoSleepLinearSpeedThreshold() << "            "
          << part.getAutoSleepLinearAccelerationThreshold() << "             "
          << part.getAutoSleepAngularSpeedThreshold() << "            "
          << part.getAutoSleepAngularAccelerationThreshold() << "          alive = "
          << static_cast<unsigned long>(part.getAutoSleepStepLiveThreshold()) << "\n";
    }
  } else {
    // Ends the fixed notation with this block, before the lines shared by the forms.
    FormatGuard poseGuard(out);
    out << std::fixed;
    out.precision(2);
    // Controls other than dynamic and static are labelled "animated".
    out << "Dynamic Type : " << (control == KyPart::kStatic ? "static" : "animated") << " : \n";
    writePose(out, part.getTransform());
  }
  if (control == KyPart::kStatic) out << " is static\n";
  // The outer guard acts at the end of the function, which is too late for the geometries. Without
  // these two lines they would inherit the fixed notation of the dynamic branch.
  out.flags(guard.flags());
  out.precision(guard.precision());
  const auto& geometries = part.getCollisionGeometries();
  if (geometries.empty()) return out << "\n";
  out << " " << static_cast<unsigned long long>(geometries.size()) << " Collision geometries:\n";
  // Goes through the geometry operator, so composites unfold with their own indent.
  for (const KyCollisionGeometry* g : geometries) out << *g << "\n";
  return out;
}

// Prints a contact's geometry, slip and forces, then both collision geometries and both parts in
// full. A geometry that belongs to one of the parts can therefore appear twice.
std::ostream& operator<<(std::ostream& out, const KyDynamicsContact& contact) {
  FormatGuard guard(out);
  double x = 0, y = 0, z = 0;
  out << "Dynamic Contact: Enabled: : " << contact.isEnabled() << "\n";
  contact.getPosition(x, y, z);
  out << "Position: " << x << " " << y << " " << z;
  // x, y and z are reused for each vector, so every getter's result is written before the next
  // call.
  contact.getNormal(x, y, z);
  out << " Normal: " << x << " " << y << " " << z << " Penetration: " << contact.getPenetration() << "\n";
  out << "Contact: surface: " << contact.getSurface();
  contact.getPrimaryDirection(x, y, z);
  out << " Direction: primary=[" << x << " " << y << " " << z;
  contact.getSecondaryDirection(x, y, z);
  out << "] secondary=[" << x << " " << y << " " << z << "]\n";
  Vector3 slip(0, 0, 0);
  const bool integrated = contact.getIntegratedDisplacement(&slip);
  // Drops whatever the getter left in slip, so an inactive displacement prints as zeros.
  if (!integrated) slip = Vector3(0, 0, 0);
  out << "sliding: " << contact.getIsSliding() << " matched: " << contact.getMatched()
      << " integrated displacement active: " << integrated << " slip displacement: ";
  writeVector(out, slip, " ");
  out << "\n";
  // Force and torque are given separately for each of the two sides.
  for (int i = 0; i < 2; ++i) {
    out << "Part " << i << ": force: ";
    contact.getForce(i, x, y, z);
    out << x << " " << y << " " << z << " torque: ";
    contact.getTorque(i, x, y, z);
    out << x << " " << y << " " << z << "\n";
  }
  KyCollisionGeometry *g1 = nullptr, *g2 = nullptr;
  contact.getCollisionGeometryPair(g1, g2);
  out << "KyCollisionGeometry 1:\n";
  // Either geometry, and either part below, may be null and then prints as "None".
  if (g1)
    out << *g1 << "\n";
  else
    out << "None\n";
  out << "KyCollisionGeometry 2:\n";
  if (g2)
    out << *g2 << "\n";
  else
    out << "None\n";
  KyPart *p1 = nullptr, *p2 = nullptr;
  contact.getPartPair(p1, p2);
  out << "Part 1:\n";
  if (p1)
    out << *p1 << "\n";
  else
    out << "None\n";
  out << "Part 2:\n;";
  if (p2)
    out << *p2 << "\n";
  else
    out << "None\n";
  return out;
}

}  // namespace Ky
