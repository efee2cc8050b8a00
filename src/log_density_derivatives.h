// Derivatives of the Tweedie log-density with respect to the mean, the
// dispersion and the power, one element at a time (log_density_derivatives.cpp).
// No R header: a kernel.

#ifndef PELMORA_LOG_DENSITY_DERIVATIVES_H
#define PELMORA_LOG_DENSITY_DERIVATIVES_H

#include "residual_interpolant.h"
#include "saddlepoint_residual.h"
#include <vector>

// The nine derivatives, in the order of the R function's columns.
enum DerivativeColumn {
    kMean, kDispersion, kPower,
    kMeanMean, kMeanDispersion, kMeanPower,
    kDispersionDispersion, kDispersionPower, kPowerPower,
    kDerivativeColumns
};

// The walked terms of one element, kept between elements so that their
// storage is allocated once per call.
struct SeriesTerms {
    std::vector<double> counts, logs, weight, score;
};

// What one element leaves for the next: the saddle-point form and the
// residual's first terms of the last power.
struct DerivativeWorkspace {
    DerivativeWorkspace();
    SaddlepointForm form;
    ResidualFirstTerms first_terms;
};

// row[0 .. kDerivativeColumns) = the derivatives of log f(y; mu, phi, p),
// NaN where the log-density is not finite and smooth in that parameter;
// with_power = false leaves the power's columns NaN and skips their cost;
// first_order_only leaves the second-order columns unspecified and skips
// theirs (no double-double work: only they need it).
void log_density_derivatives(double y, double mu, double phi, double p, bool with_power,
                             double* row, DerivativeWorkspace& workspace,
                             bool first_order_only = false);

#endif
