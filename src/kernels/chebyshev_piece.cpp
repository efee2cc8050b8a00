// Chebyshev interpolants of degree 12 on one piece (chebyshev_piece.h).

#include "chebyshev_piece.h"
#include <cmath>

namespace {

// cos(m theta_i) at the nodes' angles theta_i = pi (i + 1/2) / kPieceNodes.
struct Cosines {
    double at[kPieceNodes][kPieceNodes];
    Cosines() {
        const double pi = std::acos(-1.0);
        for (int m = 0; m < kPieceNodes; ++m) {
            for (int i = 0; i < kPieceNodes; ++i) {
                at[m][i] = std::cos(pi * m * (i + 0.5) / kPieceNodes);
            }
        }
    }
};
const Cosines kCosines;

// The coefficients of T_m(s) as powers of s, from T_{m+1} = 2 s T_m - T_{m-1}:
// integers, exact in doubles.
struct ChebyshevPowers {
    double of[kPieceNodes][kPieceNodes] = {};
    ChebyshevPowers() {
        of[0][0] = 1.0;
        of[1][1] = 1.0;
        for (int m = 1; m + 1 < kPieceNodes; ++m) {
            for (int k = 0; k < kPieceNodes; ++k) {
                of[m + 1][k] = (k > 0 ? 2.0 * of[m][k - 1] : 0.0) - of[m - 1][k];
            }
        }
    }
};
const ChebyshevPowers kChebyshevPowers;

}  // namespace

double chebyshev_node(int i) { return kCosines.at[1][i]; }

void fit_chebyshev_piece(const double* value, double* c) {
    // Chebyshev coefficients from the values at the nodes, then the
    // coefficients of the powers of s, for Horner's rule: the Chebyshev
    // coefficients of the functions interpolated fall by a factor of 10 or
    // more from one degree to the next, so the powers' coefficients stay of
    // the same size and their sum is as well conditioned as the Chebyshev
    // sum. Where the values are large beside their variation on the piece,
    // a sum over the nodes would leave rounding errors of their size in
    // every coefficient: the line through the middle node (s = 0) and the
    // slope between the end nodes are taken out first and put back into the
    // coefficients of degree 0 and 1.
    const int middle = kPieceDegree / 2;
    const double level = value[middle];
    const double slope = (value[0] - value[kPieceDegree]) /
                         (kCosines.at[1][0] - kCosines.at[1][kPieceDegree]);
    double chebyshev[kPieceNodes];
    for (int m = 0; m < kPieceNodes; ++m) {
        double total = 0.0;
        for (int i = 0; i < kPieceNodes; ++i) {
            total += ((value[i] - level) - slope * kCosines.at[1][i]) * kCosines.at[m][i];
        }
        chebyshev[m] = total * (m == 0 ? 1.0 : 2.0) / kPieceNodes;
    }
    chebyshev[0] += level;
    chebyshev[1] += slope;
    for (int m = 0; m < kPieceNodes; ++m) c[m] = chebyshev[0] * kChebyshevPowers.of[0][m];
    for (int degree = 1; degree < kPieceNodes; ++degree) {
        for (int m = 0; m <= degree; ++m) c[m] += chebyshev[degree] * kChebyshevPowers.of[degree][m];
    }
}
