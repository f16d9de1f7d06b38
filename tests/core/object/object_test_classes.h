#pragma once
// Small class families that exercise the identity scheme and the observing pointers.
#include "Ky/util/KyClassIdentity.h"
#include "KyFoundation/KyBase.h"

namespace KyObjectTest {

// Under KyBase directly.
class Machine : public Ky::KyBase {
  KY_DECLARE_CLASS_TYPE(Machine, 261)
};

// Two levels under KyBase.
class Rover : public Machine {
  KY_DECLARE_CLASS_TYPE(Rover, 262)
};

class Crane : public Machine {
  KY_DECLARE_CLASS_TYPE(Crane, 263)
};

// Adds no number: answers as a Rover.
class QuietRover : public Rover {};

// Answers with another name than its own.
class MeshTree : public Machine {
  KY_DECLARE_CLASS_TYPE_NAMED(307, "KyTriangleMesh")
};

// A chain of its own, outside KyBase.
class Controller {
  KY_DECLARE_ROOT_CLASS_TYPE(Controller, 268)
 public:
  virtual ~Controller() = default;
};

class LockController : public Controller {
  KY_DECLARE_CLASS_TYPE(LockController, 270)
};

// Only the threaded first-call test touches this one.
class FreshMachine : public Rover {
  KY_DECLARE_CLASS_TYPE(FreshMachine, 299)
};

// Exposes the counter reset, as the frame does.
class Resetter : public Ky::KyBase {
 public:
  using Ky::KyBase::resetKyBaseCounter;
};

}  // namespace KyObjectTest
