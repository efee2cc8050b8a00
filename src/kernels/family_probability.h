// The distribution function of the Tweedie family, either tail, on the
// natural or the log scale (family_probability.cpp). No R header: a kernel.

#ifndef PELMORA_FAMILY_PROBABILITY_H
#define PELMORA_FAMILY_PROBABILITY_H

#include "interrupt_poll.h"
#include "recycled.h"
#include <cstddef>

// The lower (lower_tail) or upper tail at q[i], natural or log scale
// (log_p), of n elements of every power, written to out; NaN where the
// parameters give no distribution. NaN arguments give NaN: missing values
// are the caller's to mark. Without tilted_expansion the laws with
// 1 < p < 2 are summed over their counts everywhere (the reference the
// expansion is checked against).
void family_probability_into(std::size_t n, const Recycled& q, const Recycled& mean,
                             const Recycled& dispersion, const Recycled& power, bool lower_tail,
                             bool log_p, double* out, InterruptPoll& poll,
                             bool tilted_expansion = true);

#endif
