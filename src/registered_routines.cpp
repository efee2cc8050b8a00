// The three routines R registers for the compound Poisson-gamma laws (1 < p < 2),
// each a thin adapter over the package's kernels: arguments read and
// recycled to a common length (the first offending one named), the values
// and special values below.
//
// Density: tweedie_density_into() (density.cpp) for every real x.
//
// Distribution function, for 1 < p < 2, in mean mu, dispersion phi
// and power p. In compound form Y is a Poisson(lambda) number of gamma
// amounts with shape alpha and rate beta (Jorgensen 1997, ch. 4), so
//   F(0) = exp(-lambda),   F(x) = compound Poisson-gamma sum for x > 0,
// and F(x) = 0 below zero.
//
// Quantile function, for 1 < p < 2, in mean mu, dispersion phi and
// power p: the registered routine, over the package's one quantile solver
// (tail_quantile.cpp). The distribution has a point mass exp(-lambda) at
// zero, so every probability at or below it has quantile 0, as has every
// element whose probability or compound parameters are NaN; above it F is
// continuous and increasing up to 1 at infinity.
//
// A probability is solved as it stands, and accepted once F is within
// kProbabilityTolerance of it: a probability below 1 gets its quantile to
// the solver's accuracy; one at 1 or up to the tolerance above it gets the
// point where the upper tail is half the room the tolerance leaves (finite,
// with F within the tolerance of it); any larger one, which F never comes
// within the tolerance of, is NA.

#include "density.h"
#include "pelmora.h"
#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kProbabilityTolerance = 1e-8;

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericMatrix tweedieDensity(const arma::Col<double>& x, const arma::Col<double>& mean,
                                   const arma::Col<double>& dispersion,
                                   const arma::Col<double>& power, bool log) {
    // The arguments are read in place and the values written straight into
    // the n-by-1 matrix returned: on large vectors the copies would cost
    // more than the arithmetic of most elements. Parameters given once stay
    // single.
    const arma::uword n = recycled_length(x, "x", mean, dispersion, power);
    const arma::Col<double> recycled =
        x.n_elem == n ? arma::Col<double>() : recycle_to_length(x, static_cast<int>(n), "x");
    Rcpp::NumericMatrix result = Rcpp::no_init_matrix(static_cast<int>(n), 1);
    InterruptPoll poll;
    tweedie_density_into(n, (x.n_elem == n ? x : recycled).memptr(), Recycled(mean),
                         Recycled(dispersion), Recycled(power), log, result.begin(), poll);
    return result;
}

// [[Rcpp::export]]
arma::Col<double> tweedieCDF(const arma::Col<double>& x, const arma::Col<double>& mean,
                             const arma::Col<double>& dispersion, const arma::Col<double>& power) {
    // (Read through views, as the density reads them: the values of copies
    // recycled to n.)
    const arma::uword n = recycled_length(x, "x", mean, dispersion, power);
    const Recycled x_at(x), mean_at(mean), dispersion_at(dispersion), power_at(power);
    arma::Col<double> out(n, arma::fill::zeros);
    InterruptPoll poll;
    for (arma::uword i = 0; i < n; ++i) {
        const CompoundForm form = compound_form(mean_at[i], dispersion_at[i], power_at[i]);
        // The point mass is not clamped: outside the model's domain it shows
        // what the parameters give.
        if (x_at[i] == 0.0) {
            out[i] = std::exp(-form.lambda);
        } else if (x_at[i] > 0.0) {
            out[i] = std::exp(compound_log_tail(x_at[i], form, true, poll));
        }
    }
    return out;
}

// [[Rcpp::export]]
arma::Col<double> tweedieInvCDF(const arma::Col<double>& q, const arma::Col<double>& mean,
                                const arma::Col<double>& dispersion,
                                const arma::Col<double>& power) {
    const arma::uword n = recycled_length(q, "q", mean, dispersion, power);
    const Recycled q_at(q), mean_at(mean), dispersion_at(dispersion), power_at(power);
    arma::Col<double> out(n, arma::fill::zeros);
    // Solved as they stand, or (from 1 on) in the upper tail.
    arma::Col<double> solved_q(n, arma::fill::value(arma::datum::nan)),
        upper_q(n, arma::fill::value(arma::datum::nan));
    bool any_below_one = false, any_at_one = false;
    for (arma::uword i = 0; i < n; ++i) {
        // (A NaN on either side leaves the element at 0.)
        const double prob = q_at[i];
        if (!(prob > std::exp(-compound_form(mean_at[i], dispersion_at[i], power_at[i]).lambda))) {
            continue;
        }
        if (prob < 1.0) {
            solved_q[i] = prob;
            any_below_one = true;
        } else if (prob < 1.0 + kProbabilityTolerance) {
            upper_q[i] = (1.0 + kProbabilityTolerance - prob) / 2.0;
            any_at_one = true;
        } else {
            out[i] = NA_REAL;
        }
    }
    InterruptPoll poll;
    arma::Col<double> solved(n);
    const auto take = [&](const arma::Col<double>& targets, bool lower_tail) {
        tweedie_quantile_into(n, Recycled(targets), mean_at, dispersion_at, power_at, lower_tail,
                              false, solved.memptr(), poll);
        for (arma::uword i = 0; i < n; ++i) {
            if (!std::isnan(targets[i])) out[i] = solved[i];
        }
    };
    if (any_below_one) take(solved_q, true);
    if (any_at_one) take(upper_q, false);
    return out;
}
