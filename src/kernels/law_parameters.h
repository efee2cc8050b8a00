// What a member's parameters (mean mu, dispersion phi, power p) make of
// the law, decided in one place for the density, both tails, quantiles,
// draws and derivatives, in the order of base R's distribution functions:
// a NaN argument first (the glue restores R's NA or NaN), then parameters
// that give no law, then the support, then the limits below, then the work.
//
// Limits, where the law has one:
//   - all the mass at 0: an infinite dispersion at powers p >= 1 (the
//     compound laws' Poisson mean lambda = mu^(2-p) / ((2-p) phi) is 0, as
//     is the Poisson member's count mean mu / phi; above 2 every law
//     concentrates at 0 as phi grows), and a mean of 0 at 1 <= p < 2;
//   - all the mass at +Inf (-Inf for the normal): an infinite mean with a
//     finite dispersion, at every power (base R's dnorm(), pgamma() and
//     qgamma() with an infinite mean or scale).
// No R header: a kernel.

#ifndef PELMORA_LAW_PARAMETERS_H
#define PELMORA_LAW_PARAMETERS_H

#include "family_powers.h"
#include "recycled.h"
#include <cmath>
#include <cstddef>
#include <limits>

enum class Law {
    kNone,                // no law: a NaN, a power with no member, a range left
    kAtZero,              // all the mass at 0
    kAtPlusInfinity,      // all the mass escaped to +Inf
    kAtMinusInfinity,     // (the normal member, mean -Inf)
    kRegular              // the member's own functions
};

inline Law classify_law(double mu, double phi, double p) {
    const double inf = std::numeric_limits<double>::infinity();
    if (std::isnan(mu) || !(phi > 0.0)) return Law::kNone;  // (NaN included)
    if (p == 0.0) {
        if (phi == inf) return Law::kNone;  // (no limit law: the spread grows without one)
        if (mu == inf) return Law::kAtPlusInfinity;
        return mu == -inf ? Law::kAtMinusInfinity : Law::kRegular;
    }
    if (!(p >= 1.0 && p <= kLargestStablePower)) return Law::kNone;
    // A mean of 0 is the atom at 0 where the member has one.
    if (!(p < 2.0 ? mu >= 0.0 : mu > 0.0)) return Law::kNone;
    if (mu == inf) return phi == inf ? Law::kNone : Law::kAtPlusInfinity;
    return phi == inf || mu == 0.0 ? Law::kAtZero : Law::kRegular;
}

// Each function's value at a law other than kRegular (x, q or the
// probability NaN give NaN). The density at 0 of the mass at 0 is 1 where the
// member has an atom there (p < 2), and +Inf from power 2 on, as base R's
// dgamma(0, shape = 0).
double limit_density(Law law, double x, double p, bool give_log);
double limit_probability(Law law, double q, bool lower_tail, bool log_p);
double limit_quantile(Law law, double prob, double p, bool lower_tail, bool log_p);
double limit_draw(Law law);

// Overwrites out[i] with the limit's value wherever element i's law is not
// kRegular, for n elements of recycled arguments; `value(law, i)` gives it.
// Costs one classification where the parameters are single values.
template <class Value>
void write_law_limits(std::size_t n, const Recycled& mean, const Recycled& dispersion,
                      const Recycled& power, double* out, Value value) {
    if (n == 0) return;
    if (mean.single() && dispersion.single() && power.single()) {
        const Law law = classify_law(mean[0], dispersion[0], power[0]);
        if (law == Law::kRegular) return;
        for (std::size_t i = 0; i < n; ++i) out[i] = value(law, i);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Law law = classify_law(mean[i], dispersion[i], power[i]);
        if (law != Law::kRegular) out[i] = value(law, i);
    }
}

#endif
