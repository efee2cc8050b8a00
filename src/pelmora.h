// pelmora's routines' header: argument handling for the routines R calls
// (arguments.cpp), and the kernels that still work on whole Armadillo column
// vectors: the compound Poisson-gamma tails and the quantile solver
// (compound_tail.cpp, tail_probability.cpp, tail_quantile.cpp). The kernels
// without R headers have headers of their own, included here for the
// routines (density.h, stable.h, saddlepoint_tail.h, ...).
//
// Two parameterisations meet in this library:
//   - the Tweedie one, by mean mu, dispersion phi and power p, with variance
//     phi * mu^p (Jorgensen 1997, The Theory of Dispersion Models);
//   - the compound one (1 < p < 2): Y is the sum of N gamma amounts, N
//     Poisson with mean lambda = mu^(2-p) / ((2-p) phi), each amount with
//     shape alpha = (2-p)/(p-1) and rate beta = 1 / ((p-1) phi mu^(p-1)).

#ifndef PELMORA_H
#define PELMORA_H

#include "pelmora_types.h"
#include "interrupt_poll.h"
#include "density.h"
#include "poisson_terms.h"
#include "recycled.h"
#include "saddlepoint_tail.h"
#include "stable.h"
#include <RcppArmadillo.h>
#include <cmath>
#include <limits>
#include <math.h>
#include <memory>
#include <string>
#include <vector>

// Argument handling -------------------------------------------------------

// A copy of `values` with length n: as it is when it already has length n,
// or its single element repeated n times. Any other length is an error that
// names the argument.
arma::Col<double> recycle_to_length(const arma::Col<double>& values, int n,
                                    const std::string& name);

// Recycles the four arguments of a driver to their common length, in argument
// order, so that a length error names the first offending argument. Returns
// the common length.
arma::uword recycle_arguments(arma::Col<double>& first, const std::string& first_name,
                              arma::Col<double>& mean, arma::Col<double>& dispersion,
                              arma::Col<double>& power);

// Where an argument of element i is NA or NaN, out[i] becomes the first NA
// among the four arguments (its payload kept), else the first NaN: NA in
// gives NA out, NaN gives NaN, on every platform (R's own distribution
// functions add the arguments, which keeps NA on most). missing_as_given()
// below, for arguments of the common length.
void propagate_missing(arma::Col<double>& out, const arma::Col<double>& first,
                       const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                       const arma::Col<double>& power);

// The common length of a driver's four arguments, checked as
// recycle_arguments() checks it, without recycling any of them.
arma::uword recycled_length(const arma::Col<double>& first, const std::string& first_name,
                            const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                            const arma::Col<double>& power);

// Missing values as in base R: an element with an NA argument is that NA
// (payload kept), else one with a NaN argument is NaN.
void missing_as_given(arma::Col<double>& out, const Recycled& first, const Recycled& mean,
                      const Recycled& dispersion, const Recycled& power);

// The compound form of (mean, dispersion, power): Poisson mean lambda, gamma
// shape alpha and gamma rate beta of one event, elementwise.
void compound_parameters(const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                         const arma::Col<double>& power, arma::Col<double>& lambda,
                         arma::Col<double>& alpha, arma::Col<double>& beta);

// Long vectors are worked on in blocks of this many elements: 32 KB per
// working vector, so temporaries stay in cache instead of each being a fresh
// full-length allocation. Elements are independent, so blocks change no result.
constexpr arma::uword kBlockLength = 4096;


// R's Poisson and gamma kernels over vectors -------------------------------

// Element i: R's dpois(counts[i], means[i], log).
arma::Col<double> dpois_vec(const arma::Col<double>& counts, const arma::Col<double>& means,
                            bool log);

// Element i: R's lower-tail pgamma(points[i], shapes[i], scale = 1 / rates[i]).
arma::Col<double> pgamma_vec(const arma::Col<double>& points, const arma::Col<double>& shapes,
                             const arma::Col<double>& rates);

// Element i: R's pgamma(points[i], shapes[i], scale = 1 / rates[i]) on the log
// scale, lower or upper tail. Under R's unwind protection where `poll` is
// inside R.
arma::Col<double> log_gamma_tail_vec(const arma::Col<double>& points,
                                     const arma::Col<double>& shapes,
                                     const arma::Col<double>& rates, bool lower_tail,
                                     const InterruptPoll& poll);

// Element i: R's qgamma(log_probabilities[i], shapes[i], scale = scales[i],
// lower.tail, log.p = TRUE). Under R's unwind protection where `poll` is
// inside R.
arma::Col<double> gamma_quantile_vec(const arma::Col<double>& log_probabilities,
                                     const arma::Col<double>& shapes,
                                     const arma::Col<double>& scales, bool lower_tail,
                                     const InterruptPoll& poll);

// The positions whose compound parameters give a distribution: a positive
// finite shape alpha, and a Poisson mean lambda that is positive and finite
// with a finite rate beta, or 0 (from a zero mean, with an infinite rate),
// which puts all the probability at zero.
arma::uvec distribution_parameters(const arma::Col<double>& lambda,
                                  const arma::Col<double>& alpha, const arma::Col<double>& beta);

// The log of the lower tail F(y) (point mass at zero included) or of the upper
// tail S(y) of the compound Poisson-gamma sum, for y > 0 (+Inf included), each
// summed from its own gamma tails. NaN where the parameters give no
// distribution or where the counts that carry the tail are beyond 1e31.
arma::Col<double> compound_log_tail(const arma::Col<double>& y, const arma::Col<double>& lambda,
                                    const arma::Col<double>& alpha,
                                    const arma::Col<double>& beta, bool lower_tail,
                                    InterruptPoll& poll);

// The lower or upper tail of the Tweedie distribution at x, on the natural or
// the log scale, for every real x, from the compound parameters; NaN where
// the parameters give no distribution.
arma::Col<double> tweedie_tail(const arma::Col<double>& x, const arma::Col<double>& lambda,
                               const arma::Col<double>& alpha, const arma::Col<double>& beta,
                               bool lower_tail, bool log_p, InterruptPoll& poll);

// Distribution function of the compound Poisson-gamma sum at y, for Poisson
// means lambda and gamma shape and rate of one event.
arma::Col<double> compound_Poisson_Gamma(const arma::Col<double>& y,
                                         const arma::Col<double>& lambda,
                                         const arma::Col<double>& alpha,
                                         const arma::Col<double>& beta);

// The Tweedie functions -----------------------------------------------------
//
// The kernels take whole vectors of one length n (parameters as Recycled
// views, or of length n) and an InterruptPoll; they never raise R errors, and
// with InterruptPoll::outside_r() they never call into R at all. NaN
// arguments and parameters outside the model give NaN; they do not mark NA
// (propagate_missing() does that for the routines).

// The lower (lower_tail) or upper tail at q, natural or log scale (log_p).
arma::Col<double> tweedie_probability(const arma::Col<double>& q, const arma::Col<double>& mean,
                                      const arma::Col<double>& dispersion,
                                      const arma::Col<double>& power, bool lower_tail, bool log_p,
                                      InterruptPoll& poll);

// The quantile of p, a probability of the lower or upper tail, natural or
// log scale; see tail_quantile.cpp for the special values.
arma::Col<double> tweedie_quantile(const arma::Col<double>& p, const arma::Col<double>& mean,
                                   const arma::Col<double>& dispersion,
                                   const arma::Col<double>& power, bool lower_tail, bool log_p,
                                   InterruptPoll& poll);

// The distribution function of every element, whatever its power, written
// to out; the arguments have one length (tail_probability.cpp).
void family_probability_into(const arma::Col<double>& q, const arma::Col<double>& mean,
                             const arma::Col<double>& dispersion, const arma::Col<double>& power,
                             bool lower_tail, bool log_p, arma::Col<double>& out,
                             InterruptPoll& poll);

// The quantile of every element, whatever its power; the arguments have one
// length. A value that is not a probability has none (NaN) (tail_quantile.cpp).
arma::Col<double> family_quantile(const arma::Col<double>& prob, const arma::Col<double>& mean,
                                  const arma::Col<double>& dispersion,
                                  const arma::Col<double>& power, bool lower_tail, bool log_p,
                                  InterruptPoll& poll);

// The routines R calls: arguments recycled to a common length.

Rcpp::NumericMatrix tweedieDensity(const arma::Col<double>& x, const arma::Col<double>& mean,
                                   const arma::Col<double>& dispersion,
                                   const arma::Col<double>& power, bool log);

arma::Col<double> tweedieCDF(arma::Col<double> x, arma::Col<double> mean,
                             arma::Col<double> dispersion, arma::Col<double> power);

arma::Col<double> tweedieInvCDF(arma::Col<double> q, arma::Col<double> mean,
                                arma::Col<double> dispersion, arma::Col<double> power);

#endif
