// The family's density over whole vectors: the compound members (1 < p < 2)
// through their kernel (density.cpp), every other element through its
// member (family_members.cpp). No R header: a kernel. (The distribution
// function's switch is in family_probability.cpp, the quantiles' in
// tail_quantile.cpp, beside the compound code they share.)

#include "family_density.h"
#include "law_parameters.h"
#include <cmath>

void family_density_into(std::size_t n, const double* x, const Recycled& mean,
                         const Recycled& dispersion, const Recycled& power, bool give_log,
                         double* out, InterruptPoll& poll, bool as_integrated) {
    tweedie_density_into(n, x, mean, dispersion, power, give_log, out, poll);
    if (!(power.single() && power[0] > 1.0 && power[0] < 2.0)) {
        StableMemberHandle member;
        for (std::size_t i = 0; i < n; ++i) {
            const double p = power[i];
            if ((p > 1.0 && p < 2.0) || std::isnan(p)) continue;
            out[i] = other_member_density(x[i], mean[i], dispersion[i], p, give_log, member,
                                          as_integrated);
            poll.add(1);
        }
    }
    write_law_limits(n, mean, dispersion, power, out, [&](Law law, std::size_t i) {
        return limit_density(law, x[i], power[i], give_log);
    });
}
