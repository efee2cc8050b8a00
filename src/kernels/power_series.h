// Truncated power series in doubles: the arithmetic that builds expansions'
// coefficients once per power (products, reciprocals, exponentials, square
// roots and reversion), each to a given number of terms. No R header: a
// kernel.

#ifndef PELMORA_POWER_SERIES_H
#define PELMORA_POWER_SERIES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

typedef std::vector<double> Series;

// The product of two power series, to `terms` terms.
inline Series series_product(const Series& a, const Series& b, std::size_t terms) {
    Series product(terms, 0.0);
    for (std::size_t i = 0; i < std::min(a.size(), terms); ++i) {
        if (a[i] == 0.0) continue;
        for (std::size_t j = 0; j < std::min(b.size(), terms - i); ++j) {
            product[i + j] += a[i] * b[j];
        }
    }
    return product;
}

// 1 / a for a[0] != 0, to a.size() terms.
inline Series series_reciprocal(const Series& a) {
    Series r(a.size(), 0.0);
    r[0] = 1.0 / a[0];
    for (std::size_t n = 1; n < a.size(); ++n) {
        double sum = 0.0;
        for (std::size_t k = 1; k <= n; ++k) sum += a[k] * r[n - k];
        r[n] = -sum * r[0];
    }
    return r;
}

// exp(a) for a[0] = 0, from n e_n = sum_k k a_k e_(n-k).
inline Series series_exp(const Series& a) {
    Series e(a.size(), 0.0);
    e[0] = 1.0;
    for (std::size_t n = 1; n < a.size(); ++n) {
        double sum = 0.0;
        for (std::size_t k = 1; k <= n; ++k) sum += k * a[k] * e[n - k];
        e[n] = sum / n;
    }
    return e;
}

// sqrt(a) for a[0] = 1, from s^2 = a.
inline Series series_sqrt(const Series& a) {
    Series s(a.size(), 0.0);
    s[0] = 1.0;
    for (std::size_t n = 1; n < a.size(); ++n) {
        double sum = a[n];
        for (std::size_t k = 1; k < n; ++k) sum -= s[k] * s[n - k];
        s[n] = 0.5 * sum;
    }
    return s;
}

// The inverse series x(y) of y(x) = sum_{k >= 1} a_k x^k (a[0] = 0, a[1] !=
// 0), to a.size() terms, by Lagrange's inversion: [y^k] x = [x^(k-1)]
// (x / y(x))^k / k.
inline Series series_reversion(const Series& a) {
    const std::size_t terms = a.size();
    Series quotient(a.begin() + 1, a.end());  // y(x) / x
    quotient.push_back(0.0);
    const Series ratio = series_reciprocal(quotient);  // x / y(x)
    Series inverse(terms, 0.0), power(1, 1.0);
    for (std::size_t k = 1; k < terms; ++k) {
        power = series_product(power, ratio, terms);
        inverse[k] = power[k - 1] / k;
    }
    return inverse;
}

#endif
