// pelmora's routines' header: argument handling for the routines R calls
// (arguments.cpp) and the registered routines' declarations. The kernels
// have headers of their own, without R, included here for the routines
// (density.h, family_probability.h, tail_quantile.h, ...).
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
#include "compound_tail.h"
#include "density.h"
#include "family_density.h"
#include "missing_values.h"
#include "recycled.h"
#include "family_probability.h"
#include "tail_quantile.h"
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

// The common length of a driver's four arguments, or the error of
// recycle_to_length() for the first, in argument order, whose length is
// neither 1 nor that length; the routines then read them through views
// (Recycled), which give the values of the recycled copies.
arma::uword recycled_length(const arma::Col<double>& first, const std::string& first_name,
                            const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                            const arma::Col<double>& power);

// The routines R calls: arguments recycled to a common length.

Rcpp::NumericMatrix tweedieDensity(const arma::Col<double>& x, const arma::Col<double>& mean,
                                   const arma::Col<double>& dispersion,
                                   const arma::Col<double>& power, bool log);

arma::Col<double> tweedieCDF(arma::Col<double> x, arma::Col<double> mean,
                             arma::Col<double> dispersion, arma::Col<double> power);

arma::Col<double> tweedieInvCDF(arma::Col<double> q, arma::Col<double> mean,
                                arma::Col<double> dispersion, arma::Col<double> power);

#endif
