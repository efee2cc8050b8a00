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
// variance; below power 2, where the law is near normal, a normal quantile
// carried through the power of x that removes the law's skewness
// (symmetrized_start()); near power 1 with few events, the quantile of the
// bump (one count's gamma law) that holds the level, refined on the law of
// the counts about it (bump_start()); and elsewhere that of the gamma law
// matching Y given N >= 1 (conditional_gamma_start()). Steps take Halley's
// correction (halley_step()): with many events the first, from the
// saddle-point density's slope; with few, and above power 2, every one,
// from the log-density's derivatives (DerivativeLogSlopes). Where the point
// mass at zero holds most of the lower tail the steps are taken on the rest
// of it.
//
// Probabilities at or beyond the point mass give 0: p <= exp(-lambda) in the
// lower tail, p >= 1 - exp(-lambda) in the upper. p = 1 in the lower tail and
// p = 0 in the upper give +Inf; probabilities outside [0, 1] give NaN, and
// elements that do not settle, NA.

#include "tail_quantile.h"
#include "compound_tail.h"
#include "family_density.h"
#include "family_members.h"
#include "law_parameters.h"
#include "log_density_derivatives.h"
#include "missing_values.h"
#include "mills_ratio.h"
#include "numerical_blocks.h"
#include "r_maths.h"
#include "family_probability.h"
#include "incomplete_gamma.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const int kIterations = 400;
const double kInfinity = std::numeric_limits<double>::infinity();
// Probabilities above 0.99 are solved as their complements.
const double kLogLargestDirect = std::log1p(-0.01);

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
// From power 2 on, the largest miss of log T that a Newton step below the
// doubles' resolution may leave and still settle (see far_off below).
const double kResolvedMiss = 1e-6;
// A Newton step in log x below this (two spacings of doubles) settles.
const double kEpsilon = std::numeric_limits<double>::epsilon();
const double kShortestStep = 2.0 * kEpsilon;
// A Newton step may end the solve without another evaluation (see the
// solver) where it is at most kAcceptedStep in log x, at most
// kConvergingShare of the step before it, and the miss it leaves, by the
// curvature between the last two iterates, at most kPredictedShare of the
// tolerance: the curvature is then known to far better than that share
// (its error is of the order of the third derivative times the last step),
// and the terms beyond it are of the order of the step cubed.
const double kAcceptedStep = 1e-3;
const double kConvergingShare = 0.1;
const double kPredictedShare = 0.01;
// The shape mu^(2-p) / phi (the inverse of the squared coefficient of
// variation) from which the compound laws start from symmetrized_start().
// Measured against qtweedie's quantiles (powers 1.05 to 1.97, Poisson
// means 10 to 1e4, levels 1e-10 to 0.5 in either tail), its largest
// distance from the quantile in log x was below that of the gamma law's
// quantile (by Wilson and Hilferty's cube) on every cell but the lower tail
// at power 1.9, lambda 100 (0.19 against 0.06), and 2 to 400 times below it
// from lambda 100 on at powers up to 1.9 (1.5, lambda 1e3: 4.6e-5 against
// 7.8e-3): a Newton step or two fewer.
const double kSymmetrizedShape = 10.0;
// Halley's correction of a Newton step (halley_step()) where the law tilted
// to the iterate has at least this many events (the tilted expansion's
// least), and while it changes the step by at most this share.
const double kHalleyTiltedMean = 40.0;
const double kLargestHalleyCorrection = 0.5;
// From this shape mu^(2-p) / phi on the symmetrized start is close enough
// for Newton's steps alone to settle in two evaluations (lambda 1e3 at
// powers 1.05 to 1.9, where the start is within about 1e-4), and the
// correction is not taken.
const double kHalleyLargestShape = 100.0;
// x stays within the positive finite doubles.
const double kSmallest = std::numeric_limits<double>::denorm_min();
const double kLargest = std::numeric_limits<double>::max();

// sqrt(low high) for 0 < low < high < Inf, without under- or overflow.
double geometric_midpoint(double low, double high) {
    const double ratio = high / low;
    const double log_ratio = ratio < kInfinity ? std::log(ratio) : std::log(high) - std::log(low);
    return low * std::exp(0.5 * log_ratio);
}

// A start for the quantile at the normal quantile z of the law with mean
// mu, power p and squared coefficient of variation eps = phi mu^(p-2). Of
// the powers T = (Y / mu)^c, c = 1 - p/3 (from the integral of V^(-1/3),
// V(m) = m^p) has no skewness to first order in sqrt(eps): the law's own,
// p sqrt(eps), cancels that of the transform, 3 (c - 1) sqrt(eps). To that
// order T has mean 1 + c (c - 1) eps / 2, standard deviation c sqrt(eps),
// and excess kurtosis g2 = p (3 - 2p) eps / 9, which the Cornish-Fisher
// term (z^3 - 3z) g2 / 24 takes into z. (At power 2 this is Wilson and
// Hilferty's cube root of the gamma law.) Infinity where the normal
// quantile falls below T = 0.
double symmetrized_start(double z, double mu, double eps, double p) {
    const double c = 1.0 - p / 3.0;
    const double excess_kurtosis = p * (3.0 - 2.0 * p) * eps / 9.0;
    const double w = z + (z * z - 3.0) * z * excess_kurtosis / 24.0;
    const double root = 1.0 + 0.5 * c * (c - 1.0) * eps + w * c * std::sqrt(eps);
    return root > 0.0 ? mu * std::pow(root, 1.0 / c) : kInfinity;
}

// A start for the compound law's quantile at log level log_t in the given
// tail (beyond the point mass): the quantile of the gamma law with the mean
// and variance of Y given N >= 1 at the level that the tail leaves to it,
// (t - P(Y = 0)) / (1 - P(Y = 0)) below, t / (1 - P(Y = 0)) above. With few
// events that law is nearly one event's, Gamma(alpha, beta), and with many
// it is the whole law's; in between the mixture's spread. The gamma
// quantile is unit_gamma_quantile()'s (a few steps on the package's own
// incomplete gamma, 0.2 to 0.6 us, where R's qgamma() takes 1.1 to 1.6
// us), or
// qgamma()'s beyond its shapes. Infinity where that gamma law has no
// variance left (rounding, at large Poisson means).
double conditional_gamma_start(double log_t, double mu, double phi, double p, double lambda,
                               bool lower_tail) {
    const double log_positive = std::log(-std::expm1(-lambda));  // log P(N >= 1)
    double log_level = log_t - log_positive;
    if (lower_tail) log_level += std::log(-std::expm1(-lambda - log_t));
    log_level = std::min(log_level, 0.0);
    const double positive = std::exp(log_positive);
    const double mean = mu / positive;
    const double variance = (phi * std::pow(mu, p) + mu * mu) / positive - mean * mean;
    if (!(variance > 0.0 && variance < kInfinity)) return kInfinity;
    const double shape = mean * mean / variance, scale = variance / mean;
    const double unit = unit_gamma_quantile(log_level, shape, lower_tail);
    if (unit > 0.0 && unit < kInfinity) return unit * scale;
    return gamma_quantile(log_level, shape, scale, lower_tail, true);
}

// Near power 1 with few events the law beyond zero is a row of bumps, one
// per count, each the gamma law of n nearly fixed amounts (shape n alpha,
// alpha >= kBumpShape), apart from one another: no single gamma law follows
// it. The start then finds the count whose bump holds the level t (the
// Poisson masses of the counts beyond it, or below it, leave the rest of t
// to it), takes that bump's quantile by Wilson and Hilferty's cube, and
// refines it by Newton's steps on the law whose counts within kBumpReach
// of it have Wilson and Hilferty's gamma tails and whose other counts hold
// their Poisson masses whole. Measured against the quantiles at power
// 1.05 (lambda 0.1, 2 and 10, levels 1e-10 to 0.5 in either tail; a
// throwaway script), its distance in log x was 1e-4 to 1e-6 at the median
// and at most 4e-3 (the conditional gamma law's: 0.06 to 2.2 at the median).
// Infinity where the level is below kLogSmallestBumpLevel (the masses are
// summed as they stand) or the counts reach beyond kMostBumpCounts. From
// alpha = 2 (powers up to 4/3): counted on an instrumented build, it took
// 2 to 3 evaluations where that start took 3 to 5 at powers 1.05 to 1.3,
// but more than it at power 1.5 (alpha 1) with lambda 0.1.
const double kBumpShape = 2.0;
const int kBumpReach = 3;
const int kMostBumpCounts = 1000;
const double kLogSmallestBumpLevel = -600.0;
const int kBumpSteps = 3;

double bump_start(double log_t, const CompoundForm& form, bool lower_tail) {
    const double lambda = form.lambda, alpha = form.alpha, beta = form.beta;
    if (!(log_t > kLogSmallestBumpLevel && lambda > 0.0)) return kInfinity;
    const double t = std::exp(log_t);
    // Poisson masses w[0 .. M], up to the count past lambda whose mass is
    // far below t (2^-60 of it).
    std::vector<double> w(1, std::exp(-lambda));
    for (int m = 1;; ++m) {
        if (m > kMostBumpCounts) return kInfinity;
        w.push_back(w.back() * lambda / m);
        if (m > lambda && w.back() < 0x1p-60 * t) break;
    }
    const int last = static_cast<int>(w.size()) - 1;
    // beyond[m] = P(N > m), summed from the top; below[m] = P(N < m).
    std::vector<double> beyond(w.size() + 1, 0.0), below(w.size() + 1, 0.0);
    for (int m = last; m-- > 0;) beyond[m] = beyond[m + 1] + w[m + 1];
    for (int m = 1; m <= last; ++m) below[m] = below[m - 1] + w[m - 1];
    int k = 1;
    if (lower_tail) {
        while (k < last && below[k + 1] <= t) ++k;
    } else {
        while (k < last && beyond[k] > t) ++k;
    }
    const double share = lower_tail ? (t - below[k]) / w[k] : (t - beyond[k]) / w[k];
    const double level = std::min(std::max(share, 0x1p-60), 1.0);
    // The bump's own quantile, then steps on the counts about it, each
    // count's gamma tails by Wilson and Hilferty's cube.
    const double z = normal_quantile(level, 0.0, 1.0, lower_tail, false);
    double x = wilson_hilferty_quantile(z, k * alpha) / beta;
    if (!(x > 0.0)) return kInfinity;
    const int first = std::max(1, k - kBumpReach), end = std::min(last, k + kBumpReach);
    // Each count's shape in the forms the steps take: (beta x)^(1/3) divided
    // by its cube root, the deviate's offset and scale.
    double inverse_cube_root[2 * kBumpReach + 1], offset[2 * kBumpReach + 1],
        scale[2 * kBumpReach + 1];
    for (int m = first; m <= end; ++m) {
        const double shape = m * alpha;
        inverse_cube_root[m - first] = 1.0 / std::cbrt(shape);
        offset[m - first] = 1.0 - 1.0 / (9.0 * shape);
        scale[m - first] = 3.0 * std::sqrt(shape);
    }
    const double held = lower_tail ? below[first] : beyond[end];
    const double sign = lower_tail ? 1.0 : -1.0;
    for (int step = 0; step < kBumpSteps; ++step) {
        const double cube_root = std::cbrt(beta * x);
        double tail = held, slope = 0.0;  // slope: |d tail / d log x|
        for (int m = first; m <= end; ++m) {
            const double ratio = cube_root * inverse_cube_root[m - first];
            const double deviate = (ratio - offset[m - first]) * scale[m - first];
            // The normal density and tail at the deviate (the tail from the
            // Mills ratio: a start needs no more than its rounding).
            const double density = kInverseSqrt2Pi * std::exp(-0.5 * deviate * deviate);
            const double far_side = density * mills_ratio(std::fabs(deviate));
            const bool on_far_side = lower_tail ? deviate < 0.0 : deviate > 0.0;
            tail += w[m] * (on_far_side ? far_side : 1.0 - far_side);
            // d deviate / d log x = ratio scale / 3.
            slope += w[m] * density * ratio * scale[m - first] / 3.0;
        }
        if (!(tail > 0.0 && slope > 0.0)) break;
        const double move = -std::log(tail / t) / (sign * slope / tail);
        x *= std::exp(std::max(-1.0, std::min(1.0, move)));
        if (std::fabs(move) < 1e-8) break;
    }
    return x > 0.0 && x < kInfinity ? x : kInfinity;
}

// Above power 2 a start from Barndorff-Nielsen's r* = r + log(u / r) / r,
// r = sign(x - mu) sqrt(d(x, mu) / phi) the signed deviance residual and
// u = (x^(1-p) - mu^(1-p)) x^(p/2) / ((1-p) sqrt(phi)) the canonical
// parameter's Wald statistic, which is normal to third order: the x where
// r*(x) = z, z the level's normal quantile, by Newton's steps in L = log(x /
// mu) on r* (with r's slope, x (x^(1-p) - mu^(1-p)) / ((1-p) phi r)). Measured
// against the quantiles at powers 2.5 and 3.5, dispersions 1 and 0.1, levels
// 1e-10 to 0.5 and exp(-10) to exp(-300) in either tail (a throwaway script):
// within 8e-5 to 6e-2 in log x at the median where the gamma law's quantile
// missed by 0.08 to 12 (by up to 270 deep in the lower tail, where these laws
// fall as exp(-c x^-(p-2))); about three evaluations settle where four to
// nine did (powers 2.5 to 10). Next to the mean (|r| below kSmallResidual) r*
// is taken as r. Infinity where the steps do not settle, and outside the
// powers and means kept from the fuzzer's laws (kLeastResidualPower on, a
// mean that is a normal double).
const double kSmallResidual = 1e-4;
const double kLeastResidualPower = 2.001;
const int kResidualSteps = 40;

double deviance_residual_start(double z, double mu, double phi, double p) {
    if (!(p >= kLeastResidualPower && is_normal_number(mu) && is_normal_number(phi) &&
          std::isfinite(z))) {
        return kInfinity;
    }
    const double q = 1.0 - p, mu_q = std::pow(mu, q), root_phi = std::sqrt(phi);
    // r's slope at the mean, sqrt(mu^(2-p) / phi).
    const double slope_at_mean = std::sqrt(std::pow(mu, 2.0 - p) / phi);
    double L = z * std::sqrt(phi * std::pow(mu, p - 2.0));
    for (int step = 0; step < kResidualSteps; ++step) {
        const double x = mu * std::exp(L);
        if (!(x > 0.0 && x < kInfinity)) return kInfinity;
        const double deviance = unit_deviance(x, mu, p);
        const double r = (L < 0.0 ? -1.0 : 1.0) * std::sqrt(deviance / phi);
        const bool near_mean = std::fabs(r) < kSmallResidual;
        const double excess = mu_q * std::expm1(q * L) / q;  // (x^(1-p) - mu^(1-p)) / (1-p)
        double r_star = r, slope = slope_at_mean;
        if (!near_mean) {
            const double u = excess * std::pow(x, 0.5 * p) / root_phi;
            r_star = r + std::log(u / r) / r;
            slope = x * excess / (phi * r);
        }
        if (!(std::isfinite(r_star) && slope > 0.0 && slope < kInfinity)) return kInfinity;
        const double move = std::max(-2.0, std::min(2.0, (z - r_star) / slope));
        L += move;
        if (std::fabs(move) < 1e-6) return mu * std::exp(L);
    }
    return kInfinity;
}

// to[i] = from[at[i]] for every i.
void gather(const std::vector<std::size_t>& at, const std::vector<double>& from,
            std::vector<double>& to) {
    to.resize(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) to[i] = from[at[i]];
}

// The Newton step `newton` in u = log x of g = +/- (log T - log p), whose
// slope is g' = x f / T, with Halley's correction for the curvature
//   g'' = g' (1 + D - sign g'),   D = d log f / d log x
// (the same with the slope of log(F - P(Y = 0)) for the mass apart, in the
// lower tail); the Newton step itself where the correction is not small
// (far from the root).
double halley_step(double newton, double slope, double sign, double density_slope) {
    const double curvature = slope * (1.0 + density_slope - sign * slope);
    const double correction = 0.5 * newton * curvature / slope;
    if (!(std::fabs(correction) <= kLargestHalleyCorrection)) return newton;
    return newton / (1.0 + correction);
}

// The law tilted to x has Poisson mean Lambda = k (x / mu)^(2-p) / (2-p), k =
// mu^(2-p) / phi the law's shape. From kHalleyTiltedMean events D is the
// saddle-point density's to O(1 / Lambda),
//   D = x (x^(1-p) - mu^(1-p)) / ((p-1) phi) - p/2
//     = k e^L expm1((1-p) L) / (p-1) - p/2,   L = log(x / mu);
// from a start within 1e-3 of the root one step with it comes within about
// 1e-8 (Newton's: 1e-5), after which the next Newton step ends the solve
// (see the solver). NaN with fewer events.
double saddlepoint_log_slope(double x, double mu, double shape, double p) {
    const double L = log_quotient(x, mu);
    const double expm1_q = std::expm1((1.0 - p) * L), ratio = std::exp(L);
    const double tilted_mean = shape * ratio * (1.0 + expm1_q) / (2.0 - p);
    if (!(tilted_mean >= kHalleyTiltedMean)) return std::numeric_limits<double>::quiet_NaN();
    return shape * ratio * expm1_q / (p - 1.0) - 0.5 * p;
}

// With fewer events, and above power 2, D comes from the log-density's
// derivatives in the mean and the dispersion, by the laws' scaling (c Y has
// mean c mu and dispersion c^(2-p) phi):
//   D = -1 - mu d log f / d mu - (2-p) phi d log f / d phi,
// at a few densities' cost, against a tail's sum of a few microseconds (30
// above power 2, where the tails integrate the density); Halley's steps then
// take every iteration. Counted on an instrumented build: at powers 1.3 to
// 1.97 with lambda 2 and 10 a third to a half of the elements settle an
// evaluation sooner, and at powers 2.5 and 3.5 (dispersions 1 and 0.1) the
// quantiles were 15 to 25% faster.
class DerivativeLogSlopes {
public:
    // D at x[j] for the j whose law tilted to x[j] has fewer than
    // kHalleyTiltedMean events, and above power 2 (NaN for the others).
    // lambda: the laws' Poisson means.
    const std::vector<double>& at(const std::vector<double>& x, const std::vector<double>& mu,
                                  const std::vector<double>& phi, const std::vector<double>& p,
                                  const std::vector<double>& lambda, InterruptPoll& poll) {
        const std::size_t n = x.size();
        slopes_.assign(n, std::numeric_limits<double>::quiet_NaN());
        which_.clear();
        for (std::size_t j = 0; j < n; ++j) {
            if (!(x[j] > 0.0 && x[j] < kInfinity && (p[j] > 2.0 || (p[j] > 1.0 && p[j] < 2.0)))) {
                continue;
            }
            // The law tilted to x has Poisson mean lambda (x / mu)^(2-p) =
            // x^(2-p) / ((2-p) phi), at least lambda min(1, x / mu): the
            // power only where that bound is below kHalleyTiltedMean.
            if (p[j] < 2.0 && (lambda[j] * std::min(1.0, x[j] / mu[j]) >= kHalleyTiltedMean ||
                               std::pow(x[j], 2.0 - p[j]) >=
                                   kHalleyTiltedMean * ((2.0 - p[j]) * phi[j]))) {
                continue;
            }
            which_.push_back(j);
        }
        const std::size_t m = which_.size();
        if (m == 0) return slopes_;
        gather(which_, x, x_);
        gather(which_, mu, mu_);
        gather(which_, phi, phi_);
        gather(which_, p, p_);
        derivatives_.resize(m * kDerivativeColumns);
        log_density_derivatives_into(m, Recycled(x_.data(), m), Recycled(mu_.data(), m),
                                     Recycled(phi_.data(), m), Recycled(p_.data(), m), false,
                                     derivatives_.data(), m, workspace_, poll);
        for (std::size_t i = 0; i < m; ++i) {
            slopes_[which_[i]] = -1.0 - mu_[i] * derivatives_[i + m * kMean] -
                                 (2.0 - p_[i]) * phi_[i] * derivatives_[i + m * kDispersion];
        }
        return slopes_;
    }

private:
    std::vector<double> slopes_, x_, mu_, phi_, p_, derivatives_;
    std::vector<std::size_t> which_;
    DerivativeWorkspace workspace_;
};

// The continuous members above power 2 (the gamma law at 2, the stable
// members beyond) with a distribution for these parameters.
bool continuous_member(double mu, double phi, double p) {
    return (p == 2.0 || (p > 2.0 && p <= kLargestStablePower)) && mu > 0.0 && mu < kInfinity &&
           phi > 0.0 && phi < kInfinity;
}

// The quantiles of the probabilities exp(log_targets[k]) in the given tail
// at the positions at[k], written to out[at[k]]; for 1 < p < 2 and, with
// `whole_family`, for the continuous members from power 2 on as well (their
// tails and densities from the family's functions; the same for
// 1 < p < 2). Positions whose parameters give no such law get NaN.
void solve_log_quantile(const std::vector<std::size_t>& at, const std::vector<double>& log_targets,
                        const Recycled& mean, const Recycled& dispersion, const Recycled& power,
                        bool lower_tail, bool whole_family, double* out, InterruptPoll& poll) {
    std::vector<std::size_t> solved_at;
    std::vector<double> target, mu, phi, p;
    // The Poisson mean (infinite from power 2 on, where no mass is at zero).
    std::vector<double> poisson_mean;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const std::size_t i = at[k];
        out[i] = std::numeric_limits<double>::quiet_NaN();
        const double mu_i = mean[i], phi_i = dispersion[i], p_i = power[i];
        const bool compound = p_i > 1.0 && p_i < 2.0;
        double lambda;
        if (compound) {
            const CompoundForm form = compound_form(mu_i, phi_i, p_i);
            if (!gives_distribution(form)) continue;
            lambda = form.lambda;
        } else {
            if (!(whole_family && continuous_member(mu_i, phi_i, p_i))) continue;
            lambda = kInfinity;  // (no point mass at zero beyond the compound members)
        }
        const double log_p = log_targets[k];
        if (!(log_p <= 0.0)) {
            // Above 1, no x reaches it; below 0 (a NaN log), not a probability.
            if (log_p > 0.0) out[i] = missing_value();
            continue;
        }
        const double log_at_zero = lower_tail ? -lambda : std::log(-std::expm1(-lambda));
        const bool at_zero = lower_tail ? log_p <= log_at_zero : log_p >= log_at_zero;
        const bool infinite = lower_tail ? log_p == 0.0 : log_p == -kInfinity;
        if (at_zero) {
            out[i] = 0.0;
        } else if (infinite) {
            out[i] = kInfinity;
        } else {
            solved_at.push_back(i);
            poisson_mean.push_back(lambda);
            target.push_back(log_p);
            mu.push_back(mu_i);
            phi.push_back(phi_i);
            p.push_back(p_i);
        }
    }
    const std::size_t m = solved_at.size();
    if (m == 0) return;

    // The iterate is held as x itself, not as its log: a law concentrated
    // within 1e-14 of its mean (Poisson means of 1e28) is resolved only by
    // x's own digits, which exp(log x) would round away. Steps are taken in
    // log x and applied as factors; the bracket [x_low, x_high] is halved
    // geometrically.
    std::vector<double> x_now(m), x_low(m, 0.0), x_high(m, kInfinity), widen(m, 1.0);
    // The lengths of the last two steps in log x (see `shrinking` below).
    std::vector<double> last_step(m, kInfinity), step_before(m, kInfinity);
    // Where the last move was a Newton step: log x and the slope it was
    // taken from (NaN otherwise), for the curvature between the iterates.
    std::vector<double> newton_log_x(m, std::numeric_limits<double>::quiet_NaN()),
        newton_slope(m, std::numeric_limits<double>::quiet_NaN());
    std::vector<char> mass_apart_last(m, 0);
    // The start (see the top of the file): for the compound laws
    // symmetrized_start(), bump_start() or conditional_gamma_start(), above
    // power 2 deviance_residual_start(); where those give none, the quantile
    // of the gamma law with the same mean and variance (shape mu^(2-p) /
    // phi, scale phi mu^(p-1)).
    std::vector<double> shape(m);
    for (std::size_t k = 0; k < m; ++k) {
        shape[k] = std::pow(mu[k], 2.0 - p[k]) / phi[k];
        double start = kInfinity;
        // (The compound laws only: from power 2 on no cube root, which left
        // a miss of 6e-7 at power 2 + 1e-10 and a subnormal mean; at power 2
        // and next to it qgamma's start, by which the solver settles at
        // every law the fuzzer has drawn.)
        if (p[k] < 2.0 && shape[k] >= kSymmetrizedShape && shape[k] < kInfinity) {
            const double z = normal_quantile(target[k], 0.0, 1.0, lower_tail, true);
            start = symmetrized_start(z, mu[k], 1.0 / shape[k], p[k]);
        }
        if (!(start > 0.0 && start < kInfinity) && p[k] < 2.0) {
            const CompoundForm form = compound_form(mu[k], phi[k], p[k]);
            if (form.alpha >= kBumpShape) start = bump_start(target[k], form, lower_tail);
        }
        if (!(start > 0.0 && start < kInfinity) && p[k] < 2.0) {
            start = conditional_gamma_start(target[k], mu[k], phi[k], p[k], poisson_mean[k],
                                            lower_tail);
        }
        if (p[k] > 2.0) {
            const double z = normal_quantile(target[k], 0.0, 1.0, lower_tail, true);
            start = deviance_residual_start(z, mu[k], phi[k], p[k]);
        }
        if (!(start > 0.0 && start < kInfinity)) {
            start = gamma_quantile(target[k], shape[k], phi[k] * std::pow(mu[k], p[k] - 1.0),
                                   lower_tail, true);
        }
        x_now[k] = start > 0.0 && start < kInfinity ? start : mu[k];
    }
    std::vector<double> result(m, missing_value());

    // Signs: g = sign (log T - log p) increases with x in both tails.
    const double sign = lower_tail ? 1.0 : -1.0;
    std::vector<std::size_t> active(m), next;
    for (std::size_t k = 0; k < m; ++k) active[k] = k;
    std::vector<double> x, mu_active, phi_active, p_active, lambda_active, log_tail, log_density;
    DerivativeLogSlopes derivative_log_slopes;
    for (int iteration = 0; iteration < kIterations && !active.empty(); ++iteration) {
        // x may reach the ends of the doubles on the way to the root; the
        // tails there are the point mass and 0 or 1.
        const std::size_t n_active = active.size();
        gather(active, x_now, x);
        gather(active, mu, mu_active);
        gather(active, phi, phi_active);
        gather(active, p, p_active);
        gather(active, poisson_mean, lambda_active);
        log_tail.resize(n_active);
        log_density.resize(n_active);
        const Recycled mu_view(mu_active.data(), n_active), phi_view(phi_active.data(), n_active),
            p_view(p_active.data(), n_active);
        family_probability_into(n_active, Recycled(x.data(), n_active), mu_view, phi_view, p_view,
                                lower_tail, true, log_tail.data(), poll);
        // (The density as the tails integrate it: it is only the slope.)
        family_density_into(n_active, x.data(), mu_view, phi_view, p_view, true,
                            log_density.data(), poll, true);
        const std::vector<double>& derivative_slopes =
            derivative_log_slopes.at(x, mu_active, phi_active, p_active, lambda_active, poll);
        next.assign(n_active, 0);
        std::size_t n_next = 0;
        for (std::size_t j = 0; j < n_active; ++j) {
            const std::size_t k = active[j];
            const double h = log_tail[j] - target[k];
            if (std::isnan(h)) continue;  // stays NA
            const double tolerance =
                std::max(kLogTolerance, kRelativeLogTolerance * std::fabs(target[k]));
            if (std::fabs(h) <= tolerance) {
                result[k] = x[j];
                continue;
            }
            double g = sign * h;
            if (g < 0.0) {
                x_low[k] = x[j];
            } else {
                x_high[k] = x[j];
            }
            // (From logs: at subnormal x the density's exponential alone
            // overflows.)
            const double log_x = std::log(x[j]);
            double slope = std::exp(log_x + log_density[j] - log_tail[j]);
            const bool far_side = lower_tail ? x[j] < mu[k] : x[j] > mu[k];
            const bool compound = p[k] < 2.0;
            if (std::fabs(log_tail[j]) > kUnresolvedHazard && far_side) {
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
            // Where the point mass at zero holds at least half of the lower
            // tail asked for, log F is nearly flat (a sigmoid from log
            // P(Y = 0) up) and Newton's steps on it crawl: the steps are
            // taken on the log of the rest, log(F - P(Y = 0)), whose slope
            // is x f / (F - P(Y = 0)), and which behaves like a gamma tail
            // in log x. (Its root is the same; a miss in it bounds the miss
            // in log F.)
            bool mass_apart = false;
            const double log_atom = -poisson_mean[k];  // log P(Y = 0)
            if (lower_tail && log_atom >= target[k] - kLog2) {
                const double share = -std::expm1(log_atom - log_tail[j]);
                const double target_share = -std::expm1(log_atom - target[k]);
                if (share > 0.0 && target_share > 0.0) {
                    mass_apart = true;
                    g = (log_tail[j] + std::log(share)) - (target[k] + std::log(target_share));
                    slope /= share;
                }
            }
            double step = -g / slope;  // in log x
            // Halley's steps: with many events the first only (the later
            // ones are short, and end the solve), with few and above power
            // 2 every one.
            if (!(std::fabs(log_tail[j]) > kUnresolvedHazard)) {
                const double derivative_slope = derivative_slopes[j];
                if (!std::isnan(derivative_slope)) {
                    // (The mass apart is taken in the lower tail only,
                    // where sign = 1 is its function's too.)
                    step = halley_step(step, slope, sign, derivative_slope);
                } else if (compound && !mass_apart && iteration == 0 &&
                           shape[k] < kHalleyLargestShape) {
                    const double density_slope = saddlepoint_log_slope(x[j], mu[k], shape[k], p[k]);
                    if (!std::isnan(density_slope)) {
                        step = halley_step(step, slope, sign, density_slope);
                    }
                }
            }
            // From power 2 on, beyond the root log T falls exponentially in
            // log x (the stable laws' lower tails as -c x^-(p-2), their upper
            // ones and the gamma law's as -x / scale), where Newton's steps
            // on log T itself fall short by a factor of about |log T / log
            // p|: at power 100, 600 steps from a start where log F = -1e286.
            // On log(-log T), linear in log x there, one step reaches the
            // root of such a tail; where the tail falls more slowly the step
            // overshoots to the near side, from which log T's own steps go
            // on.
            if (!compound && log_tail[j] < target[k] && log_tail[j] > -kInfinity) {
                step = -std::log(log_tail[j] / target[k]) * log_tail[j] / (sign * slope);
            }
            double proposal = x[j] * std::exp(step);
            const bool bracketed = x_low[k] > 0.0 && x_high[k] < kInfinity;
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
            // is still far from the target: F then jumps within the step (a
            // law concentrated within one spacing of doubles, whose slope
            // says nothing of the jump), and the bracket is halved down to
            // neighbouring doubles instead, closing on the smallest double
            // that reaches the target. Far is a factor e for the compound
            // laws (whose lattice-like jumps are wide); from power 2 on, a
            // miss beyond kResolvedMiss, which no slope between neighbouring
            // doubles of a law wider than their spacing leaves (at power 1e6
            // log F changes by about 1e-9 between them), or where log T is
            // beyond 1e10, any miss beyond the tolerance: the tangent is
            // then the saddle-point form's or lost to rounding (log f and
            // log T agree to their last digits, a stable law's lower tail
            // near 0), no guide to within one spacing of doubles.
            const bool hazard_resolved = std::fabs(log_tail[j]) <= kUnresolvedHazard;
            const double allowed_miss =
                compound ? 1.0 : (hazard_resolved ? kResolvedMiss : tolerance);
            const bool far_off = std::fabs(h) > allowed_miss;
            const bool tiny_step = std::fabs(step) < kShortestStep;
            if (tiny_step && !far_off) {
                result[k] = proposal;
                continue;
            }
            // A Newton step from a Newton step, converging: g after it is
            // g'' step^2 / 2 to third order, g'' from the slopes at the last
            // two iterates. Where that is far within the tolerance the step's
            // end is the quantile, without evaluating the tail there (a
            // quantile's last evaluation, often a fifth of its cost).
            // (Not across a change between log F and the mass apart: the
            // slopes would be of different functions.)
            if (compound && inside && !tiny_step && std::fabs(step) <= kAcceptedStep &&
                mass_apart == static_cast<bool>(mass_apart_last[k]) &&
                std::fabs(step) <= kConvergingShare * last_step[k] && !std::isnan(newton_slope[k])) {
                const double curvature = (slope - newton_slope[k]) / (log_x - newton_log_x[k]);
                const double predicted_miss = 0.5 * std::fabs(curvature) * step * step;
                if (predicted_miss <= kPredictedShare * tolerance) {
                    result[k] = proposal;
                    continue;
                }
            }
            mass_apart_last[k] = mass_apart;
            // (A step below the doubles' resolution that did not settle is
            // replaced by the bracket's midpoint below: not a Newton move.)
            if (inside && !tiny_step) {
                newton_log_x[k] = log_x;
                newton_slope[k] = slope;
            } else {
                newton_slope[k] = std::numeric_limits<double>::quiet_NaN();
            }
            if (!inside || tiny_step) {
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
                    result[k] = kInfinity;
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
        next.resize(n_next);
        active.swap(next);
    }
    for (std::size_t k = 0; k < m; ++k) out[solved_at[k]] = result[k];
}

// solve_log_quantile() one power at a time: each iteration evaluates every
// active element, and a power's tables (built in milliseconds above power
// 90) would otherwise be rebuilt on every iteration once more powers are
// active than the caches keep.
void solve_by_power(const std::vector<std::size_t>& at, const std::vector<double>& log_targets,
                    const Recycled& mean, const Recycled& dispersion, const Recycled& power,
                    bool lower_tail, bool whole_family, double* out, InterruptPoll& poll) {
    if (power.single()) {
        solve_log_quantile(at, log_targets, mean, dispersion, power, lower_tail, whole_family,
                           out, poll);
        return;
    }
    std::vector<std::size_t> order(at.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // (NaN powers last, together.)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const double pa = power[at[a]], pb = power[at[b]];
        if (std::isnan(pa) || std::isnan(pb)) return !std::isnan(pa) && std::isnan(pb);
        return pa < pb;
    });
    std::vector<std::size_t> group_at;
    std::vector<double> group_targets;
    for (std::size_t first = 0; first < order.size();) {
        const double p = power[at[order[first]]];
        std::size_t last = first;
        group_at.clear();
        group_targets.clear();
        const auto same_power = [&](double q) { return q == p || (std::isnan(p) && std::isnan(q)); };
        while (last < order.size() && same_power(power[at[order[last]]])) {
            group_at.push_back(at[order[last]]);
            group_targets.push_back(log_targets[order[last]]);
            ++last;
        }
        solve_log_quantile(group_at, group_targets, mean, dispersion, power, lower_tail,
                           whole_family, out, poll);
        first = last;
    }
}

// The quantiles of the n probabilities prob (their logs where log_p), each
// solved in the tail where its target keeps its digits: a probability within 0.01 of
// 1 is solved as its complement in the other tail. Near 1 the quantile
// depends on the complement, of which p itself keeps only the digits
// beyond its first log10(1 / (1 - p)) (1 - 1e-12 carries four of 1e-12),
// and log T near 0 would meet any absolute tolerance on the log scale; a
// tolerance of 1e-12 on log p is one of 1e-10 on a complement from 0.01
// on. (Below that the tail asked for is kept: the compound laws' upper
// tail costs twice the lower.)
void solve_in_informative_tail(std::size_t n, const Recycled& prob, bool log_p,
                               const Recycled& mean, const Recycled& dispersion,
                               const Recycled& power, bool lower_tail, bool whole_family,
                               double* out, InterruptPoll& poll) {
    std::vector<std::size_t> direct_at, flipped_at;
    std::vector<double> direct_targets, flipped_targets;
    direct_at.reserve(n);
    direct_targets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double log_prob = log_p ? prob[i] : std::log(prob[i]);
        if (log_prob > kLogLargestDirect && log_prob < 0.0) {
            flipped_at.push_back(i);
            flipped_targets.push_back(std::log(-std::expm1(log_prob)));
        } else {
            direct_at.push_back(i);
            direct_targets.push_back(log_prob);
        }
    }
    solve_by_power(direct_at, direct_targets, mean, dispersion, power, lower_tail, whole_family,
                   out, poll);
    solve_by_power(flipped_at, flipped_targets, mean, dispersion, power, !lower_tail,
                   whole_family, out, poll);
}

}  // namespace

std::size_t family_quantile_into(std::size_t n, const Recycled& prob, const Recycled& mean,
                                 const Recycled& dispersion, const Recycled& power,
                                 bool lower_tail, bool log_p, double* out, InterruptPoll& poll) {
    solve_in_informative_tail(n, prob, log_p, mean, dispersion, power, lower_tail, true, out,
                              poll);
    for (std::size_t i = 0; i < n; ++i) {
        if (power[i] == 0.0 || power[i] == 1.0) {
            out[i] = closed_form_quantile(prob[i], mean[i], dispersion[i], power[i], lower_tail,
                                          log_p);
            poll.add(1);
        }
        const bool beyond = log_p ? prob[i] > 0.0 : (prob[i] < 0.0 || prob[i] > 1.0);
        if (beyond) out[i] = std::numeric_limits<double>::quiet_NaN();
    }
    write_law_limits(n, mean, dispersion, power, out, [&](Law law, std::size_t i) {
        return limit_quantile(law, prob[i], power[i], lower_tail, log_p);
    });
    // What the solver left unsettled is NaN here, counted for the caller's
    // warning (NA stays where an argument is missing).
    std::size_t unresolved = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool given = !(std::isnan(prob[i]) || std::isnan(mean[i]) ||
                             std::isnan(dispersion[i]) || std::isnan(power[i]));
        if (given && is_missing_value(out[i])) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            ++unresolved;
        }
    }
    return unresolved;
}

void tweedie_quantile_into(std::size_t n, const Recycled& prob, const Recycled& mean,
                           const Recycled& dispersion, const Recycled& power, bool lower_tail,
                           bool log_p, double* out, InterruptPoll& poll) {
    solve_in_informative_tail(n, prob, log_p, mean, dispersion, power, lower_tail, false, out,
                              poll);
}
