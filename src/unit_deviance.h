// The unit deviance of the Tweedie laws without cancellation.
//
// For power p and a = 2 - p the unit deviance is
//   d(y, mu) / 2 = y^a / ((1-p) a) - y mu^(1-p) / (1-p) + mu^a / a,
// three terms of the size of y and mu whose sum may be many orders smaller
// (it vanishes to second order at y = mu). With L = log(y / mu) it is
//   d(y, mu) / 2 = mu^a h(a, L) / ((p-1) a),   h(a, L) = a expm1(L) - expm1(a L),
// and h is computed here from forms whose parts do not cancel.
// No R header: these are kernels.

#ifndef PELMORA_UNIT_DEVIANCE_H
#define PELMORA_UNIT_DEVIANCE_H

// expm1(z) - z, accurate relative to itself for every z.
double exp_excess(double z);

// E(z) = expm1(z) / z (1 at z = 0) and its first two derivatives, each
// accurate relative to itself, times exp(-log_scale) (given as `scale`): in
// range wherever the products are, though e^z or the scale alone may not be.
void relative_expm1(double z, double log_scale, double scale, double& value, double& first,
                    double& second);

// log(expm1(z) - z), also where that overflows.
double log_exp_excess(double z);

// log(y / mu) to full relative accuracy for positive y and mu, also where
// y / mu is near 1 or leaves the doubles.
double log_quotient(double y, double mu);

// log h(a, L) for 0 < a < 1 (powers 1 < p < 2): h >= 0, zero only at L = 0.
double log_compound_deviance_factor(double a, double L);

// d(y, mu) / (2 phi) for 1 < p < 2, y > 0, mu > 0 and phi > 0: the part of
// log f(y) that the mean enters, to full relative accuracy however close y
// is to mu and however large its three terms; +Inf where it overflows.
double compound_deviance_exponent(double y, double mu, double phi, double p);

#endif
