// The uniform saddle-point expansion of the compound Poisson-gamma tails.
//
// In units of the amounts' rate (V = beta Y, v = beta y) the cumulant
// function is K(s) = lambda ((1 - s)^-a - 1), a = (2-p)/(p-1) the amounts'
// shape. Its saddle point at v is 1 - s = w = (mu / y)^(p-1), and the law
// tilted there is compound Poisson-gamma again, with Poisson mean
//   Lambda = lambda w^-a = y^(2-p) / ((2-p) phi).
// With 1 - s = w (1 - u), K(s) - s v = Lambda h(u) - d / (2 phi), where
//   h(u) = (1 - u)^-a - 1 - a u
// depends on the power alone, d is the unit deviance, and the pole of the
// inversion integral, s = 0, is at u0 = 1 - 1 / w. So
//   P(V >= v) = exp(-d / (2 phi)) (1 / 2 pi i) int exp(Lambda h(u)) du / (u - u0)
// over a vertical line right of the pole. With h(u) = xi^2 / 2 (xi ~ kappa u,
// kappa = sqrt(a (a+1))) and xi0 = xi(u0), whose sign is u0's and for which
// Lambda xi0^2 = d / phi = r^2, the pole's part gives a normal tail and the
// rest the saddle-point series of an analytic integrand (Temme's uniform
// expansion, as in Lugannani and Rice):
//   P(Y >= y) = Phi(sqrt(Lambda) xi0) + phi(r) Lambda^-1/2 S,
//   P(Y <= y) = Phi(-sqrt(Lambda) xi0) - phi(r) Lambda^-1/2 S,
//   S = sum_m c_m Lambda^-m,
//   c_m = (-1)^m (2m-1)!! ([xi^2m] u'(xi) / (u(xi) - u0) + xi0^-(2m+1)),
// c_0 = 1 / xi0 - 1 / (kappa u0) (the Lugannani-Rice term). The smaller tail
// is phi(r) (R(r) +- S / sqrt(Lambda)), R the Mills ratio, so that its log
// holds far below the smallest double.
//
// The coefficients. u(xi) comes from Lagrange's inversion, [xi^n] u =
// [u^(n-1)] (u / xi(u))^n / n; with x = 1 / u0,
//   u' / (u - u0) = -sum_{i >= 1} x^i (u^i)' / i,
// so [xi^2m] is a polynomial in x of degree 2m + 1 whose coefficients are
// the power's. Near y = mu its terms and xi0^-(2m+1) are large and cancel:
// there c_m is summed from its Taylor series in u0, the terms of
// xi0^-(2m+1) = (kappa u0)^-(2m+1) sigma(u0)^(2m+1), sigma = kappa u0 / xi0,
// beyond the pole's (which the polynomial cancels exactly).
//
// Validity. The series is asymptotic: its coefficients grow like (2m-1)!!
// over rho^2m, rho the distance of the nearest singularity of u(xi), so the
// terms fall as long as 2m < rho^2 Lambda; each element sums terms until two
// in a row are below the rounding of the tail, and gives way (log_tail()
// false) where they do not get there. Beyond all orders lie the lattice of
// counts, of relative size exp(-2 pi^2 Lambda / (a + 1)) (from the saddle
// points of h at 1 - u = e^(2 pi i k / (a+1))), and the mass at zero,
// exp(-Lambda) of the lower tail at most: both below 2^-56 from
// Lambda >= 40 and Lambda >= 2 (a + 1).
//
// Powers above 2. The same cumulant function holds with a = (2-p)/(p-1) in
// (-1, 0) and lambda < 0 (the tilted positive stable laws), so Lambda < 0
// and a (a + 1) < 0: with M = -Lambda and h^ = -h, K(s) - s v = M h^(u) -
// d / (2 phi), and 2 h^ / (kappa^ u)^2 = 2 h / (kappa u)^2 for kappa^ =
// sqrt(-a (a+1)). Every formula above then holds with (M, kappa^) in place
// of (Lambda, kappa), the coefficients being the same series in a. These
// laws have neither a lattice nor a mass at zero; the series' own
// convergence (h^'s singularity at u = 1, xi = sqrt(2 / (p-1)), bounds the
// orders by about M / (p-1)) is what each element checks.

#include "tilted_tail.h"
#include "mills_ratio.h"
#include "numerical_blocks.h"
#include "polynomial.h"
#include "power_series.h"
#include "recent_powers.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Terms falling below this fraction of the tail's bracket end the sums.
const double kNegligible = 0x1p-56;
// The largest share of the bracket that the rounding of the direct form's
// large parts may take.
const double kDirectRounding = 0x1p-50;
// The tilt theta = kappa |u0| sqrt(Lambda) from which the direct form
// serves: its large parts are at most (2m-1)!! / theta^(2m+1) of the tail,
// below 2^-50 of it after rounding for every order at theta = 8 (41!! / 8^43
// = 2e-14). Nearer the mean the Taylor series serves; beyond its reach the
// direct form's rounding check decides.
const double kDirectFromTilt = 8.0;
// The beyond-all-orders terms (see above; the least tilted mean is
// kSmallestTiltedMean, in the header).
const double kLatticeScale = 2.0;

}  // namespace

TiltedTailSeries::TiltedTailSeries(double p)
    : power_(p),
      alpha_((2.0 - p) / (p - 1.0)),
      kappa_(std::sqrt(std::fabs(alpha_ * (alpha_ + 1.0)))),
      scale_(std::max(1.0, alpha_)),
      form_(p) {
    const double a = alpha_;
    smallest_tilted_mean_ =
        p < 2.0 ? std::max(kSmallestTiltedMean, kLatticeScale * (a + 1.0)) : kSmallestTiltedMean;
    // The series are in t = c u, c = max(1, a): for large shapes h varies on
    // the scale 1 / a of u, and in u their coefficients would grow like a^k
    // (beyond the doubles at p = 1.001). Every formula above holds with
    // (t, t0, kappa / c) in place of (u, u0, kappa).
    const double kappa = kappa_ / scale_;
    // 2 h / (kappa_ u)^2 = sum_k g_k t^k, g_k = 2 (a+2) ... (a+k+1) / ((k+2)! c^k).
    const std::size_t length = 2 * kOrders + kTaylorTerms + 2;
    Series g(length);
    g[0] = 1.0;
    for (std::size_t k = 1; k < length; ++k) {
        g[k] = g[k - 1] * (a + k + 1.0) / ((k + 2.0) * scale_);
    }
    // s = sqrt(g) = xi / (kappa u) and sigma = 1 / s.
    const Series s = series_sqrt(g), sigma = series_reciprocal(s);
    // t(xi) = sum_n alpha_n xi^n, alpha_n = kappa^-n [t^(n-1)] sigma^n / n.
    const std::size_t orders = 2 * kOrders;  // xi^0 .. xi^(2 kOrders - 1)
    Series u(orders, 0.0), sigma_power(1, 1.0);
    for (std::size_t n = 1; n < orders; ++n) {
        sigma_power = series_product(sigma_power, sigma, orders);
        u[n] = std::pow(kappa, -static_cast<double>(n)) * sigma_power[n - 1] / n;
    }
    // direct_[m][i-1] = (-1)^m (2m-1)!! (-(2m+1) / i) [xi^(2m+1)] t^i.
    for (int m = 0; m < kOrders; ++m) std::fill(direct_[m], direct_[m] + 2 * kOrders - 1, 0.0);
    Series u_power(1, 1.0);
    for (int i = 1; i < 2 * kOrders; ++i) {
        u_power = series_product(u_power, u, orders);
        double signed_factorial = 1.0;  // (-1)^m (2m-1)!!
        for (int m = 0; m < kOrders; ++m) {
            if (i <= 2 * m + 1) {
                direct_[m][i - 1] = signed_factorial * (-(2.0 * m + 1.0) / i) * u_power[2 * m + 1];
            }
            signed_factorial *= -(2.0 * m + 1.0);
        }
    }
    // taylor_[n][m] = (-1)^m (2m-1)!! kappa^-(2m+1) [t^(n+2m+1)] sigma^(2m+1).
    const Series sigma_squared = series_product(sigma, sigma, length);
    Series odd_power = sigma;
    double signed_factorial = 1.0;
    for (int m = 0; m < kOrders; ++m) {
        const double scale = signed_factorial * std::pow(kappa, -(2.0 * m + 1.0));
        for (int n = 0; n < kTaylorTerms; ++n) taylor_[n][m] = scale * odd_power[n + 2 * m + 1];
        odd_power = series_product(odd_power, sigma_squared, length);
        signed_factorial *= -(2.0 * m + 1.0);
    }
    // The Taylor series' radius in t0 by the root test on sigma's last
    // terms (c: u = 1, for powers from 1.5, where that is the nearest
    // singularity); the series serve up to half of it, where 64 terms fall
    // by 2^-64 times their coefficients' growth.
    double root = 0.0;
    for (std::size_t k = length - 24; k < length; ++k) {
        root = std::max(root, std::pow(std::fabs(sigma[k]), 1.0 / k));
    }
    taylor_radius_ = root > 0.0 ? std::min(scale_, 1.0 / root) : scale_;
    taylor_reach_ = 0.5 * taylor_radius_;
    // Each order's size near the mean: the largest of |c_m| at t0 = 0 and a
    // quarter and an eighth of the reach either side (one value alone may
    // fall near a zero of c_m).
    for (int m = 0; m < kOrders; ++m) {
        centre_size_[m] = 0.0;
        for (double at : {0.0, 0.125, -0.125, 0.25, -0.25}) {
            const double t0 = at * taylor_reach_;
            double sum = 0.0;
            for (int n = kTaylorTerms; n-- > 0;) sum = sum * t0 + taylor_[n][m];
            centre_size_[m] = std::max(centre_size_[m], std::fabs(sum));
        }
    }
}

double TiltedTailSeries::deviance_exponent(double y, double mu, double phi, double L,
                                           double tilted_mean) const {
    const double p = power_, a = 2.0 - p;
    // (Above 2 the unit deviance's sum of non-negative terms.)
    if (p > 2.0) return unit_deviance(y, mu, p) / (2.0 * phi);
    // Near the mean the series, with 1 / xi = (2-p) Lambda.
    if (std::fabs(L) <= 1.0) return form_.deviance_part(y, mu, phi, 1.0 / (a * tilted_mean), L);
    // d / (2 phi) = mu^a h(a, L) / ((p-1) a phi), where h's factor e^L, if
    // taken out, makes mu^a e^L = y mu^(1-p).
    double log_scale;
    const double scaled = compound_deviance_factor_scaled(a, L, log_scale);
    const double power_of_mu = log_scale == 0.0 ? std::pow(mu, a) : y * std::pow(mu, 1.0 - p);
    const double exponent = power_of_mu / phi * (scaled / ((p - 1.0) * a));
    if (is_normal_number(power_of_mu) && is_normal_number(exponent)) return exponent;
    return compound_deviance_exponent(y, mu, phi, p);
}

bool TiltedTailSeries::taylor_sum(double t0, double inverse_mean, int orders, double tolerance,
                                  double& S, double& last_terms) const {
    // S = sum_n t0^n T_n, T_n = sum_m taylor_[n][m] Lambda^-m (the orders in
    // pairs), summed upwards until two terms in a row are below the
    // tolerance; the last two orders are also summed apart.
    const int pairs = (orders + 1) / 2;
    DoublePair scales[kOrders / 2];  // Lambda^-m, 0 beyond the orders
    double scale = 1.0;
    for (int q = 0; q < pairs; ++q) {
        const double next = scale * inverse_mean;
        scales[q] = DoublePair{scale, 2 * q + 1 < orders ? next : 0.0};
        scale = next * inverse_mean;
    }
    const int before_last = orders - 2, last = orders - 1;
    double sum = 0.0, sum_before_last = 0.0, sum_last = 0.0, power_of_t0 = 1.0;
    for (int n = 0, quiet = 0; quiet < 2; ++n, power_of_t0 *= t0) {
        if (n == kTaylorTerms) return false;
        DoublePair dot{0.0, 0.0};
        for (int q = 0; q < pairs; ++q) {
            const DoublePair c = load_pair(&taylor_[n][2 * q]);
            dot = dot + c * scales[q];
        }
        const double term = (dot[0] + dot[1]) * power_of_t0;
        sum += term;
        sum_before_last += taylor_[n][before_last] * power_of_t0;
        sum_last += taylor_[n][last] * power_of_t0;
        quiet = std::fabs(term) < tolerance ? quiet + 1 : 0;
    }
    S = sum;
    const double last_scale = std::pow(inverse_mean, before_last);
    last_terms = std::max(std::fabs(sum_before_last) * last_scale,
                          std::fabs(sum_last) * last_scale * inverse_mean);
    return true;
}

bool TiltedTailSeries::log_tail(double y, double mu, double phi, bool lower_tail,
                                double& log_tail) const {
    const double p = power_;
    // Lambda and d / (2 phi) as products of powers, each within an ulp or two:
    // at a tail of 1e-300 the exponent is 690, and an error of 1e-15 of it
    // (as a sum of logs would leave) is 7e-13 of the tail.
    const double inf = std::numeric_limits<double>::infinity();
    // (Above 2, M = -Lambda.)
    const double tilted_mean = std::pow(y, 2.0 - p) / (std::fabs(2.0 - p) * phi);
    if (!(tilted_mean >= smallest_tilted_mean_ && tilted_mean < inf)) return false;
    const double L = log_quotient(y, mu);
    const double u0 = -std::expm1((p - 1.0) * L);
    const double exponent = deviance_exponent(y, mu, phi, L, tilted_mean);
    if (!(exponent < inf)) return false;
    const double r = std::sqrt(2.0 * exponent);
    const double root_mean = std::sqrt(tilted_mean), inverse_mean = 1.0 / tilted_mean;
    const double mills = mills_ratio(r);
    // The smaller tail is the upper one above the mean (u0 < 0).
    const bool upper_is_smaller = u0 < 0.0;
    const double sign = upper_is_smaller ? 1.0 : -1.0;
    auto bracket_of = [&](double S) { return mills + sign * S / root_mean; };

    double S = 0.0;
    const double theta = kappa_ * std::fabs(u0) * root_mean, t0 = scale_ * u0;
    if (std::fabs(t0) <= taylor_reach_ && theta < kDirectFromTilt) {
        // Near the mean: the orders from their Taylor series in t0, as many
        // orders as the coefficients at the mean need to fall below the
        // rounding, and as many Taylor terms as they need.
        const double tolerance = kNegligible * root_mean * mills;
        // Orders 0 .. orders - 1: up to the first two in a row that are
        // negligible near the mean, and two more if those are not
        // negligible at u0.
        int orders = 0;
        for (double scale = 1.0; orders + 1 < kOrders; ++orders, scale *= inverse_mean) {
            if (centre_size_[orders] * scale < tolerance &&
                centre_size_[orders + 1] * scale * inverse_mean < tolerance) {
                break;
            }
        }
        for (orders += 2;; orders += 2) {
            if (orders > kOrders) return false;
            double last_terms;
            if (!taylor_sum(t0, inverse_mean, orders, tolerance, S, last_terms)) return false;
            if (last_terms < kNegligible * root_mean * std::fabs(bracket_of(S))) break;
        }
    } else {
        // Away from it: each order from its polynomial in 1 / t0 and the
        // pole's term, until two in a row are negligible.
        const double x = 1.0 / t0;
        const double xi0 = -sign * r / root_mean;  // (of u0's sign)
        const double inverse_xi0 = 1.0 / xi0, inverse_xi0_squared = inverse_xi0 * inverse_xi0;
        double pole = inverse_xi0;  // (-1)^m (2m-1)!! xi0^-(2m+1)
        double scale = 1.0;         // Lambda^-m
        double rounding = 0.0;
        int quiet = 0, m = 0;
        for (; m < kOrders && quiet < 2; ++m) {
            double polynomial = 0.0;
            for (int i = 2 * m; i >= 0; --i) polynomial = (polynomial + direct_[m][i]) * x;
            const double term = (polynomial + pole) * scale;
            S += term;
            rounding += (std::fabs(polynomial) + std::fabs(pole)) * scale;
            quiet = std::fabs(term) < kNegligible * root_mean * std::fabs(bracket_of(S)) ? quiet + 1 : 0;
            pole *= -(2.0 * m + 1.0) * inverse_xi0_squared;
            scale *= inverse_mean;
        }
        if (quiet < 2) return false;
        if (!(rounding * 0x1p-53 < kDirectRounding * root_mean * std::fabs(bracket_of(S)))) {
            return false;
        }
    }
    const double bracket = bracket_of(S);
    if (!(bracket > 0.0)) return false;
    const double log_smaller = -exponent - kLogSqrt2Pi + std::log(bracket);
    if (upper_is_smaller == !lower_tail) {
        log_tail = std::min(log_smaller, 0.0);
    } else {
        log_tail = std::log1p(-std::exp(log_smaller));
    }
    return true;
}

const TiltedTailSeries* tilted_tail_series(double p, double y, double phi) {
    // This thread's recent powers (a fit or a sampler repeats a few), in the
    // project's cache of recent powers; no other thread sees it, so its lock
    // is never taken.
    thread_local RecentPowers<TiltedTailSeries, 8> recent;
    const TiltedTailSeries* series = recent.find(p);
    if (series) return series;
    // (A call whose elements all have their own power would otherwise build
    // a series for every element.)
    if (!(std::pow(y, 2.0 - p) >= kSmallestTiltedMean * (std::fabs(2.0 - p) * phi))) return nullptr;
    return &recent.keep(std::unique_ptr<TiltedTailSeries>(new TiltedTailSeries(p)));
}
