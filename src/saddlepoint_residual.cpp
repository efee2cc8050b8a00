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
    // b_k = (a e^k + e (-a)^k) / k! with a = 2 - p, e = p - 1 (da/dp = -1,
    // de/dp = 1):
    //   b_k'  = (-e^k + k a e^(k-1) + (-a)^k + k e (-a)^(k-1)) / k!,
    //   b_k'' = (-2k e^(k-1) + k(k-1) a e^(k-2) + 2k (-a)^(k-1) + k(k-1) e (-a)^(k-2)) / k!.
    const double a = 2.0 - p, e = p - 1.0;
    double e_k = e * e, e_k1 = e, e_k2 = 1.0;            // e^k, e^(k-1), e^(k-2) at k = 2
    double m_k = a * a, m_k1 = -a, m_k2 = 1.0;           // (-a)^k, ...
    double reciprocal_factorial = 0.5;
    for (int k = 2; k < 2 + kDevianceTerms; ++k) {
        const int i = k - 2;
        deviance_[i] = (a * e_k + e * m_k) * reciprocal_factorial;
        deviance_p_[i] = (-e_k + k * a * e_k1 + m_k + k * e * m_k1) * reciprocal_factorial;
        deviance_pp_[i] = (-2.0 * k * e_k1 + k * (k - 1.0) * a * e_k2 + 2.0 * k * m_k1 +
                           k * (k - 1.0) * e * m_k2) *
                          reciprocal_factorial;
        e_k2 = e_k1;
        e_k1 = e_k;
        e_k *= e;
        m_k2 = m_k1;
        m_k1 = m_k;
        m_k *= -a;
        reciprocal_factorial /= (k + 1);
    }
}

double SaddlepointForm::general_deviance(double y, double mu, double phi) const {
    return compound_deviance_exponent(y, mu, phi, power_);
}

bool SaddlepointForm::derivatives(double y, double mu, double phi,
                                  DispersionPowerDerivatives& out) const {
    const double log_y = std::log(y), log_phi = std::log(phi), p = power_;
    const double xi = std::exp(log_phi + (p - 2.0) * log_y);
    const double L = log_quotient(y, mu);
    if (!(xi <= largest_xi_ && std::fabs(L) <= kDevianceSeriesReach)) return false;
    // The deviance part D / phi = G / xi, G = K g(L), K = 1 / ((p-1)(2-p)),
    // and d(1 / xi)/dp = -log y / xi.
    double g = 0.0, g_p = 0.0, g_pp = 0.0;
    for (int k = kDevianceTerms - 1; k >= 0; --k) {
        g = g * L + deviance_[k];
        g_p = g_p * L + deviance_p_[k];
        g_pp = g_pp * L + deviance_pp_[k];
    }
    const double L2 = L * L;
    g *= L2;
    g_p *= L2;
    g_pp *= L2;
    const double K = deviance_scale_, slope = 3.0 - 2.0 * p;
    const double K_p = -K * K * slope, K_pp = 2.0 * K * K * (K * slope * slope + 1.0);
    const double G = K * g, G_p = K_p * g + K * g_p, G_pp = K_pp * g + 2.0 * K_p * g_p + K * g_pp;
    // The residual r(xi; p) = sum_n a_n xi^(n+1) (n from 0) and its
    // derivatives: r1 = dr/dxi, xi_r2 = xi d2r/dxi2, r_p and r_pp in p at
    // fixed xi, r1_p = d r1 / dp.
    double r1 = 0.0, xi_r2 = 0.0, r_p = 0.0, r_pp = 0.0, r1_p = 0.0;
    for (int n = kSaddlepointSeriesTerms - 1; n >= 0; --n) {
        const double order = n + 1.0;
        r1 = r1 * xi + order * residual_[n];
        xi_r2 = xi_r2 * xi + order * n * residual_[n];
        r_p = r_p * xi + residual_p_[n];
        r_pp = r_pp * xi + residual_pp_[n];
        r1_p = r1_p * xi + order * residual_p_[n];
    }
    r_p *= xi;
    r_pp *= xi;
    // xi depends on phi (d xi / dphi = xi / phi) and on p (d xi / dp = xi log y).
    const double xi_log_y = xi * log_y;
    const double deviance_p = (G_p - G * log_y) / xi;  // d(D / phi) / dp
    const double phi2 = phi * phi;
    out.dispersion = -0.5 / phi + G / (xi * phi) + r1 * xi / phi;
    out.dispersion_dispersion = 0.5 / phi2 - 2.0 * G / (xi * phi2) + xi_r2 * xi / phi2;
    out.power = -0.5 * log_y - deviance_p + r_p + r1 * xi_log_y;
    out.power_power = -(G_pp - 2.0 * G_p * log_y + G * log_y * log_y) / xi + r_pp +
                      2.0 * r1_p * xi_log_y + xi_r2 * xi_log_y * log_y +
                      r1 * xi_log_y * log_y;
    out.dispersion_power =
        deviance_p / phi + (r1_p * xi + xi_r2 * xi_log_y + r1 * xi_log_y) / phi;
    return true;
}
