#pragma once
// Steppers and a fixture for the frame tests: a stepper that records every phase it runs with
// its time step, a universe whose solve can be scripted, and a fixture that starts each test on a
// fresh frame with the stepping options at their load values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../ky/src/KyFrameTestHooks.h"
#include "Ky/KyFrame.h"
#include "Ky/KyFrameStepperOption.h"
#include "Ky/KyStepperBase.h"
#include "Ky/KyUniverse.h"
#include "KyTestSupport.h"

namespace FrameTest {

// One phase run: the stepper's name, the phase and its time step (0 for the phases without one).
struct Call {
  std::string stepper;
  std::string phase;
  double dt;
};

class Probe : public Ky::KyStepperBase {
 public:
  Probe(std::vector<Call>* log, std::string name, int priority = 5)
      : Ky::KyStepperBase(priority), m_log(log), m_name(std::move(name)) {}
  const char* getClassName() const override { return "Probe"; }

  std::function<void(double)> onSolve;
  std::function<void()> onPre;
  std::function<void(double)> onDetect;

  void restoreExternalForcesForSubstepping() override { record("restore", 0.0); }

  // The time steps of one phase, in order.
  std::vector<double> steps(const std::string& phase) const {
    std::vector<double> out;
    for (const Call& c : *m_log)
      if (c.stepper == m_name && c.phase == phase) out.push_back(c.dt);
    return out;
  }

 protected:
  void preUpdateImpl() override {
    record("pre", 0.0);
    if (onPre) onPre();
  }
  void detectCollisionsImpl(double dt) override {
    record("detect", dt);
    if (onDetect) onDetect(dt);
  }
  void advanceKinematicsImpl(double dt) override { record("kinematics", dt); }
  void solveDynamicsImpl(double dt) override {
    record("solve", dt);
    if (onSolve) onSolve(dt);
  }
  void revertDynamicsImpl() override { record("revert", 0.0); }
  void advanceDynamicsImpl(double dt) override { record("advance", dt); }
  void postUpdateImpl() override { record("post", 0.0); }

 private:
  void record(const char* phase, double dt) { m_log->push_back({m_name, phase, dt}); }
  std::vector<Call>* m_log;
  std::string m_name;
};

// A universe whose solve runs a script.
class ScriptedUniverse : public Ky::KyUniverse {
 public:
  std::function<void(ScriptedUniverse&, double)> onSolve;
  std::function<void(ScriptedUniverse&, double)> onAdvance;

 protected:
  void solveDynamicsImpl(double dt) override {
    if (onSolve) onSolve(*this, dt);
  }
  void advanceDynamicsImpl(double dt) override {
    if (onAdvance) onAdvance(*this, dt);
  }
};

// Every test starts on a fresh frame; the frame deletes the steppers still registered at the end.
class FrameFixture : public KyTest::LogTest {
 protected:
  Ky::KyFrame* frame = nullptr;
  Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
  std::vector<Call> calls;

  static void resetOptions() {
    Ky::KyFrameStepperOption* o = Ky::KyFrameStepperOption::instance();
    o->resetStepperMode();
    o->setRecoverySubstepCount(10);
    o->setVerbose(false);
    o->setForceIterativeSolver(false);
    // Unregisters every check; the check objects stay for the process.
    o->getCheckSubscriberArray().clear();
  }

  void SetUp() override {
    Ky::KyFrame::release();
    resetOptions();
    frame = Ky::KyFrame::instance();
  }
  void TearDown() override {
    Ky::KyFrameSetSafeTimeSourceForTest({});
    Ky::KyFrame::release();
    resetOptions();
  }

  Probe* addProbe(const std::string& name, int priority = 5) {
    Probe* p = new Probe(&calls, name, priority);
    frame->addStepper(p);
    return p;
  }

  // The phases in the order they ran, as "stepper:phase".
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.stepper + ":" + c.phase);
    return out;
  }
};

}  // namespace FrameTest
