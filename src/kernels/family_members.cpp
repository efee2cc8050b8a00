// The members of the Tweedie family other than 1 < p < 2, one element at a
// time: one switch on the power.
//   p = 0: normal with mean mu and variance phi;
//   p = 1: phi times a Poisson count with mean mu / phi, on {0, phi, 2 phi, ...};
//   1 < p < 2: the compound Poisson-gamma sums (density.cpp);
//   p = 2: gamma with shape 1 / phi and scale mu phi;
//   every p > 2 up to kLargestStablePower: the tilted positive stable laws
//   (stable.cpp), p = 3, the inverse Gaussian, among them: its closed forms
//   overflow or cancel in the far tails and for concentrated laws, where the
//   stable routines stay exact.
// Any other power gives NaN: 0 < p < 1 has no Tweedie distribution, and the
// members with p < 0 (supported on the whole line, with no finite density
// formula in use) and p > kLargestStablePower are not provided.
//
// R's mathematical library (r_maths.h) gives the normal, Poisson and gamma
// laws; for valid arguments it never calls back into R, so everything here
// but the draws runs on any thread.

#include "family_members.h"
#include "compound_tail.h"
#include "law_parameters.h"
#include "numerical_blocks.h"
#include "r_maths.h"
#include "tilted_tail.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double poisson_density(double x, double mu, double phi, bool give_log) {
    const double zero = give_log ? -kInf : 0.0;
    if (std::isnan(x)) return kNaN;
    const double k = lattice_count(x, phi);
    if (!(k >= 0.0 && k < kInf)) return zero;  // off the lattice, below 0 or infinite
    return poisson_probability_of(k, mu / phi, give_log);
}

// log f of the gamma law with shape k and scale exp(log_scale) where x /
// scale leaves the normal doubles: the direct form from logs (no large
// terms cancel there).
double gamma_log_density_from_logs(double x, double shape, double log_scale) {
    const double log_z = std::log(x) - log_scale;
    const double z = std::exp(log_z);
    if (z < std::numeric_limits<double>::min() || z > std::numeric_limits<double>::max()) {
        return (shape - 1.0) * log_z - z - log_gamma(shape) - log_scale;
    }
    return gamma_density(z, shape, 1.0, true) - log_scale;
}

double gamma_member_density(double x, double mu, double phi, bool give_log) {
    const double shape = 1.0 / phi;
    // A subnormal scale mu phi keeps few digits, and dividing by it loses
    // more (1e-7 of the density at a scale of 1e-310): there the
    // log-density from the logs of mean and dispersion.
    if (mu * phi < std::numeric_limits<double>::min() && x > 0.0 && x < kInf) {
        const double value = gamma_log_density_from_logs(x, shape, std::log(mu) + std::log(phi));
        return give_log ? value : std::exp(value);
    }
    return gamma_density(x, shape, mu * phi, give_log);
}

// log P(Y <= x) (log P(Y > x) for the upper tail) of the gamma law with
// shape k and scale exp(log_scale), from x over the scale taken from logs
// (mean times dispersion overflows at the largest dispersions); the lower
// tail's first term where x / scale is tiny (shapes of 1e-300 put nearly all
// their mass there).
double gamma_log_tail(double x, double shape, double log_scale, bool lower_tail) {
    const double log_z = std::log(x) - log_scale;
    if (std::exp(log_z) < kTinyGammaArgument) {
        const double log_F = tiny_gamma_log_lower_tail(log_z, shape);
        return lower_tail ? log_F : std::log(-std::expm1(log_F));
    }
    return gamma_probability(std::exp(log_z), shape, 1.0, lower_tail, true);
}

}  // namespace

double other_member_density(double x, double mu, double phi, double p, bool give_log,
                            StableMemberHandle& member, bool as_integrated) {
    // (The limits of the laws are the caller's: law_parameters.h.)
    if (classify_law(mu, phi, p) != Law::kRegular) return kNaN;
    if (p == 0.0 || p == 1.0 || p == 2.0) {
        if (p == 0.0) return normal_density(x, mu, std::sqrt(phi), give_log);
        if (p == 1.0) return poisson_density(x, mu, phi, give_log);
        return gamma_member_density(x, mu, phi, give_log);
    }
    if (!member.holds(p, as_integrated)) member.acquire(p, as_integrated);
    const double value = member->log_density(x, mu, phi, as_integrated);
    return give_log ? value : std::exp(value);
}

double other_member_probability(double q, double mu, double phi, double p, bool lower_tail,
                                bool log_p, StableMemberHandle& member) {
    if (classify_law(mu, phi, p) != Law::kRegular) return kNaN;
    double log_tail;
    if (p == 0.0 || p == 1.0 || p == 2.0) {
        if (p == 0.0) return normal_probability(q, mu, std::sqrt(phi), lower_tail, log_p);
        if (p == 1.0) {
            // Below every point of the lattice, between two, or on one.
            double k = q / phi;
            if (!std::isinf(k) && on_lattice(k)) k = std::round(k);
            log_tail = poisson_probability(std::floor(k), mu / phi, lower_tail, true);
        } else {
            log_tail = gamma_log_tail(std::max(q, 0.0), 1.0 / phi, std::log(mu) + std::log(phi),
                                      lower_tail);
        }
    } else {
        // Where the law tilted to q is concentrated (many units of its
        // convolution parameter), the tilted saddle-point expansion, exact
        // there and a few hundred times cheaper than the integral over the
        // stable density, whose panels crowd where the law is narrow.
        const TiltedTailSeries* series =
            q > 0.0 && q < kInf ? tilted_tail_series(p, q, phi) : nullptr;
        if (!(series && series->log_tail(q, mu, phi, lower_tail, log_tail))) {
            if (!member.holds(p, true)) member.acquire(p, true);
            log_tail = member->log_tail(q, mu, phi, lower_tail);
        }
    }
    return log_p ? log_tail : std::exp(log_tail);
}

namespace {

// The smallest count k with P(N <= k) >= exp(log target) (with P(N > k) <=
// it in the upper tail) of a Poisson count N with mean m, searched on the
// log scale of the tail where the target keeps its digits (a probability
// above 1/2 as its complement in the other tail): doubling steps from a
// normal start to bracket it, then bisection over counts. Beyond 2^53 the
// counts are the doubles, so the steps start at their spacing; both
// searches end within about 2100 halvings or doublings. NaN where R's
// ppois() cannot give the tail (Poisson means of 2^1023 on).
double poisson_quantile(double prob, double m, bool lower_tail, bool log_p) {
    const double log_prob = log_p ? prob : std::log(prob);
    if (!(m >= 0.0 && m < kInf) || std::isnan(log_prob) || log_prob > 0.0) return kNaN;
    if (log_prob == 0.0) return lower_tail ? kInf : 0.0;
    if (log_prob == -kInf) return lower_tail ? 0.0 : kInf;
    if (m == 0.0) return 0.0;
    const bool flip = log_prob > std::log(0.5);
    const double target = flip ? std::log(-std::expm1(log_prob)) : log_prob;
    const bool upper = flip == lower_tail;
    bool failed = false;
    // TRUE from the quantile on.
    const auto reached = [&](double count) {
        const double tail = poisson_probability(count, m, !upper, true);
        if (std::isnan(tail)) failed = true;
        return upper ? tail <= target : tail >= target;
    };
    const auto spacing = [](double count) {
        return std::max(1.0, std::ldexp(1.0, std::ilogb(std::max(count, 1.0)) - 52));
    };
    const double z = normal_quantile(prob, 0.0, 1.0, lower_tail, log_p);
    double start = std::floor(m + std::sqrt(m) * z);
    if (!(start >= 0.0 && start < kInf)) start = std::floor(m);
    const bool start_reached = reached(start);
    if (failed) return kNaN;
    double low = start, high = start, step = spacing(start);
    for (;;) {
        const double probe = start_reached ? start - step : start + step;
        // (Below 0 nothing is reached; an infinite probe always is.)
        const bool hit = probe >= 0.0 && reached(std::max(probe, 0.0));
        if (failed) return kNaN;
        if (hit) {
            high = probe;
        } else {
            low = std::max(probe, -1.0);
        }
        step *= 2.0;
        if (hit != start_reached) break;
    }
    for (;;) {
        const double middle = std::floor(low + (high - low) / 2.0);
        if (!(middle > low && middle < high)) break;
        const bool hit = reached(middle);
        if (failed) return kNaN;
        if (hit) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return std::max(high, 0.0);
}

}  // namespace

double closed_form_quantile(double prob, double mu, double phi, double p, bool lower_tail,
                            bool log_p) {
    if (classify_law(mu, phi, p) != Law::kRegular) return kNaN;
    if (p == 0.0) {
        return normal_quantile(prob, mu, std::sqrt(phi), lower_tail, log_p);
    }
    return phi * poisson_quantile(prob, mu / phi, lower_tail, log_p);
}

namespace {

// Michael, Schucany and Haas (1976): the root of a chi-square(1) equation,
// chosen between its two roots with the right probability. The smaller root,
// mu (1 + w - sqrt(w (2 + w))) with w = phi mu v / 2, is taken as
// mu / (1 + w + sqrt(w (2 + w))), which does not cancel when phi mu v is
// large; the other root is mu^2 over it.
double inverse_gaussian_draw(double mu, double phi) {
    const double v = standard_normal_draw();
    const double w = phi * mu * (v * v) / 2.0;
    const double y = mu / (1.0 + w + std::sqrt(w * (2.0 + w)));
    return uniform_draw() <= 1.0 / (1.0 + y / mu) ? y : mu * (mu / y);
}

// The compound form: N ~ Poisson(lambda) events, each a gamma amount with
// shape alpha and rate beta, so that given N the total is gamma with shape
// N alpha (a zero total when N = 0).
double compound_draw(const CompoundForm& form, double mu, double phi, double p) {
    const double scale = (p - 1.0) * phi * std::pow(mu, p - 1.0);
    const double events = poisson_draw(form.lambda);
    return events > 0.0 ? gamma_draw(events * form.alpha, scale) : 0.0;
}

// Poisson means beyond this are not drawn by counting events: R's Poisson
// generator loses its integers there, and the compound law is then normal to
// double precision (its skewness about lambda^(-1/2), below 1e-16).
constexpr double kLargestDrawnPoissonMean = 1e32;

// Relative variances phi mu^(p - 2) below this are laws whose spread, at
// most about 1e-16 of the mean, and skewness (p times the spread) are below
// the doubles' resolution: the normal law with their mean and variance is
// the same to double precision, and the members' own generators cannot draw
// them (gamma shapes or Poisson counts beyond the doubles).
constexpr double kConcentratedRelativeVariance = 1e-32;

}  // namespace

double family_draw(double mu, double phi, double p, StableMemberHandle& member,
                   InterruptPoll& poll) {
    const Law law = classify_law(mu, phi, p);
    if (law != Law::kRegular) return limit_draw(law);
    if (p == 0.0) return normal_draw(mu, std::sqrt(phi));
    const bool compound = p > 1.0 && p < 2.0;
    const CompoundForm form = compound ? compound_form(mu, phi, p) : CompoundForm{};
    const double relative_variance = phi * std::pow(mu, p - 2.0);
    if (relative_variance < kConcentratedRelativeVariance ||
        (compound && form.lambda > kLargestDrawnPoissonMean)) {
        return mu * (1.0 + std::sqrt(relative_variance) * standard_normal_draw());
    }
    if (compound) return compound_draw(form, mu, phi, p);
    if (p == 1.0) return phi * poisson_draw(mu / phi);
    // (The gamma scale mu phi from logs: it overflows for the largest
    // dispersions, where almost every draw is 0.)
    if (p == 2.0) return std::exp(std::log(gamma_draw(1.0 / phi, 1.0)) + std::log(mu) + std::log(phi));
    if (p == 3.0) return inverse_gaussian_draw(mu, phi);
    return stable_draw(mu, phi, p, member, poll);
}

