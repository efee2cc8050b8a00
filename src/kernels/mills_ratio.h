// The normal Mills ratio, R(x) = (1 - Phi(x)) / phi(x) for x >= 0, to full
// relative precision (mills_ratio.cpp). No R header: a kernel.

#ifndef PELMORA_MILLS_RATIO_H
#define PELMORA_MILLS_RATIO_H

// R(x) for x >= 0 (+Inf gives 0); NaN for NaN or negative x.
double mills_ratio(double x);

#endif
