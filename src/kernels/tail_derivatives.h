// Derivatives of the log of either tail in the mean and the dispersion
// (tail_derivatives.cpp). No R header: a kernel.

#ifndef PELMORA_TAIL_DERIVATIVES_H
#define PELMORA_TAIL_DERIVATIVES_H

#include "interrupt_poll.h"

// out[0] = d log T / d mu and out[1] = d log T / d phi, T = P(Y <= q)
// (lower_tail) or P(Y > q) of the law with power p. Given for p = 0, for
// 1 < p < 2 and, in the mean only, for p = 1 and p = 2; NaN elsewhere, where
// the parameters give no distribution and where log T is -Inf.
void log_tail_derivatives(double q, double mu, double phi, double p, bool lower_tail,
                          double* out, InterruptPoll& poll);

#endif
