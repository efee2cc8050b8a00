// Walks of the short series and their interpolant in t = log z for one
// power (series_interpolant.h).

#include "series_interpolant.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// kTermCutoff as a factor.
const double kNegligibleTerm = std::exp(-kTermCutoff);

// Near its mode j0 the log term falls roughly as (j - j0)^2 (alpha + 1) / (2 j0),
// so a pass walks about sqrt(2 * 37 * j0 / (alpha + 1)) terms on each side.
// That half-width, plus a margin of 5, sizes the log-gamma tables.
const double kTwiceCutoff = 74.0;
const double kTableMargin = 5.0;

// The log-form terms (kLogFormScale) are used only while the series stays short and
// its terms moderate: while the largest walked j, times (alpha + 1), is at
// most 256. The terms (lgamma(j alpha) and j log z) then stay below about
// 1200, where the spacing of doubles is 2.3e-13, so the log-density keeps an
// absolute error near 1e-13; at 4096 the terms reach 3e4 and the error 2e-12.
// Any longer series goes to the compound form, which costs more per term.
// The choice depends on the element alone (smallest_long_log_z()).

// Consecutive terms differ by a factor that splits into a part of the element
// and a part of the index and the power alone:
//   W_{j+1} / W_j = z R_j,   R_j = exp(-(log(j + 1) + lgamma((j + 1) alpha) - lgamma(j alpha))),
// so with R_j tabulated, each further term of a walk is one product, and a
// walk needs one exp() for z instead of one per term. The
// log ratios are differences of neighbouring table entries, which are exact
// in floating point, so a product of k ratios telescopes to the exact
// difference of the end points' log-gammas up to k roundings of exp() and of
// the products; every kRestartInterval steps the walk restarts from its term
// in log form all the same. Ratios are used only for alpha up to 64: beyond,
// exp(alpha log(j alpha)) leaves the range of doubles. Outside a table the
// ratios are computed with the same arithmetic, so that a walk's value does
// not depend on the table's extent.
const int kRestartInterval = 33;
const double kLargestRatioShape = 64.0;

}  // namespace

// lgamma(j + 1) and lgamma(j alpha) for the term indices first .. first + size - 1,
// and the ratios R_j between them, shared by the walks at one piece's nodes.
// Outside the table the same values are computed directly, so a table only
// saves time.
class LogGammaTable {
public:
    LogGammaTable(double alpha, double first, std::size_t size, InterruptPoll& poll)
        : alpha_(alpha), first_(first), log_factorial_(size), log_gamma_shape_(size) {
        for (std::size_t s = 0; s < size; ++s) {
            log_gammas(first + static_cast<double>(s), log_factorial_[s], log_gamma_shape_[s]);
        }
        if (walks_by_ratios() && size >= 2) {
            ratio_.resize(size - 1);
            for (std::size_t s = 0; s + 1 < size; ++s) {
                ratio_[s] = std::exp((log_factorial_[s] - log_factorial_[s + 1]) +
                                     (log_gamma_shape_[s] - log_gamma_shape_[s + 1]));
            }
        }
        poll.add(size);
    }

    // log W_j = j log z - lgamma(j + 1) - lgamma(j alpha).
    double log_term(double j, double log_z) const {
        double log_factorial, log_gamma_shape;
        lookup(j, log_factorial, log_gamma_shape);
        return (j * log_z - log_factorial) - log_gamma_shape;
    }

    bool walks_by_ratios() const { return alpha_ <= kLargestRatioShape; }
    double last() const { return first_ + static_cast<double>(log_factorial_.size()) - 1.0; }

    // R_j, from the table or, with the same arithmetic, directly.
    double ratio(double j) const {
        const std::ptrdiff_t at = ratio_index(j);
        return at >= 0 ? ratio_[at] : std::exp(log_ratio(j));
    }

    // The ratios tabulated from index j on, R_j, R_j+1, ... at run[0],
    // run[1], ... Returns how many there are (0 outside the table).
    std::ptrdiff_t ratios_from(double j, const double*& run) const {
        const std::ptrdiff_t at = ratio_index(j);
        if (at < 0) return 0;
        run = &ratio_[at];
        return static_cast<std::ptrdiff_t>(ratio_.size()) - at;
    }

private:
    void log_gammas(double j, double& log_factorial, double& log_gamma_shape) const {
        // Below 15 lgamma's own values rather than the table's exactly
        // rounded ones: the terms' roundings then go with lgamma(j alpha)'s
        // (the density's median relative error against 256-bit sums, on 40
        // points where the two differ, is 1.9e-15 this way, 3.1e-15 the other).
        log_factorial =
            j < LogFactorials::kExactFactorials ? log_gamma(j + 1.0) : kLogFactorial(j);
        log_gamma_shape = log_gamma(j * alpha_);
    }

    void lookup(double j, double& log_factorial, double& log_gamma_shape) const {
        const double offset = j - first_;
        if (offset >= 0.0 && offset < static_cast<double>(log_factorial_.size())) {
            const std::size_t s = static_cast<std::size_t>(offset);
            log_factorial = log_factorial_[s];
            log_gamma_shape = log_gamma_shape_[s];
        } else {
            log_gammas(j, log_factorial, log_gamma_shape);
        }
    }

    double log_ratio(double j) const {
        double log_factorial, log_gamma_shape, next_log_factorial, next_log_gamma_shape;
        lookup(j, log_factorial, log_gamma_shape);
        lookup(j + 1.0, next_log_factorial, next_log_gamma_shape);
        return (log_factorial - next_log_factorial) + (log_gamma_shape - next_log_gamma_shape);
    }

    std::ptrdiff_t ratio_index(double j) const {
        const double offset = j - first_;
        return offset >= 0.0 && offset < static_cast<double>(ratio_.size())
                   ? static_cast<std::ptrdiff_t>(offset)
                   : -1;
    }

    double alpha_;
    double first_;
    std::vector<double> log_factorial_;
    std::vector<double> log_gamma_shape_;
    std::vector<double> ratio_;
};


namespace {


// A sum of positive terms as exp(log_scale) * scaled, scaled >= 1.
struct ScaledSum {
    double log_scale;
    double scaled;
};

// The running sum of a walk relative to its first term, and the largest term.
struct WalkSum {
    double sum = 1.0;
    double largest = 1.0;
};

// A run of `length` products from term w at index j, one step up at a time,
// each by factor * ratio(s) for the s-th step. Four terms are formed at a
// time from w and products of ratios alone, so the chain of dependent
// products, which bounds the speed of a walk, takes one product per four
// terms. The terms are log-concave in j: once the last of four is below
// exp(-37) of the largest (or NaN), so is every further term, and the walk
// ends; the four (negligible or not) are added. Returns false when it ended,
// with j and w at the last term formed.
template <typename Ratio>
inline bool walk_run(WalkSum& walk, double& j, double& w, double factor, Ratio ratio,
                     int length) {
    const double negligible = kNegligibleTerm;
    // Locals, so that the loop keeps them in registers: the ratios are read
    // through a pointer that could otherwise alias them.
    double term = w, total = walk.sum, top = walk.largest, index = j;
    bool going = true;
    int s = 0;
    for (; s + 4 <= length; s += 4) {
        const double f0 = factor * ratio(s);
        const double f1 = f0 * (factor * ratio(s + 1));
        const double f2 = f1 * (factor * ratio(s + 2));
        const double f3 = f2 * (factor * ratio(s + 3));
        const double t0 = term * f0, t1 = term * f1, t2 = term * f2, t3 = term * f3;
        total += (t0 + t1) + (t2 + t3);
        top = std::max(top, std::max(std::max(t0, t1), std::max(t2, t3)));
        term = t3;
        index += 4.0;
        if (!(t3 >= top * negligible)) {
            going = false;
            break;
        }
    }
    for (; going && s < length; ++s) {
        term *= factor * ratio(s);
        index += 1.0;
        if (!(term >= top * negligible)) {
            going = false;
            break;
        }
        total += term;
        top = std::max(top, term);
    }
    w = term;
    j = index;
    walk.sum = total;
    walk.largest = top;
    return going;
}

// sum_{j >= 1} W_j from the first term up, until the first negligible term,
// on the natural scale relative to W_1. Relative to W_1 the terms of a short
// series stay below about exp(kLogFormScale), and log W_1 = log z -
// lgamma(alpha) is small, where the largest term's log can be large.
//
// By the ratios (see LogGammaTable) where z is a finite double: runs of
// kRestartInterval - 1 products, each followed by a term computed from its
// log. A run reads the table as far as it goes and computes the ratios
// beyond with the same arithmetic, so the table's extent changes no value.
// Otherwise term by term on the log scale.
ScaledSum series_sum(double log_z, double z, const LogGammaTable& table, InterruptPoll& poll) {
    const double log_first = table.log_term(1.0, log_z);
    double j = 1.0;
    if (table.walks_by_ratios() && std::fabs(log_z) < kModerateExponent) {
        WalkSum walk;
        for (double w = 1.0;;) {
            const double* ratios = nullptr;
            const double from = j;
            const std::ptrdiff_t in_table = table.ratios_from(j, ratios);
            const bool going = walk_run(
                walk, j, w, z,
                [ratios, in_table, from, &table](int s) {
                    return s < in_table ? ratios[s] : table.ratio(from + s);
                },
                kRestartInterval - 1);
            if (!going) break;
            j += 1.0;
            w = table_exp(table.log_term(j, log_z) - log_first);
            if (!(w >= walk.largest * kNegligibleTerm)) break;
            walk.sum += w;
            walk.largest = std::max(walk.largest, w);
        }
        poll.add(static_cast<std::size_t>(j));
        return {log_first, walk.sum};
    }
    LogSumExp<table_exp> sum;
    sum.add(log_first);
    for (j = 2.0;; j += 1.0) {
        const double t = table.log_term(j, log_z);
        if (sum.negligible(t)) break;
        sum.add(t);
    }
    poll.add(static_cast<std::size_t>(j));
    return {sum.max_term, sum.scaled_sum};
}



// The form of an element's series (see kLogFormScale) is decided on log z:
// long from this value on. The walk from the mode j0 reaches about
// j0 + sqrt(2 * 37 * j0 / (alpha + 1)), plus the tables' margin and a term
// for the rounding up; times (alpha + 1), that is kLogFormScale when
// r = sqrt(j0) solves r^2 + b r = c below, and log z follows from
//   log j0 = log z / (alpha + 1) - (2 - p) log alpha.
// From alpha + 1 = 42.7 on (p < 1.024) every series is long.
}  // namespace

double smallest_long_log_z(double alpha, double p) {
    const double b = std::sqrt(kTwiceCutoff / (alpha + 1.0));
    const double c = kLogFormScale / (alpha + 1.0) - 1.0 - kTableMargin;
    if (!(c > 0.0)) return -kInf;
    const double r = 0.5 * (std::sqrt(b * b + 4.0 * c) - b);
    return (2.0 * std::log(r) + (2.0 - p) * std::log(alpha)) * (alpha + 1.0);
}


namespace {

// log sum_{j >= 1} W_j as a function of t = log z alone, for one power,
// interpolated. The function is analytic in t: near t = -Inf it is t minus
// lgamma(alpha) plus a series in e^t, further up it grows like the mode,
// about exp(t / (alpha + 1)). On pieces of width kPieceWidth (or twice that
// above alpha = 1, where it varies more slowly in t), a Chebyshev
// interpolant of degree kPieceDegree reproduces it to the rounding of its
// node values: over the short series' range of t, the Chebyshev
// coefficients of degree 11 and up fall below 1e-16 of the function (alpha
// from 1/19 to 64 examined), and the log-densities agree with walks of the
// series within 1e-13 for powers from 1.024 to 1.999 (2e6 points compared).
// Each piece is built once, from kPieceDegree + 1 walks at nodes fixed by
// the power and the piece alone, so that a value does not depend on which
// elements or calls built the piece.
const double kPieceWidth = 0.5;

}  // namespace

SeriesShape::SeriesShape(double power, double alpha)
    : power_(power), alpha_(alpha), log_mode_shift_(-(2.0 - power) * std::log(alpha)) {
    // W_2 / W_1 = exp(t - log 2 - lgamma(2 alpha) + lgamma(alpha)). Gamma is
    // log-convex, so Gamma(2 alpha)^2 <= Gamma(alpha) Gamma(3 alpha) and
    // W_3 / W_1 <= (2/3) (W_2 / W_1)^2: where the second term is below 2^-30
    // of the first, the third is below 2^-60 and two terms give the sum.
    log_gamma_alpha_ = log_gamma(alpha);
    second_term_shift_ = -std::log(2.0) - log_gamma(2.0 * alpha) + log_gamma_alpha_;
    first_terms_below_ = -30.0 * std::log(2.0) - second_term_shift_;
}

double SeriesShape::direct_log_sum(double t, InterruptPoll& poll) const {
    if (t < first_terms_below_) return first_terms(t);
    const double mode = mode_at(t);
    const double reach = std::sqrt(kTwiceCutoff * mode / (alpha_ + 1.0));
    const double last = std::ceil(mode + reach) + kTableMargin;
    // (The table's extent changes no value: a walk computes what lies beyond
    // it with the same arithmetic. NaN t gives an empty table.)
    const double size = last >= 1.0 ? std::min(last, 4096.0) : 0.0;
    const LogGammaTable table(alpha_, 1.0, static_cast<std::size_t>(size), poll);
    const ScaledSum sum = series_sum(t, table_exp(t), table, poll);
    return sum.log_scale + std::log(sum.scaled);
}

// Below the first terms' edge no piece is needed, so every power has a
// bounded number of pieces: from that edge up to smallest_long_log_z(),
// about 60 for any alpha.
SeriesInterpolant::SeriesInterpolant(double power, double alpha)
    : shape_(power, alpha), width_(alpha > 1.0 ? 2.0 * kPieceWidth : kPieceWidth) {
    const double long_from = smallest_long_log_z(alpha, power);
    if (long_from > shape_.first_terms_below()) {
        first_piece_ = std::floor(shape_.first_terms_below() / width_);
        slots_ = static_cast<std::size_t>(std::floor(long_from / width_) - first_piece_) + 1;
        pieces_end_ = (first_piece_ + static_cast<double>(slots_)) * width_;
    }
    ready_.assign(slots_, 0);
    coefficients_.assign(slots_ * kPieceNodes, 0.0);
}

SeriesInterpolant::~SeriesInterpolant() = default;

void SeriesInterpolant::build_piece(std::ptrdiff_t slot, InterruptPoll& poll) {
    if (slot < 0 || ready_[static_cast<std::size_t>(slot)]) return;
    const double k = first_piece_ + static_cast<double>(slot);
    double* c = &coefficients_[static_cast<std::size_t>(slot) * kPieceNodes];
    double node[kPieceNodes], value[kPieceNodes];
    double highest_mode = -kInf;
    for (int i = 0; i < kPieceNodes; ++i) {
        node[i] = (k + 0.5 + 0.5 * chebyshev_node(i)) * width_;
        highest_mode = std::max(highest_mode, shape_.mode_at(node[i]));
    }
    // One table from index 1 serves all the pieces of the power, grown
    // by half again when a piece's walks reach beyond it: short series
    // have few indices (up to about kLogFormScale / (alpha + 1)).
    const double reach = std::sqrt(kTwiceCutoff * highest_mode / (shape_.alpha() + 1.0));
    const double last = std::ceil(highest_mode + reach) + kTableMargin;
    if (!table_ || table_->last() < last) {
        const double size = table_ ? std::max(last, std::ceil(1.5 * table_->last())) : last;
        table_.reset(new LogGammaTable(shape_.alpha(), 1.0, static_cast<std::size_t>(size), poll));
    }
    const LogGammaTable& table = *table_;
    for (int i = 0; i < kPieceNodes; ++i) {
        const ScaledSum sum = series_sum(node[i], table_exp(node[i]), table, poll);
        value[i] = sum.log_scale + std::log(sum.scaled);
    }
    fit_chebyshev_piece(value, c);
    ready_[static_cast<std::size_t>(slot)] = 1;
}
