// pelmora: the Tweedie compound Poisson-gamma distributions (1 < power < 2).
//
// Two parameterisations meet in this library:
//   - the Tweedie one, by mean mu, dispersion phi and power p, with variance
//     phi * mu^p (Jorgensen 1997, The Theory of Dispersion Models);
//   - the compound one: Y is the sum of N gamma amounts, N Poisson with mean
//     lambda = mu^(2-p) / ((2-p) phi), each amount with shape
//     alpha = (2-p)/(p-1) and rate beta = 1 / ((p-1) phi mu^(p-1)).
// Every function works elementwise on whole column vectors.

#ifndef PELMORA_H
#define PELMORA_H

#include "pelmora_types.h"
#include <RcppArmadillo.h>
#include <string>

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

// Long computations call this regularly. A pending user interrupt, or an
// elapsed time limit set by setTimeLimit(), makes R jump; the jump is carried
// through the C++ frames as an exception, so that every vector is released
// before R resumes it.
class InterruptPoll {
public:
    // `work` counts units of work (series terms, function evaluations);
    // R is asked once every `interval` units.
    explicit InterruptPoll(std::size_t interval = 10000) : interval_(interval) {}
    void add(std::size_t work) {
        pending_ += work;
        if (pending_ >= interval_) {
            pending_ = 0;
            check();
        }
    }
    static void check();

private:
    std::size_t interval_;
    std::size_t pending_ = 0;
};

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

// Distribution function of the compound Poisson-gamma sum at y, for Poisson
// means lambda and gamma shape and rate of one event.
arma::Col<double> compound_Poisson_Gamma(const arma::Col<double>& y,
                                         const arma::Col<double>& lambda,
                                         const arma::Col<double>& alpha,
                                         const arma::Col<double>& beta);

// The Tweedie functions -----------------------------------------------------

arma::Col<double> tweedieDensity(arma::Col<double> x, arma::Col<double> mean,
                                 arma::Col<double> dispersion, arma::Col<double> power,
                                 bool log);

arma::Col<double> tweedieCDF(arma::Col<double> x, arma::Col<double> mean,
                             arma::Col<double> dispersion, arma::Col<double> power);

arma::Col<double> tweedieInvCDF(arma::Col<double> q, arma::Col<double> mean,
                                arma::Col<double> dispersion, arma::Col<double> power);

#endif
