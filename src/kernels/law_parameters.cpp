// The functions' values at the limits of the family's laws (law_parameters.h).
// No R header: a kernel.

#include "law_parameters.h"
#include <cmath>
#include <limits>

namespace {

// Answers density, tail, quantile and draw requests for a law collapsed to a point mass, by
// comparisons alone, from a Law the caller has already classified. Density and tails are formed on
// the natural scale and logged last, so a zero becomes -Inf.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

double limit_density(Law law, double x, double p, bool give_log) {
    if (std::isnan(x) || law == Law::kNone) return kNaN;
    double value = 0.0;
    if (law == Law::kAtZero && x == 0.0) value = p < 2.0 ? 1.0 : kInf;
    return give_log ? std::log(value) : value;
}

double limit_probability(Law law, double q, bool lower_tail, bool log_p) {
    if (std::isnan(q) || law == Law::kNone) return kNaN;
    // Stays true for kAtMinusInfinity at every q, -Inf included.
    bool below = true;  // P(Y <= q) = 1
    if (law == Law::kAtZero) below = q >= 0.0;
    if (law == Law::kAtPlusInfinity) below = q == kInf;
    // Equality of the two flags picks the tail: with the mass at 0 and q = -1, below is false, so
    // the upper tail gets 1.
    const double tail = below == lower_tail ? 1.0 : 0.0;
    return log_p ? std::log(tail) : tail;
}

double limit_quantile(Law law, double prob, double p, bool lower_tail, bool log_p) {
    if (std::isnan(prob) || law == Law::kNone) return kNaN;
    if (log_p ? prob > 0.0 : (prob < 0.0 || prob > 1.0)) return kNaN;
    const double none = log_p ? -kInf : 0.0, all = log_p ? 0.0 : 1.0;
    // The lower tail's level is 0, 1, or strictly between.
    const bool level_zero = prob == (lower_tail ? none : all);
    // Levels 0 and 1 are matched exactly, since only there does the quantile move to an end of the
    // support; an upper-tail log probability of 0 is lower level 0.
    const bool level_one = prob == (lower_tail ? all : none);
    switch (law) {
    case Law::kAtZero:
        return 0.0;
    case Law::kAtPlusInfinity:
        // Level 0 gives the support's lower end, -Inf for the normal member.
        return level_zero ? (p == 0.0 ? -kInf : 0.0) : kInf;
    case Law::kAtMinusInfinity:
        return level_one ? kInf : -kInf;
    default:
        return kNaN;
    }
}

double limit_draw(Law law) {
    switch (law) {
    case Law::kAtZero:
        return 0.0;
    case Law::kAtPlusInfinity:
        return kInf;
    case Law::kAtMinusInfinity:
        return -kInf;
    default:
        return kNaN;
    }
}
