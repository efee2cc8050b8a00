// Poisson and gamma terms in saddle-point form (Loader 2000), and the
// compound sum's term at mean y: pure functions of doubles, with no R in
// them.

#ifndef PELMORA_POISSON_TERMS_H
#define PELMORA_POISSON_TERMS_H

#include "count_grid.h"
#include "gamma_functions.h"
#include "numerical_blocks.h"
#include "interrupt_poll.h"
#include <cmath>
#include <limits>


// Poisson and gamma terms in saddle-point form ---------------------------
//
// Loader (2000), "Fast and accurate computation of binomial probabilities":
// for k >= 15,
//   log(m^k e^-m / Gamma(k + 1)) = -stirlerr(k) - bd0(k, m) - log(2 pi k) / 2,
// where stirlerr(k) = lgamma(k + 1) - (k + 1/2) log k + k - log(2 pi) / 2 and
// bd0(k, m) = k log(k / m) + m - k are both evaluated without cancellation.
// Every piece is small near k = m whatever the size of k, so the result is
// exact to a few units in the last place of the pieces. Pure functions: they
// never call into R.

// Stirling's error stirlerr(k) for k >= 15, from its asymptotic series.
double stirling_error(double k);

// The deviance term k log(k / m) + m - k, for k > 0 and m > 0.
double deviance_term(double k, double m);

// The same with k - m given: where k and m are large and each carries a
// rounding error larger than their difference's, the difference can come
// from a form of its own.
double deviance_term(double k, double m, double difference);

// log(m^k e^-m / Gamma(k + 1)) for real k >= 0 and m > 0: the log Poisson
// probability of k events when k is whole, its continuation otherwise.
double log_poisson_term(double k, double m);

// The same for k >= 15 with k - m given (see deviance_term()).
double log_poisson_term(double k, double m, double difference);

// The same for 0 <= k < 15 in the direct form, given log m: what
// log_poisson_term() computes there.
double log_small_poisson_term(double k, double m, double log_m);

// log_poisson_term(k, m) with log m given, for callers that take many k at
// one m (the direct form needs it below 15).
double log_poisson_term_given_log(double k, double m, double log_m);

// The log density of the gamma distribution with the given shape and scale
// at y > 0.
double log_gamma_density(double y, double shape, double scale);

// Far in the tails every term of the compound sum at mean mu carries the
// part exp(-d(y, mu) / (2 phi)) of the unit deviance, the same for all j.
// Beyond this size of d(y, mu) / (2 phi) the terms' rounding (above 1e-4)
// swamps their spread: the derivatives in the power then take the terms at
// mean y, of order one about their mode, and add the deviance part's
// derivatives once. (The density always sums at mean y.)
constexpr double kDevianceResolved = 1e12;

// The log term of count j of the compound sum at y > 0 for the law whose
// mean is y itself,
//   log P(N = j; mode) + log g(y; j alpha, scale),
//   mode = y^(2-p) / (phi (2-p)),   scale = (p-1) phi y^(p-1),
// both factors in saddle-point form, with the parts that do not depend on j
// computed once. At mean y the Poisson factor and the gamma factor (as a
// function of j) peak at the same count, the mode: mode alpha scale = y.
// The density at any other mean mu follows from
//   log f(y; mu) = log f(y; y) - d(y, mu) / (2 phi),
// the series being free of the mean (compound_deviance_exponent()).
class CompoundTerm {
public:
    // The logs of the mode and the scale are given: far in the tails the
    // mode or the scale may be subnormal, with few digits left, or
    // under- or overflow, while their logs, and so every term, are exact.
    CompoundTerm(double y, double mode, double log_mode, double alpha, double scale,
                 double log_scale)
        : mode_(mode), alpha_(alpha), log_scale_(log_scale), log_mode_(log_mode) {
        y_in_scales_ = y / scale;
        log_y_in_scales_ = std::log(y_in_scales_);
        // Where y or the scale is outside the normal range (subnormal, zero
        // or infinite after under- or overflow), y / scale has lost digits
        // or vanished: taken from the logs instead.
        if (!(is_normal_number(y) && is_normal_number(scale) &&
              is_normal_number(y_in_scales_))) {
            log_y_in_scales_ = std::log(y) - log_scale;
            y_in_scales_ = std::exp(log_y_in_scales_);
        }
        normal_ = is_normal_number(y_in_scales_);
    }
    double operator()(double j) const {
        const double shape = j * alpha_;
        // The saddle-point form needs y / scale as a normal number. Outside
        // that range |log(y / scale)| exceeds 708, and the direct form's
        // large terms, (shape - 1) log(y / scale) and -lgamma(shape), have
        // one sign or y / scale is infinite: nothing cancels.
        if (shape < 16.0 || !normal_) {
            return log_weight(j) + (shape - 1.0) * log_y_in_scales_ - y_in_scales_ -
                   log_gamma(shape) - log_scale_;
        }
        // The gamma factor depends on shape - 1 - y / scale, a difference of
        // the order of sqrt(shape) between numbers each rounded to a relative
        // 1e-16: where the law is concentrated (relative spread 1e-14 at
        // Poisson means of 1e28, or shapes of 1e30 at powers within 1e-12
        // of 1) their rounding would shift the gamma factor against the
        // Poisson one and cost digits. With y / scale = mode alpha it is
        // alpha (j - mode) - 1, in which j - mode is exact near the peak.
        const double excess = alpha_ * (j - mode_) - 1.0;
        return log_weight(j) + log_poisson_term(shape - 1.0, y_in_scales_, excess) - log_scale_;
    }

private:
    double log_weight(double j) const {
        return j < 15.0 ? log_small_poisson_term(j, mode_, log_mode_)
                        : log_poisson_term(j, mode_);
    }
    double mode_, alpha_, log_scale_, log_mode_, y_in_scales_, log_y_in_scales_;
    bool normal_;
};

#endif
