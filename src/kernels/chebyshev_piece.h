// One piece of a piecewise polynomial interpolant: the Chebyshev
// interpolant of degree 12 of a function on a piece, from its values at the
// piece's Chebyshev nodes, held as coefficients of powers of the piece's
// coordinate s in [-1, 1] (summed by Horner's rule or Estrin's scheme). No R
// header: a kernel.

#ifndef PELMORA_CHEBYSHEV_PIECE_H
#define PELMORA_CHEBYSHEV_PIECE_H

#include "polynomial.h"

constexpr int kPieceDegree = 12;
constexpr int kPieceNodes = kPieceDegree + 1;

// The coordinate of node i (0 <= i < kPieceNodes), cos(pi (i + 1/2) / kPieceNodes).
double chebyshev_node(int i);

// The coefficients of s^0 .. s^12 of the interpolant through value[i] at
// chebyshev_node(i).
void fit_chebyshev_piece(const double* value, double* coefficients);

// The interpolant at s.
inline double evaluate_piece(const double* a, double s) {
    // Horner's rule written out: the compiler keeps the loop otherwise.
    static_assert(kPieceDegree == 12, "Horner's rule below is written for degree 12");
    double sum = a[12] * s + a[11];
    sum = sum * s + a[10];
    sum = sum * s + a[9];
    sum = sum * s + a[8];
    sum = sum * s + a[7];
    sum = sum * s + a[6];
    sum = sum * s + a[5];
    sum = sum * s + a[4];
    sum = sum * s + a[3];
    sum = sum * s + a[2];
    sum = sum * s + a[1];
    return sum * s + a[0];
}

#endif
