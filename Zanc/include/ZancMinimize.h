#pragma once
// A small minimiser of smooth functions of two variables (Polak-Ribiere conjugate gradients with
// a bracketing step and Brent's search using derivatives). No allocation, no state; when an
// iteration budget runs out it returns what it has.
#include "Ky/KyCoreExport.h"

struct ZancObjective2 {
  double (*fn)(void* context, const double x[2]);
  void* context;
};
struct ZancGradient2 {
  void (*fn)(void* context, double out[2], const double x[2]);
  void* context;
};
// A function of one variable, and its derivative.
struct ZancLineFunction {
  double (*fn)(void* context, double s);
  void* context;
  double operator()(double s) const { return fn(context, s); }
};

// Minimises f from p (overwritten with the minimum found); returns f at the last line minimum.
KY_CORE_API double ZancConjugateGradientMinimize(double p[2], double lineTol, double ftol, ZancObjective2 f,
                                                ZancGradient2 g);
// From start points a, b: a, b, k bracketing a minimum of phi (b between, phi(b) lowest).
KY_CORE_API void ZancBracketMinimum(double* a, double* b, double* k, double* fa, double* fb, double* fk,
                                    ZancLineFunction phi);
// The minimum inside the bracket a, b, k; xmin its abscissa, the result phi there.
KY_CORE_API double ZancBrentMinimize(double* xmin, double a, double b, double k, ZancLineFunction phi,
                                     ZancLineFunction dphi, double tol);
