// The distribution function of the Tweedie family, either tail, on the
// natural or the log scale (tail_probability.cpp). No R header: a kernel.

#ifndef PELMORA_TAIL_PROBABILITY_H
#define PELMORA_TAIL_PROBABILITY_H

#include "compound_tail.h"
#include "interrupt_poll.h"
#include "recycled.h"
#include <cstddef>

// The lower (lower_tail) or upper tail at x of the compound law with the
// given form, for every real x, natural or log scale (log_p); NaN where the
// form gives no distribution.
double compound_probability(double x, const CompoundForm& form, bool lower_tail, bool log_p,
                            InterruptPoll& poll);

// The tail at q[i] of n elements of powers 1 < p < 2, written to out; NaN
// where the parameters give no compound law. NaN arguments give NaN: missing
// values are the caller's to mark.
void tweedie_probability_into(std::size_t n, const Recycled& q, const Recycled& mean,
                              const Recycled& dispersion, const Recycled& power, bool lower_tail,
                              bool log_p, double* out, InterruptPoll& poll);

// The same for elements of every power.
void family_probability_into(std::size_t n, const Recycled& q, const Recycled& mean,
                             const Recycled& dispersion, const Recycled& power, bool lower_tail,
                             bool log_p, double* out, InterruptPoll& poll);

#endif
