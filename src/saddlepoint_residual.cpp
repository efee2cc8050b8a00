// The saddle-point form of the compound Poisson-gamma density and its
// residual's series (see saddlepoint_residual.h).
//
// The series' coefficients (saddlepoint_series.h) are exact polynomials in
// p; from n of about 13 on they grow like a factorial (by about 10 from n to
// n + 2 near p = 1 or 2). With 16 terms and xi <= 0.1 the first omitted
// term is below 2e-18 (|a_17| <= 0.18 at every power), and the terms before
// it fall fast enough that the truncation cannot reach the last digit of a
// log-density.
//
// The series is asymptotic, not exact: near p = 1 the events' gamma laws are
// narrow (shape alpha = (2-p)/(p-1) each) and the density ripples about the
// lattice of counts, by a term of order exp(-2 pi^2 lambda / (alpha + 1))
// that no power of xi shows (the strided sums' error term: see count_grid()).
// At xi, lambda / (alpha + 1) is at least (p-1) / ((2-p) xi) near the mean, so
// xi <= (p-1) / (2.2 (2-p)) keeps the ripple below exp(-2 pi^2 2.2) = 1.3e-19.
// (Measured at p = 1.05: the ripple is 1.8e-15 at lambda / (alpha + 1) =
// 1.75, where that bound gives 1.1e-15.)
//
// The deviance term. With a = 2 - p and L = log(y / mu), mu^a = y^a e^(-a L),
// so that
//   d(y, mu) / (2 phi) = g(L) / ((p-1) a xi),
//   g(L) = e^(-a L) (a expm1(L) - expm1(a L)) = a e^((1-a) L) + (1-a) e^(-a L) - 1
//        = sum_{k >= 2} a (1-a) ((1-a)^(k-1) - (-a)^(k-1)) L^k / k!,
// one power series whose coefficients depend on the power alone. For
// |L| <= 1/2, 19 terms leave out less than 0.5^19 / 20! = 8e-25 of L^2 / 2;
// the L^2 term dominates (the next is at most |L| / 3 of it). Farther from
// the mean, the deviance's general form (compound_deviance_exponent()).

#include "saddlepoint_residual.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>

namespace {

const double kSeriesLargestXi = 0.1;
const double kRippleFreeScale = 2.2;

}  // namespace

SaddlepointForm::SaddlepointForm(double p)
    : power_(p),
      largest_xi_(std::min(kSeriesLargestXi, (p - 1.0) / (kRippleFreeScale * (2.0 - p)))),
      deviance_scale_(1.0 / ((p - 1.0) * (2.0 - p))) {
    // a_n(q), q = (p - 3/2)^2: dq/dp = 2 (p - 3/2), d2q/dp2 = 2.
    const double q = (p - 1.5) * (p - 1.5), dq = 2.0 * (p - 1.5);
    for (int n = 0; n < kSaddlepointSeriesTerms; ++n) {
        double a = 0.0, a_q = 0.0, a_qq = 0.0;
        for (int k = n + 1; k >= 0; --k) {
            a_qq = a_qq * q + 2.0 * a_q;
            a_q = a_q * q + a;
            a = a * q + kSaddlepointSeries[n][k];
        }
        residual_[n] = a;
        residual_p_[n] = a_q * dq;
        residual_pp_[n] = a_qq * dq * dq + 2.0 * a_q;
    }
    // b_k = (a e^k + e (-a)^k) / k! with a = 2 - p, e = p - 1; and for the
    // derivatives G = K g, whose coefficients c_k = b_k / (a e) =
    // (e^(k-1) - (-a)^(k-1)) / k! carry no 1 / (a e) to cancel near p = 1
    // or 2 (de/dp = 1, d(-a)/dp = 1):
    //   c_k' = (k-1) (e^(k-2) - (-a)^(k-2)) / k!,
    //   c_k'' = (k-1)(k-2) (e^(k-3) - (-a)^(k-3)) / k!.
    const double a = 2.0 - p, e = p - 1.0;
    double e_power[kDevianceTerms + 2], a_power[kDevianceTerms + 2];  // e^j and (-a)^j
    e_power[0] = a_power[0] = 1.0;
    for (int j = 1; j < kDevianceTerms + 2; ++j) {
        e_power[j] = e_power[j - 1] * e;
        a_power[j] = a_power[j - 1] * -a;
    }
    double reciprocal_factorial = 0.5;
    for (int k = 2; k < 2 + kDevianceTerms; ++k) {
        const int i = k - 2;
        deviance_[i] = (a * e_power[k] + e * a_power[k]) * reciprocal_factorial;
        deviance_g_[i] = (e_power[k - 1] - a_power[k - 1]) * reciprocal_factorial;
        deviance_g_p_[i] = (k - 1.0) * (e_power[k - 2] - a_power[k - 2]) * reciprocal_factorial;
        deviance_g_pp_[i] =
            k == 2 ? 0.0
                   : (k - 1.0) * (k - 2.0) * (e_power[k - 3] - a_power[k - 3]) *
                         reciprocal_factorial;
        reciprocal_factorial /= (k + 1);
    }
}

double SaddlepointForm::general_deviance(double y, double mu, double phi) const {
    return compound_deviance_exponent(y, mu, phi, power_);
}

void SaddlepointForm::residual_derivatives(double xi, bool with_power,
                                          ResidualDerivatives& out) const {
    // r(xi; p) = sum_n a_n xi^(n+1) (n from 0): with d/dlog xi = xi d/dxi,
    // r_l = xi r', r_ll = xi r' + xi^2 r''.
    const int terms = series_terms(xi);
    double r = 0.0, r1 = 0.0, r2 = 0.0;
    for (int n = terms - 1; n >= 0; --n) {
        const double order = n + 1.0;
        r = r * xi + residual_[n];
        r1 = r1 * xi + order * residual_[n];
        r2 = r2 * xi + order * order * residual_[n];
    }
    out.value = r * xi;
    out.log_xi = r1 * xi;
    out.log_xi_log_xi = r2 * xi;
    if (!with_power) return;
    double r_p = 0.0, r_pp = 0.0, r1_p = 0.0;
    for (int n = terms - 1; n >= 0; --n) {
        r_p = r_p * xi + residual_p_[n];
        r_pp = r_pp * xi + residual_pp_[n];
        r1_p = r1_p * xi + (n + 1.0) * residual_p_[n];
    }
    out.power = r_p * xi;
    out.power_power = r_pp * xi;
    out.log_xi_power = r1_p * xi;
}

void SaddlepointForm::deviance_derivatives(double log_y, double log_xi, double L, double& D,
                                           double& D_p, double& D_pp) const {
    // D = G / xi, G = K g(L), and d(1 / xi)/dp = -log y / xi. Scaled by
    // 1 / xi as they are formed: far in the tails G or 1 / xi alone may
    // leave the doubles where D does not.
    double G, G_p, G_pp;  // over xi
    if (!(std::fabs(L) <= kDevianceSeriesReach)) {
        // With e = p - 1 and a = 2 - p (e + a = 1),
        //   g = a (e^(e L) - 1) + e (e^(-a L) - 1) = a e L (E(e L) - E(-a L)),
        // E(z) = expm1(z) / z, so that G = L (E(e L) - E(-a L)), whose
        // derivatives in p (de/dp = 1, d(-a)/dp = 1) are
        //   G' = L^2 (E'(e L) - E'(-a L)),   G'' = L^3 (E''(e L) - E''(-a L)):
        // no 1 / (p-1) or 1 / (2-p) that would cancel near p = 1 or 2, and
        // at |L| > 1/2 the differences are of the size of their terms.
        double E1, E1_p, E1_pp, E2, E2_p, E2_pp;
        const double inverse_xi = std::exp(-log_xi);
        relative_expm1((power_ - 1.0) * L, log_xi, inverse_xi, E1, E1_p, E1_pp);
        relative_expm1(-(2.0 - power_) * L, log_xi, inverse_xi, E2, E2_p, E2_pp);
        G = L * (E1 - E2);
        G_p = L * L * (E1_p - E2_p);
        G_pp = L * L * L * (E1_pp - E2_pp);
    } else {
        series_deviance(L, G, G_p, G_pp);
        const double inverse_xi = std::exp(-log_xi);
        G *= inverse_xi;
        G_p *= inverse_xi;
        G_pp *= inverse_xi;
    }
    D = G;
    D_p = G_p - G * log_y;
    D_pp = G_pp - 2.0 * G_p * log_y + G * log_y * log_y;
}

void SaddlepointForm::series_deviance(double L, double& G, double& G_p, double& G_pp) const {
    // (Sums in locals: the results' references might alias the tables.)
    // With |c_k| <= 2 / k!, K terms leave out at most 4 |L|^K / (K + 2)! of
    // the L^2 term: below 1e-17 with 10 terms up to |L| = 1/8, 12 up to
    // 1/4, 17 up to 1/2.
    const double size = std::fabs(L);
    const int terms = size <= 0.125 ? 10 : size <= 0.25 ? 12 : 17;
    double sum = 0.0, sum_p = 0.0, sum_pp = 0.0;
    for (int k = terms - 1; k >= 0; --k) {
        sum = sum * L + deviance_g_[k];
        sum_p = sum_p * L + deviance_g_p_[k];
        sum_pp = sum_pp * L + deviance_g_pp_[k];
    }
    const double L2 = L * L;
    G = sum * L2;
    G_p = sum_p * L2;
    G_pp = sum_pp * L2;
}
