// R's missing value among the doubles, without R's headers: the kernels mark
// an unsettled element NA, and the glue tells NA from NaN on any thread.

#ifndef PELMORA_MISSING_VALUES_H
#define PELMORA_MISSING_VALUES_H

#include "recycled.h"
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// R's NA is the NaN whose lower 32 bits hold 1954 (R_IsNA's test; R's own
// NA_real_ is the quiet NaN with that payload).
inline double missing_value() {
    const std::uint64_t bits = 0x7FF00000000007A2u;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool is_missing_value(double value) {
    if (!std::isnan(value)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0xFFFFFFFFu) == 1954u;
}

// Missing values as in base R: out[i] becomes the first NA among an
// element's four arguments (its payload kept), else the first NaN, so that
// NA in gives NA out and NaN gives NaN on every platform (R's own
// distribution functions add the arguments, which keeps NA on most).
inline void missing_as_given(std::size_t n, double* out, const Recycled& first,
                             const Recycled& mean, const Recycled& dispersion,
                             const Recycled& power) {
    const Recycled* arguments[4] = {&first, &mean, &dispersion, &power};
    bool any = false;
    for (const Recycled* values : arguments) {
        const std::size_t length = values->single() ? 1 : n;
        for (std::size_t i = 0; i < length && !any; ++i) any = std::isnan((*values)[i]);
    }
    if (!any) return;
    for (std::size_t i = 0; i < n; ++i) {
        const double given[4] = {first[i], mean[i], dispersion[i], power[i]};
        const double* nan = nullptr;
        for (const double& value : given) {
            if (is_missing_value(value)) {
                nan = &value;
                break;
            }
            if (!nan && std::isnan(value)) nan = &value;
        }
        if (nan) out[i] = *nan;
    }
}

#endif
