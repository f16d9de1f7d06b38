/*
 * Minimises a smooth function of two variables by conjugate gradients, with a line search along
 * each direction. The outer loop hands the current line to a bracketing step, which looks for
 * three points with the lowest value in the middle, and then to a Brent search that uses slopes to
 * close in on the minimum. Both see only a function of one number; a line object turns that number
 * into a point and keeps the scratch results, so one object serves one search at a time.
 */
#include "ZancMinimize.h"

#include <cmath>

namespace {

constexpr double kGold = 1.618033988749895;
constexpr double kGrowthLimit = 100.0;
constexpr double kTiny = 1e-20;

// The line through p0 along xi, with the point it was last evaluated at.
struct Line {
  double xi[2];
  double p0[2];
  double x[2];
  double grad[2];
  ZancObjective2 f;
  ZancGradient2 g;
  void at(double s) {
    x[0] = p0[0] + s * xi[0];
    x[1] = p0[1] + s * xi[1];
  }
  static double value(void* c, double s) {
    Line* l = static_cast<Line*>(c);
    l->at(s);
    return l->f.fn(l->f.context, l->x);
  }
  // The slope along the line is xi . grad. xi is not normalised, so s counts multiples of xi, not
  // length.
  static double slope(void* c, double s) {
    Line* l = static_cast<Line*>(c);
    l->at(s);
    l->g.fn(l->g.context, l->grad, l->x);
    return l->xi[0] * l->grad[0] + l->xi[1] * l->grad[1];
  }
};

inline void swap(double& a, double& b) {
  const double t = a;
  a = b;
  b = t;
}

}  // namespace

void ZancBracketMinimum(double* a, double* b, double* k, double* fa, double* fb, double* fk, ZancLineFunction phi) {
  *fa = phi(*a);
  *fb = phi(*b);
  // Puts the lower value at b, so the search runs downhill from a through b; k may therefore end
  // up below a.
  if (*fb > *fa) {
    swap(*a, *b);
    swap(*fa, *fb);
  }
  *k = *b + kGold * (*b - *a);
  *fk = phi(*k);
  while (*fb > *fk) {
    const double r = (*b - *a) * (*fb - *fk);
    const double q = (*b - *k) * (*fb - *fa);
    // Keeps the parabola's denominator off zero; copysign below restores its sign.
    const double diff = std::fmax(std::fabs(q - r), kTiny);
    double u = *b - ((*b - *k) * q - (*b - *a) * r) / (2.0 * std::copysign(diff, q - r));
    const double ulim = *b + kGrowthLimit * (*k - *b);
    double fu;
    // u lies between b and k. A value below fk makes b, u, k the bracket and one above fb makes it
    // a, b, u; otherwise the parabola was no help and a golden step past k follows.
    if ((*b - u) * (u - *k) > 0.0) {
      fu = phi(u);
      if (fu < *fk) {
        *a = *b;
        *b = u;
        *fa = *fb;
        *fb = fu;
        return;
      }
      if (fu > *fb) {
        *k = u;
        *fk = fu;
        return;
      }
      u = *k + kGold * (*k - *b);
      fu = phi(u);
    } else if ((*k - u) * (u - ulim) > 0.0) {
      fu = phi(u);
      if (fu < *fk) {
        const double next = *k + kGold * (*k - *b);
        *b = *k;
        *k = u;
        *fb = *fk;
        *fk = fu;
        u = next;
        fu = phi(u);
      }
    } else if ((u - ulim) * (ulim - *k) >= 0.0) {
      u = ulim;
      fu = phi(u);
    } else {
      u = *k + kGold * (*k - *b);
      fu = phi(u);
    }
    *a = *b;
    *b = *k;
    *k = u;
    *fa = *fb;
    *fb = *fk;
    *fk = fu;
  }
}

double ZancBrentMinimize(double* xmin, double a, double b, double k, ZancLineFunction phi, ZancLineFunction dphi,
                         double tol) {
  double lo = a < k ? a : k, hi = a < k ? k : a;
  double x = b, w = b, v = b;
  double fx = phi(x), fw = fx, fv = fx;
  double dx = dphi(x), dw = dx, dv = dx;
  double d = 0.0, e = 0.0;
  for (int iter = 0; iter < 100; ++iter) {
    const double m = 0.5 * (lo + hi);
    const double tol1 = tol * (std::fabs(x) + 1e-10), tol2 = 2.0 * tol1;
    if (std::fabs(x - m) <= tol2 - 0.5 * (hi - lo)) {
      *xmin = x;
      return fx;
    }
    bool bisect = true;
    if (std::fabs(e) > tol1) {
      // Both steps start too long to land inside the bracket, so a secant skipped for equal slopes
      // fails the test below. With x = 1, dx = 2, w = 3, dw = 6 the secant gives d1 = -1, which
      // leads to 0, the zero of the slope 2x.
      double d1 = 2.0 * (hi - lo), d2 = d1;
      if (dw != dx) d1 = (w - x) * dx / (dx - dw);
      if (dv != dx) d2 = (v - x) * dx / (dx - dv);
      const double u1 = x + d1, u2 = x + d2;
      const bool ok1 = (lo - u1) * (u1 - hi) > 0.0 && dx * d1 < 0.0;
      const bool ok2 = (lo - u2) * (u2 - hi) > 0.0 && dx * d2 < 0.0;
      const double olde = e;
      e = d;
      if (ok1 || ok2) {
        if (ok1 && ok2)
          d = std::fabs(d2) <= std::fabs(d1) ? d2 : d1;
        else
          d = ok1 ? d1 : d2;
        // A secant step may be at most half the step before last; otherwise the interval is
        // bisected.
        if (std::fabs(d) <= std::fabs(0.5 * olde)) {
          const double u = x + d;
          if (u - lo < tol2 || hi - u < tol2) d = std::copysign(tol1, m - x);
          bisect = false;
        }
      }
    }
    if (bisect) {
      e = dx > 0.0 ? lo - x : hi - x;
      d = 0.5 * e;
    }
    double u, fu;
    if (std::fabs(d) >= tol1) {
      u = x + d;
      fu = phi(u);
    } else {
      // Steps shorter than tol1 are stretched to it; if even that goes uphill, x is the minimum
      // within tolerance.
      u = x + std::copysign(tol1, d);
      fu = phi(u);
      if (fu > fx) {
        *xmin = x;
        return fx;
      }
    }
    const double du = dphi(u);
    if (fu <= fx) {
      if (u >= x)
        lo = x;
      else
        hi = x;
      v = w, fv = fw, dv = dw;
      w = x, fw = fx, dw = dx;
      x = u, fx = fu, dx = du;
    } else {
      if (u < x)
        lo = u;
      else
        hi = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw, dv = dw;
        w = u, fw = fu, dw = du;
      } else if (fu < fv || v == x || v == w) {
        v = u, fv = fu, dv = du;
      }
    }
  }
  *xmin = x;
  return phi(x);
}

double ZancConjugateGradientMinimize(double p[2], double lineTol, double ftol, ZancObjective2 f, ZancGradient2 g) {
  double fp = f.fn(f.context, p);
  double xi[2];
  g.fn(g.context, xi, p);
  xi[0] = -xi[0];
  xi[1] = -xi[1];
  double gv[2] = {xi[0], xi[1]}, hv[2] = {xi[0], xi[1]};
  double fret = fp;
  Line line{};
  line.f = f;
  line.g = g;
  const ZancLineFunction phi{&Line::value, &line}, dphi{&Line::slope, &line};
  for (int iter = 0; iter < 100; ++iter) {
    line.xi[0] = xi[0];
    line.xi[1] = xi[1];
    line.p0[0] = p[0];
    line.p0[1] = p[1];
    double a = 0.0, b = 1.0, k, fa, fb, fk, s;
    ZancBracketMinimum(&a, &b, &k, &fa, &fb, &fk, phi);
    fret = ZancBrentMinimize(&s, a, b, k, phi, dphi, lineTol);
    p[0] += s * xi[0];
    p[1] += s * xi[1];
    if (2.0 * std::fabs(fret - fp) <= ftol * (std::fabs(fret) + std::fabs(fp) + 1e-10)) break;
    const double gg = gv[0] * gv[0] + gv[1] * gv[1];
    if (gg == 0.0) break;
    fp = f.fn(f.context, p);
    g.fn(g.context, xi, p);
    // gv holds the negated old gradient, so xi + gv is the change in gradient (Polak-Ribiere). Old
    // (2, 0) and new (0, 1) give dgg = 1, gg = 4, gamma = 0.25 and the next direction (0, -1) +
    // 0.25 * (-2, 0) = (-0.5, -1).
    const double dgg = (xi[0] + gv[0]) * xi[0] + (xi[1] + gv[1]) * xi[1];
    const double gamma = dgg / gg;
    gv[0] = -xi[0];
    gv[1] = -xi[1];
    hv[0] = gv[0] + gamma * hv[0];
    hv[1] = gv[1] + gamma * hv[1];
    xi[0] = hv[0];
    xi[1] = hv[1];
  }
  return fret;
}
