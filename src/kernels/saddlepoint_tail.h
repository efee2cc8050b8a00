// Saddle-point tails for concentrated compound laws (saddlepoint_tail.cpp).
// No R header: a kernel.

#ifndef PELMORA_SADDLEPOINT_TAIL_H
#define PELMORA_SADDLEPOINT_TAIL_H

#include "numerical_blocks.h"
#include <cmath>

// Where xi = phi y^(p-2) is below 2^-40 (or the tilted Poisson mean beyond
// 2^60): there the tails of the law with power 1 < p < 2 are those of the
// saddle-point approximation (saddlepoint_tail.cpp), within 1e-13 (or 1e-8
// next to power 2), closer than the sums over counts. The logs of the
// dispersion and the power's are made once for the elements that share them.
class SaddlepointTailReach {
public:
    SaddlepointTailReach(double phi, double p)
        : phi_(phi), p_(p), log_phi_(std::log(phi)), log_below_two_(std::log(2.0 - p)),
          log_ratio_(std::log(p - 1.0) - log_below_two_) {}
    double dispersion() const { return phi_; }
    double power() const { return p_; }
    bool applies(double y) const {
        const double log_xi = log_phi_ + (p_ - 2.0) * std::log(y);
        // Within about 1e-15 of power 1 the law is nearly a lattice: the
        // count bell of the tilted law, sqrt(mode / (alpha + 1)) = sqrt((p-1)
        // / ((2-p) xi)) counts wide, must be at least sqrt(2) counts, where
        // the ripple that the lattice leaves, exp(-2 pi^2 width^2), is below
        // 1e-17. Next to power 2 a tilted Poisson mean 1 / ((2 - p) xi)
        // beyond 2^60 counts too: the sums would have lost 1e-7 there, and
        // the approximation errs by 0.05 xi, below 1e-8 however close p is
        // to 2.
        const bool smooth = log_ratio_ - log_xi >= kLog2;
        return smooth && (log_xi < -40.0 * kLog2 || -log_xi - log_below_two_ > 60.0 * kLog2);
    }

private:
    double phi_, p_, log_phi_, log_below_two_, log_ratio_;
};

inline bool saddlepoint_tail_applies(double y, double phi, double p) {
    return SaddlepointTailReach(phi, p).applies(y);
}

// log P(Y <= y) or log P(Y >= y) for y > 0 by that approximation.
double saddlepoint_log_tail(double y, double mu, double phi, double p, bool lower_tail);

// log Phi(w), the standard normal distribution function, to full relative
// accuracy for every w (R's pnorm on the log scale).
double log_normal_tail(double w);

#endif
