// Derivatives of the Tweedie log-density (1 < p < 2) with respect to the mean
// mu, the dispersion phi and the power p: the gradient and all six second
// derivatives, for fitting.
//
// For y > 0,
//   log f = -log y + log S + (y theta - kappa) / phi,   S = sum_{j >= 1} W_j,
//   log W_j = j log z - lgamma(j + 1) - lgamma(j alpha),
//   log z = alpha (log y - log phi - log(p - 1)) - log(2 - p) - log phi,
// with theta = mu^(1-p) / (1-p), kappa = mu^(2-p) / (2-p), alpha = (2-p)/(p-1);
// at y = 0, log f = -kappa / phi. Only the exponent depends on mu.
//
// The series is differentiated term by term. With weights w_j = W_j / S (a
// distribution over j),
//   d log S / d phi   = E[j] c,            c = d log z / d phi = -(1 + alpha) / phi,
//   d2 log S / d phi2 = -E[j] c / phi + c^2 Var[j].
// The derivatives in the power come from the compound form's terms, in
// which the large logarithms of the series' terms appear only as small
// differences (see add_series_derivatives()); the moments are taken about
// their means, so no large terms cancel.
//
// The weights are those of the compound form's terms at mean y, which differ
// from W_j by a factor that does not depend on j: Poisson probabilities with
// mean y^(2-p) / (phi (2-p)), the series' mode, times gamma densities, each in
// the saddle-point form, so that they are accurate relative to each other
// however many events there are. Wide series are summed by a strided grid,
// as the density's are.

#include "log_density_derivatives.h"
#include "compound_tail.h"
#include "density.h"
#include "power_states.h"
#include "family_powers.h"
#include "law_parameters.h"
#include "numerical_blocks.h"
#include "poisson_terms.h"
#include "unit_deviance.h"
#include "double_double.h"
#include "gamma_functions.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr int kColumns = kDerivativeColumns;

// The walked terms of one element.
struct SeriesTerms {
    std::vector<double> counts, logs, weight, score;
};

// Where the terms' logarithms are large beside the result (x near the mean
// with many events and a power near 1 or 2), the power's second derivatives
// are the difference of moments that nearly cancel: d2 log f / dp2 =
// E[l_pp] + Var[l_p] falls to order one while each moment is of order
// k^2 / lambda, k = lambda (1 / (p-1)^2 + 1 / (2-p)^2). There the power's
// three columns are recomputed in double-double arithmetic, which carries
// the 16 further digits that the cancellation takes. It computes the terms'
// logarithms as they stand, whose size about the series' mode m is
//   m (2 |log m| + 1) + m alpha (2 |log(m alpha)| + 1):
// up to 1e14, their rounding (1e-32 of it) leaves the weights' digits.
// Beyond, where the double form's centred terms are the only ones that
// resolve the weights, it is not used.
const double kExtendedFrom = 1e4;
// The dispersion's columns are such differences too, of moments of order
// (1 + alpha) lambda: in double they lost 1e-12 of themselves at (1 + alpha)
// lambda = 1e3 and 1.5e-9 at 1e4 (power 1.01), 1e-7 at 1e6 (power 1.001,
// lambda 1e3). From 5e3 on (about 2e-10 lost) they are taken in
// double-double as well (where asked: see residual_at()).
const double kExtendedDispersionFrom = 5e3;
const double kExtendedLogTermsUpTo = 1e14;

bool extended_precision_resolves(double mode, double alpha) {
    const double shape = mode * alpha;
    const double size = mode * (2.0 * std::fabs(std::log(mode)) + 1.0) +
                        shape * (2.0 * std::fabs(std::log(shape)) + 1.0);
    return size <= kExtendedLogTermsUpTo;
}

// The power's columns of the derivatives of log f at y > 0 (with power_too),
// and the dispersion's (with dispersion_too), from the compound form's terms
// in double-double. With a = j alpha, b = beta y, ' = d/dp,
// L = log lambda and B = log beta, the log of term j is
//   l_j = j log lambda - lambda - lgamma(j + 1) + a log b - log y - b - lgamma(a),
// and its derivatives split into a part that varies with j and one that
// does not (which may be far larger, as b is where y is far above the mean):
//   l_p  = [L' j + alpha' j (log b - psi(a)) + B' a] - [L' lambda + B' b],
//   l_pp = [L'' j + alpha'' j (log b - psi(a)) + alpha' j (B' - alpha' j psi'(a))
//           + B'' a + B' alpha' j] - [L'' lambda + lambda L'^2 + B'' b + b B'^2],
//   d2 log f / dphi dp = (lambda L' + b B' - alpha' E[j]) / phi + c Cov(j, l_p).
// The weights are the series' terms j log z - lgamma(j + 1) - lgamma(a),
// proportional to the compound form's. The terms are walked on the same
// grid as in double, to exp(-80) of the largest: the tails' share of a
// moment of order 1e8 stays below 1e-25.
void replace_power_derivatives_extended(double y, double mu, double phi, double p,
                                        const CountGrid& grid, bool power_too,
                                        bool dispersion_too, double* out) {
    typedef DoubleDouble DD;
    const double below_two = 2.0 - p, above_one = p - 1.0;  // both exact
    const DD log_mu = dd_log(mu);
    const DD lambda = dd_exp(log_mu * below_two) / (DD(phi) * below_two);
    const DD beta = DD(1.0) / (DD(phi) * above_one * dd_exp(log_mu * above_one));
    // log b from logs: a subnormal y (or b) has few digits left as a product.
    const DD b = beta * y;
    const DD log_b = -(dd_log(phi) + dd_log(above_one) + log_mu * above_one) + dd_log(y);
    const DD alpha = DD(below_two) / above_one, log_alpha = dd_log(alpha);
    const DD log_z = dd_log(lambda) + alpha * log_b;
    const DD d_alpha = DD(-1.0) / (DD(above_one) * above_one);
    const DD d2_alpha = DD(-2.0) * d_alpha / above_one;
    const DD d_log_lambda = DD(1.0) / below_two - log_mu;
    const DD d2_log_lambda = DD(1.0) / (DD(below_two) * below_two);
    const DD d_log_beta = DD(-1.0) / above_one - log_mu;
    const DD d2_log_beta = -d_alpha;

    struct Term {
        double j;
        DD log_term, score, second;
    };
    std::vector<Term> terms;
    double largest = -std::numeric_limits<double>::infinity();
    bool walk_ended = true;
    auto walk = [&](double j, double step) {
        // The grid spans about 25 widths, 50 strides; many more steps would
        // mean terms that do not fall.
        for (int steps = 0; j >= 1.0; j += step) {
            if (++steps > 4096) {
                walk_ended = false;
                return;
            }
            const DD a = alpha * j, log_j = dd_log(j);
            const GammaFamily shape = dd_gamma_family(a, log_j + log_alpha);
            const DD log_factorial = dd_gamma_family(j, log_j).log_gamma + log_j;
            const DD log_term = log_z * j - log_factorial - shape.log_gamma;
            if (!(log_term.hi >= largest - 80.0)) break;
            largest = std::max(largest, log_term.hi);
            DD score = 0.0, second = 0.0;
            if (power_too) {
                const DD digamma_gap = log_b - shape.digamma;
                score = d_log_lambda * j + d_alpha * j * digamma_gap + d_log_beta * a;
                second = d2_log_lambda * j + d2_alpha * j * digamma_gap +
                         d_alpha * j * (d_log_beta - d_alpha * j * shape.trigamma) +
                         d2_log_beta * a + d_log_beta * d_alpha * j;
            }
            terms.push_back({j, log_term, score, second});
        }
    };
    walk(grid.anchor, grid.stride);
    walk(grid.anchor - grid.stride, -grid.stride);
    if (!walk_ended || terms.empty()) {
        if (power_too) out[kPower] = out[kPowerPower] = out[kDispersionPower] = kNaN;
        return;  // (the dispersion's columns stay those of the double form)
    }

    DD total = 0.0, mean_j = 0.0, mean_score = 0.0, mean_second = 0.0;
    std::vector<DD> weight(terms.size());
    for (std::size_t k = 0; k < terms.size(); ++k) {
        weight[k] = dd_exp(terms[k].log_term - DD(largest));
        total += weight[k];
    }
    for (std::size_t k = 0; k < terms.size(); ++k) {
        weight[k] = weight[k] / total;
        mean_j += weight[k] * terms[k].j;
        mean_score += weight[k] * terms[k].score;
        mean_second += weight[k] * terms[k].second;
    }
    DD var_score = 0.0, cov_j_score = 0.0, var_j = 0.0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const DD ds = terms[k].score - mean_score, dj = DD(terms[k].j) - mean_j;
        var_score += weight[k] * ds * ds;
        cov_j_score += weight[k] * dj * ds;
        var_j += weight[k] * dj * dj;
    }
    if (dispersion_too) {
        // The dispersion's columns whole, the exponent's part -(b + lambda)
        // included (it cancels against the series' moments, each of order
        // lambda (1 + alpha) where the terms' logarithms are large):
        //   d/dphi = (b + lambda - (1 + alpha) E[j]) / phi,
        //   d2/dphi2 = (-2 (b + lambda) + (1 + alpha) E[j] + (1 + alpha)^2 Var[j]) / phi^2.
        const DD exponent = b + lambda, scale = DD(1.0) + alpha;
        out[kDispersion] = ((exponent - scale * mean_j) / phi).value();
        out[kDispersionDispersion] =
            ((DD(-2.0) * exponent + scale * mean_j + scale * scale * var_j) / (DD(phi) * phi))
                .value();
    }
    if (!power_too) return;
    const DD score_offset = d_log_lambda * lambda + d_log_beta * b;
    const DD second_offset = (d2_log_lambda + d_log_lambda * d_log_lambda) * lambda +
                             (d2_log_beta + d_log_beta * d_log_beta) * b;
    const DD c = -(DD(1.0) + alpha) / phi;
    out[kPower] = (mean_score - score_offset).value();
    out[kPowerPower] = (mean_second - second_offset + var_score).value();
    out[kDispersionPower] =
        ((score_offset - d_alpha * mean_j) / phi + c * cov_j_score).value();
}

// Derivatives of log S for one y > 0, added to row `out`.
// Without `with_power`, only the derivatives in the mean and the dispersion
// (the power's columns are left as they are): no digamma or trigamma terms.
// With `extended_dispersion`, where the power's columns are taken in
// double-double arithmetic the dispersion's are too (the row's exponent
// part, at this mu, replaced with them).
void add_series_derivatives(double y, double mu, double phi, double p, bool with_power,
                            bool extended_dispersion, double* out, SeriesTerms& terms) {
    const double alpha = (2.0 - p) / (p - 1.0);
    const double d_alpha = -1.0 / ((p - 1.0) * (p - 1.0));
    const double c = -(1.0 + alpha) / phi;

    // Terms at the compound form's mean y: Poisson mean at the mode.
    const double mode = std::pow(y, 2.0 - p) / (phi * (2.0 - p));
    const double scale = (p - 1.0) * phi * std::pow(y, p - 1.0);
    const CompoundTerm log_term(
        y, mode,
        log_of_product(mode, (2.0 - p) * std::log(y), -std::log(phi) - std::log(2.0 - p)),
        alpha, scale,
        log_of_product(scale, std::log(p - 1.0) + std::log(phi), (p - 1.0) * std::log(y)));
    const double width = std::sqrt(mode / (alpha + 1.0));
    const CountGrid grid = count_grid(mode, width, width);
    if (std::isnan(grid.stride)) {
        for (int k = 0; k < kColumns; ++k) out[k] = kNaN;
        return;
    }
    std::vector<double>&counts = terms.counts, &logs = terms.logs;
    counts.clear();
    logs.clear();
    double largest = -std::numeric_limits<double>::infinity();
    auto walk = [&](double j, double step) {
        for (; j >= 1.0; j += step) {
            const double t = log_term(j);
            if (!(t >= largest - kTermCutoff) || t == -std::numeric_limits<double>::infinity()) break;
            largest = std::max(largest, t);
            counts.push_back(j);
            logs.push_back(t);
        }
    };
    walk(grid.anchor, grid.stride);
    walk(grid.anchor - grid.stride, -grid.stride);

    // Moments of j under the weights, about its mean.
    const std::size_t n = counts.size();
    std::vector<double>& weight = terms.weight;
    weight.resize(n);
    double total = 0.0, mean_j = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        weight[k] = std::exp(logs[k] - largest);
        total += weight[k];
    }
    for (std::size_t k = 0; k < n; ++k) {
        weight[k] /= total;
        mean_j += weight[k] * counts[k];
    }
    out[kDispersion] += c * mean_j;
    {
        double var_j = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double dj = counts[k] - mean_j;
            var_j += weight[k] * dj * dj;
        }
        out[kDispersionDispersion] += -c * mean_j / phi + c * c * var_j;
    }
    const double log_mu = std::log(mu);
    const double lambda = compound_form(mu, phi, p).lambda;
    const double sharpness = 1.0 / ((p - 1.0) * (p - 1.0)) + 1.0 / ((2.0 - p) * (2.0 - p));
    const bool resolves = extended_precision_resolves(mode, alpha);
    const bool extended = std::max(lambda, mode) * sharpness >= kExtendedFrom && resolves;
    const bool dispersion_extended = extended_dispersion && resolves &&
                                     (1.0 + alpha) * std::max(lambda, mode) >= kExtendedDispersionFrom;
    // The dispersion's columns alone in double-double where the power's are
    // not (those take both below).
    if (dispersion_extended && !(with_power && extended)) {
        replace_power_derivatives_extended(y, mu, phi, p, grid, false, true, out);
    }
    if (!with_power) return;

    // The power's derivatives from the compound form itself,
    //   f(y) = sum_j P(j; lambda) Ga(y; shape a = j alpha, rate beta),
    //   lambda = mu^(2-p) / (phi (2-p)),   beta = 1 / (phi (p-1) mu^(p-1)),
    // whose terms are proportional to the series' (the weights are the same):
    // with l_j the log of a term and ' = d/dp,
    //   d log f / dp = E[l_p],  d2 log f / dp2 = E[l_pp] + Var[l_p],
    //   d2 log f / dphi dp = E[l_phi p] + Cov(l_phi, l_p),  l_phi = c j + const.
    // Written with b = beta y, s = (j - lambda) + (a - b), gamma = alpha' / alpha
    // = -1 / ((p-1)(2-p)), L' = (log lambda)', B' = (log beta)' = L' + gamma,
    // the deviance term d(a, b) = a log(a / b) + b - a, D(a) = log a - psi(a)
    // and E(a) = D(a) + 1 - a psi'(a) (about -1 / (12 a^2)):
    //   l_p  = L' s - gamma d(a, b) + gamma a D(a),
    //   l_pp = L'' s + L' (alpha' j - lambda L' - b B') - gamma' d(a, b)
    //          - gamma^2 a log(a / b) - gamma B' (b - a) + gamma' a D(a) + gamma^2 a E(a),
    //   l_phi p = (lambda L' - alpha' j + b B') / phi,  gamma' = gamma^2 (3 - 2p).
    // Near the posterior mode s, a - b and log(a / b) are small and d(a, b)
    // is of second order: the terms are of the order of the spread of the
    // weights, not of the large logarithms whose differences they are. The
    // exponent of the series form is part of the compound terms: these
    // values replace the power's columns.
    // (The first derivative has no such cancellation: each term's score is
    // of the order of the weights' spread, and so is their mean.)
    if (extended) {
        replace_power_derivatives_extended(y, mu, phi, p, grid, true, dispersion_extended, out);
        return;
    }
    const double b = y / (phi * (p - 1.0) * std::exp((p - 1.0) * log_mu));
    const double log_b = std::log(y) - std::log(phi) - std::log(p - 1.0) - (p - 1.0) * log_mu;
    // log(a / b) from the quotient (one rounding, exact where a is near b),
    // or from logs where b is subnormal or the quotient leaves the doubles.
    auto log_of_quotient = [](double a, double b, double log_b) {
        const double quotient = a / b;
        return is_normal_number(b) && is_normal_number(quotient) ? std::log(quotient)
                                                                 : std::log(a) - log_b;
    };
    const double d_log_lambda = 1.0 / (2.0 - p) - log_mu;
    const double d2_log_lambda = 1.0 / ((2.0 - p) * (2.0 - p));
    const double d_log_beta = -1.0 / (p - 1.0) - log_mu;
    const double gamma = -1.0 / ((p - 1.0) * (2.0 - p));
    const double d_gamma = gamma * gamma * (3.0 - 2.0 * p);
    std::vector<double>& score = terms.score;
    score.resize(n);
    double mean_score = 0.0, mean_second = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double j = counts[k], a = j * alpha;
        const double spread = (j - lambda) + (a - b);
        // (A subnormal b has lost digits as a quotient: its log is exact.)
        const double deviance =
            is_normal_number(b) ? deviance_term(a, b) : a * (std::log(a) - log_b) - (a - b);
        const double a_digamma = a * log_minus_digamma(a);
        score[k] = d_log_lambda * spread - gamma * deviance + gamma * a_digamma;
        mean_score += weight[k] * score[k];
        const double second =
            d2_log_lambda * spread +
            d_log_lambda * (d_alpha * j - lambda * d_log_lambda - b * d_log_beta) -
            d_gamma * deviance - gamma * gamma * a * log_of_quotient(a, b, log_b) -
            gamma * d_log_beta * (b - a) + d_gamma * a_digamma +
            gamma * gamma * a * shape_curvature(a);
        mean_second += weight[k] * second;
    }
    out[kPower] = mean_score;
    double var_score = 0.0, cov_j_score = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double ds = score[k] - mean_score;
        var_score += weight[k] * ds * ds;
        cov_j_score += weight[k] * (counts[k] - mean_j) * ds;
    }
    out[kPowerPower] = mean_second + var_score;
    out[kDispersionPower] =
        (lambda * d_log_lambda - d_alpha * mean_j + b * d_log_beta) / phi + c * cov_j_score;
}

// The derivatives of the members outside 1 < p < 2 written to row (NaN
// where they are not given). The mean enters every member only through the
// exponent (y theta - kappa) / phi, so its columns are those of 1 < p < 2 for
// every power; the dispersion's are those of the closed forms:
//   p = 0: log f = -log(2 pi phi) / 2 - (y - mu)^2 / (2 phi);
//   p = 1: log f = k log(mu / phi) - mu / phi - lgamma(k + 1), k = y / phi on
//          the lattice, which moves with phi: only y = 0 stays on it, and
//          elsewhere no derivative in phi exists (the mean's mixed one
//          included);
//   p = 2: log f = nu log(nu y / mu) - nu y / mu - log y - lgamma(nu), nu = 1/phi,
//          where d log f / d phi = -nu^2 g, g = log nu - psi(nu) - (r - log1p(r))
//          with r = y / mu - 1 (both parts positive, each free of cancellation),
//          and d2 log f / d phi2 = nu^3 (2 g + 1 - nu psi'(nu));
//   p = 3: log f = -log(2 pi phi y^3) / 2 - D / (2 phi), D = (y - mu)^2 / (y mu^2).
// The other powers above 2 take the dispersion's columns, and with
// with_power the power's, from the stable laws' representation
// (stable_derivatives.cpp), as does p = 3 for the power's. 0 < p < 1 has no
// distribution, and at p = 0, 1 and 2 the power's columns are not given.
void other_member_derivatives(double y, double mu, double phi, double p, bool with_power,
                              double* row, StablePowerStencil& stencil,
                              StableMemberHandle& member) {
    for (int k = 0; k < kColumns; ++k) row[k] = kNaN;
    const double inf = std::numeric_limits<double>::infinity();
    // (No derivatives at the laws' limits, nor outside the support.)
    if (classify_law(mu, phi, p) != Law::kRegular || !(std::fabs(y) < inf)) return;
    if (p == 0.0) {
        const double z = (y - mu) / phi;
        row[kMean] = z;
        row[kMeanMean] = -1.0 / phi;
        row[kMeanDispersion] = -z / phi;
        row[kDispersion] = (z * (y - mu) - 1.0) / (2.0 * phi);
        row[kDispersionDispersion] = (0.5 - z * (y - mu)) / (phi * phi);
        return;
    }
    if (!(y >= 0.0)) return;
    const double score_mu = (y - mu) * std::exp(-p * std::log(mu));  // times phi
    const double mean_columns[3] = {score_mu / phi,
                                    (-std::exp(-p * std::log(mu)) - p * score_mu / mu) / phi,
                                    -score_mu / (phi * phi)};
    if (p == 1.0) {
        if (y == 0.0) {
            row[kDispersion] = mu / (phi * phi);
            row[kDispersionDispersion] = -2.0 * row[kDispersion] / phi;
        } else {
            // On the lattice the log-density is finite but moves off it with
            // phi; off it the log-density is -Inf.
            const double k = y / phi;
            if (!on_lattice(k)) return;
        }
    } else if (y == 0.0) {
        return;  // a zero density
    } else if (p == 2.0) {
        const double nu = 1.0 / phi;
        const double g = log_minus_digamma(nu) - exp_excess(log_quotient(y, mu));
        row[kDispersion] = -nu * nu * g;
        row[kDispersionDispersion] = nu * nu * nu * (2.0 * g + 1.0 - nu * trigamma(nu));
    } else if (p > 2.0) {
        stable_log_density_derivatives(y, mu, phi, p, with_power, row, stencil, member);
        if (p == 3.0) {
            const double relative = (y - mu) / mu;
            const double D = relative * relative / y;
            row[kDispersion] = (D / phi - 1.0) / (2.0 * phi);
            row[kDispersionDispersion] = (0.5 - D / phi) / (phi * phi);
        }
    } else if (p < 2.0) {
        return;
    }
    row[kMean] = mean_columns[0];
    row[kMeanMean] = mean_columns[1];
    if (!(p == 1.0 && y > 0.0)) row[kMeanDispersion] = mean_columns[2];
    if (with_power && p > 2.0) row[kMeanPower] = -score_mu * std::log(mu) / phi;
}

// The walk's derivatives of one element y > 0 (1 < p < 2, parameters in
// range), added to the exponent's in `row`: the series' terms summed at the
// element, as the residual's pieces are built from.
void series_derivatives(double y, double mu, double phi, double p, bool with_power,
                        bool extended_dispersion, double d_exponent_p, double d2_exponent_p,
                        double* row, SeriesTerms& terms) {
    // log f(y; mu) = log f(y; y) - d(y, mu) / (2 phi), whose deviance part is
    // the difference of the exponents at mu and at y. Far in the tails
    // (kDevianceResolved) the power's columns are those of the series at
    // mean y plus the deviance part's closed forms.
    double d_part = 0.0, d2_part = 0.0;
    bool at_mean_y = false;
    if (with_power) {
        const MeanExponent at_y(y, p);
        at_mean_y = compound_deviance_exponent(y, mu, phi, p) > kDevianceResolved;
        d_part = d_exponent_p + (y * at_y.theta_u - at_y.kappa_u);
        d2_part = d2_exponent_p - (y * at_y.theta_uu - at_y.kappa_uu);
    }
    add_series_derivatives(y, at_mean_y ? y : mu, phi, p, with_power,
                           extended_dispersion && !at_mean_y, row, terms);
    if (at_mean_y) {
        row[kPower] += d_part / phi;
        row[kPowerPower] += d2_part / phi;
        row[kDispersionPower] -= d_part / (phi * phi);
    }
}

// The exponent's part of the derivatives (all of them at y = 0), written to
// row; d/dp of the exponent times phi, and its second derivative, returned.
void exponent_derivatives(double y, double mu, double phi, double p, const MeanExponent& e,
                          double* row, double& d_exponent_p, double& d2_exponent_p) {
    // The exponent (y theta - kappa) / phi; d/dp = -d/du for u = 1 - p and
    // u = 2 - p, second derivatives keeping their sign.
    const double exponent = y * e.theta - e.kappa;
    d_exponent_p = -(y * e.theta_u - e.kappa_u);
    d2_exponent_p = y * e.theta_uu - e.kappa_uu;
    const double score_mu = (y - mu) * e.mu_to_minus_p;  // times phi
    const double inverse_phi = 1.0 / phi, inverse_phi2 = inverse_phi * inverse_phi;
    row[kMean] = score_mu * inverse_phi;
    row[kDispersion] = -exponent * inverse_phi2;
    row[kPower] = d_exponent_p * inverse_phi;
    row[kMeanMean] = (-e.mu_to_minus_p - p * score_mu / mu) * inverse_phi;
    row[kMeanDispersion] = -score_mu * inverse_phi2;
    row[kMeanPower] = -score_mu * e.log_mu * inverse_phi;
    row[kDispersionDispersion] = 2.0 * exponent * inverse_phi2 * inverse_phi;
    row[kDispersionPower] = -d_exponent_p * inverse_phi2;
    row[kPowerPower] = d2_exponent_p * inverse_phi;
}


// The residual's nodes (ResidualAtNode): at y = mu = 1 the element's xi is
// its dispersion, the deviance vanishes with all its derivatives in p, and
//   log f = r - log(2 pi phi) / 2,    phi d log f / dphi = r_l - 1/2,
//   phi^2 d2 log f / dphi2 = r_ll - r_l + 1/2,
//   d log f / dp = r_p,   phi d2 log f / dphi dp = r_lp,   d2 log f / dp2 = r_pp.
// With extended_dispersion (the elements of powers without pieces), the
// dispersion's columns are taken in double-double where the power's are
// (with or without them): near p = 1 with many events they are differences
// of moments of order lambda (1 + alpha) (1e-7 of them lost at p = 1.001,
// lambda = 1e3, in double). The pieces' nodes keep the double form, so that
// a piece's dispersion columns are the same at every level.
void residual_at(double log_xi, double p, ResidualLevel level, bool extended_dispersion,
                 ResidualDerivatives& out, InterruptPoll& poll) {
    residual_value_at_node(log_xi, p, level, out, poll);
    if (level == kResidualValue) return;
    const double xi = std::exp(log_xi);
    const bool with_power = level == kResidualAll;
    double row[kColumns], d_exponent_p, d2_exponent_p;
    exponent_derivatives(1.0, 1.0, xi, p, MeanExponent(1.0, p), row, d_exponent_p,
                         d2_exponent_p);
    SeriesTerms terms;
    series_derivatives(1.0, 1.0, xi, p, with_power, extended_dispersion, d_exponent_p,
                       d2_exponent_p, row, terms);
    out.log_xi = xi * row[kDispersion] + 0.5;
    out.log_xi_log_xi = xi * xi * row[kDispersionDispersion] + xi * row[kDispersion];
    if (!with_power) return;
    out.power = row[kPower];
    out.log_xi_power = xi * row[kDispersionPower];
    out.power_power = row[kPowerPower];
    poll.add(1);
}

// The pieces' nodes (ResidualAtNode); the dispersion's columns are the same
// at every level.
void residual_at_node(double log_xi, double p, ResidualLevel level, ResidualDerivatives& out,
                      InterruptPoll& poll) {
    residual_at(log_xi, p, level, false, out, poll);
}

}  // namespace

MeanExponent::MeanExponent(double mu, double p) : mean(mu), log_mu(std::log(mu)) {
    // mu^(1-p) once: kappa = mu mu^(1-p) / (2-p), mu^-p = mu^(1-p) / mu.
    // f(u) = exp(u log mu) / u has f' = f (log mu - 1/u) and
    // f'' = f ((log mu - 1/u)^2 + 1/u^2).
    mu_to_1_minus_p = std::exp((1.0 - p) * log_mu);
    mu_to_2_minus_p = mu * mu_to_1_minus_p;
    mu_to_minus_p = mu_to_1_minus_p / mu;
    auto derivatives = [this](double power_of_mu, double u, double& value, double& first,
                              double& second) {
        value = power_of_mu / u;
        const double slope = log_mu - 1.0 / u;
        first = value * slope;
        second = value * (slope * slope + 1.0 / (u * u));
    };
    derivatives(mu_to_1_minus_p, 1.0 - p, theta, theta_u, theta_uu);
    derivatives(mu_to_2_minus_p, 2.0 - p, kappa, kappa_u, kappa_uu);
}

DerivativeWorkspace::DerivativeWorkspace()
    : form(kNaN), first_terms(kNaN), exponent(kNaN, kNaN) {}

namespace {

// Elements of a power taken together: each stage of their work (logs,
// the residual, the deviance) runs over the batch before the next, so that
// the processor overlaps the elements' chains of dependent operations.
constexpr std::size_t kDerivativeBatch = 64;

// The residual's derivatives of a batch of one power at log_xi[0 .. count):
// its series with many events, the first terms' closed forms with few, and
// between, the power's pieces (built on first use, the cache's lock taken
// once a batch), or where none serves the walk at the element.
void batch_residual_derivatives(std::size_t count, const double* log_xi, double p,
                                bool with_power, const DerivativeWorkspace& workspace,
                                ResidualDerivatives* out, InterruptPoll& poll) {
    std::size_t pending[kDerivativeBatch], n_pending = 0;
    double t[kDerivativeBatch];
    const ResidualFirstTerms& first_terms = workspace.first_terms;
    for (std::size_t k = 0; k < count; ++k) {
        if (log_xi[k] <= workspace.log_largest_xi) {
            workspace.form.residual_derivatives(std::exp(log_xi[k]), with_power, out[k]);
            continue;
        }
        t[k] = first_terms.coordinate(log_xi[k]);
        if (t[k] < first_terms.below()) {
            first_terms.evaluate(log_xi[k], with_power, out[k]);
        } else {
            pending[n_pending++] = k;
        }
    }
    const ResidualLevel level = with_power ? kResidualAll : kResidualDispersion;
    n_pending = PowerStates::shared().read_residual(
        p, t, pending, n_pending, level, residual_at_node,
        [out, with_power](std::size_t k, const ResidualInterpolant& pieces, double at) {
            pieces.derivatives(at, with_power, out[k]);
        },
        poll);
    for (std::size_t m = 0; m < n_pending; ++m) {
        residual_at(log_xi[pending[m]], p, level, true, out[pending[m]], poll);
    }
}

void set_power(DerivativeWorkspace& workspace, double p) {
    if (p == workspace.form.power()) return;
    workspace.form = SaddlepointForm(p);
    workspace.first_terms = ResidualFirstTerms(p);
    workspace.log_largest_xi = std::log(workspace.form.largest_xi());
    workspace.exponent.mean = kNaN;
}

}  // namespace

void log_density_derivatives_into(std::size_t n, const Recycled& x, const Recycled& mean,
                                  const Recycled& dispersion, const Recycled& power,
                                  bool with_power, double* out, std::size_t stride,
                                  DerivativeWorkspace& workspace, InterruptPoll& poll) {
    const double inf = std::numeric_limits<double>::infinity();
    double row[kColumns];
    auto write = [out, stride](std::size_t i, const double* values) {
        for (int c = 0; c < kColumns; ++c) out[i + stride * c] = values[c];
    };
    // The exponent's columns of element i (all of them at y = 0), the
    // power's NaN without with_power.
    auto exponent_row = [&](std::size_t i, const MeanExponent& e, double* values,
                            double& d_exponent_p, double& d2_exponent_p) {
        exponent_derivatives(x[i], mean[i], dispersion[i], power[i], e, values, d_exponent_p,
                             d2_exponent_p);
        if (!with_power) {
            values[kPower] = values[kMeanPower] = values[kDispersionPower] =
                values[kPowerPower] = kNaN;
        }
    };
    // Held only within the call: a member's handle holds the cache's lock.
    StableMemberHandle stable_member;
    std::size_t index[kDerivativeBatch];
    double log_y[kDerivativeBatch], log_xi[kDerivativeBatch], L[kDerivativeBatch],
        inverse_phi[kDerivativeBatch];
    ResidualDerivatives r[kDerivativeBatch];
    // The batch's rows, column by column (columns[c][k] for element k).
    double columns[kColumns][kDerivativeBatch];
    // The powers of each element's mean that its row reads (the exponent's
    // other parts are those of y = 0 alone).
    struct MeanPowers {
        double log_mu, mu_to_minus_p, mu_to_1_minus_p, mu_to_2_minus_p;
    } means[kDerivativeBatch];
    // The last parameters of a regular law 1 < p < 2 (classify_law()), and
    // the row of x = 0 of the last parameters at a zero.
    double regular_mu = kNaN, regular_phi = kNaN, regular_p = kNaN;
    double zero_mu = kNaN, zero_phi = kNaN, zero_p = kNaN, zero_row[kColumns];
    // Element i of a batch of `count` of power p: written here (a zero,
    // another member, no law), or one of the batch (x > 0), or the first of
    // the next batch (another power).
    enum Taken { kWritten, kInBatch, kNextBatch };
    auto take = [&](std::size_t i, std::size_t count, double& p) -> Taken {
        const double y = x[i], mu = mean[i], phi = dispersion[i], element_power = power[i];
        if (!(element_power > 1.0 && element_power < 2.0)) {
            other_member_derivatives(y, mu, phi, element_power, with_power, row,
                                     workspace.stable, stable_member);
            write(i, row);
            return kWritten;
        }
        // (The parameters usually repeat: their law is classified again
        // only where they change.)
        if (!(mu == regular_mu && phi == regular_phi && element_power == regular_p)) {
            if (classify_law(mu, phi, element_power) == Law::kRegular) {
                regular_mu = mu;
                regular_phi = phi;
                regular_p = element_power;
            } else {
                regular_mu = kNaN;  // (matches nothing)
            }
        }
        if (!(mu == regular_mu) || !(y >= 0.0 && y < inf)) {
            for (int c = 0; c < kColumns; ++c) row[c] = kNaN;
            write(i, row);
            return kWritten;
        }
        if (count > 0 && !(element_power == p)) return kNextBatch;
        set_power(workspace, element_power);
        if (y == 0.0) {
            // log f = -kappa / phi: the exponent alone, a function of the
            // parameters (kept for the zeros that repeat them).
            if (!(mu == zero_mu && phi == zero_phi && element_power == zero_p)) {
                if (!(mu == workspace.exponent.mean)) {
                    workspace.exponent = MeanExponent(mu, element_power);
                }
                double d_exponent_p, d2_exponent_p;
                exponent_row(i, workspace.exponent, zero_row, d_exponent_p, d2_exponent_p);
                zero_mu = mu;
                zero_phi = phi;
                zero_p = element_power;
            }
            write(i, zero_row);
            return kWritten;
        }
        p = element_power;
        return kInBatch;
    };
    // One law for every element (single parameters, the usual call from R):
    // x alone decides.
    const bool one_law = mean.single() && dispersion.single() && power.single() &&
                         power[0] > 1.0 && power[0] < 2.0 &&
                         classify_law(mean[0], dispersion[0], power[0]) == Law::kRegular;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t begin = i;
        // A batch: elements of one power 1 < p < 2 with x > 0; the others are
        // written as they come.
        std::size_t count = 0;
        double p = kNaN;
        if (one_law) {
            p = power[0];
            set_power(workspace, p);
            for (; i < n && count < kDerivativeBatch; ++i) {
                const double y = x[i];
                if (y > 0.0 && y < inf) {
                    index[count++] = i;
                } else {
                    take(i, count, p);
                }
            }
        } else {
            for (; i < n && count < kDerivativeBatch; ++i) {
                const Taken taken = take(i, count, p);
                if (taken == kNextBatch) break;
                if (taken == kInBatch) index[count++] = i;
            }
        }
        // log f = -log y - log(2 pi xi) / 2 - D + r(xi), D = d(y, mu) / (2 phi),
        // xi = phi y^(p-2): with l = log xi (dl/dphi = 1/phi, dl/dp = log y)
        // and D proportional to 1 / phi,
        //   d/dphi     = (D + r_l - 1/2) / phi,
        //   d2/dphi2   = (1/2 - 2 D + r_ll - r_l) / phi^2,
        //   d/dp       = (r_l - 1/2) log y - D_p + r_p,
        //   d2/dp2     = r_ll log^2 y + 2 r_lp log y - D_pp + r_pp,
        //   d2/dphi dp = (D_p + r_ll log y + r_lp) / phi,
        // D_p and D_pp its derivatives in p at fixed y, mu and phi.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = index[k];
            const double y = x[at], mu = mean[at], phi = dispersion[at];
            if (!(phi == workspace.dispersion)) {
                workspace.dispersion = phi;
                workspace.log_dispersion = std::log(phi);
                workspace.inverse_dispersion = 1.0 / phi;
            }
            inverse_phi[k] = workspace.inverse_dispersion;
            if (!(mu == workspace.exponent.mean)) workspace.exponent = MeanExponent(mu, p);
            const MeanExponent& e = workspace.exponent;
            means[k] = {e.log_mu, e.mu_to_minus_p, e.mu_to_1_minus_p, e.mu_to_2_minus_p};
            L[k] = log_quotient(y, mu);
            // (log y from L where y / mu is a normal number: the same to
            // rounding.)
            log_y[k] = std::fabs(L[k]) < kModerateExponent ? L[k] + e.log_mu : std::log(y);
            log_xi[k] = workspace.log_dispersion + (p - 2.0) * log_y[k];
        }
        if (count > 0) batch_residual_derivatives(count, log_xi, p, with_power, workspace, r, poll);
        const DevianceInPower& deviance = workspace.form.deviance_in_power();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = index[k];
            const MeanPowers& e = means[k];
            const double inverse = inverse_phi[k], mu = mean[at];
            // The mean's columns are the exponent's (exponent_derivatives());
            // the others are written below.
            const double score_mu = (x[at] - mu) * e.mu_to_minus_p;  // times phi
            columns[kMean][k] = score_mu * inverse;
            columns[kMeanMean][k] = (-e.mu_to_minus_p - p * score_mu / mu) * inverse;
            columns[kMeanDispersion][k] = -score_mu * (inverse * inverse);
            columns[kMeanPower][k] = with_power ? -score_mu * e.log_mu * inverse : kNaN;
            double D, D_p, D_pp;
            // Beyond the deviance's series, e^((p-1) L) / xi = y mu^(1-p) / phi
            // and e^(-(2-p) L) / xi = mu^(2-p) / phi as products where every
            // factor is a normal number, rather than two more exponentials.
            const double y_scaled = x[at] * e.mu_to_1_minus_p;
            const double first_scaled = y_scaled * inverse, second_scaled = e.mu_to_2_minus_p * inverse;
            if (deviance.near_mean(L[k]) ||
                (is_normal_number(y_scaled) && is_normal_number(first_scaled) &&
                 is_normal_number(second_scaled) && is_normal_number(e.mu_to_2_minus_p))) {
                deviance.derivatives(log_y[k], L[k], std::exp(-log_xi[k]), first_scaled,
                                     second_scaled, D, D_p, D_pp);
            } else {
                deviance.derivatives(log_y[k], log_xi[k], L[k], D, D_p, D_pp);
            }
            columns[kDispersion][k] = (D + r[k].log_xi - 0.5) * inverse;
            columns[kDispersionDispersion][k] =
                (0.5 - 2.0 * D + r[k].log_xi_log_xi - r[k].log_xi) * (inverse * inverse);
            if (with_power) {
                columns[kPower][k] = (r[k].log_xi - 0.5) * log_y[k] - D_p + r[k].power;
                columns[kPowerPower][k] = r[k].log_xi_log_xi * log_y[k] * log_y[k] +
                                          2.0 * r[k].log_xi_power * log_y[k] - D_pp +
                                          r[k].power_power;
                columns[kDispersionPower][k] =
                    (D_p + r[k].log_xi_log_xi * log_y[k] + r[k].log_xi_power) * inverse;
            } else {
                columns[kPower][k] = columns[kPowerPower][k] = columns[kDispersionPower][k] = kNaN;
            }
        }
        // Column by column: each column's stores go to one stretch of memory,
        // a contiguous one where the batch's elements are (the usual case:
        // no zeros or other members among them), copied as a block.
        const bool contiguous = count > 0 && index[count - 1] - index[0] == count - 1;
        for (int column = 0; column < kColumns; ++column) {
            double* out_column = out + stride * column;
            if (contiguous) {
                std::copy(columns[column], columns[column] + count, out_column + index[0]);
            } else {
                for (std::size_t k = 0; k < count; ++k) out_column[index[k]] = columns[column][k];
            }
        }
        poll.add(i - begin);
    }
}

void log_density_derivatives(double y, double mu, double phi, double p, bool with_power,
                             double* row, DerivativeWorkspace& workspace) {
    InterruptPoll poll = InterruptPoll::outside_r();
    log_density_derivatives_into(1, Recycled(&y, 1), Recycled(&mu, 1), Recycled(&phi, 1),
                                 Recycled(&p, 1), with_power, row, 1, workspace, poll);
}
