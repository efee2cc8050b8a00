// The density of the compound Poisson-gamma laws (1 < p < 2) over whole
// vectors (density.cpp). No R header: a kernel.

#ifndef PELMORA_DENSITY_H
#define PELMORA_DENSITY_H

#include "interrupt_poll.h"
#include "recycled.h"
#include "residual_interpolant.h"
#include <cstddef>

// f(x) (log f(x) when give_log) of n elements, written to out[0 .. n), for
// every real x: the point mass at 0, 0 outside the support, NaN where the
// parameters are not those of a compound law (a NaN among them included;
// missing values are marked by the routines). out may not overlap x.
void tweedie_density_into(std::size_t n, const double* x, const Recycled& mean,
                          const Recycled& dispersion, const Recycled& power, bool give_log,
                          double* out, InterruptPoll& poll);

// The density of one element with 1 < p < 2 whose short series' piece is
// built, as tweedie_density_into() gives it, written to out; false (nothing
// written) for every other element.
bool short_series_density_one(double x, double mu, double phi, double p, bool give_log,
                              double& out);

// log f(1; 1, xi, p) for 1 < p < 2 and xi > 0, in the compound form, the
// shared interpolants unused (so that their pieces can be built from it).
double log_density_at_unit_mean(double xi, double p, InterruptPoll& poll);

// The residual's nodes at their lowest level (ResidualAtNode): its value,
// r = log f(1; 1, xi, p) + log(2 pi xi) / 2, from the compound form.
void residual_value_at_node(double log_xi, double p, ResidualLevel level,
                            ResidualDerivatives& out, InterruptPoll& poll);

#endif
