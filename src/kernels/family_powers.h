// The powers the library serves. No R header.

#ifndef PELMORA_FAMILY_POWERS_H
#define PELMORA_FAMILY_POWERS_H

// Powers above 2 are served up to this one. The stable law then lies within
// about 1/p of one point on the log scale, and the rounding of the doubles
// that place it (x, and the nodes of Zolotarev's integral) moves log f by
// about p times the machine epsilon: the density integrates to 1 within
// 5e-13 at power 1e6, 2e-11 at 1e7 and 4e-9 at 1e8.
constexpr double kLargestStablePower = 1e6;

#endif
