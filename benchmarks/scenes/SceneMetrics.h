#pragma once
// The scenes' correctness figures, computed here alone from the states every engine reports:
//  - displacement: the largest distance of a dynamic body's centre from its start;
//  - chain: the largest distance between the two world anchor points of any joint (but those
//    to a kinematic body, which the host moves a step ahead) over all observed states, and the
//    energy's drift (E(end) - E(0)) and largest deviation |E - E(0)|, both over the scene's
//    energy scale;
//  - contained: dynamic bodies not strictly inside the scene's box, or not finite, and the
//    largest speed at the end;
//  - moved: the counted bodies that moved more than the scene's threshold, those lost (not
//    finite or fallen through the ground), and for a scene with joints the largest joint error;
//  - toppled: the dynamic bodies leaning more than the scene's angle.
// A non-finite state counts as infinitely far. Whatever the kind, the end states are checked
// against the scene's expectation (asDescribed).
#include <string>
#include <vector>

#include "SceneModel.h"

namespace KyScenes {

// World position of a point given in a body's frame.
void worldPoint(const BodyState& s, const double local[3], double out[3]);
// Kinetic plus potential energy (gravity along -z, zero at z = 0) of the dynamic bodies.
double energy(const Scene& scene, const std::vector<BodyState>& states);
bool isFinite(const BodyState& s);

class SceneMetrics {
 public:
  // The start: states as built, before the first step.
  SceneMetrics(const Scene& scene, const std::vector<BodyState>& start);

  // The joints' figures need every step; the others only the end.
  bool needsEveryStep() const { return m_scene->metric == MetricKind::kChain || !m_scene->joints.empty(); }
  void observe(const std::vector<BodyState>& states);

  double maxDisplacement() const { return m_maxDisplacement; }
  double maxJointError() const { return m_maxJointError; }
  double energyDrift() const { return m_energyDrift; }
  double maxEnergyDeviation() const { return m_maxEnergyDeviation; }
  int escaped() const { return m_escaped; }
  int dynamicCount() const { return m_dynamic; }
  int counted() const { return m_counted; }  // moved or toppled, by the scene's kind
  int lost() const { return m_lost; }
  double largestSpeed() const { return m_largestSpeed; }
  // The last observed states show what the scene must show; true for a scene without an
  // expectation.
  bool asDescribed() const;

  // The scene's figures for a table cell, e.g. "0.0031 m" or "joint 0.27 m, drift -0.3 %".
  std::string summary() const;

 private:
  const Scene* m_scene;
  std::vector<BodyState> m_start;
  double m_startEnergy = 0.0;
  double m_maxDisplacement = 0.0;
  double m_maxJointError = 0.0;
  double m_energyDrift = 0.0;
  double m_maxEnergyDeviation = 0.0;
  int m_escaped = 0;
  int m_dynamic = 0;
  int m_countable = 0;  // dynamic, from the scene's first counted body on
  int m_counted = 0;
  int m_lost = 0;
  double m_largestSpeed = 0.0;
};

}  // namespace KyScenes
