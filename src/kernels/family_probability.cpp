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

// A tail of at most 1/2 gives the other as 1 minus it: the other is then at
// least 1/2, and the smaller tail's rounding, a few of its ulps, is at most
// as many of the other's, as close as the other's own sum would come, at
// half the cost.
const double kLogComplementedTail = -kLog2;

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
    // Each tail is summed where it is at most 1/2 and is 1 minus the other
    // elsewhere, as in the tilted expansion: near 1 its own terms sum only
    // to within a unit or two in its last place, and one rule on each side
    // of the median keeps the flat stretches of nearly lattice laws flat.
    // The lower tail is summed first below the mean, the laws being skewed
    // to the right; between the median and the mean the upper one is then
    // summed too.
    // Either tail is kept within the bounds that the point mass sets, F >=
    // P(Y = 0) and S <= 1 - P(Y = 0), which the rounding of a sum or a
    // complement could cross by an ulp or two just above zero.
    const bool lower_first = x < form.lambda * form.alpha / form.beta;
    const double log_first = compound_log_tail(x, form, lower_first, poll);
    bool summed_lower = lower_first;
    double log_summed = log_first;
    if (!(log_first <= kLogComplementedTail)) {
        summed_lower = !lower_first;
        log_summed = compound_log_tail(x, form, summed_lower, poll);
    }
    const double log_tail =
        summed_lower == lower_tail ? log_summed : std::log1p(-std::exp(log_summed));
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
        if (tilted_expansion && tilted_tail_series(p).log_tail(y, mu, phi, lower_tail, log_tail)) {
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
