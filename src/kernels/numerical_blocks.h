// The numerical building blocks the kernels share: constants, the edges of
// the doubles that thresholds are drawn from, the series' term cut-off, one
// log-sum-exp accumulator, log-factorials, the gamma lower tail at tiny
// arguments and the Poisson member's lattice. No R header: a kernel.

#ifndef PELMORA_NUMERICAL_BLOCKS_H
#define PELMORA_NUMERICAL_BLOCKS_H

#include "gamma_functions.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

// pi, log(2 pi), log(sqrt(2 pi)) and 1 / sqrt(2 pi), to the doubles' precision.
constexpr double kPi = 3.141592653589793238462643383279502884;
constexpr double kLog2 = 0.693147180559945309417232121458;
constexpr double kLog2Pi = 1.837877066409345483560659472811;
constexpr double kLogSqrt2Pi = 0.918938533204672741780329736406;
constexpr double kInverseSqrt2Pi = 0.398942280401432677939946059934;

// The edges of exp() in the doubles: above log(DBL_MAX) = 709.78 it
// overflows, below log(DBL_MIN) = -708.40 its value is subnormal (fewer
// digits), and below log(2^-1075) = -745.13, half the smallest subnormal,
// it rounds to 0.
constexpr double kLogLargestDouble = 709.782712893383996843;
constexpr double kLogSmallestNormal = -708.396418532264106224;
constexpr double kLogHalfSmallestSubnormal = -745.133219101941108420;
static_assert(DBL_MAX_EXP == 1024 && DBL_MIN_EXP == -1021 && DBL_MANT_DIG == 53,
              "the edges above are those of IEEE 754 doubles");

// exp(z) and exp(-z) are both normal doubles for |z| <= kNormalExponent;
// below kModerateExponent they are with e^8 (about 3e3) to spare, room for
// the factors that multiply them.
constexpr double kNormalExponent = 708.0;
constexpr double kModerateExponent = 700.0;
static_assert(kNormalExponent < -kLogSmallestNormal && kNormalExponent < kLogLargestDouble,
              "exp(+-kNormalExponent) is normal");

// A series is summed until its terms fall more than this many log units
// below the largest met: exp(-37) ~ 8.5e-17 is below half the spacing of
// the doubles near 1, and beyond the mode the terms of every series summed
// here shrink faster than geometrically, so the omitted tail cannot move
// the rounded sum.
constexpr double kTermCutoff = 37.0;

// The sum of exp(t) over terms t (each times a weight), held as the largest
// t and the sum scaled by exp(-largest), so that the exponential never sees
// a positive argument. Exp is the exponential used (the exact one, or the
// table's in the hot paths; the same accumulator either way).
inline double exact_exp(double x) { return std::exp(x); }

template <double (*Exp)(double) = exact_exp>
struct LogSumExp {
    double max_term = -std::numeric_limits<double>::infinity();
    double scaled_sum = 0.0;

    void add(double t, double weight = 1.0) {
        if (t == -std::numeric_limits<double>::infinity()) return;  // a zero term
        if (t > max_term) {
            scaled_sum = scaled_sum * Exp(max_term - t) + weight;
            max_term = t;
        } else {
            scaled_sum += weight * Exp(t - max_term);
        }
    }
    // True when t is negligible against the largest term; NaN and a zero
    // term (while every term so far is zero too) also end a sum, so that no
    // input walks forever.
    bool negligible(double t) const {
        return !(t >= max_term - kTermCutoff) || t == -std::numeric_limits<double>::infinity();
    }
    double log_value() const { return max_term + std::log(scaled_sum); }
};

// log(exp(a) + exp(b)) without overflow or underflow.
inline double log_add_exp(double a, double b) {
    if (a < b) std::swap(a, b);
    if (b == -std::numeric_limits<double>::infinity()) return a;
    return a + std::log1p(std::exp(b - a));
}

// log(k!) for whole k >= 0: a table up to kTabulatedFactorials, lgamma()
// beyond (and for k that are not whole). The factorials up to 14! are exact
// in doubles (below 2^53), so those entries are one rounding of log(); the
// others are lgamma(k + 1). Filled when the library is loaded, before any
// thread can read it.
class LogFactorials {
public:
    static constexpr int kTabulatedFactorials = 512;
    static constexpr int kExactFactorials = 15;
    LogFactorials() {
        double factorial = 1.0;
        for (int k = 0; k < kTabulatedFactorials; ++k) {
            if (k > 0 && k < kExactFactorials) factorial *= k;
            value_[k] = k < kExactFactorials ? std::log(factorial) : log_gamma(k + 1.0);
        }
    }
    double operator()(double k) const {
        const bool tabulated = k >= 0.0 && k < kTabulatedFactorials &&
                               static_cast<double>(static_cast<int>(k)) == k;
        return tabulated ? value_[static_cast<int>(k)] : log_gamma(k + 1.0);
    }

private:
    double value_[kTabulatedFactorials];
};
extern const LogFactorials kLogFactorial;

// log P(X <= x) for X gamma with shape k and unit scale, where x is so small
// that R's pgamma() sees it rounded or as 0 (below kTinyGammaArgument):
//   P(X <= x) = x^k / Gamma(k + 1) (1 - k x / (k + 1) + ...),
// whose first term is exact to the doubles there.
constexpr double kTinyGammaArgument = 1e-290;
inline double tiny_gamma_log_lower_tail(double log_x, double shape) {
    return shape * log_x - log_gamma(shape + 1.0);
}

// A positive double with full precision: neither subnormal, zero, infinite
// nor NaN.
inline bool is_normal_number(double v) {
    return v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max();
}

// log(value), where value is a product whose factors' logs sum to
// log_a + log_b: from value itself while it is a normal number (one
// rounding), else from the logs, which stay finite where it under- or
// overflowed.
inline double log_of_product(double value, double log_a, double log_b) {
    return is_normal_number(value) ? std::log(value) : log_a + log_b;
}

// The Poisson member's points {0, phi, 2 phi, ...}: x / phi within a
// relative kLatticeTolerance of a whole count is that count (x computed as
// k * phi rounds; the tolerance is far above that rounding and far below the
// spacing of counts up to 1e9).
constexpr double kLatticeTolerance = 1e-9;
inline bool on_lattice(double k) {
    return std::fabs(k - std::round(k)) <= kLatticeTolerance * std::max(1.0, std::fabs(k));
}
// The count of x, or NaN off the lattice (an infinite quotient stays infinite).
inline double lattice_count(double x, double phi) {
    const double k = x / phi;
    if (std::isinf(k)) return k;
    return on_lattice(k) ? std::round(k) : std::numeric_limits<double>::quiet_NaN();
}

#endif
