// The regularized incomplete gamma function on the log scale
// (incomplete_gamma.h).
//
// Both tails carry the factor t(a, z) = z^a e^-z / Gamma(a + 1):
//   P(a, z) = t(a, z) sum_{j >= 0} z^j / ((a + 1) (a + 2) ... (a + j)),
//   Q(a, z) = a t(a, z) / (z + 1 - a - 1 (1 - a) / (z + 3 - a - 2 (2 - a) / (z + 5 - a - ...))),
// the first a series of positive terms whose ratios z / (a + j) fall below
// 1 once j > z - a, the second Legendre's continued fraction, which
// converges fast where z is beyond a by more than the gamma law's spread
// (Numerical Recipes, section 6.2). Each gives its own tail on the log
// scale to the rounding of its terms, however small; the other tail is 1
// minus it, which costs at most a few units in the last place where the
// tail given is not near 1. At the boundary, z = a + 1, the fraction's Q is
// at most 1/2 or so, and the series' P falls from 0.98 at shape 0.1 to 0.86
// at 1 and 0.55 at 100: 1 - P keeps Q to a few 1e-14 relative (the
// rounding of P times P / Q) where it is 0.02.
//
// Below shape 0.1, 1 - P loses the digits of a small Q (Q(a, 1) is about
// 0.2 a). Near z = a either form takes about sqrt(74 a) steps, 100 at shape
// 150, still faster than R's pgamma() there (0.21 against 0.31 us); beyond
// shape 200 R's pgamma() serves, with its uniform asymptotic form.

#include "incomplete_gamma.h"
#include "gamma_functions.h"
#include "numerical_blocks.h"
#include "poisson_terms.h"
#include "r_maths.h"
#include <cmath>
#include <limits>

namespace {

const double kLowestOwnShape = 0.1;
const double kHighestOwnShape = 200.0;
const double kEpsilon = std::numeric_limits<double>::epsilon() / 2.0;
// Far more steps than either form takes within its range (about
// sqrt(74 a) + 10 near z = a).
const int kMostSteps = 1000;
// The continued fraction's convergents are scaled by 2^-300 from 2^300 on,
// far within the doubles' range for the few steps between scalings.
const double kRescaleAbove = 0x1p300;
const double kRescaleBy = 0x1p-300;

// log t(a, z), the Poisson term of a at mean z: below shape 15 its direct
// form, whose terms a log z, z and lgamma(a + 1) are each at most a few
// hundred where t is not far below the doubles, so that their rounding is
// a few units in 1e-14 of the probability; from 15 on the saddle-point
// form, whose pieces are small near z = a.
double log_leading_factor(double a, double z, double log_z) {
    return log_poisson_term_given_log(a, z, log_z);
}

// sum_{j >= 0} z^j / ((a + 1) ... (a + j)), four terms a step: with d_i = a + j + i,
// the four after the term T of j are
//   T z/d_1 (1 + z/d_2 (1 + z/d_3 (1 + z/d_4))) = T z N / D,
//   N = d_2 d_3 d_4 + z (d_3 d_4 + z (d_4 + z)),   D = d_1 d_2 d_3 d_4,
// and the last of them is T z^4 / D: one division for four terms, where a
// term at a time waits on one division each. (Below z = a + 1 <= 201 the
// terms fall from the first, and D stays below 1e11 over the steps taken.)
double lower_series(double a, double z) {
    const double z4 = (z * z) * (z * z);
    double sum = 1.0, term = 1.0, d = a;
    for (int j = 0; j < kMostSteps; j += 4) {
        const double d1 = d + 1.0, d2 = d + 2.0, d3 = d + 3.0, d4 = d + 4.0;
        d = d4;
        const double d34 = d3 * d4;
        const double inverse = 1.0 / (d1 * d2 * d34);
        sum += term * z * (d2 * d34 + z * (d34 + z * (d4 + z))) * inverse;
        term *= z4 * inverse;
        if (term < kEpsilon * sum) return sum;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Legendre's continued fraction for Q(a, z) / (a t(a, z)),
//   1 / (b_0 + a_1 / (b_1 + a_2 / (b_2 + ...))),  b_i = z + 2 i + 1 - a,  a_i = -i (i - a),
// by the forward recurrences of the convergents' numerators and
// denominators, A_i = b_i A_(i-1) + a_i A_(i-2) and the same for B: no
// division in the loop, where Lentz's method takes two dependent ones a
// step. They grow about as i! 2^i, and are scaled down together before
// they could overflow. The fraction has settled when two convergents agree
// to the rounding: |A_i B_(i-1) - A_(i-1) B_i| <= eps |A_i B_(i-1)|.
double upper_fraction(double a, double z) {
    // (Convergent i of the denominator b_0 + ... is A_i / B_i.)
    double A_before = 1.0, B_before = 0.0, A = z + 1.0 - a, B = 1.0;
    double b = A;
    for (int i = 1; i < kMostSteps; ++i) {
        b += 2.0;
        const double numerator = -i * (i - a);
        const double A_next = b * A + numerator * A_before;
        const double B_next = b * B + numerator * B_before;
        A_before = A;
        B_before = B;
        A = A_next;
        B = B_next;
        if (std::fabs(A * B_before - A_before * B) <= kEpsilon * std::fabs(A * B_before)) {
            return B / A;
        }
        if (std::fabs(A) > kRescaleAbove) {
            A *= kRescaleBy;
            B *= kRescaleBy;
            A_before *= kRescaleBy;
            B_before *= kRescaleBy;
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double log_incomplete_gamma(double a, double z, bool lower_tail) {
    return log_incomplete_gamma(a, z, std::log(z), lower_tail);
}

double log_incomplete_gamma(double a, double z, double log_z, bool lower_tail) {
    if (!(a >= kLowestOwnShape && a < kHighestOwnShape && is_normal_number(z) &&
          z < std::numeric_limits<double>::infinity())) {
        return gamma_probability(z, a, 1.0, lower_tail, true);
    }
    const double log_factor = log_leading_factor(a, z, log_z);
    const bool series_side = z < a + 1.0;
    const double form = series_side ? lower_series(a, z) : upper_fraction(a, z);
    if (std::isnan(form)) return gamma_probability(z, a, 1.0, lower_tail, true);
    // log P on the series' side, log Q on the fraction's.
    const double log_given = series_side ? log_factor + std::log(form)
                                         : log_factor + std::log(a * form);
    if (series_side == lower_tail) return log_given;
    return std::log1p(-std::exp(log_given));
}

namespace {

const double kQuantileTolerance = 1e-6;
const int kQuantileSteps = 16;

}  // namespace

double wilson_hilferty_quantile(double z, double a) {
    const double root = 1.0 - 1.0 / (9.0 * a) + z / (3.0 * std::sqrt(a));
    return root > 0.0 ? a * root * root * root : 0.0;
}

double unit_gamma_quantile(double log_p, double a, bool lower_tail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!(a >= kLowestOwnShape && a < kHighestOwnShape && log_p < 0.0 &&
          log_p > -std::numeric_limits<double>::infinity())) {
        return nan;
    }
    double x = wilson_hilferty_quantile(normal_quantile(log_p, 0.0, 1.0, lower_tail, true), a);
    // P(a, x) <= x^a / Gamma(a + 1) (as e^-t <= 1), so that the root of the
    // bound lies below the quantile, and closes on it as the level falls.
    const double log_lower = lower_tail ? log_p : std::log(-std::expm1(log_p));
    const double below = std::exp((log_lower + log_gamma(a + 1.0)) / a);
    if (!(x > below)) x = below;
    if (!(x > 0.0 && x < std::numeric_limits<double>::infinity())) return nan;
    const double sign = lower_tail ? 1.0 : -1.0;
    for (int step = 0; step < kQuantileSteps; ++step) {
        const double log_x = std::log(x);
        const double log_tail = log_incomplete_gamma(a, x, log_x, lower_tail);
        // d log T / d log x = +-x f(x) / T, and x f(x) = a t(a, x).
        const double slope = sign * std::exp(std::log(a) + log_leading_factor(a, x, log_x) - log_tail);
        const double move = -(log_tail - log_p) / slope;
        if (!std::isfinite(move)) return nan;
        x *= std::exp(std::max(-1.0, std::min(1.0, move)));
        if (std::fabs(move) < kQuantileTolerance) return x;
    }
    return nan;
}
