/*
 * Holds the constraint solver settings of one solver group: a block of solver limits and
 * tolerances, and a block of step constants for compliance, damping and kinetic loss. Setters
 * built on _change hand it a small function that edits the two blocks, and _change then wakes
 * sleeping parts where needed and marks the derived constants stale. For group 0 the same edit
 * also goes to the world's default blocks, which newly built objects copy. KySolverBounds, at the
 * end, separately manages a pair of equally long arrays of lower and upper bounds.
 */
#include "Ky/universe/KySolverParameters.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <new>

#include "Ky/frame/KyConstraintSolverRegistry.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZandWorld.h"

namespace Ky {

KySolverParameters::KySolverParameters() : KySolverParameters(nullptr, 0) {}

// Takes a copy of the world's defaults at this moment, so a later change to those defaults does
// not reach this object through the constructor. The secondary group starts equal to the solver
// group.
KySolverParameters::KySolverParameters(ZandWorld* world, int32_t group)
    : _world(world),
      _solverGroup(group),
      _secondarySolverGroup(group),
      _reserved(-1),
      _partitionCrossGroupingDepth(-1),
      _strength(0),
      _partitionSplitting(false),
      _partitionPartMaxCount(50) {
  if (world) {
    _solver = world->defaultSolverParameters;
    _constants = world->defaultStepConstants;
  }
}

// Assignment copies nothing: the target keeps its world, groups and values. Use set() to carry
// values across.
KySolverParameters& KySolverParameters::operator=(const KySolverParameters&) { return *this; }

KySolverParameters& KySolverParameters::operator=(KySolverParameters&&) { return *this; }

// Runs the given edit on this object's blocks and, for group 0, a second time on the world's
// defaults. An edit must therefore assign fixed values; one that adds to or scales the old value
// would be applied separately to each copy.
template <typename Change>
void KySolverParameters::_change(const Change& change) {
  // Taken before the edit, since afterwards nothing else holds the old constants to compare with.
  const ZandStepConstants before = _constants;
  change(_solver, _constants);
  // Parts asleep in the group rest where the old constants held them: they would keep that rest
  // under the new ones until something else woke them.
  if (_world && !ZandStepConstantsSameCompliance(before, _constants)) ZandWorldWakeSolverGroup(_world, _solverGroup);
  // The derived step constants are made again at the next step.
  _constants.timeStep = 0.0;
  if (_solverGroup == 0 && _world) {
    change(_world->defaultSolverParameters, _world->defaultStepConstants);
    _world->defaultStepConstants.timeStep = 0.0;
  }
}

// Copies both blocks whole, the stepDefaults flags included, but leaves this object's world and
// groups alone. The timeStep that comes with the copy is zeroed by _change.
void KySolverParameters::set(const KySolverParameters& other) {
  const ZandsParameters solver = other._solver;
  const ZandStepConstants constants = other._constants;
  _change([&](ZandsParameters& s, ZandStepConstants& c) {
    s = solver;
    c = constants;
  });
}

void KySolverParameters::setSecondarySolverGroup(int32_t group) {
  // The largest int names a group the world cannot count to; it is stored like a group the world
  // lacks, and partitions then solve with the default block.
  if (group >= 0 && group < INT32_MAX && _world) {
    // Groups are counted from 0, so group 3 needs a count of 4: a world with 2 groups gets two
    // more. If adding fails, the exception leaves the old secondary group in place, while groups
    // already added stay.
    while (_world->solverGroupCount < group + 1) {
      if (!ZandWorldAddSolverGroup(_world)) throw std::bad_alloc();
    }
  }
  // Read before the field is assigned, so that the wake call below receives the coupling group
  // from both sides of the change.
  const int32_t before = _world ? ZandWorldCouplingGroup(_world, _solverGroup) : -1;
  _secondarySolverGroup = group;
  if (_world) ZandWorldWakeCouplingChange(_world, _solverGroup, before, ZandWorldCouplingGroup(_world, _solverGroup));
}

// The value is stored without a range check. An edit that touches only the solver block leaves the
// compliance as it was, so it wakes no parts, yet it still clears timeStep.
void KySolverParameters::setConstraintSolverMaxCouplingIteration(int32_t n) {
  _change([n](ZandsParameters& s, ZandStepConstants&) { s.maxCouplingIterations = n; });
}

void KySolverParameters::setConstraintStdSolverMaxIteration(int32_t n) {
  _change([n](ZandsParameters& s, ZandStepConstants&) { s.lcp.stdSolverMaxIteration = n; });
}

void KySolverParameters::setConstraintStdSolverMaxBlockPivotingIterations(uint32_t n) {
  _change([n](ZandsParameters& s, ZandStepConstants&) { s.lcp.stdSolverMaxBlockPivotingIterations = n; });
}

void KySolverParameters::setConstraintStdSolverTolerance(double tolerance) {
  _change([tolerance](ZandsParameters& s, ZandStepConstants&) { s.lcp.stdSolverTolerance = tolerance; });
}

void KySolverParameters::setScaleBoxMaxIteration(int32_t n) {
  _change([n](ZandsParameters& s, ZandStepConstants&) { s.lcp.scaleBoxMaxIteration = n; });
}

void KySolverParameters::setScaleBoxTolerance(double tolerance) {
  _change([tolerance](ZandsParameters& s, ZandStepConstants&) { s.lcp.scaleBoxTolerance = tolerance; });
}

void KySolverParameters::setConstraintIterativeSolverMaxIteration(int32_t n) {
  _change([n](ZandsParameters& s, ZandStepConstants&) { s.lcp.iterativeSolverMaxIteration = n; });
}

void KySolverParameters::setConstraintIterativeSolverTolerance(double tolerance) {
  _change([tolerance](ZandsParameters& s, ZandStepConstants&) { s.lcp.iterativeSolverTolerance = tolerance; });
}

void KySolverParameters::enableWarmStarting(bool enable) { _solver.lcp.warmStarting = enable ? 1 : 0; }

void KySolverParameters::setConstraintSolver(uint32_t id) {
  _change([id](ZandsParameters& s, ZandStepConstants&) { s.lcp.constraintSolver = id; });
}

// Returns false and keeps the current solver when the name is not registered; otherwise goes
// through setConstraintSolver, so group 0 also updates the world's default.
bool KySolverParameters::setConstraintSolverByName(const std::string& name) {
  const unsigned int id = KyConstraintSolverRegistry::instance().getId(name);
  if (id == KyConstraintSolverRegistry::INVALID_ID) {
    // The names a host may give, in the order of their ids.
    const KyConstraintSolverRegistry& registry = KyConstraintSolverRegistry::instance();
    // Keyed by id so that the message lists names in id order, whatever order the registry returns
    // its factories in.
    std::map<unsigned int, std::string> known;
    for (const KyConstraintSolverFactory* factory : registry.getFactories())
      known.emplace(registry.getId(factory->getName()), factory->getName());
    std::string names;
    for (const auto& entry : known) names += (names.empty() ? "" : ", ") + entry.second;
    LogDebug("KySolverParameters::setConstraintSolver: solver %s not found, make sure all the solver are being "
             "registered prior calling this function. Registered solvers: %s.",
             name.c_str(), names.c_str());
    return false;
  }
  setConstraintSolver(id);
  return true;
}

const char* KySolverParameters::getConstraintSolverName() const {
  return KyConstraintSolverRegistry::instance().getSolverName(getConstraintSolver());
}

void KySolverParameters::setConstraintLinearCompliance(double value) {
  _change([value](ZandsParameters&, ZandStepConstants& c) { c.linearCompliance = value; });
}

void KySolverParameters::setConstraintAngularCompliance(double value) {
  _change([value](ZandsParameters&, ZandStepConstants& c) { c.angularCompliance = value; });
}

void KySolverParameters::setConstraintLinearDamping(double value) {
  _change([value](ZandsParameters&, ZandStepConstants& c) {
    c.linearDamping = value;
    // Clears just this value's bit and leaves the other flags. The cast is needed because ~ widens
    // its operand to int. If the flag were 0x02, flags of 0x0F would become 0x0D.
    c.stepDefaults &= static_cast<uint8_t>(~kZandStepDefaultLinearDamping);
  });
}

void KySolverParameters::setConstraintAngularDamping(double value) {
  _change([value](ZandsParameters&, ZandStepConstants& c) {
    c.angularDamping = value;
    c.stepDefaults &= static_cast<uint8_t>(~kZandStepDefaultAngularDamping);
  });
}

void KySolverParameters::setConstraintLinearKineticLoss(double value) {
  _change([value](ZandsParameters&, ZandStepConstants& c) {
    c.linearKineticLoss = value;
    c.stepDefaults &= static_cast<uint8_t>(~kZandStepDefaultLinearLoss);
  });
}

void KySolverParameters::setConstraintAngularKineticLoss(double value) {
  _change([value](ZandsParameters&, ZandStepConstants& c) {
    c.angularKineticLoss = value;
    c.stepDefaults &= static_cast<uint8_t>(~kZandStepDefaultAngularLoss);
  });
}

// Makes six separate changes, each with its own compliance comparison and possible wake. All four
// stepDefaults bits for damping and loss end up cleared, even where a value passed equals the old
// one.
void KySolverParameters::setConstraintComplianceParameters(double linearCompliance, double angularCompliance,
                                                           double linearDamping, double angularDamping,
                                                           double linearKineticLoss, double angularKineticLoss) {
  setConstraintLinearCompliance(linearCompliance);
  setConstraintAngularCompliance(angularCompliance);
  setConstraintLinearDamping(linearDamping);
  setConstraintAngularDamping(angularDamping);
  setConstraintLinearKineticLoss(linearKineticLoss);
  setConstraintAngularKineticLoss(angularKineticLoss);
}

// Sets the length to n and leaves all n entries of both arrays zero; old bounds are not kept. A
// negative n is ignored, and 0 frees the arrays.
void KySolverBounds::reset(int32_t n) {
  if (n < 0) return;
  // Widened before multiplying, so a large n cannot overflow 32 bits; n = 3 gives 24 bytes.
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(double);
  if (_count < 1) {
    if (n >= 1) {
      // Neither member is set until both allocations succeed, so a failure leaves the object
      // empty.
      double* lower = static_cast<double*>(ZanMemoryAPI.createZeroed(bytes));
      double* upper = lower ? static_cast<double*>(ZanMemoryAPI.createZeroed(bytes)) : nullptr;
      if (!upper) {
        if (lower) ZanMemoryAPI.destroy(lower);
        throw std::bad_alloc();
      }
      _lower = lower;
      _upper = upper;
    }
    _count = n;
  } else if (n > _count) {
    double* lower = static_cast<double*>(ZanMemoryAPI.resize(_lower, bytes));
    if (!lower) throw std::bad_alloc();
    // Stored at once because the resize may have moved the block: if resizing the upper array then
    // fails, _lower must already point to the live one. _count stays at the old value until both
    // have grown.
    _lower = lower;
    double* upper = static_cast<double*>(ZanMemoryAPI.resize(_upper, bytes));
    if (!upper) throw std::bad_alloc();  // both arrays still hold at least the old count
    _upper = upper;
    std::memset(_lower, 0, bytes);
    std::memset(_upper, 0, bytes);
    _count = n;
  } else if (n != 0) {
    // Shrinking or keeping the size reuses the blocks: going from 8 to 3 clears 24 bytes and
    // leaves the allocation as it is.
    std::memset(_lower, 0, bytes);
    std::memset(_upper, 0, bytes);
    _count = n;
  } else {
    ZanMemoryAPI.destroy(_lower);
    ZanMemoryAPI.destroy(_upper);
    // Nulled along with the zero count, so the next positive reset takes the first-allocation
    // branch.
    _lower = nullptr;
    _upper = nullptr;
    _count = 0;
  }
}

}  // namespace Ky
