// The compound Poisson-gamma log-density (1 < p < 2) as its saddle-point
// form and a residual of one variable:
//   log f(y) = -log(2 pi phi y^p) / 2 - d(y, mu) / (2 phi) + r_p(xi),
//   xi = phi y^(p-2),
// where r_p depends on y and phi through xi alone and not on mu. For small
// xi (many events: xi is about 1 / ((2 - p) lambda) near the mean) r_p is
// its asymptotic series, exact to the doubles there. No R header: a kernel.

#ifndef PELMORA_SADDLEPOINT_RESIDUAL_H
#define PELMORA_SADDLEPOINT_RESIDUAL_H

#include "numerical_blocks.h"
#include "saddlepoint_series.h"
#include "unit_deviance.h"
#include <cmath>

// The residual r(xi; p) of the saddle-point form and its derivatives in
// log xi and in p at fixed xi (see residual_interpolant.h).
struct ResidualDerivatives {
    double value, log_xi, log_xi_log_xi, power, log_xi_power, power_power;
};

// The saddle-point form of one power: the residual's series, and the
// deviance term's series near the mean, with their coefficients (and their
// derivatives in the power) computed once.
class SaddlepointForm {
public:
    explicit SaddlepointForm(double p);

    double power() const { return power_; }
    // The residual's series holds for 0 <= xi <= largest_xi() (see the .cpp file).
    double largest_xi() const { return largest_xi_; }

    // r_p(xi).
    double residual(double xi) const;
    // log f(y) for y > 0, 0 < mu < Inf, phi > 0 and xi = phi y^(p-2) <=
    // largest_xi(), given log y, log phi and L = log(y / mu) (log_quotient()).
    double log_density(double y, double log_y, double mu, double phi, double log_phi,
                       double xi, double L) const {
        return -0.5 * (kLog2Pi + log_phi + power_ * log_y) - deviance_part(y, mu, phi, xi, L) +
               residual(xi);
    }

    // r_p and its derivatives at xi <= largest_xi() (the power's only with
    // with_power).
    void residual_derivatives(double xi, bool with_power, ResidualDerivatives& out) const;

    // D = d(y, mu) / (2 phi) and its first two derivatives in p at fixed y,
    // mu and phi.
    const DevianceInPower& deviance_in_power() const { return deviance_in_power_; }

    // d(y, mu) / (2 phi) for xi = phi y^(p-2) and L = log(y / mu): see the
    // .cpp file.
    double deviance_part(double y, double mu, double phi, double xi, double L) const;

private:
    double general_deviance(double y, double mu, double phi) const;

    // The residual's terms needed at xi for its derivatives: all 16 up to
    // the series' reach, the 14 first below xi = 0.05, 10 below 1e-2, 6
    // below 1e-3. The coefficients and their first two derivatives in p,
    // times (n + 1)^2, stay below 3.4e4 (powers 1.001 to 1.999), so that the
    // terms left out add at most 4e-16 to a column (at 0.05) and 2e-20
    // below 1e-2.
    static int series_terms(double xi) {
        return xi < 1e-3 ? 6 : xi < 1e-2 ? 10 : xi < 0.05 ? 14 : kSaddlepointSeriesTerms;
    }
    static constexpr double kDevianceSeriesReach = 1.0;
    static const int kDevianceTerms = 19;
    double power_;
    double largest_xi_;
    double deviance_scale_;  // 1 / ((p - 1) (2 - p))
    // The residual's series and those of its derivatives, held interleaved
    // (term n of series f at residual_[n][f]) so that pairs are summed
    // together: a_n; (n + 1) a_n and (n + 1)^2 a_n, the series of the
    // derivatives in log xi; d a_n / dp, d2 a_n / dp2 and (n + 1) d a_n / dp.
    enum Series { kValue, kLogXi, kLogXiLogXi, kPower, kPowerPower, kLogXiPower, kSeries };
    double residual_[kSaddlepointSeriesTerms][kSeries];
    // Of L^2, L^3, ... (see the .cpp file), each beside a zero: a pair's
    // row (deviance_series_sums()).
    double deviance_[kDevianceTerms][2];
    DevianceInPower deviance_in_power_;
};

#endif
