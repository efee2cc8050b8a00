// Derivatives of the log-density of the members with power p > 2.
//
// With K = y^(2-p) / ((p-1)(p-2) phi), s = log K and H(s; p) = log K + log J(K)
// (stable.cpp),
//   log f = log(p-2) + H(s; p) - log y - D,   D = d(y, mu) / (2 phi),
// where the mean enters D alone and the dispersion enters through s
// (ds/dphi = -1/phi) and D (proportional to 1/phi). With
//   s_p = -log y - 1/(p-1) - 1/(p-2),   s_pp = 1/(p-1)^2 + 1/(p-2)^2,
// and D_p, D_pp its derivatives in p at fixed y, mu and phi:
//   d/dphi     = (D - H_s) / phi,
//   d2/dphi2   = (H_ss + H_s - 2 D) / phi^2,
//   d/dp       = 1/(p-2) + H_p + H_s s_p - D_p,
//   d2/dp2     = -1/(p-2)^2 + H_pp + 2 H_sp s_p + H_ss s_p^2 + H_s s_pp - D_pp,
//   d2/dphi dp = (D_p - H_sp - H_ss s_p) / phi.
// H_s and H_ss come from the member's own forms (StableMember::
// log_K_J_derivatives()). H's derivatives in p at fixed s have no such form
// (they would differentiate Zolotarev's function in its index under the
// integral): they are differences of H at fixed s over seven powers about
// p, each a member of the same cache as the density's. H is analytic in the
// index a = (p-2)/(p-1) on (0, 1), with its singularities at the ends, so
// the stencil's spacing is a fixed fraction of the distance to the nearer
// end, in a. Sixth-order weights leave a truncation error of order
// kSpacing^6 and magnify H's rounding (and its interpolants' errors, about
// 1e-15 of H) by about 1/kSpacing in the first derivative and 1/kSpacing^2
// in the second. Near p = 2 the columns' terms of order 1/(p-2)^2 cancel
// as well.

#include "stable_derivatives.h"
#include "log_density_derivatives.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The stencil's spacing over the distance to the nearer end of (0, 1) in a.
// Measured against 256-bit references (powers 2.05 to 10): the power's
// columns' largest errors were 1.1e-9 (second derivative) at 4e-3, 3.4e-10
// at 8e-3 and 5.4e-9 at 1.6e-2: rounding below, truncation above.
const double kSpacing = 8e-3;

// Weights w with sum_k w_k x_k^m = order! [m == order] for m < n: the
// derivative of that order at 0 of the polynomial through the n points x_k.
// Gaussian elimination with partial pivoting on the (small) Vandermonde
// system, in offsets scaled by `scale`.
template <int n>
void difference_weights(const double* x, double scale, int order, double* w) {
    double a[n][n + 1];
    for (int m = 0; m < n; ++m) {
        for (int k = 0; k < n; ++k) a[m][k] = std::pow(x[k] / scale, m);
        a[m][n] = m == order ? (order == 1 ? 1.0 : 2.0) : 0.0;
    }
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        }
        for (int k = 0; k <= n; ++k) std::swap(a[c][k], a[pivot][k]);
        for (int r = c + 1; r < n; ++r) {
            const double factor = a[r][c] / a[c][c];
            for (int k = c; k <= n; ++k) a[r][k] -= factor * a[c][k];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double sum = a[r][n];
        for (int k = r + 1; k < n; ++k) sum -= a[r][k] * w[k];
        w[r] = sum / a[r][r];
    }
    const double unit = order == 1 ? scale : scale * scale;
    for (int k = 0; k < n; ++k) w[k] /= unit;
}

}  // namespace

void StablePowerStencil::set_power(double p) {
    if (p == power_) return;
    power_ = p;
    deviance_ = DevianceInPower(p);
    // Spacing in a of kSpacing min(a, 1-a), in p (dp/da = (p-1)^2):
    // kSpacing (p-1) min(p-2, 1). The offsets are those of the powers as
    // rounded, exact differences near p.
    const double step = kSpacing * (p - 1.0) * std::min(p - 2.0, 1.0);
    double offsets[kPoints];
    for (int k = 0; k < kPoints; ++k) {
        points_[k] = p + (k - kCentre) * step;
        offsets[k] = points_[k] - p;
    }
    difference_weights<kPoints>(offsets, step, 1, first_);
    difference_weights<kPoints>(offsets, step, 2, second_);
}

void stable_log_density_derivatives(double y, double mu, double phi, double p, bool with_power,
                                    double* row, StablePowerStencil& stencil,
                                    StableMemberHandle& member) {
    stencil.set_power(p);
    const double log_y = std::log(y), log_phi = std::log(phi), L = log_quotient(y, mu);
    if (!member.holds(p, true)) member.acquire(p, true);
    const double s = (2.0 - p) * log_y - member->log_scale_of_power() - log_phi;
    double H, H_s, H_ss;
    member->log_K_J_derivatives(s, H, H_s, H_ss);
    double D, D_p, D_pp;
    stencil.deviance().derivatives(log_y, log_phi + (p - 2.0) * log_y, L, D, D_p, D_pp);
    row[kDispersion] = (D - H_s) / phi;
    row[kDispersionDispersion] = (H_ss + H_s - 2.0 * D) / (phi * phi);
    if (!with_power) return;
    double H_p = 0.0, H_pp = 0.0, H_sp = 0.0;
    for (int k = 0; k < StablePowerStencil::kPoints; ++k) {
        double value = H, slope = H_s, curvature;
        if (k != StablePowerStencil::kCentre) {
            member.acquire(stencil.point(k), true);
            member->log_K_J_derivatives(s, value, slope, curvature);
        }
        H_p += stencil.first_weight(k) * value;
        H_pp += stencil.second_weight(k) * value;
        H_sp += stencil.first_weight(k) * slope;
    }
    const double inverse_e = 1.0 / (p - 1.0), inverse_b = 1.0 / (p - 2.0);
    const double s_p = -log_y - inverse_e - inverse_b;
    const double s_pp = inverse_e * inverse_e + inverse_b * inverse_b;
    row[kPower] = inverse_b + H_p + H_s * s_p - D_p;
    row[kPowerPower] = -inverse_b * inverse_b + H_pp + 2.0 * H_sp * s_p + H_ss * s_p * s_p +
                       H_s * s_pp - D_pp;
    row[kDispersionPower] = (D_p - H_sp - H_ss * s_p) / phi;
}
