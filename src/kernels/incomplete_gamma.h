// The regularized incomplete gamma function on the log scale, fast for the
// small shapes that the compound sums take term after term (incomplete_gamma.cpp).
// No R header: a kernel.

#ifndef PELMORA_INCOMPLETE_GAMMA_H
#define PELMORA_INCOMPLETE_GAMMA_H

// log P(a, z) (lower_tail) or log Q(a, z) = log(1 - P(a, z)), where
// P(a, z) = int_0^z t^(a-1) e^-t dt / Gamma(a), for a > 0 and z > 0. Shapes
// from 0.1 to 200 at normal arguments take a power series or a continued
// fraction of their own, within a few units in the last place of the
// series (1e-14 relative in the tail); other shapes and arguments take R's
// pgamma().
double log_incomplete_gamma(double a, double z, bool lower_tail);

// The same with log z given, for callers that take many shapes at one z.
double log_incomplete_gamma(double a, double z, double log_z, bool lower_tail);

#endif
