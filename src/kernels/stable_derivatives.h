// Derivatives in the dispersion and the power of the log-density of the
// members with power p > 2 (stable_derivatives.cpp). No R header: a kernel.

#ifndef PELMORA_STABLE_DERIVATIVES_H
#define PELMORA_STABLE_DERIVATIVES_H

#include "stable.h"
#include "unit_deviance.h"
#include <limits>

// What the elements of one power share: its deviance's coefficients, the
// powers about it at which log K + log J is read for the power's columns,
// and the weights that difference them.
class StablePowerStencil {
public:
    static constexpr int kPoints = 7;
    StablePowerStencil() : power_(std::numeric_limits<double>::quiet_NaN()), deviance_(3.0) {}
    // Made ready for power p (kept if it already is).
    void set_power(double p);
    double power() const { return power_; }
    const DevianceInPower& deviance() const { return deviance_; }
    // The stencil's powers; point kCentre is p itself.
    static constexpr int kCentre = 3;
    double point(int k) const { return points_[k]; }
    // Weights of the values at the points for the first and second
    // derivatives in p at p.
    double first_weight(int k) const { return first_[k]; }
    double second_weight(int k) const { return second_[k]; }

private:
    double power_;
    DevianceInPower deviance_;
    double points_[kPoints], first_[kPoints], second_[kPoints];
};

// The dispersion's columns (and with with_power the power's, but for the
// mean's mixed one) of log f at y > 0 for 2 < p <= kLargestStablePower,
// 0 < mu < Inf, 0 < phi < Inf, written to row; the other columns are left
// as they are. `member` is used for p and the stencil's powers in turn.
void stable_log_density_derivatives(double y, double mu, double phi, double p, bool with_power,
                                    double* row, StablePowerStencil& stencil,
                                    StableMemberHandle& member);

#endif
