// The universe's content report and its content and dynamics checks.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "Ky/util/DumpFileHelper.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/util/KyTextDumps.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZanMatrix.h"
#include "ZancModel.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"

namespace Ky {

namespace {

using Vector3 = KyMath::Vector3T<double>;

// Euclidean length: (3, 4, 0) gives 5.
double length(const Vector3& v) { return std::sqrt(v.dot(v)); }

// Reads the transform's storage as a 4x4 array of doubles, so it relies on data() pointing at
// sixteen contiguous doubles. The angles come back in the library's default Euler order.
Vector3 eulerOf(const KyTransform& t) {
  KyEulerAngles e;
  e.fromMatrix44(reinterpret_cast<const double(*)[4]>(t.data()), KyEulerAngles::defaultEulerOrder);
  return e.getAngles();
}

// A status other than the first two falls through to long term, so a new status value would be
// printed as that too.
const char* disabledStatusName(int status) {
  if (status == KyCollisionGeometry::kTemporaryDisabledNone) return "NotDisabled";
  if (status == KyCollisionGeometry::kTemporaryDisabledShortTerm) return "Disabled Short Term";
  return "Disabled Long Term";
}

// Calls itself for the children of a composite and writes a leaf as one line, followed by its
// materials and shape text. Indentation is 4 * depth + 4 spaces: 4 at depth 0, 12 at depth 2. The
// pointer must not be null, because the leaf path uses it unchecked.
void writeGeometry(FILE* file, const KyCollisionGeometry* g, int depth) {
  const std::string indent(static_cast<size_t>(4 * depth + 4), ' ');
  // The composite case comes first and returns, so a composite gets a start line, its children and
  // a stop line, but no material or box of its own.
  if (const auto* composite = dynamic_cast<const KyCompositeCollisionGeometry*>(g)) {
    const auto& children = composite->getCollisionGeometries();
    std::fprintf(file, "%sstartComposite depth %d, %lu subcg\n", indent.c_str(), depth,
                 static_cast<unsigned long>(children.size()));
    for (const KyCollisionGeometry* child : children) writeGeometry(file, child, depth + 1);
    std::fprintf(file, "%sstopComposite depth %d\n", indent.c_str(), depth);
    return;
  }
  std::fprintf(file, "%scg depth=%d, ", indent.c_str(), depth);
  // The name is cut to 30 characters to keep the line short; substr accepts shorter names as they
  // are. The temporary string lives until fprintf returns, so its c_str() stays valid for the
  // call.
  if (const KyMaterial* m = g->getMaterial())
    std::fprintf(file, "material=%s (Id=%u),", std::string(m->getName()).substr(0, 30).c_str(),
                 static_cast<unsigned>(m->getID()));
  else
    std::fputs("material=NULL,", file);
  const KyGeometry* shape = g->getGeometry();
  // The box starts inverted, with min at the largest double and max at the most negative one.
  // Without a model nothing fills it in, and the extents printed below overflow to minus infinity
  // instead of looking like a real size.
  double min[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::max()};
  double max[3] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   -std::numeric_limits<double>::max()};
  if (ZancModel* model = g->getZancModel()) ZancModelGetAABB(model, min, max);
  const Vector3 rel = g->getTransformRelative().getTranslation();
  const Vector3 abs = g->getTransformAbsolute().getTranslation();
  // The aabb figures are extents along the axes, not corners: a box from -1 to 2 on x prints
  // 3.000. A geometry without a shape gets an empty type name.
  std::fprintf(file,
               " name=%s, type=%s, status=%s, relpos = %.3f %.3f %.3f, abspos = %.3f %.3f %.3f, aabb = %.3f %.3f "
               "%.3f\n",
               g->getName(), shape ? shape->getClassName() : "", disabledStatusName(g->getTemporaryDisabledStatus()),
               rel.x, rel.y, rel.z, abs.x, abs.y, abs.z, max[0] - min[0], max[1] - min[1], max[2] - min[2]);
  if (!shape) return;
  const auto& map = shape->getMaterialMap();
  if (!map.empty()) {
    std::fprintf(file, "\n%sBegin list of material ids found in the triangle index materials map:\n", indent.c_str());
    // Several map entries can share a material, so the set reduces them to one id apiece, and null
    // entries are dropped. The set is ordered by pointer, which means the ids are not sorted and
    // their order can change from run to run.
    std::set<const KyMaterial*> distinct;
    for (const auto& m : map)
      if (m.get()) distinct.insert(m.get());
    size_t written = 0;
    // The line breaks after ten ids: 23 of them print as rows of 10, 10 and 3.
    for (const KyMaterial* m : distinct) {
      std::fprintf(file, "%3zu ", m->getID());
      if (++written % 10 == 0) std::fputs("\n", file);
    }
    std::fprintf(file, "\n%sEnd triangle index map\n", indent.c_str());
  }
  // The shape describes itself through its stream operator. The indent is put once before the
  // whole text, so a description of several lines has just its first one indented, one level
  // deeper than the geometry's line.
  std::ostringstream text;
  text << *shape;
  const std::string shapeIndent(static_cast<size_t>(4 * (depth + 1) + 4), ' ');
  std::fprintf(file, "%s%s\n", shapeIndent.c_str(), text.str().c_str());
}

// Id 0 is Std, 1 is Iterative, and other values print as Keller.
const char* solverName(uint32_t id) { return id == 0 ? "Std" : id == 1 ? "Iterative" : "Keller"; }

// The cross grouping depth is a setting of the whole universe, so the caller passes it in and it
// is the same for the groups of one report. The strength line is written for groups that parts use
// directly and left out for secondary groups.
void writeGroup(FILE* file, const KySolverParameters& p, int id, int crossDepth, bool withStrength) {
  std::fprintf(file,
               "Parameters for group id: %d (%s), partition part max count = %3d, cross grp depth = %3d, max coupling "
               "iterations = %3d, secondary solver group = %3d\n",
               id, solverName(p.getConstraintSolver()), p.getPartitionPartMaxCount(), crossDepth,
               p.getConstraintSolverMaxCouplingIteration(), p.getSecondarySolverGroup());
  if (withStrength) std::fprintf(file, "\tStrength = %d\n", p.getStrength());
  std::fprintf(file, "\tLC = %12.4g   LD = %12.4g   LK = %12.4g\n", p.getConstraintLinearCompliance(),
               p.getConstraintLinearDamping(), p.getConstraintLinearKineticLoss());
  std::fprintf(file, "\tAC = %12.4g   AD = %12.4g   AK = %12.4g\n", p.getConstraintAngularCompliance(),
               p.getConstraintAngularDamping(), p.getConstraintAngularKineticLoss());
  std::fprintf(file, "\tLCP Parameters: max iteration = %3d, scale box max iteration = %3d, scale box tolerance = %12.4g\n",
               p.getConstraintStdSolverMaxIteration(), p.getScaleBoxMaxIteration(), p.getScaleBoxTolerance());
  std::fprintf(file, "\tIterative Constraint Solver Parameters: max iteration = %3d, solver tolerance = %12.4g\n",
               p.getConstraintIterativeSolverMaxIteration(), p.getConstraintIterativeSolverTolerance());
  std::fputs("\n", file);
}

void writeLegend(FILE* file) {
  std::fputs("\tLC: LinearCompliance \t LD: LinearDamping \t\t LK: LinearKineticLoss\n", file);
  std::fputs("\tAC: AngularCompliance \t AD: AngularDamping \t AK: AngularKineticLoss\n", file);
}

// One NaN or infinite component is enough to fail the vector.
bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// The loop over the parts does double duty: it writes their text and gathers the counts and solver
// group ids that the later sections print. Those sections therefore have to come after it.
void KyUniverse::printContent(const char* path) const {
  DumpFileHelper dump(path);
  FILE* file = dump.getFilePtr();
  if (!file) {
    // A null path is logged as an empty string, since %s must not be given a null pointer.
    LogWarn("KyUniverse::printContent - ERROR unable to open file for writing: %s\n", path ? path : "");
    return;
  }
  // The solver parameters are looked up through a non-const pointer; the report just reads what
  // comes back.
  KyUniverse* self = const_cast<KyUniverse*>(this);
  int dynamicCount = 0, frozenCount = 0, asleepCount = 0;
  // As a set it lists a group once however many parts share it, and in ascending order of id.
  std::set<int> groups;
  for (const KyPart* p : m_parts) {
    std::fprintf(file, "Part: %s\n", p->getName());
    const KyPart::EntityControlTypeEnum control = p->getControl();
    if (control == KyPart::kDynamic) {
      // The root is used below for unmerged parts too, so getMergeRoot must return a part in that
      // case as well.
      const KyPart* root = p->getMergeRoot();
      if (p->isMerged()) std::fprintf(file, "Dynamic : is merged to root part %s\n", root->getName());
      // Members of a merge group move with their root, so mass, pose and velocity are written for
      // the root or for an unmerged part. Other members get just the line naming their root.
      if (!p->isMerged() || root == p) {
        const KyTransform& t = p->getTransform();
        const Vector3 x = t.getTranslation(), e = eulerOf(t);
        const Vector3 v = p->getLinearVelocity(), w = p->getAngularVelocity();
        const ZandBody* rootBody = p->getRootZandBody();
        std::fprintf(file, "Dynamic : mass = %g in group %d \n position = %.2f, %.2f, %.2f, euler = %.2f, %.2f, %.2f\n",
                     p->getMass(), p->getSolverGroup(), x.x, x.y, x.z, e.x, e.y, e.z);
        std::fprintf(file, "   v  , w    = %.2f, %.2f, %.2f and %.2f, %.2f, %.2f\n", v.x, v.y, v.z, w.x, w.y, w.z);
        const auto& inertia = p->getMassProperties().getInertiaTensorLocal();
        std::fprintf(file, "Inertia Matrix : \n%12.6f, %12.6f, %12.6f\n", inertia[0][0], inertia[0][1], inertia[0][2]);
        std::fprintf(file, "%12.6f, %12.6f, %12.6f\n", inertia[1][0], inertia[1][1], inertia[1][2]);
        std::fprintf(file, "%12.6f, %12.6f, %12.6f\n", inertia[2][0], inertia[2][1], inertia[2][2]);
        // The measured speeds and accelerations are laid out above the sleep thresholds printed
        // next, so the columns can be compared by eye. The first "alive" is the root body's still
        // counter, the second the step threshold it belongs with.
        std::fprintf(file,
                     "   lin_speed  = %12.6f lin_acc  = %12.6f ang_speed = %12.6f ang_ acc = %12.6f          alive = %d\n",
                     length(v), length(p->getLinearAcceleration()), length(w), length(root->getAngularAcceleration()),
                     rootBody->stillCounter);
        std::fprintf(file,
                     "   thresholds = %12.6f            %12.6f             %12.6f            %12.6f          alive = "
                     "%lu\n",
                     p->getAutoSleepLinearSpeedThreshold(), p->getAutoSleepLinearAccelerationThreshold(),
                     p->getAutoSleepAngularSpeedThreshold(), p->getAutoSleepAngularAccelerationThreshold(),
                     static_cast<unsigned long>(p->getAutoSleepStepLiveThreshold()));
      }
      // This counts parts, not bodies: three dynamic parts merged into one group add 3. Sleeping
      // parts are counted among the dynamic ones as well.
      ++dynamicCount;
      groups.insert(p->getSolverGroup());
      if (!p->isDynamicsAwake()) ++asleepCount;
    } else {
      // Parts that are not dynamic have no motion or mass section, just a pose. The label is
      // Static for whatever is not animated.
      const KyTransform& t = p->getTransform();
      const Vector3 x = t.getTranslation(), e = eulerOf(t);
      std::fprintf(file, "%s : position = %.2f, %.2f, %.2f, euler = %.2f, %.2f, %.2f\n",
                   control == KyPart::kAnimated ? "Animated" : "Static", x.x, x.y, x.z, e.x, e.y, e.z);
    }
    // The "frozen" total at the end is the number of parts whose control is kStatic.
    if (control == KyPart::kStatic) ++frozenCount;
    const auto& geometries = p->getCollisionGeometries();
    if (!geometries.empty()) {
      std::fprintf(file, "%lu Collision geometries:\n", static_cast<unsigned long>(geometries.size()));
      for (const KyCollisionGeometry* g : geometries) writeGeometry(file, g, 0);
      std::fputs("\n", file);
    }
    std::fputs("\n", file);
  }
  // This list may contain null entries, which are skipped. Its geometries are written at depth 0,
  // like those listed under a part.
  for (const KyCollisionGeometry* g : m_collisionGeometries) {
    if (!g) continue;
    std::fprintf(file, "CollisonGeometry: %s\n", g->getName());
    writeGeometry(file, g, 0);
    std::fputs("\n", file);
  }
  int enabledConstraints = 0;
  // Disabled constraints are written too, but they do not enter the enabled count.
  for (const KyConstraint* c : m_constraints) {
    std::ostringstream text;
    text << *c;
    std::fprintf(file, "%s\n", text.str().c_str());
    if (c->isEnabled()) ++enabledConstraints;
  }

  // The four totals go to the trace log as well as to the file.
  LogTrace("\ndynamic part count = %d\n", dynamicCount);
  std::fprintf(file, "\ndynamic part count = %d\n", dynamicCount);
  LogTrace("frozen part count = %d\n", frozenCount);
  std::fprintf(file, "frozen part count = %d\n", frozenCount);
  LogTrace("asleep part count = %d\n", asleepCount);
  std::fprintf(file, "asleep part count = %d\n", asleepCount);
  LogTrace("enabled constraint count = %d\n\n", enabledConstraints);
  std::fprintf(file, "enabled constraint count = %d\n\n", enabledConstraints);

  // This is -1 when cross grouping is off, and it is printed like that here and in the group
  // sections.
  const int crossDepth = getPartitionerCrossGroupingDepth();
  std::fputs("Global solver parameters:\n", file);
  std::fprintf(file, "cross grp depth = %3d, max coupling iterations = %3d, secondary partition max size = %3d\n",
               crossDepth, getSolverMaxCouplingIteration(), getPartitionerMaxSecondarySize());
  std::fputs("\n", file);

  std::fputs("Solver group in use:\n", file);
  writeLegend(file);
  // Filled while the groups in use are written, so the secondary section has to follow that loop.
  // A group without parameters is skipped and adds no secondary group.
  std::set<int> secondaryGroups;
  for (int id : groups) {
    const KySolverParameters* p = self->getSolverParameters(id);
    if (!p) continue;
    writeGroup(file, *p, id, crossDepth, true);
    secondaryGroups.insert(p->getSecondarySolverGroup());
  }
  std::fputs("\n", file);
  std::fputs("Secondary solver group in use:\n", file);
  writeLegend(file);
  for (int id : secondaryGroups) {
    // A negative id names no group.
    const KySolverParameters* p = id >= 0 ? self->getSolverParameters(id) : nullptr;
    if (p) writeGroup(file, *p, id, crossDepth, false);
  }

  double linearSpeed = 0, linearAcceleration = 0, angularSpeed = 0, angularAcceleration = 0;
  int steps = 0;
  // Fills the five locals through reference parameters. These are the defaults for parts; the
  // thresholds of a particular part were printed with it above.
  KyPart::getDefaultAutoSleepParameters(linearSpeed, linearAcceleration, angularSpeed, angularAcceleration, steps);
  std::fputs("\n", file);
  std::fputs("Default Auto-Disable Parameters:\n", file);
  std::fprintf(file, "Lin Speed = %.4g Lin Acc = %.4g   Ang Speed = %.4g  Ang Acc = %.4g  steps = %d\n", linearSpeed,
               linearAcceleration, angularSpeed, angularAcceleration, steps);
  std::fputs("\n\n", file);

  // Both the response model and its material table may be absent. The table is given the path, not
  // the FILE pointer used above.
  const KySmartPtr<KyRigidBodyResponseModel> model = getRigidBodyResponseModel();
  if (model.get() && model->getMaterialTable()) model->getMaterialTable()->dump(path);
}

// Prints advice to stderr and changes nothing. It makes three checks: the spread of inertia within
// a dynamic part, the spread of mass over the dynamic parts, and the mass ratio of two dynamic
// parts joined by a constraint.
void KyUniverse::verifyUniverseContent() const {
  const double kMaxInertiaRatio = 10000.0;
  const double kMaxMassRatio = 1000.0;
  double smallestMass = std::numeric_limits<double>::max(), largestMass = 0.0;
  for (const KyPart* p : m_parts) {
    if (p->getControl() != KyPart::kDynamic) continue;
    KyMassProperties::Matrix3 tensor;
    KyTransform frame;
    // Just the three diagonal entries are compared. The frame is an output the call requires and
    // is not read.
    p->getMassProperties().getOrthogonalInertiaTensor(tensor, frame);
    const double lo = std::min({tensor[0][0], tensor[1][1], tensor[2][2]});
    const double hi = std::max({tensor[0][0], tensor[1][1], tensor[2][2]});
    // A diagonal of 0.001, 2 and 20 gives 20000 and is reported; exactly 10000 passes. A zero
    // smallest entry with a positive largest one gives infinity and is reported, while three zeros
    // give NaN, which compares false and prints nothing.
    if (hi / lo > kMaxInertiaRatio) {
      std::fprintf(stderr, "KyUniverse::verifyUniverseContent: part (%s) has high ratio of value in its inertia tensor\n",
                   p->getName());
      std::fprintf(stderr, "   which might cause instability. Suggested max ratio is %f.\n", kMaxInertiaRatio);
    }
    smallestMass = std::min(smallestMass, p->getMass());
    largestMass = std::max(largestMass, p->getMass());
  }
  // With no dynamic part the largest mass stays 0 and the test ends before the division. Masses of
  // 0.5 and 600 give 1200 and are reported.
  if (!m_parts.empty() && largestMass > 0.0 && largestMass / smallestMass > kMaxMassRatio) {
    std::fprintf(stderr, "KyUniverse::verifyUniverseContent: Ratio of max mass on min mass is very large (%f)\n",
                 largestMass / smallestMass);
    std::fprintf(stderr, "   and might cause instability. Suggested max ratio is %f.\n", kMaxMassRatio);
  }
  for (const KyConstraint* c : m_constraints) {
    // Constraints with room for fewer than two parts have no pair to compare. For larger ones,
    // just parts 0 and 1 are looked at.
    if (c->getMaxPartCount() < 2) continue;
    const KyPart* a = c->getPart(0);
    const KyPart* b = c->getPart(1);
    // A missing, static or animated part takes the pair out of the check.
    if (!a || !b || a->getControl() != KyPart::kDynamic || b->getControl() != KyPart::kDynamic) continue;
    // Dividing the larger mass by the smaller makes the order of the parts irrelevant: 2 and 3000
    // give 1500 either way, which is over the limit.
    const double ratio = std::max(a->getMass(), b->getMass()) / std::min(a->getMass(), b->getMass());
    if (ratio > kMaxMassRatio) {
      std::fprintf(stderr, "KyUniverse::verifyUniverseContent: constraint %s (between parts %s and %s) has high ratio \n",
                   c->getName(), a->getName(), b->getName());
      std::fprintf(stderr, "   between its parts' masses which might cause instability. Suggested max ratio is %f.\n",
                   kMaxMassRatio);
    }
  }
}

// Level 0 checks transforms, masses and constraints, level 1 adds the velocities, and higher
// levels also print motor and lock values and report coordinates without limits. Checking goes on
// after a finding, so one call lists what it finds in the whole universe.
void KyUniverse::verifyDynamics(const char* prefix, int level) const {
  // A null prefix prints as an empty one rather than reaching %s.
  const char* pre = prefix ? prefix : "";
  // The single-precision 0.001 the rigidity test has always used.
  const double kRigidTolerance = static_cast<double>(0.001f);
  // Decides just the closing line; the findings themselves are printed as they occur.
  bool problem = false;
  std::fprintf(stderr, "%s: Verifying parts and constraints dynamics:\n", pre);
  for (const KyPart* p : m_parts) {
    if (p->getControl() != KyPart::kDynamic) continue;
    // This tests the transform held by the part's own body, not by the root of its merge group.
    if (!ZanMatrix4TMIsValid(p->getZandBody()->partTransform, kRigidTolerance)) {
      std::fprintf(stderr, "%s: entity %s has invalid transformation matrix\n", pre, p->getName());
      problem = true;
    }
    const double mass = p->getMass();
    // The range is written as a negated test so that a NaN mass is reported too: comparisons with
    // NaN are false, and the negation turns that into a finding. Both bounds are accepted.
    if (!(mass >= 1e-6 && mass <= 100000.0)) {
      std::fprintf(stderr, "%s: entity %s has extreme mass\n", pre, p->getName());
      problem = true;
    }
    if (level >= 1) {
      // Linear and angular velocity share one message, so a part with both of them bad appears
      // twice.
      if (!finite(p->getLinearVelocity())) {
        std::fprintf(stderr, "%s: part %s has bad velocity\n", pre, p->getName());
        problem = true;
      }
      if (!finite(p->getAngularVelocity())) {
        std::fprintf(stderr, "%s: part %s has bad velocity\n", pre, p->getName());
        problem = true;
      }
    }
  }
  for (const KyConstraint* c : m_constraints) {
    const char* name = c->getName();
    // A disabled constraint is mentioned but does not count as a problem, and its settings are not
    // examined.
    if (!c->isEnabled()) {
      std::fprintf(stderr, "%s: constraint %s is disabled\n", pre, name);
      continue;
    }
    // Relaxation rows are read when the constraint has a solver-side record. The loop covers the
    // fixed maximum of rows and skips those reported as not enabled.
    if (c->getZanConstraint()) {
      for (int e = 0; e < kZandConstraintMaxRows; ++e) {
        // Declared inside the loop so that values from one row cannot carry over to the next.
        double stiffness = 0.0, damping = 0.0, loss = 0.0;
        bool enabled = false;
        c->getRelaxationParameters(e, &stiffness, &damping, &loss, &enabled);
        if (!enabled) continue;
        // The index is converted to match the %zu in the messages.
        const size_t i = static_cast<size_t>(e);
        // An enabled row with zero stiffness is reported, as are NaN and infinity. Damping and
        // loss may be zero and merely have to be finite.
        if (stiffness == 0.0 || !std::isfinite(stiffness)) {
          std::fprintf(stderr, "%s: constraint %s has relax coord %zu with bad stiffness\n", pre, name, i);
          problem = true;
        }
        if (!std::isfinite(damping)) {
          std::fprintf(stderr, "%s: constraint %s has relax coord %zu with bad damping\n", pre, name, i);
          problem = true;
        }
        if (!std::isfinite(loss)) {
          std::fprintf(stderr, "%s: constraint %s has relax coord %zu with bad loss\n", pre, name, i);
          problem = true;
        }
      }
    }
    // The control mode of a coordinate decides whether its motor or its lock is checked. The
    // limits are examined afterwards in either case, and for a free coordinate too.
    for (int i = 0; i < c->getCoordinateCount(); ++i) {
      const KyConstraint::CoordinateControlEnum control = c->getControl(i);
      if (control == KyConstraint::kControlMotorized) {
        const double velocity = c->getMotorDesiredVelocity(i), force = c->getMotorMaximumForce(i);
        // The values are printed before the tests, so a bad one can be read next to its message.
        if (level > 1)
          std::fprintf(stderr, "%s: constraint %s has motorized coord %d with desired vel %g and maxForce %g\n", pre,
                       name, i, velocity, force);
        if (!std::isfinite(velocity)) {
          std::fprintf(stderr, "%s: constraint %s has motorized coord %d with bad desired vel\n", pre, name, i);
          problem = true;
        }
        // The negated comparison catches zero, negative and NaN forces, and the second test
        // catches infinity. An effectively unlimited motor therefore needs a large finite force to
        // pass.
        if (!(force > 0.0) || !std::isfinite(force)) {
          std::fprintf(stderr, "%s: constraint %s has motorized coord %d with bad max force\n", pre, name, i);
          problem = true;
        }
      } else if (control == KyConstraint::kControlLocked) {
        const double position = c->getLockPosition(i), force = c->getLockMaximumForce(i);
        if (level > 1)
          std::fprintf(stderr, "%s: constraint %s has locked coord %d at pos %g and maxForce %g, curr pos is %g\n", pre,
                       name, i, position, force, c->getCoordinateCurrentPosition(i));
        if (!std::isfinite(position)) {
          std::fprintf(stderr, "%s: constraint %s has locked coord %d with bad locked pos\n", pre, name, i);
          problem = true;
        }
        // The same rule as for the motor: 0, -5, NaN and infinity are reported, 1e30 passes.
        if (!(force > 0.0) || !std::isfinite(force)) {
          std::fprintf(stderr, "%s: constraint %s has locked coord %d with bad max force\n", pre, name, i);
          problem = true;
        }
      }
      if (c->getLimitsActive(i)) {
        // Equal limits are reported too: a lower and an upper limit of 0.5 leave the coordinate no
        // room.
        if (c->getLimitPosition(i, KyConstraint::kLimitLower) >= c->getLimitPosition(i, KyConstraint::kLimitUpper)) {
          std::fprintf(stderr, "%s: constraint %s coord %d has low limit >= upper limit\n", pre, name, i);
          problem = true;
        }
      } else if (level > 1) {
        // Above level 1 a coordinate without active limits counts as a problem, so the closing
        // line can differ between levels for the same universe.
        std::fprintf(stderr, "%s: constraint %s has no limit on coord %d \n", pre, name, i);
        problem = true;
      }
    }
  }
  std::fputs(problem ? "\n\n\n" : "No problem found.\n\n\n", stderr);
}

}  // namespace Ky
