// The Tweedie distributions with power p > 2: exponentially tilted positive
// stable laws, continuous on (0, inf) with no mass at zero.
//
// With a = (p-2)/(p-1) in (0, 1), let X be positive stable with Laplace
// transform E exp(-s X) = exp(-s^a). Zolotarev's integral (Zolotarev 1986,
// One-dimensional Stable Distributions; Kanter 1975) gives its density as
//   f_X(x) = (a/(1-a)) x^(-1/(1-a)) (1/pi) int_0^pi A(u) exp(-A(u) x^(-a/(1-a))) du,
//   A(u) = sin(a u)^(a/(1-a)) sin((1-a) u) / sin(u)^(1/(1-a)),
// where A increases from A(0) = a^(p-2) / (p-1) to infinity at pi. The
// Tweedie law with mean mu, dispersion phi and power p is c X tilted by
// exp(-y mu^(1-p) / ((p-1) phi)), with c = (p-1) phi ((p-2) phi)^(-1/a).
// Writing A = A(0) Ahat and K = y^(2-p) / ((p-1)(p-2) phi), the large terms of
// the exponent gather into the unit deviance, and
//   f(y) = (p-2) K J(K) exp(-d(y, mu) / (2 phi)) / y,
//   J(K) = (1/pi) int_0^pi Ahat(u) exp(-(Ahat(u) - 1) K) du,
//   d(y, mu) / 2 = [y^(2-p) / ((p-1)(p-2)) + y mu^(1-p) / (p-1) - mu^(2-p) / (p-2)].
// The deviance is evaluated as a sum of two non-negative terms, and log Ahat
// with full relative accuracy down to u = 0, so no large terms cancel however
// concentrated the distribution: J's integrand is a bell at u = 0 of width
// about 1 / sqrt(a K) when K is large, and peaks where Ahat = 1/K, near pi,
// when K is small. At p = 3 this is the inverse Gaussian density.
//
// J is summed three ways, by K: where K is small (the stable law's right
// tail) by Feller's series, which converges there without cancelling; where
// the bell at u = 0 is narrow by Gauss-Legendre nodes over its reach; between
// them by the trapezoidal rule in x, u = pi tanh(x), which maps the
// singularity at pi to infinity, where the integrand falls double
// exponentially. That rule converges geometrically for this smooth, even and
// fast-decaying integrand, and its nodes depend on the power alone: they are
// tabulated once per power, so that each costs one exp() per element. Over
// that middle range log J is then replaced by Chebyshev series in log K
// fitted to the rule once per power, a short sum per element.
//
// The distribution function integrates the density over log y from 0 or to
// infinity, each tail where it is the smaller. The members of recent powers
// are kept in stable_cache.cpp; draws are in stable_draws.cpp.

#include "stable.h"
#include "gamma_functions.h"
#include "numerical_blocks.h"
#include "power_series.h"
#include "r_maths.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// log(sin(x) / x) = -sum_n zeta(2n) x^(2n) / (n pi^(2n)); the series of
// log Ahat in u^2 that follows has positive coefficients and is used for
// u <= kSeriesReach, where its terms fall below 1e-17 of the first by the
// last one kept.
constexpr int kSeriesTerms = StableMember::kSeries;
constexpr double kSeriesReach = 1.5;

// zeta(2n) / (n pi^(2n)) for n = 1..kSeriesTerms.
struct SineLogCoefficients {
    double value[kSeriesTerms];
    SineLogCoefficients() {
        for (int n = 1; n <= kSeriesTerms; ++n) {
            // zeta(2n) by its sum; the terms beyond k = 2000 add less than
            // 2000^(1-2n) / (2n-1): below 1e-17 from n = 3, and n = 1, 2 take
            // their exact values.
            double zeta = 0.0;
            for (int k = 2000; k >= 1; --k) zeta += std::pow(static_cast<double>(k), -2.0 * n);
            if (n == 1) zeta = kPi * kPi / 6.0;
            if (n == 2) zeta = std::pow(kPi, 4) / 90.0;
            value[n - 1] = zeta / (n * std::pow(kPi, 2.0 * n));
        }
    }
};

// The constant tables below are made when the library is loaded, on R's
// thread, before any caller's thread can use them: a race checker cannot
// see the guard of a static made on first use.
const SineLogCoefficients kSineLogCoefficients;

}  // namespace

// The constants of one power p > 2.
StableMember::StableMember(double p) : p_(p) {
    a_ = (p - 2.0) / (p - 1.0);
    beyond_table_ = p > kLargestTabulatedPower;
    epsilon_ = 1.0 / (p - 1.0);
    log_p_minus_2_ = std::log(p - 2.0);
    log_scale_of_power_ = std::log(p - 1.0) + std::log(p - 2.0);
    // log a = log1p(-epsilon) where a is within rounding of 1.
    const double log_a = beyond_table_ ? std::log1p(-epsilon_) : std::log(a_);
    const double log_b = beyond_table_ ? -std::log(p - 1.0) : std::log1p(-a_);
    log_A0_ = (p - 2.0) * log_a - std::log(p - 1.0);
    // log Ahat = (a/(1-a)) log(sin(a u) / (a sin u)) + log(sin((1-a) u) / ((1-a) sin u))
    //          = sum_n c_n [(a/(1-a)) (1 - a^(2n)) + (1 - (1-a)^(2n))] u^(2n),
    // every bracket positive, computed without cancellation.
    const SineLogCoefficients& c = kSineLogCoefficients;
    for (int n = 1; n <= kSeriesTerms; ++n) {
        series_[n - 1] = c.value[n - 1] * ((p - 2.0) * -std::expm1(2.0 * n * log_a) +
                                           -std::expm1(2.0 * n * log_b));
    }
    // Laplace's expansion of J(K) = (1/pi) int_0^pi Ahat e^(-(Ahat - 1) K) du
    // about u = 0. With U = u^2 and S = Ahat - 1 = E(U) = e_1 U + ..., the
    // inverse U(S) = g_1 S W(S) (g_1 = 1 / e_1, W(0) = 1) turns du into
    // (sqrt(g_1) / 2) S^(-1/2) (W + S W') / sqrt(W) dS, and Watson's lemma,
    // int_0^Inf S^(m-1/2) e^(-K S) dS = Gamma(m + 1/2) K^(-m-1/2), gives
    //   J = (4 pi e_1 K)^(-1/2) sum_m b_m (1/2)_m K^-m,
    // b_m the coefficients of (1 + S) (W + S W') / sqrt(W) and (1/2)_m =
    // Gamma(m + 1/2) / Gamma(1/2). The end at u = pi adds exp(-K (Ahat(pi)
    // - 1)), beyond every order (Ahat grows without bound there).
    {
        const std::size_t terms = kLaplaceTerms + 1;
        Series log_a_hat(terms, 0.0);
        for (std::size_t n = 1; n < terms && n <= static_cast<std::size_t>(kSeriesTerms); ++n) {
            log_a_hat[n] = series_[n - 1];
        }
        Series excess = series_exp(log_a_hat);
        excess[0] = 0.0;
        const Series inverse = series_reversion(excess);  // U(S)
        Series w(kLaplaceTerms), slope_form(kLaplaceTerms);
        for (int k = 0; k < kLaplaceTerms; ++k) w[k] = inverse[k + 1] / inverse[1];
        for (int k = 0; k < kLaplaceTerms; ++k) slope_form[k] = (k + 1.0) * w[k];  // W + S W'
        const Series f = series_product(slope_form, series_reciprocal(series_sqrt(w)),
                                        kLaplaceTerms);
        double rising = 1.0;  // (1/2)_m
        for (int m = 0; m < kLaplaceTerms; ++m) {
            laplace_[m] = (f[m] + (m > 0 ? f[m - 1] : 0.0)) * rising;
            rising *= m + 0.5;
        }
        log_laplace_scale_ = -0.5 * std::log(4.0 * kPi * series_[0]);
    }
    // Feller's coefficients (-1)^(k+1) Gamma(a k + 1) / k! sin(pi a k) / pi, the
    // sine's argument reduced modulo 2 pi first.
    for (int k = 1; k <= kFellerTerms; ++k) {
        // Near a = 1, sin(pi a k) = (-1)^(k+1) sin(pi epsilon k), whose
        // argument keeps its digits where a k would round them away.
        const double sine = beyond_table_
                                ? (k % 2 == 1 ? 1.0 : -1.0) * std::sin(kPi * epsilon_ * k)
                                : std::sin(kPi * std::fmod(a_ * k, 2.0));
        feller_[k - 1] = (k % 2 == 1 ? 1.0 : -1.0) *
                         std::exp(log_gamma(a_ * k + 1.0) - log_gamma(k + 1.0)) * sine / kPi;
    }
    log_K_series_ = log_A0_ + (p - 1.0) * std::log(0.5);
    K_series_ = std::exp(log_K_series_);
    // Above K_gauss the bell at u = 0 is narrower than the table's step allows
    // (aK >= 60 (p-1)^2) and lies within u <= sqrt(2) / (p-1).
    K_gauss_ = 60.0 * (p - 1.0) * (p - 1.0) / a_;
    log_K_gauss_ = std::log(60.0 / a_) + 2.0 * std::log(p - 1.0);
    if (beyond_table_) return;
    // The trapezoidal rule in x for an integrand analytic in a strip of
    // half-width about pi / (4 (p-1)) (beyond it the singularity at u = pi
    // grows): steps up to 4 table steps, 0.099 / (p-1), keep its error below
    // 1e-16; the table's own step resolves the bell at K_gauss.
    table_step_ = 0.6 / (kPi * std::sqrt(60.0) * (p - 1.0));
    // Nodes out to where the integrand, for the smallest K it serves, is below
    // exp(-45) of its peak.
    const double log_peak = -std::log(K_series_) - 1.0 + K_series_;
    for (std::size_t j = 0; j < 1000000; ++j) {
        const double x = j * table_step_;
        const double e = std::exp(-2.0 * x);
        const double u = kPi * (1.0 - e) / (1.0 + e), v = 2.0 * kPi * e / (1.0 + e);
        const double log_a = j == 0 ? 0.0 : log_A_hat(u, v);
        const double excess = std::expm1(log_a);
        const double sech = 2.0 / (std::exp(x) + std::exp(-x));
        table_log_a_.push_back(log_a);
        table_excess_.push_back(excess);
        table_weight_.push_back(kPi * sech * sech);
        if (excess * K_series_ > 1.0 && log_a - excess * K_series_ - log_peak < -45.0) break;
        if (!(v > 0.0)) break;
    }
}

double StableMember::log_A_hat(double u, double v) const {
    if (u <= kSeriesReach) {
        const double u2 = u * u;
        double sum = 0.0;
        for (int n = kSeriesTerms - 1; n >= 0; --n) sum = sum * u2 + series_[n];
        return sum * u2;
    }
    if (beyond_table_) {
        // With e = 1 - a = 1/(p-1):
        //   sin(a u) - a sin u = e sin u - cos u sin(e u) - 2 sin u sin(e u/2)^2,
        // whose terms are all of order e (no cancellation for u > pi/2, 10%
        // at u = 1.5), so that (p-2) log(sin(a u) / (a sin u)) keeps its
        // digits though the ratio is within e of 1; and
        // sin(e u) / (e sin u) is taken as it stands. sin u and cos u come
        // from v = pi - u.
        const double e = epsilon_, sin_v = std::sin(v), cos_v = std::cos(v);
        const double eu = e * u, sin_eu = std::sin(eu), half = std::sin(0.5 * eu);
        const double difference = e * sin_v + cos_v * sin_eu - 2.0 * sin_v * half * half;
        return (p_ - 2.0) * std::log1p(difference / (a_ * sin_v)) + std::log(sin_eu / (e * sin_v));
    }
    // sin(u) and cos(u) from v = pi - u, which carries their digits near pi;
    // sin((1-a) u) / ((1-a) sin u) - 1 = [a - 2 sin(a u/2)^2 + cos(v) sin(a u) / sin(v)] / (1-a)
    // has no cancellation for u > pi / 2 and little below.
    const double a = a_, sin_v = std::sin(v), sin_au = std::sin(a * u);
    const double half = std::sin(0.5 * a * u);
    const double excess = (a - 2.0 * half * half + std::cos(v) * sin_au / sin_v) / (1.0 - a);
    return (p_ - 2.0) * std::log(sin_au / (a * sin_v)) + std::log1p(excess);
}

namespace {

// Gauss-Legendre nodes and weights on [0, 1].
template <int kCount>
struct GaussLegendre {
    static constexpr int kNodes = kCount;
    double node[kCount], weight[kCount];
    GaussLegendre() {
        const int n = kCount;
        for (int i = 0; i < (n + 1) / 2; ++i) {
            double x = std::cos(kPi * (i + 0.75) / (n + 0.5)), derivative = 0.0;
            for (int iteration = 0; iteration < 100; ++iteration) {
                double p0 = 1.0, p1 = x;
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                derivative = n * (x * p1 - p0) / (x * x - 1.0);
                const double step = p1 / derivative;
                x -= step;
                if (std::fabs(step) < 1e-16) break;
            }
            const double w = 2.0 / ((1.0 - x * x) * derivative * derivative);
            node[i] = 0.5 * (1.0 - x);
            node[n - 1 - i] = 0.5 * (1.0 + x);
            weight[i] = weight[n - 1 - i] = 0.5 * w;
        }
    }
};

// The bell of J at u = 0, and the panels of the distribution function.
using BellRule = GaussLegendre<StableMember::kBellNodes>;
using PanelRule = GaussLegendre<20>;

const BellRule kBellRule;
const PanelRule kPanelRule;

}  // namespace

// Feller's series for the stable density, f_X(x) = sum_k c_k x^(-a k) / x, in
// z = x^(-a) = (K / A(0))^(1/(p-1)) <= 1/2, where its terms fall geometrically
// without cancelling: f(y) = S(z) e^(K - d/(2 phi)) / y. Returns log S(z),
// from log K, which stays finite where K underflows.
double StableMember::log_feller_series(double log_K) const {
    const double log_z = (log_K - log_A0_) / (p_ - 1.0);
    const double z = std::exp(log_z);
    double sum = 0.0;
    for (int k = kFellerTerms - 1; k >= 0; --k) sum = sum * z + feller_[k];
    return std::log(sum) + log_z;
}

namespace {

// The Chebyshev series sum_j c[j] T_j(t), c[0] halved, for t in [-1, 1]
// (Clenshaw's recurrence).
double chebyshev_sum(const double* c, int degree, double t) {
    double b1 = 0.0, b2 = 0.0;
    for (int j = degree - 1; j >= 1; --j) {
        const double b0 = 2.0 * t * b1 - b2 + c[j];
        b2 = b1;
        b1 = b0;
    }
    return t * b1 - b2 + 0.5 * c[0];
}

}  // namespace

double StableMember::log_K_J(double log_K, bool in_tail) const {
    if (log_K <= log_K_series_) return log_feller_series(log_K) + std::exp(log_K) - log_p_minus_2_;
    if (log_K >= log_K_gauss_) return log_K + log_J_bell(log_K);
    if (!adaptive_panel_bounds_.empty() && (in_tail || !beyond_table_)) {
        // The panel whose bounds hold log K (the first where it is below the
        // upper bound; the last for the end itself).
        const std::size_t panel = adaptive_panel(log_K);
        const double low = adaptive_panel_bounds_[panel], high = adaptive_panel_bounds_[panel + 1];
        const double t = (2.0 * log_K - low - high) / (high - low);
        return chebyshev_sum(&interpolant_[panel * kInterpolationDegree], kInterpolationDegree,
                             t);
    }
    if (beyond_table_) return log_K_J_marched(log_K);
    if (!interpolant_.empty()) {
        // Chebyshev series of log J in log K, panel by panel.
        double t;
        const std::size_t panel = unit_panel(log_K, t);
        return log_K + chebyshev_sum(&interpolant_[panel * kInterpolationDegree],
                                     kInterpolationDegree, t);
    }
    return log_K_J_direct(log_K);
}

namespace {

// The Chebyshev series of chebyshev_sum() and its first two derivatives in
// t, from the series of the derivative: d_(j-1) = d_(j+1) + 2 j c_j.
void chebyshev_sum_derivatives(const double* c, int degree, double t, double& value,
                               double& first, double& second) {
    double d1[64] = {}, d2[64] = {};
    for (int j = degree - 1; j >= 1; --j) d1[j - 1] = d1[j + 1] + 2.0 * j * c[j];
    for (int j = degree - 2; j >= 1; --j) d2[j - 1] = d2[j + 1] + 2.0 * j * d1[j];
    value = chebyshev_sum(c, degree, t);
    first = chebyshev_sum(d1, degree - 1, t);
    second = chebyshev_sum(d2, degree - 2, t);
}

}  // namespace

void StableMember::log_K_J_derivatives(double log_K, double& value, double& slope,
                                       double& curvature) const {
    static_assert(kInterpolationDegree < 64, "the derivative series' room");
    if (log_K <= log_K_series_) {
        // Feller's series: log S(z) + log z + K - log(p-2), log z =
        // (log K - log A0) / (p-1). With m1 = z S'/S and m2 = z^2 S''/S,
        // d/dlog K = (1 + m1) / (p-1) + K and
        // d2/dlog K2 = (m1 + m2 - m1^2) / (p-1)^2 + K.
        const double w = 1.0 / (p_ - 1.0);
        const double log_z = (log_K - log_A0_) * w, z = std::exp(log_z);
        double S = 0.0, S1 = 0.0, S2 = 0.0;
        for (int k = kFellerTerms - 1; k >= 0; --k) {
            S2 = S2 * z + 2.0 * S1;
            S1 = S1 * z + S;
            S = S * z + feller_[k];
        }
        const double K = std::exp(log_K), m1 = z * S1 / S, m2 = z * z * S2 / S;
        value = std::log(S) + log_z + K - log_p_minus_2_;
        slope = w * (1.0 + m1) + K;
        curvature = w * w * (m1 + m2 - m1 * m1) + K;
        return;
    }
    if (log_K >= log_K_gauss_) {
        // The bell's nodes: with X = K (Ahat - 1) under the weights of the
        // integrand, d log J / dlog K = -E[X] and d2 log J / dlog K2 =
        // Var[X] - E[X].
        double laplace, relative[2];
        if (laplace_sum(log_K, laplace, relative)) {
            // log K + log J = scale + log(K) / 2 + log S.
            value = log_laplace_scale_ + 0.5 * log_K + std::log(laplace);
            slope = 0.5 + relative[0];
            curvature = relative[1] - relative[0] * relative[0];
            return;
        }
        double weight[kBellNodes], excess[kBellNodes], sum = 0.0, mean = 0.0;
        const double log_reach = bell_terms(log_K, weight, excess);
        for (int i = 0; i < kBellNodes; ++i) {
            sum += weight[i];
            mean += weight[i] * excess[i];
        }
        mean /= sum;
        double variance = 0.0;
        for (int i = 0; i < kBellNodes; ++i) {
            const double d = excess[i] - mean;
            variance += weight[i] * d * d;
        }
        variance /= sum;
        value = log_K + std::log(sum / kPi) + log_reach;
        slope = 1.0 - mean;
        curvature = variance - mean;
        return;
    }
    if (!adaptive_panel_bounds_.empty()) {
        const std::size_t panel = adaptive_panel(log_K);
        const double low = adaptive_panel_bounds_[panel], high = adaptive_panel_bounds_[panel + 1];
        const double t = (2.0 * log_K - low - high) / (high - low), dt = 2.0 / (high - low);
        double first, second;
        chebyshev_sum_derivatives(&interpolant_[panel * kInterpolationDegree],
                                  kInterpolationDegree, t, value, first, second);
        slope = first * dt;
        curvature = second * dt * dt;
        return;
    }
    if (!beyond_table_ && !interpolant_.empty()) {
        double t;
        const std::size_t panel = unit_panel(log_K, t);
        const double dt = 2.0 / interpolant_width_;
        double log_J, first, second;
        chebyshev_sum_derivatives(&interpolant_[panel * kInterpolationDegree],
                                  kInterpolationDegree, t, log_J, first, second);
        value = log_K + log_J;
        slope = 1.0 + first * dt;
        curvature = second * dt * dt;
        return;
    }
    value = log_K_J(log_K, true);
    slope = curvature = kNaN;
}

std::size_t StableMember::adaptive_panel(double log_K) const {
    // The first panel whose upper bound is above log K; the last for the end itself.
    const std::vector<double>& bounds = adaptive_panel_bounds_;
    const std::size_t panels = bounds.size() - 1;
    return std::min<std::size_t>(
        panels - 1, static_cast<std::size_t>(std::upper_bound(bounds.begin() + 1, bounds.end(), log_K) -
                                              (bounds.begin() + 1)));
}

std::size_t StableMember::unit_panel(double log_K, double& t) const {
    const std::size_t panels = interpolant_.size() / kInterpolationDegree;
    const double offset = (log_K - interpolant_start_) / interpolant_width_;
    const std::size_t panel = std::min(panels - 1, static_cast<std::size_t>(std::max(0.0, offset)));
    t = 2.0 * (offset - panel) - 1.0;
    return panel;
}

double StableMember::log_K_J_direct(double log_K) const {
    if (beyond_table_) return log_K_J_marched(log_K);
    return log_K + log_J_trapezoid(std::exp(log_K));
}

// A narrow bell at u = 0: log Ahat >= (a/2) u^2, so beyond
// u = sqrt(120 / (a K)) (within 1.5, where log Ahat is its series
// u^2 S(u^2)) the integrand is below exp(-60). K enters through its log, so
// that it may overflow (a law concentrated far within 1/(p-2) of its mean on
// the log scale); the exponent K (Ahat - 1) is then formed as
// (K reach^2) node^2 S(u^2) (Ahat - 1) / log Ahat, whose factors stay in
// range where u^2 underflows.
bool StableMember::laplace_sum(double log_K, double& sum, double* derivatives) const {
    // The series is asymptotic: summed while its terms fall, until two in a
    // row are below 2^-56 of the sum.
    const double x = std::exp(-log_K);
    double total = laplace_[0], first = 0.0, second = 0.0, power = 1.0, last = kInf;
    int quiet = 0;
    for (int m = 1; m < kLaplaceTerms && quiet < 2; ++m) {
        power *= x;
        const double term = laplace_[m] * power;
        if (!(std::fabs(term) < last)) return false;
        last = std::fabs(term);
        total += term;
        first -= m * term;
        second += m * (m * term);
        quiet = last < 0x1p-56 * std::fabs(total) ? quiet + 1 : 0;
    }
    if (quiet < 2 || !(total > 0.0)) return false;
    sum = total;
    if (derivatives) {
        derivatives[0] = first / total;
        derivatives[1] = second / total;
    }
    return true;
}

double StableMember::log_J_bell(double log_K) const {
    double laplace;
    if (laplace_sum(log_K, laplace)) return log_laplace_scale_ - 0.5 * log_K + std::log(laplace);
    double weight[kBellNodes], excess[kBellNodes];
    const double log_reach = bell_terms(log_K, weight, excess);
    double sum = 0.0;
    for (int i = 0; i < kBellNodes; ++i) sum += weight[i];
    return std::log(sum / kPi) + log_reach;
}

double StableMember::bell_terms(double log_K, double* weight, double* excess) const {
    const double reach_squared_K = 120.0 / a_;
    const double log_reach = 0.5 * (std::log(reach_squared_K) - log_K), reach = std::exp(log_reach);
    const BellRule& rule = kBellRule;
    for (int i = 0; i < BellRule::kNodes; ++i) {
        const double node = rule.node[i], u = reach * node, u2 = u * u;
        double series = 0.0;
        for (int n = kSeriesTerms - 1; n >= 0; --n) series = series * u2 + series_[n];
        const double log_a = series * u2;
        const double ratio = log_a > 1e-8 ? std::expm1(log_a) / log_a : 1.0 + 0.5 * log_a;
        excess[i] = reach_squared_K * node * node * series * ratio;
        weight[i] = rule.weight[i] * std::exp(log_a - excess[i]);
    }
    return log_reach;
}

// log K + log J, J by Gauss-Legendre panels marching from the integrand's
// peak towards both ends of (0, pi). log of the integrand is
//   h(u) = log Ahat(u) - K (Ahat(u) - 1),
// which peaks at u = 0 for K >= 1 and else where Ahat = 1/K (log Ahat
// increases from 0 to infinity); below the peak it falls like Ahat, above
// it double exponentially. Each panel is narrowed until h changes by at
// most 4 across it, which 20 nodes integrate to rounding, and the march
// ends where a panel adds nothing. Positions are held in u, or in v = pi - u
// where the peak lies beyond pi/2, so that the nodes near the peak carry
// their digits (h changes there by about (p-1)/v per unit of u).
double StableMember::log_K_J_marched(double log_K) const {
    // K (Ahat - 1) from logs: K underflows for the right tail's K.
    auto h_at = [&](double u, double v) {
        const double log_a = log_A_hat(u, v);
        if (!(log_a > 0.0)) return log_a == 0.0 ? 0.0 : -kInf;
        return log_a - std::exp(log_K + log_a + std::log(-std::expm1(-log_a)));
    };
    double peak_u = 0.0;
    if (log_K < 0.0) {
        double low = 0.0, high = kPi;
        for (int iteration = 0; iteration < 100 && high - low > 1e-15; ++iteration) {
            const double middle = 0.5 * (low + high);
            if (log_A_hat(middle, kPi - middle) < -log_K) low = middle; else high = middle;
        }
        peak_u = 0.5 * (low + high);
    }
    const bool in_v = peak_u > 0.5 * kPi;
    auto h = [&](double s) { return in_v ? h_at(kPi - s, s) : h_at(s, kPi - s); };
    const double start = in_v ? kPi - peak_u : peak_u;
    const double h_peak = h(start);
    const PanelRule& rule = kPanelRule;
    double sum = 0.0;
    for (double direction : {-1.0, 1.0}) {
        double s = start, width = 0.25, h_s = h_peak;
        for (int panel = 0; panel < 100000; ++panel) {
            const double end = direction < 0.0 ? 0.0 : kPi;
            const double room = std::fabs(end - s);
            if (!(room > 0.0) || !(h_s > -kInf)) break;
            width = std::min(2.0 * width, room);
            for (int halving = 0; halving < 200; ++halving) {
                const double h_end = h(s + direction * width);
                if (std::fabs(h_end - h_s) <= 4.0) break;
                width *= 0.5;
            }
            double panel_sum = 0.0;
            for (int i = 0; i < PanelRule::kNodes; ++i) {
                const double value = h(s + direction * width * rule.node[i]) - h_peak;
                if (value > -kInf) panel_sum += rule.weight[i] * std::exp(value);
            }
            panel_sum *= width;
            sum += panel_sum;
            s = width == room ? end : s + direction * width;
            h_s = h(s);
            if (panel_sum <= 1e-18 * sum && h_s < h_peak - 40.0) break;
        }
    }
    // log K + log J: for K < 1 the peak's h is -log K - 1 + K, whose -log K
    // cancels log K exactly (both are of order p far in the right tail).
    return std::log(sum / kPi) + (log_K < 0.0 ? std::expm1(log_K) : log_K + h_peak);
}

// log J(K) is analytic in log K within |Im log K| < pi/2 (J is analytic for
// Re K > 0), so on panels of unit width in log K its Chebyshev series of
// degree 22 converges to within about 6^-22 (below 1e-17) of the largest
// coefficient. Sampling the trapezoidal rule once per power at the panels'
// Chebyshev points costs about as much as a few hundred densities; every
// element after that costs a short Clenshaw sum instead of dozens of
// exponentials.
void StableMember::interpolate_tails() {
    if (beyond_table_ && adaptive_panel_bounds_.empty()) interpolate_adaptively();
}

void StableMember::interpolate_adaptively() {
    // Larger powers span hundreds to a million units of log K (about
    // 0.69 p), but log K + log J changes over them by only tens: on the
    // scale of log K / (p - 1) it is a smooth function of bounded range
    // (log J is about (p - 1) times a function of that ratio, plus terms of
    // order log p). Panels fitted where they are needed number a few dozen
    // (10 at power 150, 35 at 1e6). Where they cannot be (more panels than
    // may be kept), the sums serve.
    std::vector<double> bounds{log_K_series_}, coefficients;
    if (fit_panels(log_K_series_, log_K_gauss_, kInf, 0, bounds, coefficients)) {
        interpolant_.swap(coefficients);
        adaptive_panel_bounds_.swap(bounds);
    }
}

void StableMember::interpolate_log_J() {
    if (beyond_table_) return;
    const std::size_t unit_panels =
        static_cast<std::size_t>(std::ceil(log_K_gauss_ - log_K_series_));
    if (unit_panels > kMostUnitPanels) {
        interpolate_adaptively();
        return;
    }
    const double start = std::log(K_series_), end = std::log(K_gauss_);
    const std::size_t panels = unit_panels;
    interpolant_start_ = start;
    interpolant_width_ = (end - start) / panels;
    const int n = kInterpolationDegree;
    std::vector<double> coefficients(panels * n), values(n);
    for (std::size_t panel = 0; panel < panels; ++panel) {
        const double middle = start + (panel + 0.5) * interpolant_width_;
        for (int k = 0; k < n; ++k) {
            const double t = std::cos(kPi * (k + 0.5) / n);
            values[k] = log_J_trapezoid(std::exp(middle + 0.5 * interpolant_width_ * t));
        }
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += values[k] * std::cos(kPi * j * (k + 0.5) / n);
            coefficients[panel * n + j] = 2.0 * sum / n;
        }
    }
    interpolant_.swap(coefficients);
}

bool StableMember::fit_panel(double low, double high, double* out) const {
    const int n = kInterpolationDegree;
    double values[kInterpolationDegree];
    for (int k = 0; k < n; ++k) {
        const double t = std::cos(kPi * (k + 0.5) / n);
        values[k] = log_K_J_direct(0.5 * (low + high) + 0.5 * (high - low) * t);
    }
    for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += values[k] * std::cos(kPi * j * (k + 0.5) / n);
        out[j] = 2.0 * sum / n;
    }
    return std::isfinite(out[0]);
}

bool StableMember::fit_panels(double low, double high, double parent_tail, int depth,
                              std::vector<double>& bounds,
                              std::vector<double>& coefficients) const {
    const int n = kInterpolationDegree;
    double c[kInterpolationDegree];
    if (!fit_panel(low, high, c)) return false;
    // The series is resolved once its last three terms are below the
    // rounding of its value (log K + log J is of order 1 to 60). Where the
    // sums' own rounding is larger (it grows with p, to about 1e-12 of the
    // value at 1e6 next to K_series, as does the effect of one rounding of
    // y on the density there), halving a panel stops shrinking those terms
    // (a smooth function's fall by 2^-22 a halving): the panel is kept.
    const double size = std::max(1.0, std::fabs(c[0]));
    const double tail = std::max({std::fabs(c[n - 1]), std::fabs(c[n - 2]), std::fabs(c[n - 3])});
    const bool resolved = tail <= kInterpolationTolerance * size;
    const bool at_rounding = tail <= kRoundingTolerance * size && tail > parent_tail / 16.0;
    if (resolved || at_rounding) {
        coefficients.insert(coefficients.end(), c, c + n);
        bounds.push_back(high);
        return true;
    }
    if (depth >= kDeepestHalving || bounds.size() > kMostAdaptivePanels) return false;
    const double middle = 0.5 * (low + high);
    return fit_panels(low, middle, tail, depth + 1, bounds, coefficients) &&
           fit_panels(middle, high, tail, depth + 1, bounds, coefficients);
}

double StableMember::log_J_trapezoid(double K) const {
    // The trapezoidal rule in x, u = pi tanh(x), over the tabulated nodes: every
    // m-th one, m the largest power of two within the bell's width at u = 0 and
    // the rule's step for the singularity at pi. The integrand is scaled by its
    // peak, at u = 0 for K >= 1, else where Ahat = 1/K.
    const double width = 0.6 / (kPi * std::sqrt(a_ * std::max(K, 1.0)));
    const double step = std::min(4.0 * table_step_, width);
    std::size_t stride = 1;
    while (2.0 * stride * table_step_ <= step) stride *= 2;
    const double log_peak = K < 1.0 ? -std::log(K) - 1.0 + K : 0.0;
    double sum = 0.5 * table_weight_[0] * std::exp(-log_peak);
    for (std::size_t j = stride; j < table_log_a_.size(); j += stride) {
        const double term =
            table_weight_[j] * std::exp(table_log_a_[j] - table_excess_[j] * K - log_peak);
        sum += term;
        if (table_excess_[j] * K > 1.0 && term < 1e-20 * sum) break;
    }
    return std::log(sum * stride * table_step_ / kPi) + log_peak;
}

double StableMember::log_density(double y, double mu, double phi, bool in_tail) const {
    if (!(y > 0.0)) return std::isnan(y) ? kNaN : -kInf;
    if (y == kInf) return -kInf;
    return log_density_at(std::log(y), log_quotient(y, mu), std::log(mu), phi, in_tail);
}

double StableMember::log_density_at(double log_y, double L, double log_mu, double phi,
                                    bool in_tail) const {
    const double p = p_;
    const double log_scale = log_scale_of_power_ + std::log(phi);
    const double log_K = (2.0 - p) * log_y - log_scale;
    // d / (2 phi) = mu^(2-p) [g((2-p) L) + (p-2) g(L)] / ((p-1)(p-2) phi), L = log(y / mu),
    // g(z) = e^z - 1 - z >= 0. Where the factors may overflow or underflow
    // separately (extreme powers and ratios), each term is the exp of a sum
    // of logs.
    const double log_factor = (2.0 - p) * log_mu - log_scale;
    double deviance;
    // (Each factor of the product within e^600 of 1, about 0.85 log
    // DBL_MAX: a product that overflows is then a deviance beyond e^600,
    // whose density is 0 all the same.)
    const double reach = 600.0;
    if (std::fabs(log_factor) < reach && std::fabs(L) < reach && std::fabs((2.0 - p) * L) < reach) {
        deviance = std::exp(log_factor) * (exp_excess((2.0 - p) * L) + (p - 2.0) * exp_excess(L));
    } else {
        // For z = (2-p) L > 1, mu^(2-p) g(z) = y^(2-p) (1 - (1 + z) e^(-z)): the
        // first term is K (1 - (1 + z) e^(-z)), from log K, rather than from
        // log_factor + z, two logs that can each be of order p |log mu| and
        // cancel.
        const double z = (2.0 - p) * L;
        const double first = z > 1.0 ? std::exp(log_K + std::log1p(-(1.0 + z) * std::exp(-z)))
                                      : std::exp(log_factor + log_exp_excess(z));
        deviance = first + std::exp(log_factor + std::log(p - 2.0) + log_exp_excess(L));
    }
    if (deviance == kInf) return -kInf;
    return log_p_minus_2_ + log_K_J(log_K, in_tail) - log_y - deviance;
}

double StableMember::log_tail(double y, double mu, double phi, bool lower_tail) const {
    if (std::isnan(y)) return kNaN;
    if (!(y > 0.0)) return lower_tail ? -kInf : 0.0;
    if (y == kInf) return lower_tail ? 0.0 : -kInf;
    // The tail on y's side of the mean is integrated; where it holds more
    // than half the probability (heavily skewed laws put most of it below
    // the mean) the other is integrated too, so that a tail is summed
    // wherever it is the smaller, and the larger is its complement.
    // A tail is at most 1 whatever the rounding of the panels' sums.
    const bool below = y <= mu;
    const double log_side = std::min(0.0, log_integral(y, mu, phi, below));
    if (log_side > -kLog2) {
        // The other tail is the smaller: it is summed, and this one is its
        // complement (next to power 2 at large dispersions the lower tail
        // spreads over 1e10 units of log t, where its sum loses 1e-9).
        const double log_other = std::min(0.0, log_integral(y, mu, phi, !below));
        return below == lower_tail ? std::log1p(-std::exp(log_other)) : log_other;
    }
    if (below == lower_tail) return log_side;
    return std::log1p(-std::exp(log_side));
}

// The log of the integral of f from 0 to y (below) or from y to infinity.
// In w = log t the integrand t f(t) falls double exponentially towards both
// ends; it is summed by Gauss-Legendre panels marching from log y outwards,
// each as wide as the bell's width and the local slope allow (from the
// saddle-point form of log f: slope 1 - p/2 - t (mu^(1-p) - t^(1-p)) / ((p-1) phi),
// curvature (t mu^(1-p) + (p-2) t^(2-p)) / ((p-1) phi)), until a panel adds
// nothing while the integrand falls.
double StableMember::log_integral(double y, double mu, double phi, bool below) const {
    const double p = p_;
    const double direction = below ? -1.0 : 1.0;
    // The integral runs over s = log(t / y), from 0: log t = log y + s, and
    // log(t / mu) = L0 + s, so that no rounding of log t blurs a law
    // concentrated within a tiny fraction of its mean.
    const double log_y = std::log(y), log_mu = std::log(mu), L0 = log_quotient(y, mu);
    // log of t mu^(1-p) / ((p-1) phi) at s = 0.
    const double log_rate = log_y + (1.0 - p) * log_mu - std::log(p - 1.0) - std::log(phi);
    const PanelRule& rule = kPanelRule;
    // Beside the saddle-point shape, the integrand varies through J(K),
    // which changes on the scale of one unit of log K = (2 - p) log t + c:
    // panels are at most 2 units of it, and of log t while p - 2 >= 1. Next
    // to power 2 (a gamma law of tiny shape, whose lower tail falls as
    // t^shape over hundreds of thousands of units of log t) that allows the
    // panels the slope asks for.
    const double widest_panel = 2.0 / std::min(1.0, p - 2.0);
    double start = 0.0;
    double log_top = -kInf, sum = 0.0;
    // The widest panel that the shape at s allows: slope and curvature of
    // log(t f(t)) in s from the saddle-point form, t (mu^(1-p) - t^(1-p))
    // written as t mu^(1-p) (-expm1((1-p) L)), which does not cancel near
    // the mean.
    // Slope and curvature are taken from their logs: for laws concentrated
    // far within the doubles' range (phi mu^(p-2) below 1e-308) they
    // overflow, while the panels' widths, of the order of the bell's, do
    // not underflow.
    struct Shape {
        double slope, log_abs_slope, log_curvature;
    };
    auto shape_at = [&](double s) {
        const double L = L0 + s;
        const double log_at_mean = log_rate + s, z = (1.0 - p) * L, log_at_t = log_at_mean + z;
        // difference = t (mu^(1-p) - t^(1-p)) / ((p-1) phi), as a sign and a log.
        double sign, log_difference;
        if (std::fabs(z) < 1.0) {
            sign = z < 0.0 ? 1.0 : -1.0;
            log_difference = z == 0.0 ? -kInf : log_at_mean + std::log(std::fabs(std::expm1(z)));
        } else if (z < 0.0) {
            sign = 1.0;
            log_difference = log_at_mean + std::log(-std::expm1(z));
        } else {
            sign = -1.0;
            log_difference = log_at_t + std::log(-std::expm1(-z));
        }
        Shape shape;
        const double constant = 1.0 - 0.5 * p;
        if (log_difference < 600.0 || log_difference < std::log(-constant) + 40.0) {
            shape.slope = constant - sign * std::exp(log_difference);
            shape.log_abs_slope = std::log(std::fabs(shape.slope));
        } else {
            shape.slope = -sign * std::exp(log_difference);
            shape.log_abs_slope = log_difference;
        }
        const double log_second = std::log(p - 2.0) + log_at_t;
        const double larger = std::max(log_at_mean, log_second);
        shape.log_curvature = larger + std::log1p(std::exp(-std::fabs(log_at_mean - log_second)));
        return shape;
    };
    auto allowed = [&](double s, double* slope) {
        const Shape shape = shape_at(s);
        *slope = shape.slope;
        return std::min(widest_panel, std::min(3.0 * std::exp(-0.5 * shape.log_curvature),
                                               8.0 * std::exp(-shape.log_abs_slope)));
    };
    {
        // Where the integrand falls so steeply that its panels would be
        // narrower than the rounding of log(t / mu) (a law concentrated far
        // within the doubles' spacing at y, or y far in its tail), it is
        // exp(v0 - a s - b s^2 / 2 + ...) over the few units of 1/a that
        // matter, whose integral is (1 - b / a^2 + ...) / a.
        const Shape shape = shape_at(0.0);
        // At the mean of a law whose bell is narrower than the smallest
        // double (phi mu^(p-2) below about 1e-600), each side holds half
        // the probability, up to the skewness's correction, of the order of
        // that width.
        if (L0 == 0.0 && 3.0 * std::exp(-0.5 * shape.log_curvature) == 0.0) return std::log(0.5);
        const double resolution = 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(L0);
        const double log_b_over_a2 = shape.log_curvature - 2.0 * shape.log_abs_slope;
        const bool steep = std::log(8.0) - shape.log_abs_slope < std::log(resolution);
        if (-direction * shape.slope > 0.0 && steep && log_b_over_a2 < std::log(1e-8)) {
            const double v0 = log_y + log_density_at(log_y, L0, log_mu, phi, true);
            return v0 - shape.log_abs_slope + std::log1p(-std::exp(log_b_over_a2));
        }
    }
    auto log_value_at = [&](double offset) {
        return log_y + offset + log_density_at(log_y + offset, L0 + offset, log_mu, phi, true);
    };
    double last_width = 0.0;
    for (int panel = 0; panel < 5000; ++panel) {
        double slope, slope_end;
        double width = allowed(start, &slope);
        if (beyond_table_) {
            // Beyond kLargestTabulatedPower, where the Poisson mean is small,
            // the saddle-point shape's factor t^(1 - p/2) is no guide to the
            // law (a stable law within about 1/p of one point on the log
            // scale, with a power-law right tail): panels are sized by the
            // integrand itself, each up to twice the last, halved until
            // log(t f(t)) changes by at most 4 across it.
            if (last_width > 0.0) width = std::min(widest_panel, 2.0 * last_width);
            const double here = log_value_at(start);
            for (int halving = 0; halving < 200; ++halving) {
                const double there = log_value_at(start + direction * width);
                if ((here == -kInf && there == -kInf) || std::fabs(there - here) <= 4.0) break;
                width *= 0.5;
            }
            last_width = width;
        } else {
            // The shape changes fastest towards the tails' ends (double
            // exponentially): the panel is narrowed until its far end allows it too.
            for (int halving = 0; halving < 60; ++halving) {
                if (allowed(start + direction * width, &slope_end) >= width) break;
                width *= 0.5;
            }
        }
        double panel_sum = 0.0, far_log_value = -kInf;
        for (int i = 0; i < PanelRule::kNodes; ++i) {
            const double offset = start + direction * width * rule.node[i];
            const double log_value = log_value_at(offset);
            far_log_value = log_value;
            if (log_value > log_top) {
                // Rescale what has been summed to the new largest value.
                const double factor = std::exp(log_top - log_value);
                sum *= factor;
                panel_sum *= factor;
                log_top = log_value;
            }
            if (log_value > -kInf) panel_sum += rule.weight[i] * std::exp(log_value - log_top);
        }
        sum += width * panel_sum;
        start += direction * width;
        // Falling by the saddle-point shape, or by the integrand itself:
        // for very large powers the saddle point's factor t^(1 - p/2) hides
        // where the stable law's bulk ends (the integrand is unimodal, so a
        // far node 45 below the largest value is past it).
        const bool falling = direction * slope < 0.0 || far_log_value < log_top - 45.0;
        if ((falling && width * panel_sum <= 1e-18 * sum) || !std::isfinite(start)) break;
    }
    return std::log(sum) + log_top;
}
