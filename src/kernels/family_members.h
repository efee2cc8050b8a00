// The members of the Tweedie family other than 1 < p < 2, one element at a
// time (family_members.cpp). No R header: a kernel.

#ifndef PELMORA_FAMILY_MEMBERS_H
#define PELMORA_FAMILY_MEMBERS_H

#include "family_powers.h"
#include "interrupt_poll.h"
#include "stable.h"

// The density (or its log) at x of the member with power p outside (1, 2);
// NaN where the parameters give none. `member` keeps the stable member of
// the last power above 2 between calls. as_integrated: as the tails
// integrate it (see family_density_into()).
double other_member_density(double x, double mu, double phi, double p, bool give_log,
                            StableMemberHandle& member, bool as_integrated = false);

// P(Y <= q) (P(Y > q) for the upper tail), or its log, for the member with
// power p outside (1, 2); NaN where the parameters give none.
double other_member_probability(double q, double mu, double phi, double p, bool lower_tail,
                                bool log_p, StableMemberHandle& member);

// The quantile of the normal (p = 0) or Poisson (p = 1) member; NaN where
// the parameters give none.
double closed_form_quantile(double prob, double mu, double phi, double p, bool lower_tail,
                            bool log_p);

// One draw of the member with power p (every power, 1 < p < 2 included),
// from R's random number generator (so on R's thread, between GetRNGstate()
// and PutRNGstate()); NaN where the parameters give no distribution.
double family_draw(double mu, double phi, double p, StableMemberHandle& member,
                   InterruptPoll& poll);

#endif
