#pragma once
// A partition built by hand for the solver and stepper tests: bodies, their rows as a row builder
// would leave them, and the frame's parameters with a solver set and a memory pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ZanMemoryPool.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "ZandsSolverSet.h"
#include "solver_scene.h"

namespace SolverTest {

constexpr double kNoUpper = kZandsNoUpperBound;
constexpr double kNoLower = kZandsNoLowerBound;
constexpr int32_t kContactType = 5;
constexpr int32_t kJointType = 1;

// Settings of one row.
struct Row {
  double jacobian[2][6];  // per body of the constraint
  double lower = kNoLower, upper = kNoUpper;
  double epsilon = 0, gamma = 0, phi = 0, velocityTerm = 0;
  uint32_t refIndex = 0xFFFFFFFFu;  // distance back to the normal row of a friction row
  double coefficient = 0;
};

inline Row row(const double j0[6], double lower = kNoLower, double upper = kNoUpper) {
  Row r{};
  std::memcpy(r.jacobian[0], j0, sizeof(r.jacobian[0]));
  r.lower = lower;
  r.upper = upper;
  return r;
}

class Partition : public SolverScene {
 public:
  // Bodies of mass `mass` and a diagonal inertia, at rest, at the origin.
  Partition(int bodyCount, int maxConstraints, int maxRows, double mass = 2.0, const double inertia[3] = nullptr)
      : SolverScene(bodyCount, maxConstraints, maxRows, mass, inertia) {}

  // One constraint on the given bodies (one or two); returns its first row.
  int add(int32_t type, const std::vector<int>& on, const std::vector<Row>& rows) {
    const int first = c->rowCount;
    const int n = static_cast<int>(rows.size());
    std::vector<double> jac[2];
    double* slots[6] = {};
    ZandsBody* b[6] = {};
    for (size_t k = 0; k < on.size(); ++k) {
      jac[k].resize(6 * n);
      for (int r = 0; r < n; ++r) std::memcpy(&jac[k][6 * r], rows[r].jacobian[k], 6 * sizeof(double));
      slots[k] = jac[k].data();
      b[k] = body(on[k]);
    }
    for (int r = 0; r < n; ++r) {
      const Row& x = rows[r];
      c->lower[first + r] = x.lower;
      c->upper[first + r] = x.upper;
      c->epsilon[first + r] = x.epsilon;
      c->gamma[first + r] = x.gamma;
      c->phi[first + r] = x.phi;
      c->velocityTerm[first + r] = x.velocityTerm;
      c->scaledBoxRefIndex[first + r] = x.refIndex;
      c->coefficient[first + r] = x.coefficient;
      if (x.refIndex != 0xFFFFFFFFu) ++c->scaledBoxRowCount;
    }
    ZandcRowView view{};
    view.jacobian = slots;
    ZandsConstraintsAddConstraintRows(c, &view, b, static_cast<int32_t>(on.size()), n, type);
    return first;
  }

  // A contact of `body` with the ground: normal along +y, friction rows along x and z.
  int addContact(int on, double mu) {
    const double ny[6] = {0, 1, 0, 0, 0, 0}, tx[6] = {1, 0, 0, 0, 0, 0}, tz[6] = {0, 0, 1, 0, 0, 0};
    Row normal = row(ny, 0.0, kNoUpper);
    Row fx = row(tx, 0.0, 0.0), fz = row(tz, 0.0, 0.0);
    fx.refIndex = 1, fz.refIndex = 2;
    fx.coefficient = fz.coefficient = mu;
    return add(kContactType, {on}, {normal, fx, fz});
  }

  constraint_solver* solverFor(uint32_t id, ZandsLCPFunction* f) {
    p.lcp.constraintSolver = id;
    constraint_solver* s = nullptr;
    ZandsSolverSetLookup(set(), &p, &s, f);
    return s;
  }

  // setup -> resetIterations -> (beginIteration, solve, endIteration) x iterations ->
  // computeAccelerations -> cleanup, with the solver of `id`.
  int32_t step(uint32_t id, int iterations = 1, bool cleanup = true) {
    ZandsLCPFunction f = nullptr;
    constraint_solver* s = solverFor(id, &f);
    StableStepper& stepper = set()->stepper;
    stepper.setup(c, &p, bodies(), bodyCount(), 0, f, &set()->directMatrix, s, true);
    stepper.resetIterations();
    int32_t r = 0;
    for (int i = 0; i < iterations; ++i) {
      stepper.beginIteration();
      r = stepper.solve();
      stepper.endIteration();
    }
    stepper.computeAccelerations();
    if (cleanup) stepper.cleanup();
    return r;
  }
};

// Dense solve of A x = b (n x n row-major) by Gaussian elimination with partial pivoting.
inline std::vector<double> denseSolve(std::vector<double> a, std::vector<double> b) {
  const int n = static_cast<int>(b.size());
  for (int k = 0; k < n; ++k) {
    int best = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(a[i * n + k]) > std::abs(a[best * n + k])) best = i;
    for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[best * n + j]);
    std::swap(b[k], b[best]);
    for (int i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      for (int j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= a[i * n + j] * x[j];
    x[i] = s / a[i * n + i];
  }
  return x;
}

}  // namespace SolverTest
