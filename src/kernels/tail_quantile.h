// The quantile function of the Tweedie family, either tail, probabilities
// on the natural or the log scale: one safeguarded Newton solver for every
// continuous member (tail_quantile.cpp). No R header: a kernel.

#ifndef PELMORA_TAIL_QUANTILE_H
#define PELMORA_TAIL_QUANTILE_H

#include "interrupt_poll.h"
#include "recycled.h"
#include <cstddef>

// The quantiles of prob[i] for n elements of powers 1 < p < 2, written to
// out; NaN where the parameters give no compound law, NA (R's) where the
// solver does not settle. See tail_quantile.cpp for the special values.
void tweedie_quantile_into(std::size_t n, const Recycled& prob, const Recycled& mean,
                           const Recycled& dispersion, const Recycled& power, bool lower_tail,
                           bool log_p, double* out, InterruptPoll& poll);

// The same for elements of every power; a value that is not a probability
// has no quantile (NaN), nor has an element the solver cannot settle (NaN;
// their number is returned).
std::size_t family_quantile_into(std::size_t n, const Recycled& prob, const Recycled& mean,
                                 const Recycled& dispersion, const Recycled& power,
                                 bool lower_tail, bool log_p, double* out, InterruptPoll& poll);

#endif
