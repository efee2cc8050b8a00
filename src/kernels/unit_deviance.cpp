// The unit deviance without cancellation (see unit_deviance.h).

#include "unit_deviance.h"
#include "numerical_blocks.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Beyond this e^z is taken apart from its logarithm (it overflows at
// kLogLargestDouble); below it e^z and e^-z are both normal.
const double kLargestExponent = kNormalExponent;

}  // namespace

// For |z| <= 1/2 the Taylor series z^2 (1/2! + z/3! + ... + z^15/17!),
// whose first omitted term is below 1e-20 of the first.
double exp_excess(double z) {
    if (std::fabs(z) > 0.5) return std::expm1(z) - z;
    static const double reciprocal_factorials[16] = {
        1.0 / 2,          1.0 / 6,           1.0 / 24,           1.0 / 120,
        1.0 / 720,        1.0 / 5040,        1.0 / 40320,        1.0 / 362880,
        1.0 / 3628800,    1.0 / 39916800,    1.0 / 479001600,    1.0 / 6227020800,
        1.0 / 87178291200, 1.0 / 1307674368000, 1.0 / 20922789888000,
        1.0 / 355687428096000};
    double sum = 0.0;
    for (int k = 15; k >= 0; --k) sum = sum * z + reciprocal_factorials[k];
    return sum * z * z;
}

// For |z| < 1/2 the Taylor series: E^(k)(z) = sum_n (n+1)...(n+k) z^n / (n+k+1)!,
// 16 terms, the first omitted below 2^-16 / 17! = 4e-20 of the leading one
// (11 terms up to |z| = 1/8 and 13 up to 1/4 leave out less than 1e-18).
// Beyond, the closed forms
//   E = (e^z - 1) / z,   E' = (e^z (z - 1) + 1) / z^2,   E'' = (e^z (z^2 - 2z + 2) - 2) / z^3,
// in which at |z| >= 1/2 the parts cancel by at most a factor of 70 (E''
// at z = -1/2), so that each keeps 1e-14 of itself.
namespace {

const int kRelativeExpm1Terms = 16;

// The coefficients of E and of its two derivatives, interleaved
// (estrin_interleaved_sums()), the fourth of each row zero.
struct RelativeExpm1Series {
    double terms[kRelativeExpm1Terms][4];
    RelativeExpm1Series() {
        double reciprocal_factorial = 1.0;  // 1 / (n + 1)!
        for (int n = 0; n < kRelativeExpm1Terms; ++n) {
            reciprocal_factorial /= (n + 1.0);
            terms[n][0] = reciprocal_factorial;
            terms[n][1] = (n + 1.0) * reciprocal_factorial / (n + 2.0);
            terms[n][2] = (n + 1.0) * reciprocal_factorial / (n + 3.0);
            terms[n][3] = 0.0;
        }
    }
};
const RelativeExpm1Series kRelativeExpm1Series;

}  // namespace

void relative_expm1(double z, double log_scale, double scale, double& value, double& first,
                    double& second) {
    relative_expm1_scaled(z, std::fabs(z) < 0.5 ? 0.0 : std::exp(z - log_scale), scale, value,
                          first, second);
}

void relative_expm1_scaled(double z, double scaled_exp, double scale, double& value,
                           double& first, double& second) {
    if (!(std::fabs(z) < 0.5)) {
        const double e = scaled_exp, inverse = 1.0 / z;
        value = (e - scale) * inverse;
        first = (e * (z - 1.0) + scale) * inverse * inverse;
        second = (e * (z * z - 2.0 * z + 2.0) - 2.0 * scale) * (inverse * inverse * inverse);
        return;
    }
    const double* c = &kRelativeExpm1Series.terms[0][0];
    const double size = std::fabs(z);
    const SquaredPowers<4> powers(z);
    double sums[4];
    if (size <= 0.125) {
        estrin_interleaved_sums<11, 2, 4>(c, powers, sums);
    } else if (size <= 0.25) {
        estrin_interleaved_sums<13, 2, 4>(c, powers, sums);
    } else {
        estrin_interleaved_sums<kRelativeExpm1Terms, 2, 4>(c, powers, sums);
    }
    value = sums[0] * scale;
    first = sums[1] * scale;
    second = sums[2] * scale;
}

double log_exp_excess(double z) {
    if (z > kLargestExponent) return z + std::log1p(-(1.0 + z) * std::exp(-z));
    // z^2 / 2 underflows below about 1e-154, its log does not: the series'
    // sum, which is near 1/2 there, times z^2 taken as 2 log |z|.
    if (std::fabs(z) < 1e-4) {
        // Four terms: the fifth is below 1e-18 of the first.
        const double ratio[4] = {1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120};
        double sum = 0.0;
        for (int k = 3; k >= 0; --k) sum = sum * z + ratio[k];
        return std::log(sum) + 2.0 * std::log(std::fabs(z));
    }
    return std::log(exp_excess(z));
}

// Near mu from y - mu, which is exact there (Sterbenz), so that a law
// concentrated within a relative 1e-9 of its mean still sees where y lies in
// it; elsewhere the quotient's one rounding, or the logs apart where it
// leaves the doubles.
double log_quotient(double y, double mu) {
    if (y > 0.5 * mu && y < 2.0 * mu) return std::log1p((y - mu) / mu);
    const double ratio = y / mu;
    if (ratio >= std::numeric_limits<double>::min() && ratio <= std::numeric_limits<double>::max()) {
        return std::log(ratio);
    }
    return std::log(y) - std::log(mu);
}

// h(a, L) = a expm1(L) - expm1(a L), with e = 1 - a = p - 1, in one of three
// forms, each chosen where the part it subtracts is at most about 3/4 of the
// part it subtracts from (so at most two bits are lost):
//   |L| <= 1/2: the Taylor series sum_{k >= 2} a (1 - a^(k-1)) L^k / k!,
//     whose coefficients are positive, with 1 - a^(k-1) built up as sums of
//     positive parts (1 - a^k = (1 - a^(k-1)) + a^(k-1) e);
//   e <= 1/2 and (L < 0 or e L <= 1): h = e ((L - 1) e^L + 1) - e^L g(-e L),
//     g(z) = expm1(z) - z, the form that keeps the factor e as p -> 1;
//   otherwise the definition, where expm1(a L) is the smaller part.
// For large L the factor e^L is taken out (log_scale = L), so that h
// e^-log_scale cannot overflow.
double compound_deviance_factor_scaled(double a, double L, double& log_scale) {
    const double e = 1.0 - a;
    log_scale = 0.0;
    if (L == 0.0) return 0.0;
    if (std::isnan(L)) return L;
    if (std::fabs(L) <= 0.5) {
        // Terms up to k = 20: L^21 / 21! < 2e-26 relative to L^2 / 2.
        double coefficient[21];
        double one_minus_power = e, power = a;  // 1 - a^(k-1) and a^(k-1) at k = 2
        for (int k = 2; k <= 20; ++k) {
            coefficient[k] = a * one_minus_power;
            one_minus_power += power * e;
            power *= a;
        }
        double sum = 0.0;
        for (int k = 20; k >= 2; --k) sum = sum * L / (k + 1) + coefficient[k];
        return sum * L * L / 2.0;
    }
    if (e <= 0.5 && (L < 0.0 || e * L <= 1.0)) {
        if (L > 2.0) {
            // h e^-L (L - 1 + e^-L is at least 1).
            log_scale = L;
            return e * (L - 1.0 + std::exp(-L)) - exp_excess(-e * L);
        }
        const double exp_L = std::exp(L);
        return e * ((L - 1.0) * exp_L + 1.0) - exp_L * exp_excess(-e * L);
    }
    if (L > kLargestExponent) {
        // h e^-L = a + e e^-L - e^(-e L), with e^-L below the rounding of a.
        log_scale = L;
        return a - std::exp(-e * L);
    }
    return a * std::expm1(L) - std::expm1(a * L);
}

double log_compound_deviance_factor(double a, double L) {
    double log_scale;
    const double scaled = compound_deviance_factor_scaled(a, L, log_scale);
    return log_scale + std::log(scaled);
}

double compound_deviance_exponent(double y, double mu, double phi, double p) {
    const double a = 2.0 - p;
    const double log_factor = a * std::log(mu) - std::log((p - 1.0) * a) - std::log(phi);
    return std::exp(log_factor + log_compound_deviance_factor(a, log_quotient(y, mu)));
}

double unit_deviance(double y, double mu, double p) {
    if (p == 0.0) return (y - mu) * (y - mu);
    if (!(y >= 0.0 && mu > 0.0 && p >= 1.0)) return std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    if (y == 0.0) {
        if (p == 1.0) return 2.0 * mu;
        return p < 2.0 ? 2.0 * std::pow(mu, 2.0 - p) / (2.0 - p) : inf;
    }
    const double L = log_quotient(y, mu);
    // p = 1: d / 2 = y L - (y - mu) = mu (L expm1(L) - g(L)), both parts about
    // L^2 or L^2 / 2 near the mean; p = 2: d / 2 = (y - mu) / mu - L = g(L).
    if (p == 1.0) return 2.0 * mu * (L * std::expm1(L) - exp_excess(L));
    if (p == 2.0) return 2.0 * exp_excess(L);
    if (p < 2.0) return 2.0 * compound_deviance_exponent(y, mu, 1.0, p);
    const double log_factor = (2.0 - p) * std::log(mu) - std::log((p - 1.0) * (p - 2.0));
    const double sum = exp_excess((2.0 - p) * L) + (p - 2.0) * exp_excess(L);
    return 2.0 * std::exp(log_factor + std::log(sum));
}

DevianceInPower::DevianceInPower(double p) : power_(p), argument_scale_(std::max(1.0, p - 1.0)) {
    // c_k = (e^(k-1) - (-a)^(k-1)) / k! with e = p - 1, a = 2 - p: no
    // 1 / ((p-1)(2-p)) to cancel near p = 1 or 2 (de/dp = 1, d(-a)/dp = 1):
    //   c_k' = (k-1) (e^(k-2) - (-a)^(k-2)) / k!,
    //   c_k'' = (k-1)(k-2) (e^(k-3) - (-a)^(k-3)) / k!.
    // Above 2 both e and -a = e - 1 are positive and e^n - (e-1)^n would
    // cancel (by a factor of about e / n): there it is the sum of positive
    // terms e^j (e-1)^(n-1-j), j < n (e - (-a) = 1 at every power).
    const double a = 2.0 - p, e = p - 1.0;
    double difference[kTerms + 1];  // e^n - (-a)^n
    if (p <= 2.0) {
        double e_power = 1.0, a_power = 1.0;
        for (int n = 0; n <= kTerms; ++n) {
            difference[n] = e_power - a_power;
            e_power *= e;
            a_power *= -a;
        }
    } else {
        // s_n = e s_(n-1) + (-a)^(n-1), s_0 = 0.
        double a_power = 1.0;
        difference[0] = 0.0;
        for (int n = 1; n <= kTerms; ++n) {
            difference[n] = e * difference[n - 1] + a_power;
            a_power *= -a;
        }
    }
    double reciprocal_factorial = 0.5;
    for (int k = 2; k < 2 + kTerms; ++k) {
        const int i = k - 2;
        g_[i][0] = difference[k - 1] * reciprocal_factorial;
        g_[i][1] = (k - 1.0) * difference[k - 2] * reciprocal_factorial;
        g_[i][2] = k == 2 ? 0.0 : (k - 1.0) * (k - 2.0) * difference[k - 3] * reciprocal_factorial;
        g_[i][3] = 0.0;
        reciprocal_factorial /= (k + 1);
    }
}

void DevianceInPower::derivatives(double log_y, double log_xi, double L, double& D, double& D_p,
                                  double& D_pp) const {
    const double inverse_xi = std::exp(-log_xi);
    const bool near = near_mean(L);
    // e^(e L) / xi and e^(-a L) / xi, from logs (far in the tails either
    // factor of a product may leave the doubles where these do not).
    derivatives(log_y, L, inverse_xi, near ? 0.0 : std::exp((power_ - 1.0) * L - log_xi),
                near ? 0.0 : std::exp(-(2.0 - power_) * L - log_xi), D, D_p, D_pp);
}
