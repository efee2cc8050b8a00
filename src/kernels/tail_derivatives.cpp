// Derivatives of the log tails in the mean and the dispersion.
//
// For 1 < p < 2 write the law in compound form (lambda, alpha, beta), with
// T(q) = sum_N P(N; lambda) G(q; N alpha, beta) (or the upper gamma tails).
// The rate enters each gamma tail through beta q, so dT/dbeta = +-(q/beta) f(q)
// (+ for the lower tail): the density at q times a closed form. The Poisson
// mean does not: dT/dlambda = T1(q) - T(q), T1 the same tail of the law with
// one more gamma amount (compound_log_tail_one_more_event()), since
// d P(N = n) / d lambda = P(N = n - 1) - P(N = n). With dlambda/dmu =
// (2-p) lambda / mu, dbeta/dmu = -(p-1) beta / mu, dlambda/dphi = -lambda / phi
// and dbeta/dphi = -beta / phi,
//   d log T / d mu  = ((2-p) lambda L - (p-1) r) / mu,
//   d log T / d phi = -(lambda L + r) / phi,
// with L = T1/T - 1 and r = +-q f(q) / T. The two satisfy the scaling
// identity mu dT/dmu + (2-p) phi dT/dphi = -+q f(q) of laws whose q, mu and
// phi^(1/(2-p)) are in the same units.

#include "tail_derivatives.h"
#include "compound_tail.h"
#include "family_density.h"
#include "family_members.h"
#include "numerical_blocks.h"
#include "r_maths.h"
#include "saddlepoint_tail.h"
#include "family_probability.h"
#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double log_tail(double q, double mu, double phi, double p, bool lower_tail, InterruptPoll& poll) {
    double out;
    const Recycled q_at(&q, 1), mu_at(&mu, 1), phi_at(&phi, 1), p_at(&p, 1);
    family_probability_into(1, q_at, mu_at, phi_at, p_at, lower_tail, true, &out, poll);
    return out;
}

double log_density(double x, double mu, double phi, double p, InterruptPoll& poll) {
    double out;
    const Recycled mu_at(&mu, 1), phi_at(&phi, 1), p_at(&p, 1);
    family_density_into(1, &x, mu_at, phi_at, p_at, true, &out, poll);
    return out;
}

void compound_derivatives(double q, double mu, double phi, double p, bool lower_tail,
                          double* out, InterruptPoll& poll) {
    const CompoundForm form = compound_form(mu, phi, p);
    const double lambda = form.lambda;
    if (q <= 0.0) {
        // Below zero the upper tail is 1 whatever the parameters; at zero
        // T is exp(-lambda) or 1 - exp(-lambda).
        if (q < 0.0) {
            if (!lower_tail) out[0] = out[1] = 0.0;
            return;
        }
        const double dlog_dlambda = lower_tail ? -1.0 : 1.0 / std::expm1(lambda);
        out[0] = dlog_dlambda * (2.0 - p) * lambda / mu;
        out[1] = -dlog_dlambda * lambda / phi;
        return;
    }
    const double log_t = log_tail(q, mu, phi, p, lower_tail, poll);
    if (!(log_t > -std::numeric_limits<double>::infinity())) return;
    if (q == std::numeric_limits<double>::infinity()) {
        // (only the lower tail is positive there, and it is 1 for every law)
        out[0] = out[1] = 0.0;
        return;
    }
    // Laws concentrated beyond the doubles' resolution at q have their tails
    // from the saddle-point approximation, not from sums over counts.
    if (saddlepoint_tail_applies(q, phi, p)) return;
    const double log_t1 = compound_log_tail_one_more_event(q, form, lower_tail, poll);
    const double log_f = log_density(q, mu, phi, p, poll);
    const double excess = std::expm1(log_t1 - log_t);
    const double ratio = (lower_tail ? q : -q) * std::exp(log_f - log_t);
    out[0] = ((2.0 - p) * lambda * excess - (p - 1.0) * ratio) / mu;
    out[1] = -(lambda * excess + ratio) / phi;
}

}  // namespace

void log_tail_derivatives(double q, double mu, double phi, double p, bool lower_tail,
                          double* out, InterruptPoll& poll) {
    out[0] = out[1] = kNaN;
    const double inf = std::numeric_limits<double>::infinity();
    if (!(phi > 0.0 && phi < inf && std::fabs(mu) < inf) || std::isnan(q)) return;
    if (p == 0.0) {
        // Phi(z), z = (q - mu) / sqrt(phi): d/dmu = -phi(z) / sqrt(phi),
        // d/dphi = -phi(z) z / (2 phi).
        const double sd = std::sqrt(phi), z = (q - mu) / sd;
        if (std::fabs(z) == inf) {
            const bool certain = lower_tail ? z > 0.0 : z < 0.0;
            if (certain) out[0] = out[1] = 0.0;
            return;
        }
        const double hazard =
            std::exp(normal_density(z, 0.0, 1.0, true) -
                     normal_probability(z, 0.0, 1.0, lower_tail, true)) * (lower_tail ? 1 : -1);
        out[0] = -hazard / sd;
        out[1] = -hazard * z / (2.0 * phi);
        return;
    }
    if (!(mu > 0.0)) return;
    // Below the support's least point the upper tail is 1 whatever the
    // parameters (the laws from power 2 on have no mass at 0).
    if (!lower_tail && (q < 0.0 || (q == 0.0 && p >= 2.0)) && p <= kLargestStablePower) {
        out[0] = out[1] = 0.0;
        return;
    }
    if (p > 1.0 && p < 2.0) {
        compound_derivatives(q, mu, phi, p, lower_tail, out, poll);
        return;
    }
    const double log_t = log_tail(q, mu, phi, p, lower_tail, poll);
    if (!(log_t > -inf)) return;
    if (p == 1.0) {
        // phi times a Poisson count with mean lambda = mu / phi: the tail
        // moves with lambda by the probability of the last point counted,
        // dF/dlambda = F(q - phi) - F(q), and dS/dlambda = S(q - phi) - S(q).
        // Off the lattice (and at 0) the count below q stays as phi moves,
        // so phi enters through lambda alone; at its other points the tail
        // jumps with phi.
        const double log_before = log_tail(q - phi, mu, phi, p, lower_tail, poll);
        const double dlog_dlambda = std::expm1(log_before - log_t);
        out[0] = dlog_dlambda / phi;
        if (!(lattice_count(q, phi) >= 1.0)) out[1] = -dlog_dlambda * mu / (phi * phi);
    } else if (p == 2.0) {
        // The gamma law with shape 1 / phi has F(q) = P(q / (mu phi)): the
        // mean scales q, so dF/dmu = -(q / mu) f(q).
        if (q <= 0.0 || q == inf) {
            out[0] = 0.0;
            return;
        }
        const double log_f = log_density(q, mu, phi, p, poll);
        out[0] = (lower_tail ? -q : q) / mu * std::exp(log_f - log_t);
    }
}
