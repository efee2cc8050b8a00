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

// Wilson and Hilferty's quantile of the gamma law of shape a and unit scale
// at the normal deviate z: (X / a)^(1/3) is near normal with mean
// 1 - 1/(9a) and variance 1/(9a). 0 where the cube's root is not positive.
double wilson_hilferty_quantile(double z, double a);

// The quantile x of the gamma law of shape a and unit scale whose lower
// tail (lower_tail) or upper tail is exp(log_p): Newton's steps in log x on
// log_incomplete_gamma(), until one moves x by less than 1e-6 relative (the
// miss left is of the order of its square), from Wilson and Hilferty's cube
// or, where that is below 0 or lower, the root of x^a / Gamma(a + 1) = P, a
// bound below the quantile. For shapes from 0.1 to 200; NaN elsewhere or
// where the steps do not settle.
double unit_gamma_quantile(double log_p, double a, bool lower_tail);

#endif
