// The Tweedie family's density for every power over whole vectors
// (family.cpp). No R header.

#ifndef PELMORA_FAMILY_H
#define PELMORA_FAMILY_H

#include "density.h"
#include "family_members.h"
#include "recycled.h"
#include <cstddef>

// The density (its log when give_log) of n elements, whatever their powers,
// written to out[0 .. n); out may not overlap x.
void family_density_into(std::size_t n, const double* x, const Recycled& mean,
                         const Recycled& dispersion, const Recycled& power, bool give_log,
                         double* out, InterruptPoll& poll);

#endif
