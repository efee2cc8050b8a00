// The normal Mills ratio from tables of polynomials below x = 16 (generated
// by tools/mills_ratio.R, each within 4e-16 of R) and its asymptotic series
// beyond,
//   R(x) = (1/x) sum_{k >= 0} (-1)^k (2k - 1)!! x^(-2k),
// whose terms fall while 2k + 1 < x^2: twelve terms leave out less than
// 23!! / 16^24 = 4e-18 of R at x = 16, and less farther out.

#include "mills_ratio.h"
#include "mills_ratio_table.h"
#include "polynomial.h"
#include <cmath>
#include <limits>

namespace {

const double kSeriesFrom = kMillsRatioPieces;
const int kSeriesTerms = 12;

}  // namespace

double mills_ratio(double x) {
    if (!(x >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (x < kSeriesFrom) {
        const int piece = static_cast<int>(x);
        const double s = 2.0 * (x - piece) - 1.0;
        double parts[2];
        estrin_interleaved_sums<kMillsRatioPairs, 1, 2>(&kMillsRatioPiece[piece][0][0],
                                                        SquaredPowers<3>(s * s), parts);
        return parts[0] + s * parts[1];
    }
    if (x == std::numeric_limits<double>::infinity()) return 0.0;
    // x R = 1 - (1/x^2)(1 - (3/x^2)(1 - (5/x^2)(1 - ...))): term k over
    // term k - 1 is -(2k - 1) / x^2.
    const double inverse_square = 1.0 / (x * x);
    double nested = 1.0;
    for (int k = kSeriesTerms - 1; k >= 1; --k) nested = 1.0 - (2 * k - 1) * inverse_square * nested;
    return nested / x;
}
