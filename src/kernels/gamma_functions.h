// The log gamma function, and the digamma and trigamma functions in the
// forms the derivatives of the compound log-density need: log(x) -
// digamma(x), which is small where digamma(x) and log(x) are each large, and
// the combination whose leading terms cancel in the power's curvature. No R
// header: a kernel.

#ifndef PELMORA_GAMMA_FUNCTIONS_H
#define PELMORA_GAMMA_FUNCTIONS_H

#include <cmath>
#include <math.h>

// log Gamma(x) for x > 0. glibc's lgamma() stores the sign of Gamma(x) in the
// global `signgam`, a write shared by all threads; lgamma_r() is the same
// computation with the sign returned instead, so the values are those of
// lgamma() and concurrent calls do not race. Elsewhere lgamma() itself.
inline double log_gamma(double x) {
#if defined(__GLIBC__) && defined(__USE_MISC)
    int sign;
    return ::lgamma_r(x, &sign);
#else
    return std::lgamma(x);
#endif
}

// log(x) - digamma(x) and trigamma(x) for x > 0: the recurrences psi(x) =
// psi(x + 1) - 1/x and psi'(x) = psi'(x + 1) + 1/x^2 up to x >= 10, then the
// asymptotic series, whose first omitted terms are below 1e-17 relative
// there. log(x) - psi(x), about 1 / (2x), is summed as it stands: no large
// logarithms cancel.
inline double log_minus_digamma(double x) {
    double result = 0.0, shifted = x;
    while (shifted < 10.0) {
        result += 1.0 / shifted;
        shifted += 1.0;
    }
    if (shifted != x) result += std::log(x / shifted);
    const double r2 = 1.0 / (shifted * shifted);
    return result + 0.5 / shifted +
           r2 * (1.0 / 12 -
                 r2 * (1.0 / 120 -
                       r2 * (1.0 / 252 -
                             r2 * (1.0 / 240 -
                                   r2 * (1.0 / 132 - r2 * (691.0 / 32760 - r2 / 12))))));
}

inline double trigamma(double x) {
    double result = 0.0;
    while (x < 10.0) {
        result += 1.0 / (x * x);
        x += 1.0;
    }
    const double r = 1.0 / x, r2 = r * r;
    return result + r + 0.5 * r2 +
           r * r2 *
               (1.0 / 6 -
                r2 * (1.0 / 30 -
                      r2 * (1.0 / 42 -
                            r2 * (1.0 / 30 -
                                  r2 * (5.0 / 66 - r2 * (691.0 / 2730 - r2 * 7.0 / 6))))));
}

// log(x) - digamma(x) + 1 - x trigamma(x), about -1 / (12 x^2): for x >= 10
// from the two asymptotic series at once, -sum B_2k (2k - 1) / (2k) x^-2k,
// where the leading terms cancel exactly; below, from the functions.
inline double shape_curvature(double x) {
    if (x < 10.0) return log_minus_digamma(x) + 1.0 - x * trigamma(x);
    const double r2 = 1.0 / (x * x);
    // B_2k (2k - 1) / (2k) for k = 1 .. 7.
    return -r2 * (1.0 / 12 -
                  r2 * (1.0 / 40 -
                        r2 * (5.0 / 252 -
                              r2 * (7.0 / 240 -
                                    r2 * (3.0 / 44 - r2 * (691.0 * 11 / 32760 - r2 * 13.0 / 12))))));
}

// digamma(x) for x > 0.
inline double digamma(double x) { return std::log(x) - log_minus_digamma(x); }

#endif
