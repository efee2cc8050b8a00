// Double-double arithmetic: a value held as the unevaluated sum hi + lo of
// two doubles, |lo| <= ulp(hi) / 2, carrying about 106 bits (32 digits).
// For the few sums whose result is the small difference of moments many
// orders of magnitude larger. Only IEEE double operations (and a hardware
// fma where there is one, which rounds exactly as the splitting it replaces
// is exact) are used, so the results are the same everywhere. Pure
// functions: they never call into R.
//
// Dekker (1971), "A floating-point technique for extending the available
// precision"; Hida, Li and Bailey (2001), "Algorithms for quad-double
// precision floating point arithmetic".

#ifndef PELMORA_DOUBLE_DOUBLE_H
#define PELMORA_DOUBLE_DOUBLE_H

#include <cmath>

struct DoubleDouble {
    double hi, lo;
    DoubleDouble(double value = 0.0) : hi(value), lo(0.0) {}
    DoubleDouble(double hi_part, double lo_part) : hi(hi_part), lo(lo_part) {}
    double value() const { return hi + lo; }
};

namespace double_double_detail {

// s + e = a + b exactly.
inline DoubleDouble two_sum(double a, double b) {
    const double s = a + b;
    const double v = s - a;
    return {s, (a - (s - v)) + (b - v)};
}

// The same where |a| >= |b| (or a = 0).
inline DoubleDouble quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// p + e = a b exactly. With a hardware fma (64-bit ARM, for one),
// fma(a, b, -p) is the rounding error of the product. Without one, fma() may
// be a slow or, in some C runtimes, an inexact emulation, and Dekker's
// splitting of each factor into two 26-bit halves gives the error instead
// (the compiler then has no fused operation to contract it into). Beyond
// 2^995 the splitting would overflow; such products keep no error term.
inline DoubleDouble two_product(double a, double b) {
    const double p = a * b;
#ifdef FP_FAST_FMA
    return {p, std::fma(a, b, -p)};
#else
    const double too_large = 3.3e299;  // about 2^995
    if (!(std::fabs(a) < too_large && std::fabs(b) < too_large)) return {p, 0.0};
    const double splitter = 134217729.0;  // 2^27 + 1
    const double ta = splitter * a, a_high = ta - (ta - a), a_low = a - a_high;
    const double tb = splitter * b, b_high = tb - (tb - b), b_low = b - b_high;
    return {p, ((a_high * b_high - p) + a_high * b_low + a_low * b_high) + a_low * b_low};
#endif
}

}  // namespace double_double_detail

inline DoubleDouble operator+(const DoubleDouble& a, const DoubleDouble& b) {
    using namespace double_double_detail;
    const DoubleDouble high = two_sum(a.hi, b.hi), low = two_sum(a.lo, b.lo);
    const DoubleDouble partial = quick_two_sum(high.hi, high.lo + low.hi);
    return quick_two_sum(partial.hi, partial.lo + low.lo);
}

inline DoubleDouble operator-(const DoubleDouble& a) { return {-a.hi, -a.lo}; }
inline DoubleDouble operator-(const DoubleDouble& a, const DoubleDouble& b) { return a + (-b); }

inline DoubleDouble operator*(const DoubleDouble& a, const DoubleDouble& b) {
    using namespace double_double_detail;
    const DoubleDouble product = two_product(a.hi, b.hi);
    return quick_two_sum(product.hi, product.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble operator/(const DoubleDouble& a, const DoubleDouble& b) {
    // Long division: each quotient digit's remainder is formed exactly
    // enough that the second digit corrects the first to full precision.
    const double q1 = a.hi / b.hi;
    const DoubleDouble r = a - b * DoubleDouble(q1);
    const double q2 = r.hi / b.hi;
    const DoubleDouble r2 = r - b * DoubleDouble(q2);
    const double q3 = r2.hi / b.hi;
    return DoubleDouble(double_double_detail::quick_two_sum(q1, q2)) + DoubleDouble(q3);
}

inline DoubleDouble& operator+=(DoubleDouble& a, const DoubleDouble& b) { return a = a + b; }
inline DoubleDouble& operator-=(DoubleDouble& a, const DoubleDouble& b) { return a = a - b; }
inline DoubleDouble& operator*=(DoubleDouble& a, const DoubleDouble& b) { return a = a * b; }

// Multiplication by a power of two is exact.
inline DoubleDouble scaled_by_power_of_two(const DoubleDouble& a, int exponent) {
    return {std::ldexp(a.hi, exponent), std::ldexp(a.lo, exponent)};
}

// exp(x); 0 below the doubles' range. About 1e-31 relative.
DoubleDouble dd_exp(const DoubleDouble& x);

// log(x) for x > 0. About 1e-31 relative, or absolute near x = 1.
DoubleDouble dd_log(const DoubleDouble& x);

// lgamma(x), digamma(x) and trigamma(x) for x > 0, given log(x): within a
// few units of 1e-31 of the largest terms of their sums (Stirling's series
// from 30 up, the recurrences below, where log(x) is not used).
struct GammaFamily {
    DoubleDouble log_gamma, digamma, trigamma;
};
GammaFamily dd_gamma_family(const DoubleDouble& x, const DoubleDouble& log_x);

#endif
