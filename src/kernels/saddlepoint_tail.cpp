// Tails of the compound Poisson-gamma laws (1 < p < 2) where they are
// concentrated far beyond what summing over event counts can resolve: the
// saddle-point approximation of Lugannani and Rice (1980),
//   P(Y >= y) = 1 - Phi(w) + phi(w) (1/u - 1/w),
//   P(Y <= y) = Phi(w) - phi(w) (1/u - 1/w),
// with w = sign(y - mu) sqrt(d(y, mu) / phi) from the unit deviance and
// u = (theta(y) - theta(mu)) sqrt(y^p / phi), theta(m) = m^(1-p) / (1-p).
// Its relative error is governed by xi = phi y^(p-2), the inverse of
// (2 - p) times the Poisson mean of the law tilted to mean y (Daniels 1987,
// International Statistical Review 55, 37-48): against the sums over counts
// at Poisson means 1e3 to 1e7 (powers 1.05, 1.5, 1.95), about 0.05 xi^(3/2)
// within ten standard deviations of the mean and 0.05 xi on the log scale
// far in the tails. It is used where xi < 2^-40 (about 1e-12), so that
// it errs by less than 1e-13; there the sums over counts have lost more to
// the rounding of their parameters (about 1e-16 sqrt(lambda) absolute),
// and from Poisson means of about 1e30 their count bell is finer than the
// spacing of doubles.
//
// With Lambda = mu^(2-p) / phi and L = log(y / mu), both w and u are
// sqrt(Lambda) times a function of L:
//   w = sqrt(Lambda) W(L),  W = sign(L) sqrt(2 h(L) / ((p-1)(2-p))),
//   u = sqrt(Lambda) U(L),  U = e^(p L / 2) (1 - e^(-(p-1) L)) / (p-1),
// h as in unit_deviance.h. Both are L (1 + O(L)) near L = 0, where 1/u - 1/w
// is a difference of two large numbers; there (W - U) / (U W) is summed as a
// power series in L, whose leading term is -p/6 (the skewness over 6).

#include "saddlepoint_tail.h"
#include "numerical_blocks.h"
#include "r_maths.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <limits>

double log_normal_tail(double w) { return normal_probability(w, 0.0, 1.0, true, true); }

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The power series is used for |L| up to this; its coefficients fall like
// (1/radius)^k for a radius of convergence of order 1 (the nearest complex
// zero of h / L^2), so kSeriesTerms terms leave (1/8)^kSeriesTerms ~ 1e-36.
constexpr double kSeriesReach = 0.125;
constexpr int kSeriesTerms = 40;

// (W - U) / (U W) for |L| <= kSeriesReach, from the series
//   W / L = sqrt(sum_k b_k L^k),   b_k = 2 (1 - a^(k+1)) / (e (k+2)!),
//   U / L = (sum_k (p/2)^k L^k / k!) (sum_k (-e)^k L^k / (k+1)!),
// e = p - 1 and a = 2 - p (b_0 = 1; 1 - a^(k+1) built up from positive parts).
double central_difference(double L, double p) {
    const double e = p - 1.0, a = 2.0 - p;
    double b[kSeriesTerms], c[kSeriesTerms], u[kSeriesTerms];
    double one_minus_power = e, power = a, factorial = 2.0;  // at k = 0: 1 - a, a, 2!
    for (int k = 0; k < kSeriesTerms; ++k) {
        b[k] = 2.0 * one_minus_power / (e * factorial);
        one_minus_power += power * e;
        power *= a;
        factorial *= k + 3;
    }
    // sqrt of the series: c_0 = 1, 2 c_k = b_k - sum_{0 < i < k} c_i c_(k-i).
    c[0] = 1.0;
    for (int k = 1; k < kSeriesTerms; ++k) {
        double s = b[k];
        for (int i = 1; i < k; ++i) s -= c[i] * c[k - i];
        c[k] = 0.5 * s;
    }
    // The product of the two exponential series.
    double half_p_term[kSeriesTerms], minus_e_term[kSeriesTerms];
    half_p_term[0] = 1.0;
    minus_e_term[0] = 1.0;
    for (int k = 1; k < kSeriesTerms; ++k) {
        half_p_term[k] = half_p_term[k - 1] * (0.5 * p) / k;
        minus_e_term[k] = minus_e_term[k - 1] * (-e) / (k + 1);
    }
    for (int k = 0; k < kSeriesTerms; ++k) {
        double s = 0.0;
        for (int i = 0; i <= k; ++i) s += half_p_term[i] * minus_e_term[k - i];
        u[k] = s;
    }
    double difference = 0.0, w_over_L = 0.0, u_over_L = 0.0;
    for (int k = kSeriesTerms - 1; k >= 0; --k) {
        if (k >= 1) difference = difference * L + (c[k] - u[k]);
        w_over_L = w_over_L * L + c[k];
        u_over_L = u_over_L * L + u[k];
    }
    return difference / (w_over_L * u_over_L);
}

// Beyond this |w| the logs of phi(w) and Phi(-w) are large and their
// difference (about log |w|) would lose its digits; the asymptotic series of
// Mills' ratio has terms below 1e-17 of its first long before they turn to
// grow (at k near w^2 / 2).
constexpr double kMillsSeriesFrom = 40.0;

// M(w) - 1/w for w > kMillsSeriesFrom, M(w) = Phi(-w) / phi(w) Mills' ratio:
// (1/w) sum_{k >= 1} (-1)^k (2k-1)!! / w^(2k).
double mills_excess(double w) {
    const double inverse_square = 1.0 / (w * w);
    double term = 1.0, sum = 0.0;
    for (int k = 1;; ++k) {
        term *= -(2.0 * k - 1.0) * inverse_square;
        sum += term;
        if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
    }
    return sum / w;
}

}  // namespace

double saddlepoint_log_tail(double y, double mu, double phi, double p, bool lower_tail) {
    const double e = p - 1.0;
    const double L = log_quotient(y, mu);
    if (std::isnan(L)) return kNaN;
    const double log_Lambda = (2.0 - p) * std::log(mu) - std::log(phi);
    const double root_Lambda = std::exp(0.5 * log_Lambda);
    const double deviance_exponent = compound_deviance_exponent(y, mu, phi, p);
    const double w = (L < 0.0 ? -1.0 : 1.0) * std::sqrt(2.0 * deviance_exponent);
    const bool small_side_is_lower = w < 0.0;
    // A deviance beyond the doubles: the tail on y's side is exp(-Inf).
    if (std::isinf(w)) return small_side_is_lower == lower_tail ? -kInf : 0.0;
    // r = 1/u - 1/w, and 1/u itself. Away from the mean 1/u is taken from
    // logs: u = sqrt(Lambda) e^(p L / 2) (1 - e^(-(p-1) L)) / (p-1) overflows
    // far in the upper tail, where 1/u is far below 1/w.
    double r, inverse_u;
    if (std::fabs(L) <= kSeriesReach) {
        r = central_difference(L, p) / root_Lambda;
        inverse_u = r + 1.0 / w;
    } else {
        // log |expm1(z)|, z = -(p-1) L, also where e^z overflows.
        const double z = -e * L;
        const double log_abs_expm1 = z > kModerateExponent ? z + std::log1p(-std::exp(-z))
                                               : std::log(std::fabs(std::expm1(z)));
        const double log_abs_u = 0.5 * log_Lambda + 0.5 * p * L + log_abs_expm1 - std::log(e);
        inverse_u = (L < 0.0 ? -1.0 : 1.0) * std::exp(-log_abs_u);
        r = inverse_u - 1.0 / w;
    }
    // The tail on the side of y away from the mean is the small one:
    //   lower (w < 0): Phi(w) - phi(w) r,   upper (w > 0): Phi(-w) + phi(w) r,
    // each as log Phi(-|w|) + log1p(-+ phi(w) r / Phi(-|w|)); the other tail
    // is its complement.
    //   = phi(w) (M(|w|) + sign r),   M = Phi(-|w|) / phi(|w|) (Mills' ratio).
    // Far out M + sign r = (M - 1/|w|) + 1/|u|, in which M and sign r nearly
    // cancel (each about 1/|w|, while 1/|u| may be many orders smaller):
    // there from M - 1/|w| by its series and 1/|u|.
    const double sign = w < 0.0 ? -1.0 : 1.0;
    double log_tail_small;
    if (std::fabs(w) > kMillsSeriesFrom) {
        const double bracket = mills_excess(std::fabs(w)) + std::fabs(inverse_u);
        log_tail_small = -0.5 * w * w - kLogSqrt2Pi + std::log(bracket);
    } else {
        const double log_small = log_normal_tail(-std::fabs(w));
        log_tail_small =
            log_small + std::log1p(sign * r * std::exp(-0.5 * w * w - kLogSqrt2Pi - log_small));
    }
    if (small_side_is_lower == lower_tail) return std::min(0.0, log_tail_small);
    return std::log1p(-std::exp(log_tail_small));
}
