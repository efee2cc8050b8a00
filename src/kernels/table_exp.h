// exp() for the hot loops, from a table of 64 powers of 2^(1/64) and a
// short polynomial. The table is built from double-double exponentials when
// the library loads (double_double.cpp, after the constants it uses). No R
// header: a kernel.

#ifndef PELMORA_TABLE_EXP_H
#define PELMORA_TABLE_EXP_H

#include "numerical_blocks.h"
#include <cmath>
#include <cstdint>
#include <cstring>

// exp(x) in double precision within about one unit in the last place, for
// the loops that take one or two per element: x = (64 k + i) log(2) / 64 + r
// with |r| <= log(2) / 128, exp(x) = 2^k 2^(i / 64) exp(r), the 64 powers
// 2^(i / 64) rounded from dd_exp() when the library loads, and exp(r) - 1
// from its Taylor polynomial to r^6 (remainder below 4e-20). Inline, with
// only sums, products and integer operations, it costs a fraction of a
// call of the C library's exp(). Beyond |x| = 708, where results leave the
// normal doubles, and for NaN, std::exp().
struct ExpTable {
    ExpTable();
    double two_to_fraction[64];
    // log(2) / 64 = step_high + step_low, step_high with 24 significant
    // bits, so that k step_high is exact for the |k| < 2^17 that occur.
    double step_high, step_low;
};
extern const ExpTable kExpTable;

inline double table_exp(double x) {
    if (!(std::fabs(x) <= kNormalExponent)) return std::exp(x);
    // Adding and removing 1.5 * 2^52 rounds to the nearest whole number
    // (k is taken from the integer, so that a compiler that drops the pair
    // leaves |r| <= log(2) / 64, where the polynomial is still exact).
    const double shifter = 6755399441055744.0;
    const int whole = static_cast<int>((x * 92.332482616893658 + shifter) - shifter);
    const double k = whole;  // about x 64 / log(2)
    const int fraction = whole & 63;
    const std::int64_t power = (whole - fraction) / 64;
    const double r = (x - k * kExpTable.step_high) - k * kExpTable.step_low;
    const double polynomial =
        r + r * r *
                (1.0 / 2 +
                 r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720)))));
    std::uint64_t bits;
    std::memcpy(&bits, &kExpTable.two_to_fraction[fraction], sizeof bits);
    bits += static_cast<std::uint64_t>(power) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return scale + scale * polynomial;
}

#endif
