// Polynomials evaluated by Estrin's scheme: sum_{k<n} c_k x^k as a tree of
// products by x, x^2, x^4, ... instead of Horner's chain of n - 1 dependent
// multiply-adds, so that a sum's latency is that of about log2(n) of them and
// several sums overlap in the processor. For |x| <= 1 its rounding errors are
// bounded as Horner's are. Polynomials are summed two at a time, their
// coefficients held interleaved. No R header: a kernel.

#ifndef PELMORA_POLYNOMIAL_H
#define PELMORA_POLYNOMIAL_H

#include <cstring>

// The powers x, x^2, x^4, ..., x^(2^(levels-1)).
template <int levels>
struct SquaredPowers {
    double at[levels];
    explicit SquaredPowers(double x) {
        at[0] = x;
        for (int k = 1; k < levels; ++k) at[k] = at[k - 1] * at[k - 1];
    }
};

// Two doubles operated on together: with GCC's and Clang's vector types, one
// 128-bit register (SSE2 on x86-64, NEON on 64-bit ARM), which halves the
// instructions of two polynomials summed side by side. Each lane's
// operations are those of one polynomial's scalar sum, in the same order.
#if defined(__GNUC__)
typedef double DoublePair __attribute__((vector_size(2 * sizeof(double))));
#else
struct DoublePair {
    double lane[2];
    double operator[](int k) const { return lane[k]; }
};
inline DoublePair operator+(DoublePair a, DoublePair b) {
    return DoublePair{{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}};
}
inline DoublePair operator*(DoublePair a, double b) {
    return DoublePair{{a.lane[0] * b, a.lane[1] * b}};
}
inline DoublePair operator*(DoublePair a, DoublePair b) {
    return DoublePair{{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}};
}
#endif

inline DoublePair load_pair(const double* c) {
    DoublePair pair;
    std::memcpy(&pair, c, sizeof pair);
    return pair;
}

namespace polynomial_detail {

constexpr int largest_power_of_two_below(int n, int m = 1) {
    return 2 * m < n ? largest_power_of_two_below(n, 2 * m) : m;
}
constexpr int log2_of(int m) { return m <= 1 ? 0 : 1 + log2_of(m / 2); }

// Terms [0, n) of two polynomials, term k of both at c + k stride, split at
// the largest power of two m below n: low + high x^m.
template <int n, int stride>
struct EstrinPairs {
    template <int levels>
    static DoublePair sum(const double* c, const SquaredPowers<levels>& x) {
        constexpr int m = largest_power_of_two_below(n);
        static_assert(log2_of(m) < levels, "powers of x up to the split are given");
        return EstrinPairs<m, stride>::sum(c, x) +
               EstrinPairs<n - m, stride>::sum(c + m * stride, x) * x.at[log2_of(m)];
    }
};
template <int stride>
struct EstrinPairs<1, stride> {
    template <int levels>
    static DoublePair sum(const double* c, const SquaredPowers<levels>&) {
        return load_pair(c);
    }
};

}  // namespace polynomial_detail

// Polynomials held interleaved, term k of polynomial f at c[k * stride + f]
// (stride even: a row of pairs): the sums of the first n terms of
// polynomials 0 .. 2 pairs at x, out[f] for polynomial f.
template <int n, int pairs, int stride, int levels>
inline void estrin_interleaved_sums(const double* c, const SquaredPowers<levels>& x,
                                    double* out) {
    static_assert(stride % 2 == 0 && 2 * pairs <= stride, "pairs lie within a term's row");
    for (int q = 0; q < pairs; ++q) {
        const DoublePair sum = polynomial_detail::EstrinPairs<n, stride>::sum(c + 2 * q, x);
        out[2 * q] = sum[0];
        out[2 * q + 1] = sum[1];
    }
}

#endif
