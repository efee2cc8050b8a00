// The family's switch over whole vectors: the compound members (1 < p < 2)
// through their vector kernels, every other element through its member
// (family_members.cpp). The quantiles' switch is in tail_quantile.cpp, beside
// the solver it shares.

#include "family.h"
#include <cmath>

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

void family_density_into(const arma::Col<double>& x, const Recycled& mean, const Recycled& dispersion,
                         const Recycled& power, bool give_log, arma::Col<double>& out,
                         InterruptPoll& poll) {
    tweedie_density_into(x, mean, dispersion, power, give_log, out, poll);
    const arma::uword n = out.n_elem;
    if (power.single() && power[0] > 1.0 && power[0] < 2.0) return;
    StableMemberHandle member;
    for (arma::uword i = 0; i < n; ++i) {
        const double p = power[i];
        if ((p > 1.0 && p < 2.0) || std::isnan(p)) continue;
        out[i] = other_member_density(x[i], mean[i], dispersion[i], p, give_log, member);
        poll.add(1);
    }
}
