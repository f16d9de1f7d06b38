#pragma once
// The simulated world of the engine: it owns one dynamics world and steps it as one of the
// frame's steppers (priority 5). So far the universe builds its dynamics world with solver groups
// 0 to 9, answers its solver groups and settings, and iterates the world's dynamic parts,
// enabled constraints and dynamics contacts; its content, collision and phases come later.
#include <cstdint>

#include "Ky/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyStepperBase.h"

struct ZandWorld;
struct ZandBody;
struct ZandBaseConstraint;

namespace Ky {

class KyPart;
class KyConstraint;
class KyDynamicsContact;
class KyMaterialTable;
class KySolverParameters;

class KY_CORE_API KyUniverse : public KyStepperBase {
  KY_DECLARE_CLASS_TYPE(KyUniverse, 262)

 public:
  static constexpr int kCollisionGeometryDefaultMaxCount = 2000;
  static constexpr int kCollisionGeometryDefaultPairMaxCount = 10000;
  static constexpr int kDefaultSolverGroupCount = 10;
  static constexpr uint64_t kDefaultResponseCount = 6;

  // The dynamic parts of the world's active-body list; a merged part counts when its group's
  // root is dynamic.
  class KY_CORE_API DynamicPartIterator {
   public:
    DynamicPartIterator() = default;
    explicit DynamicPartIterator(KyPart* part);
    DynamicPartIterator& operator++();
    DynamicPartIterator operator++(int);
    KyPart* operator*() const;
    bool operator==(const DynamicPartIterator& other) const { return m_current == other.m_current; }
    bool operator!=(const DynamicPartIterator& other) const { return m_current != other.m_current; }

   private:
    // One step along the active list; ends the visit when both the current and the next body
    // have left it.
    void next();
    ZandBody* m_current = nullptr;
    ZandBody* m_next = nullptr;
  };

  // The enabled constraints of the world's constraint list (contacts skipped).
  class KY_CORE_API EnabledConstraintsIterator {
   public:
    EnabledConstraintsIterator() = default;
    explicit EnabledConstraintsIterator(KyConstraint* constraint);
    EnabledConstraintsIterator& operator++();
    EnabledConstraintsIterator operator++(int);
    // Null for a record without owner.
    KyConstraint* operator*() const;
    bool operator==(const EnabledConstraintsIterator& other) const { return m_current == other.m_current; }
    bool operator!=(const EnabledConstraintsIterator& other) const { return m_current != other.m_current; }

   private:
    ZandBaseConstraint* m_current = nullptr;
    ZandBaseConstraint* m_next = nullptr;
  };

  // The contact records of the world's constraint list.
  class KY_CORE_API DynamicsContactIterator {
   public:
    DynamicsContactIterator() = default;
    explicit DynamicsContactIterator(ZandBaseConstraint* record) : m_current(record) {}
    DynamicsContactIterator& operator++();
    DynamicsContactIterator operator++(int);
    KyDynamicsContact* operator*() const;
    KyDynamicsContact* operator->() const { return **this; }
    bool operator==(const DynamicsContactIterator& other) const { return m_current == other.m_current; }
    bool operator!=(const DynamicsContactIterator& other) const { return m_current != other.m_current; }

   private:
    ZandBaseConstraint* m_current = nullptr;
  };

  // Room for geometryMax collision geometries and pairMax pairs per batch; the material table
  // goes to the default rigid-body response and may be null. Not added to the frame: the host
  // calls KyFrame::addUniverse.
  KyUniverse(int geometryMax, int pairMax, KyMaterialTable* materialTable);
  KyUniverse();
  KyUniverse(const KyUniverse&) = delete;
  KyUniverse& operator=(const KyUniverse&) = delete;
  // Leaves the frame first when still registered (unless the frame is releasing); frees the world.
  ~KyUniverse() override;

  ZandWorld* getZandWorld() const { return m_world; }
  // True while a phase runs the part of the step during which content must not change.
  bool getStepping() const { return m_stepping; }
  // The geometry maximum of the constructor, rounded up to even.
  int getCollisionGeometryMaxCount() const { return m_collisionGeometryMaxCount; }

  // Solver groups: 10 after construction. Asking for a group the world does not have makes it,
  // and those below it, as copies of group 0; null for a negative group.
  int getSolverGroupCount() const;
  int getSolverParametersCount() const { return getSolverGroupCount(); }
  KySolverParameters* getSolverParameters(int group);
  // The group whose parameters solve every secondary partition; -1 keeps each partition's own.
  int getGlobalCouplingSolverGroup() const { return m_globalCouplingSolverGroup; }
  void setGlobalCouplingSolverGroup(int group) { m_globalCouplingSolverGroup = group; }

  // The collision safe time of the last collision phase, for continuous collision detection.
  double getCollisionSafeTime() const;

  DynamicPartIterator dynamicPartBegin() const;
  DynamicPartIterator dynamicPartEnd() const { return DynamicPartIterator(); }
  EnabledConstraintsIterator enabledConstraintsBegin() const;
  EnabledConstraintsIterator enabledConstraintsEnd() const { return EnabledConstraintsIterator(); }
  DynamicsContactIterator dynamicsContactBegin() const;
  DynamicsContactIterator dynamicsContactEnd() const { return DynamicsContactIterator(); }

 protected:
  void preUpdateImpl() override;
  void detectCollisionsImpl(double dt) override;
  void advanceKinematicsImpl(double dt) override;
  void solveDynamicsImpl(double dt) override;
  void revertDynamicsImpl() override;
  void advanceDynamicsImpl(double dt) override;
  void postUpdateImpl() override;

 private:
  void init(int geometryMax, int pairMax, KyMaterialTable* materialTable);

  bool m_stepping = false;
  int m_collisionGeometryMaxCount = 0;
  ZandWorld* m_world = nullptr;
  int m_globalCouplingSolverGroup = -1;
};

}  // namespace Ky
