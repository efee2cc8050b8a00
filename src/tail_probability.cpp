// Tweedie distribution function for 1 < p < 2 in either tail, on the natural
// or the log scale. The upper tail is summed from upper gamma tails, never as
// 1 - F, and both are summed on the log scale, so that a tail of 1e-300, or
// one whose log is -1e5, comes out to full relative precision.
//
// At zero the lower tail is the point mass exp(-lambda) and the upper tail
// 1 - exp(-lambda); below zero they are 0 and 1.

#include "family.h"
#include "pelmora.h"
#include <cmath>
#include <vector>

arma::Col<double> tweedie_tail(const arma::Col<double>& x, const arma::Col<double>& lambda,
                               const arma::Col<double>& alpha, const arma::Col<double>& beta,
                               bool lower_tail, bool log_p, InterruptPoll& poll) {
    const arma::uword n = x.n_elem;
    arma::Col<double> out(n, arma::fill::value(arma::datum::nan));
    const arma::uvec valid = distribution_parameters(lambda, alpha, beta);
    const arma::Col<double> x_valid = x.elem(valid);

    const arma::uvec negative = valid.elem(arma::find(x_valid < 0.0));
    const double log_below_zero = lower_tail ? -arma::datum::inf : 0.0;
    out.elem(negative).fill(log_p ? log_below_zero : std::exp(log_below_zero));
    // At zero only the Poisson mean counts: an event scale so large that its
    // rate beta underflowed to 0 leaves P(Y = 0) = exp(-lambda) all the same.
    const arma::uvec zero =
        arma::find((x == 0.0) % (lambda >= 0.0) % (lambda < arma::datum::inf) % (alpha > 0.0) %
                   (alpha < arma::datum::inf) % (beta >= 0.0));
    for (const arma::uword i : zero) {
        const double point_mass = std::exp(-lambda[i]), rest = -std::expm1(-lambda[i]);
        if (log_p) {
            out[i] = lower_tail ? -lambda[i] : std::log(rest);
        } else {
            out[i] = lower_tail ? point_mass : rest;
        }
    }
    const arma::uvec positive = valid.elem(arma::find(x_valid > 0.0));
    if (!positive.is_empty()) {
        const arma::Col<double> log_tail =
            compound_log_tail(x.elem(positive), lambda.elem(positive), alpha.elem(positive),
                              beta.elem(positive), lower_tail, poll);
        out.elem(positive) = log_p ? log_tail : arma::Col<double>(arma::exp(log_tail));
    }
    return out;
}

arma::Col<double> tweedie_probability(const arma::Col<double>& q, const arma::Col<double>& mean,
                                      const arma::Col<double>& dispersion,
                                      const arma::Col<double>& power, bool lower_tail, bool log_p,
                                      InterruptPoll& poll) {
    arma::Col<double> lambda, alpha, beta;
    compound_parameters(mean, dispersion, power, lambda, alpha, beta);
    // Laws concentrated beyond the resolution of the doubles at q take the
    // saddle-point tails, exact there; the others the sums over counts.
    std::vector<arma::uword> concentrated;
    for (arma::uword i = 0; i < q.n_elem; ++i) {
        const double y = q[i], mu = mean[i], phi = dispersion[i], p = power[i];
        if (y > 0.0 && y < arma::datum::inf && mu > 0.0 && mu < arma::datum::inf && phi > 0.0 &&
            phi < arma::datum::inf && p > 1.0 && p < 2.0 && saddlepoint_tail_applies(y, phi, p)) {
            concentrated.push_back(i);
        }
    }
    if (concentrated.empty()) return tweedie_tail(q, lambda, alpha, beta, lower_tail, log_p, poll);
    arma::Col<double> summed_q = q;
    for (const arma::uword i : concentrated) summed_q[i] = arma::datum::nan;
    arma::Col<double> out = tweedie_tail(summed_q, lambda, alpha, beta, lower_tail, log_p, poll);
    for (const arma::uword i : concentrated) {
        const double log_tail =
            saddlepoint_log_tail(q[i], mean[i], dispersion[i], power[i], lower_tail);
        out[i] = log_p ? log_tail : std::exp(log_tail);
    }
    return out;
}

void family_probability_into(const arma::Col<double>& q, const arma::Col<double>& mean,
                             const arma::Col<double>& dispersion, const arma::Col<double>& power,
                             bool lower_tail, bool log_p, arma::Col<double>& out,
                             InterruptPoll& poll) {
    out = tweedie_probability(q, mean, dispersion, power, lower_tail, log_p, poll);
    StableMemberHandle member;
    for (arma::uword i = 0; i < out.n_elem; ++i) {
        const double p = power[i];
        if ((p > 1.0 && p < 2.0) || std::isnan(p)) continue;
        out[i] = other_member_probability(q[i], mean[i], dispersion[i], p, lower_tail, log_p,
                                          member);
        poll.add(1);
    }
}
