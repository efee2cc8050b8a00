// The functions of R's mathematical library (nmath) that the kernels use,
// under names of this package's own, so that the kernels include no R
// header (r_maths.cpp is the only file that does). The distribution
// functions take and give what R's C functions of the same law do (give_log,
// lower_tail and log_p as truth values).
//
// The kernels call them from any thread, so they must never call back into
// R, and nmath calls into R only to warn. For the arguments the kernels pass
// they do not: nmath's domain errors return NaN silently, pgamma's only
// warning is a continued fraction that fails to converge in 200000 steps
// (the kernels' converge in a few dozen), and qgamma, used for starting
// values only, gave none for shapes from 1e-300 to 1e308.

#ifndef PELMORA_R_MATHS_H
#define PELMORA_R_MATHS_H

double normal_density(double x, double mean, double sd, bool give_log);
double normal_probability(double q, double mean, double sd, bool lower_tail, bool log_p);
double normal_quantile(double prob, double mean, double sd, bool lower_tail, bool log_p);
// The Poisson probability of a whole count k >= 0 (R's dpois_raw).
double poisson_probability_of(double k, double mean, bool give_log);
double poisson_probability(double q, double mean, bool lower_tail, bool log_p);
double gamma_density(double x, double shape, double scale, bool give_log);
double gamma_probability(double q, double shape, double scale, bool lower_tail, bool log_p);
double gamma_quantile(double prob, double shape, double scale, bool lower_tail, bool log_p);

// Draws from R's random number generator: only on R's thread, between
// GetRNGstate() and PutRNGstate() (the routines that draw arrange both).
double uniform_draw();
double standard_exponential_draw();
double standard_normal_draw();
double normal_draw(double mean, double sd);
double poisson_draw(double mean);
double gamma_draw(double shape, double scale);

#endif
