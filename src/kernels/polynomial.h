// Polynomials evaluated by Estrin's scheme: sum_{k<n} c_k x^k as a tree of
// products by x, x^2, x^4, ... instead of Horner's chain of n - 1 dependent
// multiply-adds, so that a sum's latency is that of about log2(n) of them and
// several sums overlap in the processor. For |x| <= 1 its rounding errors are
// bounded as Horner's are. No R header: a kernel.

#ifndef PELMORA_POLYNOMIAL_H
#define PELMORA_POLYNOMIAL_H

// The powers x, x^2, x^4, ..., x^(2^(levels-1)).
template <int levels>
struct SquaredPowers {
    double at[levels];
    explicit SquaredPowers(double x) {
        at[0] = x;
        for (int k = 1; k < levels; ++k) at[k] = at[k - 1] * at[k - 1];
    }
};

namespace polynomial_detail {

constexpr int largest_power_of_two_below(int n, int m = 1) {
    return 2 * m < n ? largest_power_of_two_below(n, 2 * m) : m;
}
constexpr int log2_of(int m) { return m <= 1 ? 0 : 1 + log2_of(m / 2); }

// c[0 .. n) split at the largest power of two m below n: low + high x^m.
template <int n>
struct Estrin {
    template <int levels>
    static double sum(const double* c, const SquaredPowers<levels>& x) {
        constexpr int m = largest_power_of_two_below(n);
        static_assert(log2_of(m) < levels, "powers of x up to the split are given");
        return Estrin<m>::sum(c, x) + Estrin<n - m>::sum(c + m, x) * x.at[log2_of(m)];
    }
};
template <>
struct Estrin<1> {
    template <int levels>
    static double sum(const double* c, const SquaredPowers<levels>&) {
        return c[0];
    }
};

}  // namespace polynomial_detail

// sum_{k<n} c[k] x^k, given x's squared powers.
template <int n, int levels>
inline double estrin_sum(const double* c, const SquaredPowers<levels>& x) {
    return polynomial_detail::Estrin<n>::sum(c, x);
}

// The sums of `count` polynomials of n terms each at one x.
template <int n, int count>
inline void estrin_sums(const double* const (&c)[count], double x, double* out) {
    const SquaredPowers<5> powers(x);
    for (int f = 0; f < count; ++f) out[f] = estrin_sum<n>(c[f], powers);
}

#endif
