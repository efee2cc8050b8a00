// Tails of the compound Poisson-gamma laws (1 < p < 2) where the law tilted
// to put its mean at y has a large Poisson mean: a uniform saddle-point
// expansion in powers of that mean, with coefficients that depend on the
// power alone (tilted_tail.cpp). Above power 2 the same expansion in the
// tilted law's M = y^(2-p) / ((p-2) phi), large where the tilted positive
// stable law is concentrated. No R header: a kernel.

#ifndef PELMORA_TILTED_TAIL_H
#define PELMORA_TILTED_TAIL_H

#include "saddlepoint_residual.h"
#include <cmath>

// The expansion's coefficients for one power, built once (about
// 0.13 ms).
class TiltedTailSeries {
public:
    explicit TiltedTailSeries(double p);
    double power() const { return power_; }

    // log P(Y <= y) (lower_tail) or log P(Y >= y) at 0 < y < Inf for the law
    // with mean mu > 0 and dispersion phi > 0 of this power, in log_tail.
    // False (log_tail untouched) where the expansion does not reach full
    // precision: a tilted Poisson mean too small for its terms to fall far
    // enough, or for the terms beyond all its orders (the lattice of counts,
    // the mass at zero) to be negligible.
    bool log_tail(double y, double mu, double phi, bool lower_tail, double& log_tail) const;

    // Orders 0 .. kOrders - 1 in 1 / Lambda; Taylor terms of each order's
    // coefficient about y = mu.
    static constexpr int kOrders = 22;
    static constexpr int kTaylorTerms = 64;

private:
    // S = sum_m c_m Lambda^-m over orders 0 .. orders - 1 from the Taylor
    // series, and the larger of its last two terms; false if the Taylor
    // terms do not fall below `tolerance` in time.
    // d(y, mu) / (2 phi) given L = log(y / mu) and the tilted mean.
    double deviance_exponent(double y, double mu, double phi, double L, double tilted_mean) const;
    bool taylor_sum(double t0, double inverse_mean, int orders, double tolerance, double& S,
                    double& last_terms) const;
    double power_, alpha_, kappa_;
    double scale_;          // c = max(1, alpha): the series are in t = c u
    SaddlepointForm form_;  // (its deviance part: d / (2 phi))
    double smallest_tilted_mean_;
    double taylor_radius_, taylor_reach_;
    // Away from the mean, order m's coefficient is
    //   c_m = sum_{i=1}^{2m+1} direct_[m][i-1] x^i + (-1)^m (2m-1)!! xi0^-(2m+1),
    // x = 1 / t0, t0 = c u0; near it, c_m = sum_n taylor_[n][m] t0^n (orders
    // side by side, so that pairs of them are summed together).
    double direct_[kOrders][2 * kOrders - 1];
    double taylor_[kTaylorTerms][kOrders];
    double centre_size_[kOrders];  // |c_m| at the mean
};

// The least tilted Poisson mean at which the expansion serves (the lattice
// of counts and the mass at zero beyond all its orders are below 2^-56
// from there; tilted_tail.cpp).
constexpr double kSmallestTiltedMean = 40.0;

// The series of power p from a small cache of this thread's recent powers
// (no lock: each thread keeps its own), for the tail at y of the law with
// dispersion phi. A power not kept is built (about 0.13 ms) only where the
// law tilted to y has enough events for the expansion, whatever the
// power's series; null elsewhere.
const TiltedTailSeries* tilted_tail_series(double p, double y, double phi);

#endif
