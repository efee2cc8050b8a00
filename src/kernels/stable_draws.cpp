// Draws of the Tweedie laws with power p > 2 (stable_draw() in stable.h):
// sums of tilted Kanter variates at small Poisson-like means, a double
// rejection on Zolotarev's representation at large ones. No R header: a
// kernel.

#include "stable.h"
#include "numerical_blocks.h"
#include "r_maths.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

namespace {

// Above this Poisson-like mean draws come from the double rejection (see
// stable_draw), below from sums of tilted copies, whichever costs
// less: at lambda = 3 about 8 proposals against 2.
const double kDoubleRejectionLambda = 3.0;

// The hull of psi(E) - psi* about the mode E* (see stable_draw), in
// the offset delta = E - E*: 0 on [left, right], right_slope (delta - right)
// beyond right and left_slope (delta - left) below left down to delta = -E*.
struct TiltedHull {
    double mode, b;
    double left, right, left_slope, right_slope;
    double left_mass, flat_mass, right_mass;

    // psi(E* + delta) - psi*.
    double log_ratio(double delta) const {
        const double w = std::log1p(delta / mode);
        return -(mode / b) * (b * exp_excess(w) + exp_excess(-b * w));
    }
    double slope(double delta) const { return std::expm1(-(b + 1.0) * std::log1p(delta / mode)); }

    TiltedHull(double mode_, double a, double b_) : mode(mode_), b(b_) {
        const double root2 = std::sqrt(2.0);
        const double above = root2 * std::sqrt(a * mode);
        const double below = mode * std::expm1(-root2 * std::sqrt(a / mode));
        right_slope = slope(above);
        left_slope = slope(below);
        // Where the tangents cross 0 (the tangent at the mode).
        right = above - log_ratio(above) / right_slope;
        left = below - log_ratio(below) / left_slope;
        right_mass = -1.0 / right_slope;
        flat_mass = right - left;
        left_mass = -std::expm1(-left_slope * (left + mode)) / left_slope;
    }
    double mass() const { return left_mass + flat_mass + right_mass; }

    double log_hull(double delta) const {
        if (delta > right) return right_slope * (delta - right);
        if (delta < left) return left_slope * (delta - left);
        return 0.0;
    }
    // A draw of delta from the hull, given a uniform point of its mass.
    double draw(double at) const {
        if (at < flat_mass) return left + at;
        if (at < flat_mass + right_mass) return right + standard_exponential_draw() / -right_slope;
        const double u = uniform_draw();
        return left + std::log1p(u * std::expm1(-left_slope * (left + mode))) / left_slope;
    }
};

// log X for X positive stable with index a (member.index()) tilted by
// exp(-theta X), theta^a = lambda >= kDoubleRejectionLambda (see
// stable_draw).
double tilted_stable_log_draw(const StableMember& member, double lambda, InterruptPoll& poll) {
    const double a = member.index(), b = (1.0 - a) / a;
    const double curvature = 0.5 * a * (1.0 - a);  // d
    const double proposal_rate = 2.0 * (lambda - 0.5) * curvature;
    const double least_mode = (1.0 - a) * lambda;
    const double root8 = std::sqrt(8.0);
    const double bound_ratio =
        std::max(TiltedHull(least_mode, a, b).mass() / std::sqrt(a * least_mode), root8) *
        (1.0 + 1e-6);
    const double log_bound = std::log(bound_ratio * std::sqrt(a * least_mode));
    for (;;) {
        poll.add(1);
        const double u = std::fabs(standard_normal_draw()) / std::sqrt(proposal_rate);
        if (!(u < kPi)) continue;
        const double log_A_hat = member.log_A_hat(u, kPi - u);
        const double D_excess = std::expm1((1.0 - a) * log_A_hat);  // D - 1
        const TiltedHull hull(least_mode * (1.0 + D_excess), a, b);
        const double mass = hull.mass();
        const double log_first = -lambda * D_excess + std::log(mass) - log_bound +
                                 (lambda - 0.5) * curvature * u * u;
        // (NaN, from a u whose D overflows, rejects.)
        if (!(-standard_exponential_draw() <= log_first)) continue;
        const double delta = hull.draw(mass * uniform_draw());
        if (!(delta > -hull.mode)) continue;
        if (!(-standard_exponential_draw() <= hull.log_ratio(delta) - hull.log_hull(delta))) continue;
        // X = (A(u) / E)^b.
        return b * (member.log_A0() + log_A_hat - std::log(hull.mode + delta));
    }
}

}  // namespace

// Draws for powers above 2, Y = c X with X positive stable with index a,
// tilted by exp(-theta X), theta^a = lambda = mu^(2-p) / ((p-2) phi).
//
// Where lambda is small the law is infinitely divisible: Y is the sum of n
// independent copies of the member with lambda / n in place of lambda, each
// c_n X tilted by exp(-r t), with c_n = c n^(-1/a). Each copy is drawn
// exactly by rejection: X from Kanter's representation X = (A(U) / E)^b,
// b = (1-a)/a, U uniform on (0, pi), E standard exponential, accepted with
// probability exp(-r c_n X), whose mean is exp(-lambda / n). With n =
// ceil(lambda) every copy is accepted with probability at least 1/e, so a
// draw costs about e * max(1, lambda) proposals.
//
// From kDoubleRejectionLambda on, a double rejection in the spirit of
// Devroye (2009, ACM TOMACS 19(4)) costs a bounded number of proposals. The
// tilted pair (U, E) has density proportional to exp(psi(u, E)) on (0, pi) x
// (0, inf), psi = -E - theta A(u)^b E^(-b), which for fixed u is concave in E
// with its maximum at E* = (1-a) lambda D(u), D = (A(u) / A(0))^(1-a), where
// psi* = -lambda D(u). About E* = E* e^w,
//   psi - psi* = -(E* / b) (b g(w) + g(-b w)),   g(z) = expm1(z) - z,
// free of cancellation. Given u, E is proposed from the hull of three
// tangents of psi (at the mode and at E* + sqrt(2) s, E* exp(-sqrt(2) s / E*),
// s = sqrt(a E*), the mode's curvature radius), a piecewise exponential of
// known mass Z(u), and accepted with probability exp(psi - hull). So that the
// accepted pair has the tilted density, u itself is proposed from a bound
// of exp(psi*(u)) Z(u):
//   * Z(E*) / sqrt(a E*) falls with E* (to 2 sqrt(2), the hull's ratio for a
//     normal bell; checked on a grid of E* from 1e-3 to 1e14 and powers
//     2 + 1e-4 to 1e6), so at E* >= E*(0) = (1-a) lambda it is at most its
//     value R0 at E*(0) (taken 1e-6 larger, against rounding);
//   * log A(u) - log A(0) >= a u^2 / 2 on (0, pi) (checked on the same
//     powers), so D - 1 >= a (1-a) u^2 / 2 = d u^2;
//   * sqrt(D) <= exp((D - 1) / 2);
// together exp(psi* + lambda) Z <= R0 sqrt(a (1-a) lambda) exp(-(lambda - 1/2) d u^2),
// a half-normal bell in u, from which u is drawn and accepted with the
// ratio. About 1.13 proposals a draw at large lambda.
double stable_draw(double mu, double phi, double p, StableMemberHandle& member,
                   InterruptPoll& poll) {
    if (!(mu > 0.0 && mu < kInf && phi > 0.0 && phi < kInf && p > 2.0 && p < kInf)) return kNaN;
    const double a = (p - 2.0) / (p - 1.0), b = 1.0 / (p - 2.0);  // b = (1-a)/a
    // Logs of the parameters' products taken apart: (p - 1) phi overflows
    // for the largest dispersions.
    const double log_phi = std::log(phi);
    const double log_lambda = (2.0 - p) * std::log(mu) - std::log(p - 2.0) - log_phi;
    const double log_r = (1.0 - p) * std::log(mu) - std::log(p - 1.0) - log_phi;
    const double log_c = std::log(p - 1.0) + log_phi - (std::log(p - 2.0) + log_phi) / a;
    const double lambda = std::exp(log_lambda);
    // (An infinite lambda is a law concentrated at its mean beyond the
    // doubles' resolution, which the caller draws as such.)
    if (!(lambda < kInf)) return kNaN;
    if (lambda >= kDoubleRejectionLambda) {
        if (!member.holds(p)) member.acquire(p);
        return std::exp(log_c + tilted_stable_log_draw(*member, lambda, poll));
    }
    const double copies = std::max(1.0, std::ceil(lambda));
    const double log_scale = log_r + log_c - std::log(copies) / a;  // log(r c_n)
    double total = 0.0;
    for (double copy = 0; copy < copies; ++copy) {
        for (;;) {
            const double u = kPi * uniform_draw(), e = standard_exponential_draw();
            if (!(u > 0.0)) continue;
            const double log_A = (p - 2.0) * std::log(std::sin(a * u)) +
                                 std::log(std::sin(u / (p - 1.0))) -
                                 (p - 1.0) * std::log(std::sin(u));
            const double log_tilt = log_scale + b * (log_A - std::log(e));  // log(r c_n X)
            const double tilt = std::exp(log_tilt);
            poll.add(1);
            if (standard_exponential_draw() >= tilt) {  // probability exp(-tilt)
                // c_n X, from logs: r and r c_n X may each leave the doubles
                // where their quotient does not.
                total += std::exp(log_tilt - log_r);
                break;
            }
        }
    }
    return total;
}
