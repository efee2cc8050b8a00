// Derivatives of the Tweedie log-density with respect to the mean, the
// dispersion and the power, one element at a time (log_density_derivatives.cpp).
// No R header: a kernel.

#ifndef PELMORA_LOG_DENSITY_DERIVATIVES_H
#define PELMORA_LOG_DENSITY_DERIVATIVES_H

#include "interrupt_poll.h"
#include "recycled.h"
#include "residual_interpolant.h"
#include "saddlepoint_residual.h"
#include "stable_derivatives.h"
#include <limits>

// The nine derivatives, in the order of the R function's columns.
enum DerivativeColumn {
    kMean, kDispersion, kPower,
    kMeanMean, kMeanDispersion, kMeanPower,
    kDispersionDispersion, kDispersionPower, kPowerPower,
    kDerivativeColumns
};

// The parts of the exponent (y theta - kappa) / phi that depend on the mean
// and the power alone: theta = mu^(1-p) / (1-p) and kappa = mu^(2-p) / (2-p)
// with their first two derivatives in u = 1 - p and u = 2 - p.
struct MeanExponent {
    MeanExponent() : mean(std::numeric_limits<double>::quiet_NaN()) {}  // (to be assigned)
    MeanExponent(double mu, double p);
    double mean, log_mu, mu_to_minus_p, mu_to_1_minus_p, mu_to_2_minus_p;
    double theta, theta_u, theta_uu, kappa, kappa_u, kappa_uu;
};

// What one element leaves for the next: the saddle-point form and the
// residual's first terms of the last power, and the exponent's parts of the
// last mean and the log of the last dispersion (calls usually repeat them).
struct DerivativeWorkspace {
    DerivativeWorkspace();
    SaddlepointForm form;
    ResidualFirstTerms first_terms;
    double log_largest_xi = 0.0;
    MeanExponent exponent;
    double dispersion = std::numeric_limits<double>::quiet_NaN(), log_dispersion = 0.0,
           inverse_dispersion = 0.0;
    // The last power above 2.
    StablePowerStencil stable;
};

// The derivatives of log f(x[i]; mean[i], dispersion[i], power[i]) for
// i < n, column c of element i at out[i + stride c]: NaN where the
// log-density is not finite and smooth in that parameter; with_power =
// false leaves the power's columns NaN and skips their cost.
void log_density_derivatives_into(std::size_t n, const Recycled& x, const Recycled& mean,
                                  const Recycled& dispersion, const Recycled& power,
                                  bool with_power, double* out, std::size_t stride,
                                  DerivativeWorkspace& workspace, InterruptPoll& poll);

// The same for one element, row[0 .. kDerivativeColumns).
void log_density_derivatives(double y, double mu, double phi, double p, bool with_power,
                             double* row, DerivativeWorkspace& workspace);

#endif
