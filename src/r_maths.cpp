// The kernels' view of R's mathematical library (declared in r_maths.h).

#include "r_maths.h"
#include <Rmath.h>

double normal_density(double x, double mean, double sd, bool give_log) {
    return Rf_dnorm4(x, mean, sd, give_log ? 1 : 0);
}
// With log_p the result is the log itself, so far tails stay finite where the plain probability
// would underflow to 0.
double normal_probability(double q, double mean, double sd, bool lower_tail, bool log_p) {
    return Rf_pnorm5(q, mean, sd, lower_tail ? 1 : 0, log_p ? 1 : 0);
}
double normal_quantile(double prob, double mean, double sd, bool lower_tail, bool log_p) {
    return Rf_qnorm5(prob, mean, sd, lower_tail ? 1 : 0, log_p ? 1 : 0);
}
// The raw form skips dpois's check for whole counts, whose warning would call into R, so k must
// already be whole.
double poisson_probability_of(double k, double mean, bool give_log) {
    return Rf_dpois_raw(k, mean, give_log ? 1 : 0);
}
// A fractional q counts as its floor: q = 2.5 gives P(N <= 2), or P(N > 2) for the upper tail.
double poisson_probability(double q, double mean, bool lower_tail, bool log_p) {
    return Rf_ppois(q, mean, lower_tail ? 1 : 0, log_p ? 1 : 0);
}
// The third argument is a scale, not a rate: shape 2 and scale 3 have mean 6.
double gamma_density(double x, double shape, double scale, bool give_log) {
    return Rf_dgamma(x, shape, scale, give_log ? 1 : 0);
}
double gamma_probability(double q, double shape, double scale, bool lower_tail, bool log_p) {
    return Rf_pgamma(q, shape, scale, lower_tail ? 1 : 0, log_p ? 1 : 0);
}
double gamma_quantile(double prob, double shape, double scale, bool lower_tail, bool log_p) {
    return Rf_qgamma(prob, shape, scale, lower_tail ? 1 : 0, log_p ? 1 : 0);
}

// Each draw advances R's one shared stream, so reordering calls changes seeded results.
double uniform_draw() { return unif_rand(); }
double standard_exponential_draw() { return exp_rand(); }
double standard_normal_draw() { return norm_rand(); }
double normal_draw(double mean, double sd) { return Rf_rnorm(mean, sd); }
double poisson_draw(double mean) { return Rf_rpois(mean); }
double gamma_draw(double shape, double scale) { return Rf_rgamma(shape, scale); }
