// The Tweedie family's density for every power over whole vectors
// (family_density.cpp). No R header.

#ifndef PELMORA_FAMILY_DENSITY_H
#define PELMORA_FAMILY_DENSITY_H

#include "density.h"
#include "family_members.h"
#include "recycled.h"
#include <cstddef>

// The density (its log when give_log) of n elements, whatever their powers,
// written to out[0 .. n); out may not overlap x. as_integrated: the density
// that the distribution function integrates (the same but above power 100,
// where the tails take it from an interpolant, within about 1e-13).
void family_density_into(std::size_t n, const double* x, const Recycled& mean,
                         const Recycled& dispersion, const Recycled& power, bool give_log,
                         double* out, InterruptPoll& poll, bool as_integrated = false);

#endif
