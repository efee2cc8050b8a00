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
// |L| <= 1, K terms leave out less than |L|^K / (K + 1)! of L^2 / 2: below
// 1e-18 with 10 terms up to |L| = 1/8, 12 up to 1/4, 17 up to 1/2 and 19
// up to 1 (4e-19); the L^2 term dominates (the next is at most |L| / 3 of
// it). Farther from the mean, the deviance's general form
// (compound_deviance_exponent()).

#include "saddlepoint_residual.h"
#include "polynomial.h"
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
      deviance_scale_(1.0 / ((p - 1.0) * (2.0 - p))),
      deviance_in_power_(p) {
    // a_n(q), q = (p - 3/2)^2: dq/dp = 2 (p - 3/2), d2q/dp2 = 2.
    const double q = (p - 1.5) * (p - 1.5), dq = 2.0 * (p - 1.5);
    for (int n = 0; n < kSaddlepointSeriesTerms; ++n) {
        double a = 0.0, a_q = 0.0, a_qq = 0.0;
        for (int k = n + 1; k >= 0; --k) {
            a_qq = a_qq * q + 2.0 * a_q;
            a_q = a_q * q + a;
            a = a * q + kSaddlepointSeries[n][k];
        }
        const double order = n + 1.0;
        double* terms = residual_[n];
        terms[kValue] = a;
        terms[kPower] = a_q * dq;
        terms[kPowerPower] = a_qq * dq * dq + 2.0 * a_q;
        terms[kLogXi] = order * a;
        terms[kLogXiLogXi] = order * order * a;
        terms[kLogXiPower] = order * terms[kPower];
    }
    // b_k = (a e^k + e (-a)^k) / k! with a = 2 - p, e = p - 1.
    const double a = 2.0 - p, e = p - 1.0;
    double e_power = e * e, a_power = a * a;  // e^k and (-a)^k
    double reciprocal_factorial = 0.5;
    for (int k = 2; k < 2 + kDevianceTerms; ++k) {
        deviance_[k - 2][0] = (a * e_power + e * a_power) * reciprocal_factorial;
        deviance_[k - 2][1] = 0.0;
        e_power *= e;
        a_power *= -a;
        reciprocal_factorial /= (k + 1);
    }
}

namespace {

// The sums of the first `terms` terms (series_terms()) of the residual's
// first 2 `pairs` series, interleaved with `stride`.
template <int pairs, int stride>
void residual_sums(int terms, const double* c, double xi, double* out) {
    const SquaredPowers<4> powers(xi);
    if (terms <= 6) {
        estrin_interleaved_sums<6, pairs, stride>(c, powers, out);
    } else if (terms <= 10) {
        estrin_interleaved_sums<10, pairs, stride>(c, powers, out);
    } else if (terms <= 14) {
        estrin_interleaved_sums<14, pairs, stride>(c, powers, out);
    } else {
        estrin_interleaved_sums<kSaddlepointSeriesTerms, pairs, stride>(c, powers, out);
    }
}

}  // namespace

double SaddlepointForm::residual(double xi) const {
    double sums[2];
    residual_sums<1, kSeries>(series_terms(xi), &residual_[0][0], xi, sums);
    return sums[kValue] * xi;
}

double SaddlepointForm::deviance_part(double y, double mu, double phi, double xi,
                                      double L) const {
    const double size = std::fabs(L);
    if (!(size <= kDevianceSeriesReach)) return general_deviance(y, mu, phi);
    static_assert(kDevianceTerms == 19, "deviance_series_sums() takes up to 19 terms");
    double sums[2];
    deviance_series_sums<1, 2>(&deviance_[0][0], L, size, sums);
    return sums[0] * L * L * deviance_scale_ / xi;
}

double SaddlepointForm::general_deviance(double y, double mu, double phi) const {
    return compound_deviance_exponent(y, mu, phi, power_);
}

void SaddlepointForm::residual_derivatives(double xi, bool with_power,
                                          ResidualDerivatives& out) const {
    // r(xi; p) = sum_n a_n xi^(n+1) (n from 0): with d/dlog xi = xi d/dxi,
    // r_l = xi r', r_ll = xi r' + xi^2 r''.
    // (The sums in pairs by Estrin's scheme, polynomial.h: they overlap.)
    double sums[kSeries];
    const int terms = series_terms(xi);
    if (with_power) {
        residual_sums<3, kSeries>(terms, &residual_[0][0], xi, sums);
    } else {
        residual_sums<2, kSeries>(terms, &residual_[0][0], xi, sums);
    }
    out.value = sums[kValue] * xi;
    out.log_xi = sums[kLogXi] * xi;
    out.log_xi_log_xi = sums[kLogXiLogXi] * xi;
    if (!with_power) return;
    out.power = sums[kPower] * xi;
    out.power_power = sums[kPowerPower] * xi;
    out.log_xi_power = sums[kLogXiPower] * xi;
}
