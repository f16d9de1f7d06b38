/*
 * Turns the body states of a running scene into a few figures, a verdict and a line of text. The
 * constructor keeps the starting states and energy, observe() compares each new set of states with
 * them, and asDescribed() and summary() read what observe() left. Displacement, counts and largest
 * speed describe the latest states, while joint error and energy deviation hold the largest value
 * seen so far. The scene is kept by pointer and must outlive the metrics.
 */
#include "SceneMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace KyScenes {

namespace {

// Stands in for a figure that cannot be computed. Unlike NaN it survives std::max and fails an
// upper bound.
constexpr double kInf = std::numeric_limits<double>::infinity();

// v' = q v q*, q = (w, x, y, z) of unit length.
void rotate(const double q[4], const double v[3], double out[3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
  const double t[3] = {2.0 * (y * v[2] - z * v[1]), 2.0 * (z * v[0] - x * v[2]), 2.0 * (x * v[1] - y * v[0])};
  // A quarter turn about z, q = (0.707, 0, 0, 0.707), applied to (1, 0, 0) gives t = (0, 1.414, 0)
  // and the result (0, 1, 0).
  out[0] = v[0] + w * t[0] + (y * t[2] - z * t[1]);
  out[1] = v[1] + w * t[1] + (z * t[0] - x * t[2]);
  out[2] = v[2] + w * t[2] + (x * t[1] - y * t[0]);
}

void conjugateRotate(const double q[4], const double v[3], double out[3]) {
  // For a unit quaternion the conjugate is the inverse, so this takes a world vector into the
  // body's axes.
  const double c[4] = {q[0], -q[1], -q[2], -q[3]};
  rotate(c, v, out);
}

double distance(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

void worldPoint(const BodyState& s, const double local[3], double out[3]) {
  // The local point is turned first and then moved by the body's position; the other order would
  // turn the position too.
  rotate(s.q, local, out);
  for (int a = 0; a < 3; ++a) out[a] += s.p[a];
}

bool isFinite(const BodyState& s) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(s.p[a]) || !std::isfinite(s.v[a]) || !std::isfinite(s.w[a])) return false;
  for (int a = 0; a < 4; ++a)
    if (!std::isfinite(s.q[a])) return false;
  return true;
}

// Sums kinetic, rotational and potential energy over the non-static bodies, with height measured
// from z = 0. A 2 kg body at z = 0 moving at 3 m/s without spin adds 9 J.
double energy(const Scene& scene, const std::vector<BodyState>& states) {
  double e = 0.0;
  for (size_t i = 0; i < scene.bodies.size() && i < states.size(); ++i) {
    const Body& b = scene.bodies[i];
    if (b.isStatic()) continue;
    const BodyState& s = states[i];
    double local[3];
    // The inertia values belong to the body's own axes, so the angular velocity is brought into
    // them before the two are multiplied.
    conjugateRotate(s.q, s.w, local);
    e += 0.5 * b.mass * (s.v[0] * s.v[0] + s.v[1] * s.v[1] + s.v[2] * s.v[2]);
    e += 0.5 * (b.inertia[0] * local[0] * local[0] + b.inertia[1] * local[1] * local[1] +
                b.inertia[2] * local[2] * local[2]);
    e += b.mass * kGravity * s.p[2];
  }
  return e;
}

SceneMetrics::SceneMetrics(const Scene& scene, const std::vector<BodyState>& start)
    : m_scene(&scene), m_start(start), m_startEnergy(energy(scene, start)) {
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    if (scene.bodies[i].isStatic()) continue;
    ++m_dynamic;
    // Countable bodies are the non-static ones from firstCounted on. Of five bodies with only the
    // first static and firstCounted 2, four are dynamic and three countable.
    if (static_cast<int>(i) >= scene.firstCounted) ++m_countable;
  }
}

void SceneMetrics::observe(const std::vector<BodyState>& states) {
  const Scene& scene = *m_scene;
  const size_t n = std::min(states.size(), scene.bodies.size());
  // Every kind keeps the displacement and the joints' error: the expectations read them.
  m_maxDisplacement = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (scene.bodies[i].isStatic()) continue;
    // std::max would pass over a NaN distance and hide a body that has blown up, so infinity is
    // used instead.
    const double d = isFinite(states[i]) ? distance(states[i].p, m_start[i].p) : kInf;
    m_maxDisplacement = std::max(m_maxDisplacement, d);
  }
  bool finite = true;
  // One bad body is enough to make the joint error, and in a chain the energy figures, infinite.
  // The running maxima then stay so for the rest of the run.
  for (size_t i = 0; i < n; ++i) finite = finite && isFinite(states[i]);
  for (const BallJoint& j : scene.joints) {
    // A kinematic body is where the host put it for the step's end, a step ahead of what it
    // drags: no joint error to measure there.
    bool kinematic = false;
    // The index is checked first because a negative one means the world and has no entry in
    // bodies.
    for (int k = 0; k < 2; ++k) kinematic = kinematic || (j.body[k] >= 0 && scene.bodies[static_cast<size_t>(j.body[k])].kinematic);
    if (kinematic) continue;
    double ends[2][3];
    for (int k = 0; k < 2; ++k) {
      if (j.body[k] < 0) {
        // For the world side, local is already a point in world coordinates.
        for (int a = 0; a < 3; ++a) ends[k][a] = j.local[k][a];
      } else {
        worldPoint(states[static_cast<size_t>(j.body[k])], j.local[k], ends[k]);
      }
    }
    // The error is the gap between the two ends, which coincide in a perfect ball joint.
    m_maxJointError = std::max(m_maxJointError, finite ? distance(ends[0], ends[1]) : kInf);
  }
  switch (scene.metric) {
    case MetricKind::kDisplacement:
      break;
    case MetricKind::kChain: {
      // The drift keeps its sign and is relative to the scene's energy scale: from 100 J to 98 J
      // with a scale of 50 J is -0.04, printed as -4 %.
      m_energyDrift = finite ? (energy(scene, states) - m_startEnergy) / scene.energyScale : kInf;
      m_maxEnergyDeviation = std::max(m_maxEnergyDeviation, std::fabs(m_energyDrift));
      break;
    }
    case MetricKind::kContained: {
      m_escaped = 0;
      m_largestSpeed = 0.0;
      const double(&box)[2][3] = scene.containedBox;
      for (size_t i = 0; i < n; ++i) {
        if (scene.bodies[i].isStatic()) continue;
        const BodyState& s = states[i];
        bool inside = isFinite(s);
        // Only the body's position is tested, and strictly, so a body exactly on a face counts as
        // escaped.
        for (int a = 0; a < 3 && inside; ++a) inside = box[0][a] < s.p[a] && s.p[a] < box[1][a];
        if (!inside) ++m_escaped;
        const double speed = std::sqrt(s.v[0] * s.v[0] + s.v[1] * s.v[1] + s.v[2] * s.v[2]);
        m_largestSpeed = std::max(m_largestSpeed, std::isfinite(speed) ? speed : kInf);
      }
      break;
    }
    case MetricKind::kMoved: {
      m_counted = 0;
      m_lost = 0;
      // A negative firstCounted is raised to 0 before the cast, which would otherwise turn it into
      // a huge index and skip every body.
      for (size_t i = static_cast<size_t>(std::max(scene.firstCounted, 0)); i < n; ++i) {
        if (scene.bodies[i].isStatic()) continue;
        const BodyState& s = states[i];
        // Below the ground by more than any contact lets it sink: through it.
        if (!isFinite(s) || s.p[2] < -0.1) {
          // A lost body is not counted as moved as well, however far it went.
          ++m_lost;
          continue;
        }
        if (distance(s.p, m_start[i].p) > scene.moveThreshold) ++m_counted;
      }
      break;
    }
    case MetricKind::kToppled: {
      m_counted = 0;
      const double up[3] = {0.0, 0.0, 1.0};
      for (size_t i = 0; i < n; ++i) {
        if (scene.bodies[i].isStatic()) continue;
        double axis[3];
        // The z component of the turned axis is the cosine of the tilt: 0.5 means 60 degrees. Spin
        // about the body's own axis leaves it unchanged. Rounding can push it just past 1, where
        // acos gives NaN, hence the clamp below.
        rotate(states[i].q, up, axis);
        // Not finite: the comparison fails and it does not count.
        if (std::acos(std::max(-1.0, std::min(1.0, axis[2]))) > scene.toppleAngle) ++m_counted;
      }
      break;
    }
  }
}

// Call after observe(). Escaped, lost and counted bodies are tallied only under their own metric
// kind, so the scene's expectation has to match its metric; displacement is kept for all kinds.
bool SceneMetrics::asDescribed() const {
  const Scene& scene = *m_scene;
  switch (scene.expectation) {
    case Expectation::kNone:
      return true;
    case Expectation::kStands:
      // A body that is not finite has made the displacement infinite, so it fails a finite bound.
      return m_maxDisplacement <= scene.expectedBound;
    case Expectation::kAllInside:
      return m_escaped == 0;
    case Expectation::kAllToppled:
      return m_counted == m_dynamic;
    case Expectation::kEnoughMoved:
      return m_counted >= scene.expectedCount && m_lost == 0;
  }
  return true;
}

std::string SceneMetrics::summary() const {
  // snprintf cuts longer text to fit and still ends it with a null.
  char text[160];
  switch (m_scene->metric) {
    case MetricKind::kDisplacement:
      std::snprintf(text, sizeof(text), "displacement %.3g m", m_maxDisplacement);
      break;
    case MetricKind::kChain:
      std::snprintf(text, sizeof(text), "joint error %.3g m, energy drift %+.3g %% (largest %.3g %%)", m_maxJointError,
                    100.0 * m_energyDrift, 100.0 * m_maxEnergyDeviation);
      break;
    case MetricKind::kContained:
      std::snprintf(text, sizeof(text), "%d inside, %d escaped, largest speed %.2g m/s", m_dynamic - m_escaped, m_escaped,
                    m_largestSpeed);
      break;
    case MetricKind::kMoved: {
      int used = std::snprintf(text, sizeof(text), "%d of %d moved > %.3g m", m_counted, m_countable, m_scene->moveThreshold);
      // snprintf returns the length it wanted, which may exceed the buffer. The check keeps text +
      // used inside it and the remaining size from wrapping round.
      if (m_lost > 0 && used > 0 && used < static_cast<int>(sizeof(text)))
        used += std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used), ", %d lost", m_lost);
      if (!m_scene->joints.empty() && used > 0 && used < static_cast<int>(sizeof(text))) {
        // The first joint decides the word for them all.
        const char* what = m_scene->joints.front().hinge ? "joint" : "line";
        std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used), ", %s error %.3g m", what, m_maxJointError);
      }
      break;
    }
    case MetricKind::kToppled:
      std::snprintf(text, sizeof(text), "%d of %d toppled (> %.0f deg)", m_counted, m_dynamic,
                    m_scene->toppleAngle * 180.0 / 3.14159265358979323846);
      break;
  }
  return text;
}

}  // namespace KyScenes
