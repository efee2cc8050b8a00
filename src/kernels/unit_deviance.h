// The unit deviance of the Tweedie laws without cancellation.
//
// For power p and a = 2 - p the unit deviance is
//   d(y, mu) / 2 = y^a / ((1-p) a) - y mu^(1-p) / (1-p) + mu^a / a,
// three terms of the size of y and mu whose sum may be many orders smaller
// (it vanishes to second order at y = mu). With L = log(y / mu) it is
//   d(y, mu) / 2 = mu^a h(a, L) / ((p-1) a),   h(a, L) = a expm1(L) - expm1(a L),
// and h is computed here from forms whose parts do not cancel.
// No R header: these are kernels.

#ifndef PELMORA_UNIT_DEVIANCE_H
#define PELMORA_UNIT_DEVIANCE_H

#include "polynomial.h"
#include <cmath>

// expm1(z) - z, accurate relative to itself for every z.
double exp_excess(double z);

// E(z) = expm1(z) / z (1 at z = 0) and its first two derivatives, each
// accurate relative to itself, times exp(-log_scale) (given as `scale`): in
// range wherever the products are, though e^z or the scale alone may not be.
void relative_expm1(double z, double log_scale, double scale, double& value, double& first,
                    double& second);

// The same given e^z times the scale as `scaled_exp` (read only where
// |z| >= 1/2).
void relative_expm1_scaled(double z, double scaled_exp, double scale, double& value,
                           double& first, double& second);

// log(expm1(z) - z), also where that overflows.
double log_exp_excess(double z);

// log(y / mu) to full relative accuracy for positive y and mu, also where
// y / mu is near 1 or leaves the doubles.
double log_quotient(double y, double mu);

// log h(a, L) for 0 < a < 1 (powers 1 < p < 2): h >= 0, zero only at L = 0.
double log_compound_deviance_factor(double a, double L);

// h(a, L) e^-log_scale, with log_scale (0, or L where h e^-L is the form
// that keeps h in range) set: the same forms as the log's.
double compound_deviance_factor_scaled(double a, double L, double& log_scale);

// The sums of power series in L of the deviance's kind (terms from L^2 on,
// coefficients below 2 s^(k-1) / k!), `pairs` pairs of them held interleaved
// with `stride` (estrin_interleaved_sums()), each of the terms that size =
// |s L| <= 1 needs: K terms leave out at most 4 size^K / (K + 2)! of the
// first, below 1e-17 with 10 terms up to 1/8, 12 up to 1/4, 17 up to 1/2 and
// 19 up to 1.
template <int pairs, int stride>
inline void deviance_series_sums(const double* c, double L, double size, double* out) {
    const SquaredPowers<5> powers(L);
    if (size <= 0.125) {
        estrin_interleaved_sums<10, pairs, stride>(c, powers, out);
    } else if (size <= 0.25) {
        estrin_interleaved_sums<12, pairs, stride>(c, powers, out);
    } else if (size <= 0.5) {
        estrin_interleaved_sums<17, pairs, stride>(c, powers, out);
    } else {
        estrin_interleaved_sums<19, pairs, stride>(c, powers, out);
    }
}

// The deviance part D = d(y, mu) / (2 phi) of the log-density of one power
// p > 1, p != 2, with its first two derivatives in p at fixed y, mu and phi,
// for the log-density's derivatives. With xi = phi y^(p-2), D = G / xi,
//   G = L (E((p-1) L) - E((p-2) L)) = sum_{k >= 2} c_k L^k,
//   c_k = ((p-1)^(k-1) - (2-p)^(k-1) (-1)^(k-1)) / k!,
// E as in relative_expm1(): near the mean (|L| max(1, p-1) <= 1) the
// series, farther the closed form. For 1 < p < 2 every part keeps its
// digits; above 2 both E have arguments of one sign and their difference
// loses up to about 2 (p - 1) of its last digits beyond the series' reach.
class DevianceInPower {
public:
    explicit DevianceInPower(double p);
    // D, D_p and D_pp given log y, log xi and L = log(y / mu) (log_quotient()).
    void derivatives(double log_y, double log_xi, double L, double& D, double& D_p,
                     double& D_pp) const;
    // The same given 1 / xi and, beyond the series' reach, e^((p-1) L) / xi
    // = y mu^(1-p) / phi and e^(-(2-p) L) / xi = mu^(2-p) / phi (for callers
    // that hold them as products of per-mean and per-dispersion factors).
    void derivatives(double log_y, double L, double inverse_xi, double first_scaled,
                     double second_scaled, double& D, double& D_p, double& D_pp) const;
    bool near_mean(double L) const { return std::fabs(L) * argument_scale_ <= kSeriesReach; }

private:
    static constexpr double kSeriesReach = 1.0;
    static const int kTerms = 19;
    // G and its derivatives in p from the series, |L| max(1, p-1) <= 1.
    void series(double L, double& G, double& G_p, double& G_pp) const;
    double power_;
    double argument_scale_;  // max(1, p - 1)
    // c_k from k = 2 and their two p-derivatives, interleaved
    // (deviance_series_sums()), the fourth of each row zero.
    double g_[kTerms][4];
};

// (Inline: the derivatives' batches overlap their elements' sums.)
inline void DevianceInPower::derivatives(double log_y, double L, double inverse_xi,
                                         double first_scaled, double second_scaled, double& D,
                                         double& D_p, double& D_pp) const {
    // D = G / xi and d(1 / xi)/dp = -log y / xi. Scaled by 1 / xi as they
    // are formed: far in the tails G or 1 / xi alone may leave the doubles
    // where D does not.
    double G, G_p, G_pp;  // over xi
    if (!near_mean(L)) {
        // G' = L^2 (E'(e L) - E'(-a L)), G'' = L^3 (E''(e L) - E''(-a L)). For
        // 1 < p < 2 the arguments have opposite signs: at |L| > 1 the
        // differences are of the size of their terms.
        double E1, E1_p, E1_pp, E2, E2_p, E2_pp;
        relative_expm1_scaled((power_ - 1.0) * L, first_scaled, inverse_xi, E1, E1_p, E1_pp);
        relative_expm1_scaled(-(2.0 - power_) * L, second_scaled, inverse_xi, E2, E2_p, E2_pp);
        G = L * (E1 - E2);
        G_p = L * L * (E1_p - E2_p);
        G_pp = L * L * L * (E1_pp - E2_pp);
    } else {
        series(L, G, G_p, G_pp);
        G *= inverse_xi;
        G_p *= inverse_xi;
        G_pp *= inverse_xi;
    }
    D = G;
    D_p = G_p - G * log_y;
    D_pp = G_pp - 2.0 * G_p * log_y + G * log_y * log_y;
}

inline void DevianceInPower::series(double L, double& G, double& G_p, double& G_pp) const {
    // |c_k| <= 2 s^(k-1) / k!, s = max(1, p-1). (A series of 19 terms costs
    // less than the two E of the closed form.)
    static_assert(kTerms == 19, "deviance_series_sums() takes up to 19 terms");
    double sums[4];
    deviance_series_sums<2, 4>(&g_[0][0], L, std::fabs(L) * argument_scale_, sums);
    const double sum = sums[0], sum_p = sums[1], sum_pp = sums[2];
    const double L2 = L * L;
    G = sum * L2;
    G_p = sum_p * L2;
    G_pp = sum_pp * L2;
}

// The unit deviance d(y, mu) of power p (0, 1, 1 < p < 2, 2 and above) for
// y >= 0 (any y at p = 0) and mu > 0, without cancellation however close y
// is to mu: the closed forms' terms at 0, 1 and 2, h(a, L) between 1 and 2,
// and above 2 the sum of non-negative terms
//   d / 2 = mu^(2-p) (g((2-p) L) + (p-2) g(L)) / ((p-1)(p-2)),   g(z) = e^z - 1 - z.
// NaN outside that domain; +Inf where it overflows (y = 0 from power 2 on).
double unit_deviance(double y, double mu, double p);

// d(y, mu) / (2 phi) for 1 < p < 2, y > 0, mu > 0 and phi > 0: the part of
// log f(y) that the mean enters, to full relative accuracy however close y
// is to mu and however large its three terms; +Inf where it overflows.
double compound_deviance_exponent(double y, double mu, double phi, double p);

#endif
