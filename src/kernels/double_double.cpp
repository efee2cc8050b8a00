// Elementary and gamma-family functions in double-double arithmetic.

#include "double_double.h"
#include "table_exp.h"
#include "numerical_blocks.h"
#include <limits>

namespace {

const DoubleDouble kLog2Extended(0.69314718055994529, 2.3190468138462996e-17);
const DoubleDouble kHalfLog2Pi(kLogSqrt2Pi, -3.8782941580672414e-17);

// Below 30 the functions are carried up by their recurrences; from 30 on
// Stirling's series to the 14th Bernoulli number is complete to 1e-35.
const double kSeriesFrom = 30.0;
const int kBernoulliTerms = 14;

// B_2k = numerator / denominator, k = 1 .. 14.
const double kBernoulliNumerator[kBernoulliTerms] = {
    1, -1, 1, -1, 5, -691, 7, -3617, 43867, -174611, 854513, -236364091, 8553103,
    -23749461029.0};
const double kBernoulliDenominator[kBernoulliTerms] = {6,  30,  42,  30,   66,  2730, 6,
                                                       510, 798, 330, 138, 2730, 6,    870};

// B_2k divided by the whole numbers each series attaches to it, in
// double-double: the fractions are formed once.
struct BernoulliCoefficients {
    DoubleDouble log_gamma[kBernoulliTerms];  // B_2k / (2k (2k - 1))
    DoubleDouble digamma[kBernoulliTerms];    // B_2k / (2k)
    DoubleDouble trigamma[kBernoulliTerms];   // B_2k
    BernoulliCoefficients() {
        for (int i = 0; i < kBernoulliTerms; ++i) {
            const double two_k = 2.0 * (i + 1);
            const DoubleDouble b = DoubleDouble(kBernoulliNumerator[i]) / kBernoulliDenominator[i];
            log_gamma[i] = b / (two_k * (two_k - 1.0));
            digamma[i] = b / two_k;
            trigamma[i] = b;
        }
    }
};

// Made when the library is loaded, before any caller's thread can use it
// (a race checker cannot see the guard of a static made on first use).
const BernoulliCoefficients kBernoulli;

// 1 / n!, n = 0 .. 11, for exp()'s Taylor series.
const int kTaylorTerms = 12;
struct InverseFactorials {
    DoubleDouble value[kTaylorTerms];
    InverseFactorials() {
        value[0] = 1.0;
        for (int n = 1; n < kTaylorTerms; ++n) value[n] = value[n - 1] / DoubleDouble(n);
    }
};

const InverseFactorials kInverseFactorials;

// The number of the series' terms that matter at r = 1 / x^2, x >= 30:
// those above 1e-34 of the first (the coefficients' sizes differ by less
// than their powers of r shrink, so they fall steadily).
int terms_needed(const DoubleDouble (&coefficient)[kBernoulliTerms], double r) {
    const double first = std::fabs(coefficient[0].hi);
    double power = r;
    for (int n = 1; n < kBernoulliTerms; ++n, power *= r) {
        if (std::fabs(coefficient[n].hi) * power < 1e-34 * first) return n;
    }
    return kBernoulliTerms;
}

// sum_k coefficient[k] r^k, k = 0 .. n - 1, by Horner's rule.
DoubleDouble series_in(const DoubleDouble (&coefficient)[kBernoulliTerms], const DoubleDouble& r,
                       int n) {
    DoubleDouble sum = coefficient[n - 1];
    for (int i = n - 2; i >= 0; --i) sum = coefficient[i] + sum * r;
    return sum;
}

}  // namespace

DoubleDouble dd_exp(const DoubleDouble& x) {
    if (x.hi > kLogLargestDouble) return std::numeric_limits<double>::infinity();
    if (x.hi < kLogHalfSmallestSubnormal) return 0.0;
    // x = k log 2 + 64 r with |r| <= log(2) / 128; exp(r) - 1 from its
    // Taylor series (to r^11 / 11!, beyond which the terms are below 1e-35),
    // then squared six times as (1 + s)^2 - 1 = s (2 + s), which keeps s's
    // relative precision.
    const double k = std::nearbyint(x.hi / kLog2Extended.hi);
    const DoubleDouble r = scaled_by_power_of_two(x - kLog2Extended * DoubleDouble(k), -6);
    const DoubleDouble* coefficient = kInverseFactorials.value;
    DoubleDouble s = coefficient[kTaylorTerms - 1];
    for (int n = kTaylorTerms - 2; n >= 1; --n) s = coefficient[n] + s * r;
    s = s * r;
    for (int i = 0; i < 6; ++i) s = s * (DoubleDouble(2.0) + s);
    return scaled_by_power_of_two(DoubleDouble(1.0) + s, static_cast<int>(k));
}

DoubleDouble dd_log(const DoubleDouble& x) {
    if (!(x.hi > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (x.hi == std::numeric_limits<double>::infinity()) return x.hi;
    if (x.hi < std::numeric_limits<double>::min()) {
        // A subnormal x: exp(-log x) would overflow. Scaling by a power of
        // two is exact.
        return dd_log(scaled_by_power_of_two(x, 600)) - kLog2Extended * DoubleDouble(600.0);
    }
    // One Newton step for exp(y) = x from the double logarithm doubles its
    // 53 bits.
    const DoubleDouble y = std::log(x.hi);
    return y + (x * dd_exp(-y) - DoubleDouble(1.0));
}

ExpTable::ExpTable() {
    for (int i = 0; i < 64; ++i) {
        two_to_fraction[i] = dd_exp(kLog2Extended * DoubleDouble(i / 64.0)).value();
    }
    const DoubleDouble step = scaled_by_power_of_two(kLog2Extended, -6);
    step_high = static_cast<float>(step.hi);
    step_low = (step - DoubleDouble(step_high)).value();
}

// After kLog2Extended, which it uses: the objects of one file are initialised in the
// order of their definitions (the Taylor coefficients on first use).
const ExpTable kExpTable;

GammaFamily dd_gamma_family(const DoubleDouble& x, const DoubleDouble& log_x) {
    // lgamma(x) = lgamma(x + n) - log(x (x + 1) ... (x + n - 1)),
    // psi(x) = psi(x + n) - sum 1 / (x + i), psi'(x) = psi'(x + n) + sum 1 / (x + i)^2.
    DoubleDouble shifted = x, product = 1.0, inverses = 0.0, inverse_squares = 0.0;
    while (shifted.hi < kSeriesFrom) {
        const DoubleDouble inverse = DoubleDouble(1.0) / shifted;
        product *= shifted;
        inverses += inverse;
        inverse_squares += inverse * inverse;
        shifted += 1.0;
    }
    const DoubleDouble log_shifted = shifted.hi == x.hi ? log_x : dd_log(shifted);
    const DoubleDouble inverse = DoubleDouble(1.0) / shifted;
    const DoubleDouble r2 = inverse * inverse;
    const BernoulliCoefficients& b = kBernoulli;
    const int n = terms_needed(b.trigamma, r2.hi);  // the most slowly falling of the three
    GammaFamily result;
    result.log_gamma = (shifted - DoubleDouble(0.5)) * log_shifted - shifted + kHalfLog2Pi +
                       series_in(b.log_gamma, r2, n) * inverse;
    if (!(product.hi == 1.0 && product.lo == 0.0)) result.log_gamma -= dd_log(product);
    result.digamma = log_shifted - scaled_by_power_of_two(inverse, -1) -
                     series_in(b.digamma, r2, n) * r2 - inverses;
    result.trigamma = inverse + scaled_by_power_of_two(r2, -1) +
                      series_in(b.trigamma, r2, n) * r2 * inverse + inverse_squares;
    return result;
}
