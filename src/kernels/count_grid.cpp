// Grids over event counts (count_grid.h). No R header: a kernel.

#include "count_grid.h"
#include <algorithm>
#include <cmath>
#include <limits>

CountGrid count_grid(double centre, double spread, double width, double reach) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double top = centre + kGridReach * spread;
    if (!(top <= std::numeric_limits<double>::max()) || !(width >= 0.0)) return {nan, nan};
    // Counts from 2^53 up are held on multiples of the spacing of doubles at
    // the top of the walk, so that no grid point is rounded.
    const double unit = top < 9007199254740992.0 ? 1.0 : std::ldexp(1.0, std::ilogb(top) - 52);
    const double anchor = std::max(1.0, unit * std::round(centre / unit));
    if (centre - reach * spread < 1.0) return {anchor, 1.0};
    if (width < 2.0 * unit) return {unit > 1.0 ? nan : anchor, 1.0};
    return {anchor, unit * std::floor(width / (2.0 * unit))};
}
