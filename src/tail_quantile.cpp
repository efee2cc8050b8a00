// Tweedie quantile function for 1 < p < 2 in either tail, with probabilities
// on the natural or the log scale. The equation
//   log T(x) = log p,   T = F (lower tail) or S (upper tail),
// is solved in that tail and on the log scale, so that upper quantiles at
// 1e-12, 1e-100 or log p = -1e4 are found as surely as the median.
//
// Newton steps in u = log x use d log T / du = +/- x f(x) / T(x); a bracket of
// the root is kept from every evaluation, and a step that leaves it (or that
// goes more than a factor e^10 at once) is replaced by bisection of the
// bracket in u, or by a widening step where one side is still open. The
// start is the quantile of the gamma distribution with the same mean and
// variance.
//
// Probabilities at or beyond the point mass give 0: p <= exp(-lambda) in the
// lower tail, p >= 1 - exp(-lambda) in the upper. p = 1 in the lower tail and
// p = 0 in the upper give +Inf; probabilities outside [0, 1] give NaN, and
// elements that do not settle, NA.

#include "family.h"
#include "pelmora.h"
#include "unit_deviance.h"
#include <cmath>
#include <limits>
#include <vector>

namespace {

const int kIterations = 400;

// Newton steps in log x are at most this long: where the density is tiny
// the tangent can point far beyond the support's useful range.
const double kLongestStep = 10.0;

// Settled once log T is within max(1e-12, 1e-14 |log p|) of log p: 1e-12
// relative on the natural scale; the looser part only where the logs are so
// large that their rounding reaches it. Or once a Newton step moves x by
// less than kShortestStep relative, or the bracket is a few spacings of
// doubles wide: the quantile is then resolved as far as doubles allow.
const double kLogTolerance = 1e-12;
const double kRelativeLogTolerance = 1e-14;
// The size of a log tail beyond which its rounding (and the density's)
// exceeds 1e-6: the log hazard log f - log T is not resolved.
const double kUnresolvedHazard = 1e10;
// A Newton step in log x below this (two spacings of doubles) settles.
const double kEpsilon = std::numeric_limits<double>::epsilon();
const double kShortestStep = 2.0 * kEpsilon;
// x stays within the positive finite doubles.
const double kSmallest = std::numeric_limits<double>::denorm_min();
const double kLargest = std::numeric_limits<double>::max();

// sqrt(low high) for 0 < low < high < Inf, without under- or overflow.
double geometric_midpoint(double low, double high) {
    const double ratio = high / low;
    const double log_ratio = ratio < arma::datum::inf ? std::log(ratio) : std::log(high) - std::log(low);
    return low * std::exp(0.5 * log_ratio);
}

// The continuous members above power 2 (the gamma law at 2, the stable
// members beyond) with a distribution for these parameters.
bool continuous_member(double mu, double phi, double p) {
    return (p == 2.0 || (p > 2.0 && p <= kLargestStablePower)) && mu > 0.0 &&
           mu < arma::datum::inf && phi > 0.0 && phi < arma::datum::inf;
}

// The quantiles of the probabilities exp(log_p) in the given tail, for
// 1 < p < 2 and, with `whole_family`, for the continuous members from
// power 2 on as well (their tails and densities from the family's
// functions; the same for 1 < p < 2).
arma::Col<double> solve_log_quantile(const arma::Col<double>& log_p, const arma::Col<double>& mean,
                                     const arma::Col<double>& dispersion,
                                     const arma::Col<double>& power, bool lower_tail,
                                     bool whole_family, InterruptPoll& poll) {
    const arma::uword n = log_p.n_elem;
    arma::Col<double> lambda, alpha, beta;
    compound_parameters(mean, dispersion, power, lambda, alpha, beta);
    arma::Col<double> out(n, arma::fill::value(arma::datum::nan));
    std::vector<arma::uword> valid_at;
    {
        const arma::uvec compound = distribution_parameters(lambda, alpha, beta);
        std::vector<bool> is_compound(n, false);
        for (const arma::uword i : compound) is_compound[i] = true;
        for (arma::uword i = 0; i < n; ++i) {
            const bool member = power[i] > 1.0 && power[i] < 2.0
                                    ? is_compound[i]
                                    : whole_family && continuous_member(mean[i], dispersion[i], power[i]);
            if (member) valid_at.push_back(i);
        }
    }
    // (No point mass at zero beyond the compound members.)
    for (const arma::uword i : valid_at) {
        if (!(power[i] > 1.0 && power[i] < 2.0)) lambda[i] = arma::datum::inf;
    }

    std::vector<arma::uword> solved;
    for (const arma::uword i : valid_at) {
        const double target = log_p[i];
        if (!(target <= 0.0)) {
            // Above 1, no x reaches it; below 0 (a NaN log), not a probability.
            if (target > 0.0) out[i] = NA_REAL;
            continue;
        }
        const double log_at_zero =
            lower_tail ? -lambda[i] : std::log(-std::expm1(-lambda[i]));
        const bool at_zero = lower_tail ? target <= log_at_zero : target >= log_at_zero;
        const bool infinite = lower_tail ? target == 0.0 : target == -arma::datum::inf;
        if (at_zero) {
            out[i] = 0.0;
        } else if (infinite) {
            out[i] = arma::datum::inf;
        } else {
            solved.push_back(i);
        }
    }
    if (solved.empty()) return out;

    const arma::uvec at(solved);
    const arma::uword m = at.n_elem;
    const arma::Col<double> target = log_p.elem(at), mu = mean.elem(at), phi = dispersion.elem(at),
                            p = power.elem(at);

    // The iterate is held as x itself, not as its log: a law concentrated
    // within 1e-14 of its mean (Poisson means of 1e28) is resolved only by
    // x's own digits, which exp(log x) would round away. Steps are taken in
    // log x and applied as factors; the bracket [x_low, x_high] is halved
    // geometrically.
    arma::Col<double> x_now(m), x_low(m, arma::fill::zeros),
        x_high(m, arma::fill::value(arma::datum::inf)), widen(m, arma::fill::ones);
    // The lengths of the last two steps in log x (see `shrinking` below).
    arma::Col<double> last_step(m, arma::fill::value(arma::datum::inf)),
        step_before(m, arma::fill::value(arma::datum::inf));
    const arma::Col<double> start = gamma_quantile_vec(
        target, arma::pow(mu, 2.0 - p) / phi, phi % arma::pow(mu, p - 1.0), lower_tail, poll);
    for (arma::uword k = 0; k < m; ++k) {
        x_now[k] = start[k] > 0.0 && start[k] < arma::datum::inf ? start[k] : mu[k];
    }
    arma::Col<double> result(m, arma::fill::value(NA_REAL));

    // Signs: g = sign (log T - log p) increases with x in both tails.
    const double sign = lower_tail ? 1.0 : -1.0;
    arma::uvec active = arma::regspace<arma::uvec>(0, m - 1);
    for (int iteration = 0; iteration < kIterations && !active.is_empty(); ++iteration) {
        const arma::Col<double> x = x_now.elem(active);
        // x may reach the ends of the doubles on the way to the root; the
        // tails there are the point mass and 0 or 1.
        const arma::Col<double> mu_active = mu.elem(active), phi_active = phi.elem(active),
                                p_active = p.elem(active);
        arma::Col<double> log_tail, log_density(x.n_elem);
        family_probability_into(x, mu_active, phi_active, p_active, lower_tail, true, log_tail,
                                poll);
        family_density_into(x.n_elem, x.memptr(), Recycled(mu_active), Recycled(phi_active),
                            Recycled(p_active), true, log_density.memptr(), poll);
        arma::uvec next(active.n_elem);
        arma::uword n_next = 0;
        for (arma::uword j = 0; j < active.n_elem; ++j) {
            const arma::uword k = active[j];
            const double h = log_tail[j] - target[k];
            if (std::isnan(h)) continue;  // stays NA
            const double tolerance =
                std::max(kLogTolerance, kRelativeLogTolerance * std::fabs(target[k]));
            if (std::fabs(h) <= tolerance) {
                result[k] = x[j];
                continue;
            }
            const double g = sign * h;
            if (g < 0.0) {
                x_low[k] = x[j];
            } else {
                x_high[k] = x[j];
            }
            double slope = x[j] * std::exp(log_density[j] - log_tail[j]);
            const bool far_side = lower_tail ? x[j] < mu[k] : x[j] > mu[k];
            const bool compound = p[k] < 2.0;
            if (compound && std::fabs(log_tail[j]) > kUnresolvedHazard && far_side) {
                // log f and log T are then equal to within their rounding,
                // and their difference does not give the slope; the tail
                // falls as the density's exponent,
                //   |d log T / d log x| = x |x^(1-p) - mu^(1-p)| / ((p - 1) phi),
                // to O(1 / x): from logs, with x^(1-p) - mu^(1-p) =
                // mu^(1-p) expm1((1-p) log(x / mu)), which does not cancel
                // for x within a relative 1e-5 of the mean of a law
                // concentrated far within that.
                const double q = 1.0 - p[k];
                const double log_slope =
                    std::log(x[j]) + q * std::log(mu[k]) +
                    std::log(std::fabs(std::expm1(q * log_quotient(x[j], mu[k])))) -
                    std::log(-q) - std::log(phi[k]);
                slope = std::exp(log_slope);
            }
            const double step = -g / slope;  // in log x
            double proposal = x[j] * std::exp(step);
            const bool bracketed = x_low[k] > 0.0 && x_high[k] < arma::datum::inf;
            // From power 2 on, the tails far below the mean fall faster than
            // any power of x (the stable laws' as exp(-c x^-(p-2)) near 0) and
            // their Newton steps can shrink slowly: within a bracket a step
            // is kept only while it is at most half the one before last,
            // else the bracket is halved, so that no element stalls.
            const bool shrinking =
                compound || !bracketed || std::fabs(step) <= 0.5 * step_before[k];
            const bool inside = shrinking && std::fabs(step) <= kLongestStep &&
                                proposal > x_low[k] && proposal < x_high[k];
            // A step below the doubles' resolution settles, unless the tail
            // is still far (a factor e) from the target: F then jumps
            // within the step (a law concentrated within one spacing of
            // doubles, whose far-tail slope says nothing of the jump), and
            // the bracket is halved down to neighbouring doubles instead.
            // (From power 2 on, any miss beyond the tolerance: the bracket
            // then closes on the smallest double that reaches the target.)
            const bool jump = bracketed && std::fabs(h) > (compound ? 1.0 : tolerance);
            if (inside && std::fabs(step) < kShortestStep && !jump) {
                result[k] = proposal;
                continue;
            }
            if (inside && std::fabs(step) < kShortestStep) {
                proposal = geometric_midpoint(x_low[k], x_high[k]);
            } else if (!inside) {
                if (bracketed) {
                    proposal = geometric_midpoint(x_low[k], x_high[k]);
                } else {
                    proposal = x[j] * std::exp(g < 0.0 ? widen[k] : -widen[k]);
                    widen[k] *= 2.0;
                }
            }
            // Quantiles beyond the doubles: the smallest positive double where
            // even it lies above the root, +Inf where the largest lies below.
            if (!(proposal >= kSmallest)) {
                if (x[j] <= kSmallest) {
                    result[k] = kSmallest;
                    continue;
                }
                proposal = kSmallest;
            }
            if (!(proposal <= kLargest)) {
                if (x[j] >= kLargest) {
                    result[k] = arma::datum::inf;
                    continue;
                }
                proposal = kLargest;
            }
            // A bracket of neighbouring doubles (or one that the midpoint
            // cannot split): the
            // quantile is resolved as far as doubles allow, and is its upper
            // end, the smallest x known to reach the target (as qpois()
            // gives where F jumps past it).
            if (bracketed && !(proposal > x_low[k] && proposal < x_high[k])) {
                // (The geometric midpoint of doubles a few spacings apart
                // rounds onto an end; the arithmetic one is exact there.)
                proposal = x_low[k] + 0.5 * (x_high[k] - x_low[k]);
            }
            if (bracketed && (x_high[k] <= std::nextafter(x_low[k], kLargest) ||
                              !(proposal > x_low[k] && proposal < x_high[k]))) {
                result[k] = x_high[k];
                continue;
            }
            step_before[k] = last_step[k];
            last_step[k] = std::fabs(std::log(proposal / x[j]));
            x_now[k] = proposal;
            next[n_next++] = k;
        }
        active = next.head(n_next);
    }
    out.elem(at) = result;
    return out;
}

}  // namespace

arma::Col<double> family_quantile(const arma::Col<double>& prob, const arma::Col<double>& mean,
                                  const arma::Col<double>& dispersion,
                                  const arma::Col<double>& power, bool lower_tail, bool log_p,
                                  InterruptPoll& poll) {
    const arma::Col<double> log_prob = log_p ? prob : arma::log(prob);
    // From power 2 on, probabilities above one half are solved in the other
    // tail, where their complements keep their digits (1 - 1e-9 has only
    // seven left); they are left out (NaN) of the first solve.
    std::vector<arma::uword> flipped;
    arma::Col<double> direct = log_prob;
    for (arma::uword i = 0; i < prob.n_elem; ++i) {
        if (power[i] >= 2.0 && log_prob[i] > -M_LN2 && log_prob[i] < 0.0) {
            flipped.push_back(i);
            direct[i] = arma::datum::nan;
        }
    }
    arma::Col<double> out =
        solve_log_quantile(direct, mean, dispersion, power, lower_tail, true, poll);
    if (!flipped.empty()) {
        const arma::uvec at(flipped);
        const arma::Col<double> complement = arma::log(-arma::expm1(log_prob.elem(at)));
        out.elem(at) = solve_log_quantile(complement, mean.elem(at), dispersion.elem(at),
                                          power.elem(at), !lower_tail, true, poll);
    }
    for (arma::uword i = 0; i < out.n_elem; ++i) {
        if (power[i] == 0.0 || power[i] == 1.0) {
            out[i] = closed_form_quantile(prob[i], mean[i], dispersion[i], power[i], lower_tail,
                                          log_p);
            poll.add(1);
        }
        const bool beyond = log_p ? prob[i] > 0.0 : (prob[i] < 0.0 || prob[i] > 1.0);
        if (beyond) out[i] = arma::datum::nan;
    }
    return out;
}

arma::Col<double> tweedie_quantile(const arma::Col<double>& p, const arma::Col<double>& mean,
                                   const arma::Col<double>& dispersion,
                                   const arma::Col<double>& power, bool lower_tail, bool log_p,
                                   InterruptPoll& poll) {
    if (log_p) return solve_log_quantile(p, mean, dispersion, power, lower_tail, false, poll);
    return solve_log_quantile(arma::log(p), mean, dispersion, power, lower_tail, false, poll);
}
