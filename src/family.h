// The Tweedie family for every power, elementwise (family.cpp).

#ifndef PELMORA_FAMILY_H
#define PELMORA_FAMILY_H

#include "family_powers.h"
#include "pelmora.h"


// The density (or its log) at x of the member with power p outside (1, 2);
// NaN where the parameters give none. `member` keeps the stable member of
// the last power above 2 between calls.
double other_member_density(double x, double mu, double phi, double p, bool give_log,
                            StableMemberHandle& member);

// The density of every element, whatever its power, written to out.
void family_density_into(const arma::Col<double>& x, const Recycled& mean,
                         const Recycled& dispersion, const Recycled& power, bool give_log,
                         arma::Col<double>& out, InterruptPoll& poll);

// P(Y <= q) (P(Y > q) for the upper tail), or its log, for the member with
// power p outside (1, 2); NaN where the parameters give none.
double other_member_probability(double q, double mu, double phi, double p, bool lower_tail,
                                bool log_p, StableMemberHandle& member);

// The distribution function of every element, whatever its power, written
// to out; the arguments have one length.
void family_probability_into(const arma::Col<double>& q, const arma::Col<double>& mean,
                             const arma::Col<double>& dispersion, const arma::Col<double>& power,
                             bool lower_tail, bool log_p, arma::Col<double>& out,
                             InterruptPoll& poll);

// The quantile of the normal (p = 0) or Poisson (p = 1) member; NaN where
// the parameters give none.
double closed_form_quantile(double prob, double mu, double phi, double p, bool lower_tail,
                            bool log_p);

// The quantile of every element, whatever its power; the arguments have one
// length. A value that is not a probability has none (NaN).
arma::Col<double> family_quantile(const arma::Col<double>& prob, const arma::Col<double>& mean,
                                  const arma::Col<double>& dispersion,
                                  const arma::Col<double>& power, bool lower_tail, bool log_p,
                                  InterruptPoll& poll);

// One draw of the member with power p, from R's random number generator
// (so on R's thread, between GetRNGstate() and PutRNGstate()); NaN where the
// parameters give no distribution.
double family_draw(double mu, double phi, double p, StableMemberHandle& member,
                   InterruptPoll& poll);

#endif
