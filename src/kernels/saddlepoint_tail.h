// Saddle-point tails for concentrated compound laws (saddlepoint_tail.cpp).
// No R header: a kernel.

#ifndef PELMORA_SADDLEPOINT_TAIL_H
#define PELMORA_SADDLEPOINT_TAIL_H

// True where xi = phi y^(p-2) is below 2^-40 (or the tilted Poisson mean
// beyond 2^60): there the tails of the law with power 1 < p < 2 are those
// of the saddle-point approximation (saddlepoint_tail.cpp), within 1e-13
// (or 1e-8 next to power 2), closer than the sums over counts.
bool saddlepoint_tail_applies(double y, double phi, double p);

// log P(Y <= y) or log P(Y >= y) for y > 0 by that approximation.
double saddlepoint_log_tail(double y, double mu, double phi, double p, bool lower_tail);

// log Phi(w), the standard normal distribution function, to full relative
// accuracy for every w (R's pnorm on the log scale).
double log_normal_tail(double w);

#endif
