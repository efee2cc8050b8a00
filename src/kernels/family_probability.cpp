// Tweedie distribution function for 1 < p < 2 in either tail, on the natural
// or the log scale. The upper tail is summed from upper gamma tails, never as
// 1 - F, and both are summed on the log scale, so that a tail of 1e-300, or
// one whose log is -1e5, comes out to full relative precision.
//
// At zero the lower tail is the point mass exp(-lambda) and the upper tail
// 1 - exp(-lambda); below zero they are 0 and 1.

#include "family_probability.h"
#include "compound_tail.h"
#include "family_members.h"
#include "law_parameters.h"
#include "numerical_blocks.h"
#include "saddlepoint_tail.h"
#include "tilted_tail.h"
#include <cmath>
#include <limits>

namespace {

// An upper tail below 2^-10 gives the distribution function as 1 minus it,
// within an ulp of the function's own sum; the sum's log above kLogNearOne
// may have such a tail.
const double kLogSmallTail = -10.0 * kLog2;
const double kLogNearOne = -0x1p-9;  // (below log(1 - 2^-10))
// The log of 1/2: a tail at most 1/2 gives the other, at least 1/2, as 1
// minus it, whose rounding is then at most the smaller's.
const double kLogHalf = -kLog2;

// The saddle-point exponent d / (2 phi) from which the upper tail is surely
// below 2^-10: a normal tail at sqrt(2 * 12.5) = 5 deviations is 2.9e-7,
// room for the skewness of laws with few events (a wrong guess costs only
// a second sum).
const double kSmallUpperTailExponent = 12.5;

// True where x > 0 is far enough above the mean for the upper tail to be
// surely below 2^-10, by the saddle-point exponent in the form's terms: in
// units of the amounts' rate, v = beta x, with w = (lambda alpha / v)^(1 /
// (alpha + 1)), the exponent is (1 - w) v - lambda (w^-alpha - 1).
bool surely_small_upper_tail(double x, const CompoundForm& form) {
    const double lambda = form.lambda, alpha = form.alpha;
    const double v = form.beta * x;
    if (!(v > lambda * alpha)) return false;
    const double w = std::pow(lambda * alpha / v, 1.0 / (alpha + 1.0));
    return (1.0 - w) * v - lambda * (std::pow(w, -alpha) - 1.0) > kSmallUpperTailExponent;
}

// The tail at any real x of the compound law with this form; NaN where the
// form gives no distribution.
double compound_probability(double x, const CompoundForm& form, bool lower_tail, bool log_p,
                            InterruptPoll& poll) {
    const double inf = std::numeric_limits<double>::infinity();
    if (x == 0.0) {
        // At zero only the Poisson mean counts: an event scale so large that
        // its rate beta underflowed to 0 leaves P(Y = 0) = exp(-lambda) all
        // the same.
        const double lambda = form.lambda;
        if (!(lambda >= 0.0 && lambda < inf && form.alpha > 0.0 && form.alpha < inf &&
              form.beta >= 0.0)) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (log_p) return lower_tail ? -lambda : std::log(-std::expm1(-lambda));
        return lower_tail ? std::exp(-lambda) : -std::expm1(-lambda);
    }
    if (!gives_distribution(form)) return std::numeric_limits<double>::quiet_NaN();
    if (x < 0.0) {
        const double log_below_zero = lower_tail ? -inf : 0.0;
        return log_p ? log_below_zero : std::exp(log_below_zero);
    }
    // The lower tail's sum costs about two thirds of the upper one's, and
    // either keeps its own digits; so the distribution function is summed,
    // and is 1 minus the upper tail only where that is below 2^-10, as in
    // the tilted expansion (near 1 the sum is within a unit or two in its
    // last place, and the distribution function would not rise
    // monotonically across their join). The upper tail is summed above the
    // mean, and below it too where the distribution function is above 1/2
    // (at most 1/2, it gives the upper tail as 1 minus it). Each choice
    // follows a tail's value or the side of the mean, so that the flat
    // stretches of nearly lattice laws stay flat.
    double log_tail;
    if (lower_tail) {
        // Far above the mean the upper tail is summed first: the
        // distribution function's sum would only be replaced by it.
        const bool upper_first = surely_small_upper_tail(x, form);
        double log_upper = upper_first ? compound_log_tail(x, form, false, poll) : 0.0;
        if (!(log_upper < kLogSmallTail)) {
            log_tail = compound_log_tail(x, form, true, poll);
            if (!upper_first && log_tail > kLogNearOne) {
                log_upper = compound_log_tail(x, form, false, poll);
            }
        }
        if (log_upper < kLogSmallTail) log_tail = std::log1p(-std::exp(log_upper));
    } else {
        const bool below_mean = x < form.lambda * form.alpha / form.beta;
        const double log_lower = below_mean ? compound_log_tail(x, form, true, poll) : 0.0;
        log_tail = below_mean && log_lower <= kLogHalf ? std::log1p(-std::exp(log_lower))
                                                        : compound_log_tail(x, form, false, poll);
    }
    // Either tail is kept within the bounds that the point mass sets, F >=
    // P(Y = 0) and S <= 1 - P(Y = 0), which the rounding of a sum or a
    // complement could cross by an ulp or two just above zero.
    const double lambda = form.lambda;
    if (log_p) {
        return lower_tail ? std::max(log_tail, -lambda)
                          : std::min(log_tail, std::log(-std::expm1(-lambda)));
    }
    return lower_tail ? std::max(std::exp(log_tail), std::exp(-lambda))
                      : std::min(std::exp(log_tail), -std::expm1(-lambda));
}

// The tail at y of the law with power 1 < p < 2 (NaN for other parameters).
// `reach` is that of phi and p.
double compound_element(double y, double mu, double phi, double p, bool lower_tail, bool log_p,
                        bool tilted_expansion, const SaddlepointTailReach& reach,
                        InterruptPoll& poll) {
    const double inf = std::numeric_limits<double>::infinity();
    if (y > 0.0 && y < inf && mu > 0.0 && mu < inf && phi > 0.0 && phi < inf && p > 1.0 &&
        p < 2.0) {
        // Laws concentrated beyond the resolution of the doubles at y take
        // the saddle-point tails, exact there; where the law tilted to y has
        // many events, the tilted expansion; the sums over counts where
        // neither reaches full precision.
        double log_tail;
        if (reach.applies(y)) {
            log_tail = saddlepoint_log_tail(y, mu, phi, p, lower_tail);
            return log_p ? log_tail : std::exp(log_tail);
        }
        const TiltedTailSeries* series =
            tilted_expansion ? tilted_tail_series(p, y, phi) : nullptr;
        if (series && series->log_tail(y, mu, phi, lower_tail, log_tail)) {
            return log_p ? log_tail : std::exp(log_tail);
        }
    }
    return compound_probability(y, compound_form(mu, phi, p), lower_tail, log_p, poll);
}

}  // namespace

void family_probability_into(std::size_t n, const Recycled& q, const Recycled& mean,
                             const Recycled& dispersion, const Recycled& power, bool lower_tail,
                             bool log_p, double* out, InterruptPoll& poll,
                             bool tilted_expansion) {
    StableMemberHandle member;
    SaddlepointTailReach reach(1.0, 1.5);
    for (std::size_t i = 0; i < n; ++i) {
        const double p = power[i];
        if ((p > 1.0 && p < 2.0) || std::isnan(p)) {
            const double phi = dispersion[i];
            if (!(phi == reach.dispersion() && p == reach.power())) {
                reach = SaddlepointTailReach(phi, p);
            }
            out[i] = compound_element(q[i], mean[i], phi, p, lower_tail, log_p,
                                      tilted_expansion, reach, poll);
        } else {
            out[i] = other_member_probability(q[i], mean[i], dispersion[i], p, lower_tail,
                                              log_p, member);
            poll.add(1);
        }
    }
    write_law_limits(n, mean, dispersion, power, out, [&](Law law, std::size_t i) {
        return limit_probability(law, q[i], lower_tail, log_p);
    });
}
