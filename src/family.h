// The Tweedie family for every power over whole vectors (family.cpp, and
// tail_quantile.cpp for the quantiles).

#ifndef PELMORA_FAMILY_H
#define PELMORA_FAMILY_H

#include "family_members.h"
#include "pelmora.h"

// The density of every element, whatever its power, written to out.
void family_density_into(const arma::Col<double>& x, const Recycled& mean,
                         const Recycled& dispersion, const Recycled& power, bool give_log,
                         arma::Col<double>& out, InterruptPoll& poll);

// The distribution function of every element, whatever its power, written
// to out; the arguments have one length.
void family_probability_into(const arma::Col<double>& q, const arma::Col<double>& mean,
                             const arma::Col<double>& dispersion, const arma::Col<double>& power,
                             bool lower_tail, bool log_p, arma::Col<double>& out,
                             InterruptPoll& poll);

// The quantile of every element, whatever its power; the arguments have one
// length. A value that is not a probability has none (NaN).
arma::Col<double> family_quantile(const arma::Col<double>& prob, const arma::Col<double>& mean,
                                  const arma::Col<double>& dispersion,
                                  const arma::Col<double>& power, bool lower_tail, bool log_p,
                                  InterruptPoll& poll);

#endif
