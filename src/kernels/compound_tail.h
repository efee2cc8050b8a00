// The compound Poisson-gamma form of a law with 1 < p < 2 and the tails of
// its sums (compound_tail.cpp). No R header: a kernel.
//
// In compound form Y is the sum of N gamma amounts, N Poisson with mean
//   lambda = mu^(2-p) / ((2-p) phi),
// each amount with shape alpha = (2-p)/(p-1) and rate
//   beta = 1 / ((p-1) phi mu^(p-1))      (Jorgensen 1997, ch. 4).

#ifndef PELMORA_COMPOUND_TAIL_H
#define PELMORA_COMPOUND_TAIL_H

#include "interrupt_poll.h"
#include <cstddef>

struct CompoundForm {
    double lambda, alpha, beta;
};

// The compound form of (mu, phi, p), as the formulas above give it for any
// doubles (NaN or out-of-range values where they lead there).
CompoundForm compound_form(double mu, double phi, double p);

// Whether the form gives a distribution: a positive finite shape alpha, and
// a Poisson mean lambda that is positive and finite with a finite positive
// rate beta, or 0 (from a zero mean or an infinite dispersion, whatever the
// rate), which puts all the probability at zero.
bool gives_distribution(const CompoundForm& form);

// log F(y) (lower_tail: the point mass at zero included) or log S(y) of the
// compound sum, for y > 0 (+Inf included), each summed from its own gamma
// tails. NaN where the form gives no distribution, where y is not positive,
// or where the counts that carry the tail are beyond the doubles' reach.
double compound_log_tail(double y, const CompoundForm& form, bool lower_tail,
                         InterruptPoll& poll);

// The same tail of the sum of one more amount than the law has, Y + Z with Z
// Gamma(alpha, beta) apart from Y: its terms are those of Y's tail with the
// Poisson weight of N - 1 in place of N's. Since d P(N = n) / d lambda =
// P(N = n - 1) - P(N = n), its difference from Y's own tail is that tail's
// derivative in lambda at fixed alpha and beta.
double compound_log_tail_one_more_event(double y, const CompoundForm& form, bool lower_tail,
                                        InterruptPoll& poll);

#endif
