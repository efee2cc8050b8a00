// Grids over event counts that sum wide series by every h-th term
// (count_grid.cpp). No R header: a kernel.

#ifndef PELMORA_COUNT_GRID_H
#define PELMORA_COUNT_GRID_H

// A series over counts j whose terms form a smooth bell of width w (in
// counts) around a centre far from j = 1 is summed by every h-th term: by the
// Poisson summation formula, h times the sum over the grid anchor + m h
// equals the sum over all integers up to an aliasing error of about
// 2 exp(-2 pi^2 w^2 / h^2) relative, below 1e-34 for h <= w / 2. The same
// holds for any grid spacing, whole or not, once w is a few counts wide, so
// grids beyond 2^53 are laid on multiples of the spacing of doubles there and
// every grid point is exact.

// Where a series' terms fall below exp(-37) of the largest: within about
// sqrt(2 * 37) ~ 8.6 widths of the centre. A bell is "far from j = 1" when it
// is 10 widths away.
constexpr double kGridReach = 10.0;
// A bell whose sides fall at least as fast as a normal one's has terms
// below exp(-40.5) of its largest, under the sweeps' cut-off exp(-37), at 9
// widths: from there to j = 1 the series holds nothing the grid misses.
constexpr double kNegligibleReach = 9.0;

struct CountGrid {
    double anchor;  // a grid point next to the centre
    double stride;  // 1 for series summed term by term
};

// The grid for a series whose terms spread `spread` counts (one width of the
// bell that bounds them) around `centre`, and that is smooth on the scale of
// `width` <= spread: stride 1 from the rounded centre where the series is
// narrow (width under 4 counts) or reaches towards j = 1, otherwise the
// largest stride within half the width. Both are NaN where no grid of doubles
// resolves the series: a width below twice the spacing of doubles at the
// centre (centres beyond about 1e31), or a centre that is not finite. The
// series reaches towards j = 1 where the centre is within `reach` spreads
// of it.
CountGrid count_grid(double centre, double spread, double width, double reach = kGridReach);

#endif
