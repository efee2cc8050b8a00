// Tweedie density for 1 < p < 2, in mean mu, dispersion phi and power p.
//
//   P(Y = 0) = exp(-mu^(2-p) / (phi (2-p))),
//   f(y)     = a(y, phi, p) exp((y theta - kappa(theta)) / phi),   y > 0,
//   theta = mu^(1-p) / (1-p),   kappa(theta) = mu^(2-p) / (2-p).
//
// The normalising term a has no closed form. It is the series
//   a(y, phi, p) = (1/y) sum_{j >= 1} W_j,
//   log W_j = j log z - lgamma(j + 1) - lgamma(j alpha),   alpha = (2-p)/(p-1),
//   log z   = alpha log y - alpha log(p-1) - log(2-p) - (alpha+1) log phi,
// summed term by term until the terms become negligible (Dunn and Smyth
// 2005, Statistics and Computing 15, 267-280). The sum
// depends on y and phi through log z alone: for each power, log sum_j W_j is
// interpolated in log z (SeriesInterpolant), piece by piece, each piece
// built from walks of the series at its nodes. An element then costs a log,
// a polynomial and one exp() at the end (none on the log scale).
//
// Where the series is long its terms are large and cancel: near the mode
// j0, j log z and lgamma(j alpha) are each about j0 alpha log(j0 alpha), while
// the log-density is small. There the density is summed in the compound form
// instead,
//   f(y) = sum_{j >= 1} P(N = j; lambda) g(y; j alpha, scale),
// each factor in the saddle-point form of Loader (2000), exp(-stirlerr - bd0)
// over a square root (log_poisson_term(), log_gamma_density()): every piece
// is small near the mode whatever its size, so no precision is lost. Those
// series are also wide, and are summed by a strided grid (count_grid()).

#include "double_double.h"
#include "pelmora.h"
#include "saddlepoint_residual.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A pass stops at the first term more than 37 log units below the largest
// seen. exp(-37) ~ 8.5e-17 is below half the spacing of doubles near 1, and
// beyond the mode the terms shrink faster than geometrically, so the omitted
// tail cannot move the rounded sum.
const double kSeriesCutoff = 37.0;
const double kNegligibleTerm = std::exp(-kSeriesCutoff);

// Near its mode j0 the log term falls roughly as (j - j0)^2 (alpha + 1) / (2 j0),
// so a pass walks about sqrt(2 * 37 * j0 / (alpha + 1)) terms on each side.
// That half-width, plus a margin of 5, sizes the log-gamma tables.
const double kTwiceCutoff = 74.0;
const double kTableMargin = 5.0;

// The log-form terms above are used only while the series stays short and
// its terms moderate: while the largest walked j, times (alpha + 1), is at
// most 256. The terms (lgamma(j alpha) and j log z) then stay below about
// 1200, where the spacing of doubles is 2.3e-13, so the log-density keeps an
// absolute error near 1e-13; at 4096 the terms reach 3e4 and the error 2e-12.
// Any longer series goes to the compound form, which costs more per term.
// The choice depends on the element alone (smallest_long_log_z()).
const double kLogFormScale = 256.0;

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
        log_factorial = j < kLogFactorials.size ? kLogFactorials.of[static_cast<int>(j)]
                                                : log_gamma(j + 1.0);
        log_gamma_shape = log_gamma(j * alpha_);
    }

    // lgamma(j + 1) for the short series' indices, computed once: the same
    // values as the calls, which a table of each power would repeat.
    struct LogFactorials {
        static const int size = 512;
        double of[size];
        LogFactorials() {
            for (int j = 0; j < size; ++j) of[j] = log_gamma(j + 1.0);
        }
    };
    static const LogFactorials kLogFactorials;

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

const LogGammaTable::LogFactorials LogGammaTable::kLogFactorials;

// Sum of exp(t) over the terms t, held as a running maximum and a sum scaled
// by exp(-maximum), so that exp() never sees a positive argument.
struct LogSumExp {
    double max_term = -kInf;
    double scaled_sum = 0.0;

    void add(double t) {
        if (t == -kInf) return;  // a zero term (exp(-inf - -inf) would be NaN)
        if (t > max_term) {
            scaled_sum = scaled_sum * table_exp(max_term - t) + 1.0;
            max_term = t;
        } else {
            scaled_sum += table_exp(t - max_term);
        }
    }
    // True when t is negligible against the largest term; NaN and a zero
    // term (while every term so far is zero too) also stop a pass, so that
    // no input walks forever.
    bool negligible(double t) const { return !(t >= max_term - kSeriesCutoff) || t == -kInf; }
    double log_value() const { return max_term + std::log(scaled_sum); }
};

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
    if (table.walks_by_ratios() && std::fabs(log_z) < 700.0) {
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
    LogSumExp sum;
    sum.add(log_first);
    for (j = 2.0;; j += 1.0) {
        const double t = table.log_term(j, log_z);
        if (sum.negligible(t)) break;
        sum.add(t);
    }
    poll.add(static_cast<std::size_t>(j));
    return {sum.max_term, sum.scaled_sum};
}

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
// Each piece is built once per call from kPieceDegree + 1 walks, at nodes
// fixed by the power and the piece alone, so that an element's value
// depends on the element alone and not on the others in the call.
const int kPieceDegree = 12;
const int kPieceNodes = kPieceDegree + 1;
const double kPieceWidth = 0.5;

class SeriesInterpolant {
public:
    SeriesInterpolant(double power, double alpha)
        : power_(power), alpha_(alpha), width_(alpha > 1.0 ? 2.0 * kPieceWidth : kPieceWidth),
          log_mode_shift_(-(2.0 - power) * std::log(alpha)) {}

    // log sum_j W_j at t. The pieces are k w <= t < (k + 1) w, w a power of
    // two, so that k and the piece's local coordinate come out exactly. t is
    // within about 1e5 of 0 for positive finite y and dispersions.
    double log_sum(double t, InterruptPoll& poll) {
        const double scaled_t = t / width_;
        double k = static_cast<double>(static_cast<std::int64_t>(scaled_t));
        k -= static_cast<double>(k > scaled_t);  // the conversion truncates towards 0
        const double s = 2.0 * (scaled_t - k) - 1.0;  // in [-1, 1]
        const double* a = piece(k, poll);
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

private:
    // The pieces are found by k through slots over a range of k, which
    // grows (by doubling) as elements fall outside it.
    const double* piece(double k, InterruptPoll& poll) {
        const double offset = k - first_k_;
        if (offset >= 0.0 && offset < static_cast<double>(slots_.size())) {
            const std::int64_t slot = slots_[static_cast<std::size_t>(offset)];
            if (slot >= 0) return &coefficients_[static_cast<std::size_t>(slot)];
        }
        return new_piece(k, poll);
    }

    const double* new_piece(double k, InterruptPoll& poll) {
        if (slots_.empty()) {
            first_k_ = k;
            slots_.assign(1, -1);
        }
        const double size = static_cast<double>(slots_.size());
        if (k < first_k_ || k >= first_k_ + size) {
            const double first = std::min(first_k_, k);
            const double last = std::max(first_k_ + size - 1.0, k);
            const double grown = std::max(last - first + 1.0, 2.0 * size);
            const double new_first = k < first_k_ ? last - grown + 1.0 : first;
            std::vector<std::int64_t> slots(static_cast<std::size_t>(grown), -1);
            std::copy(slots_.begin(), slots_.end(),
                      slots.begin() + static_cast<std::ptrdiff_t>(first_k_ - new_first));
            slots_.swap(slots);
            first_k_ = new_first;
        }
        const std::size_t at = coefficients_.size();
        coefficients_.resize(at + kPieceNodes);
        build(k, &coefficients_[at], poll);
        slots_[static_cast<std::size_t>(k - first_k_)] = static_cast<std::int64_t>(at);
        return &coefficients_[at];
    }

    // The mode of the terms in j at t (see series_mode()).
    double mode_at(double t) const { return std::exp(t * (power_ - 1.0) + log_mode_shift_); }

    void build(double k, double* c, InterruptPoll& poll) {
        double node[kPieceNodes], value[kPieceNodes];
        double highest_mode = -kInf;
        for (int i = 0; i < kPieceNodes; ++i) {
            node[i] = (k + 0.5 + 0.5 * kCosines.at[1][i]) * width_;
            highest_mode = std::max(highest_mode, mode_at(node[i]));
        }
        // One table from index 1 serves all the pieces of the power, grown
        // by half again when a piece's walks reach beyond it: short series
        // have few indices (up to about kLogFormScale / (alpha + 1)).
        const double reach = std::sqrt(kTwiceCutoff * highest_mode / (alpha_ + 1.0));
        const double last = std::ceil(highest_mode + reach) + kTableMargin;
        if (!table_ || table_->last() < last) {
            const double size = table_ ? std::max(last, std::ceil(1.5 * table_->last())) : last;
            table_.reset(new LogGammaTable(alpha_, 1.0, static_cast<std::size_t>(size), poll));
        }
        const LogGammaTable& table = *table_;
        for (int i = 0; i < kPieceNodes; ++i) {
            const ScaledSum sum = series_sum(node[i], table_exp(node[i]), table, poll);
            value[i] = sum.log_scale + std::log(sum.scaled);
        }
        // Chebyshev coefficients from the values at the nodes, then the
        // coefficients of the powers of s, for Horner's rule: the Chebyshev
        // coefficients fall by a factor of 10 or more from one degree to the
        // next, so the powers' coefficients stay of the same size and their
        // sum is as well conditioned as the Chebyshev sum. The values are
        // large where the mode is (about mode * (alpha + 1)), and a sum over
        // the nodes would leave rounding errors of their size in every
        // coefficient: the line through the middle node (s = 0) and the
        // slope between the end nodes are taken out first and put back into
        // the coefficients of degree 0 and 1.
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
        // T_m(s) as powers of s, from T_{m+1} = 2 s T_m - T_{m-1}: integers.
        double previous[kPieceNodes] = {1.0}, current[kPieceNodes] = {0.0, 1.0};
        for (int m = 0; m < kPieceNodes; ++m) c[m] = chebyshev[0] * previous[m];
        for (int degree = 1; degree < kPieceNodes; ++degree) {
            for (int m = 0; m <= degree; ++m) c[m] += chebyshev[degree] * current[m];
            double next[kPieceNodes] = {0.0};
            for (int m = 0; m + 1 < kPieceNodes; ++m) {
                next[m + 1] += 2.0 * current[m];
                next[m] -= previous[m];
            }
            next[kPieceNodes - 1] -= previous[kPieceNodes - 1];
            std::copy(current, current + kPieceNodes, previous);
            std::copy(next, next + kPieceNodes, current);
        }
    }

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
    static const Cosines kCosines;

    double power_, alpha_, width_, log_mode_shift_;
    std::unique_ptr<LogGammaTable> table_;
    double first_k_ = 0.0;
    std::vector<std::int64_t> slots_;
    std::vector<double> coefficients_;
};

// theta = mu^(1-p) / (1-p) and kappa(theta) = mu mu^(1-p) / (2-p), from one pow().
struct ExponentialFactor {
    double theta, kappa;
    ExponentialFactor(double mu, double p) {
        const double mu_to_1_minus_p = std::pow(mu, 1.0 - p);
        const double mu_to_2_minus_p = mu * mu_to_1_minus_p;
        theta = mu_to_1_minus_p / (1.0 - p);
        // At a zero or infinite mean the product is 0 * Inf.
        kappa = (std::isnan(mu_to_2_minus_p) ? std::pow(mu, 2.0 - p) : mu_to_2_minus_p) /
                (2.0 - p);
    }
};

const SeriesInterpolant::Cosines SeriesInterpolant::kCosines;

// The interpolants of one call, one per power met.
class SeriesInterpolants {
public:
    SeriesInterpolant& of(double power, double alpha) {
        std::unique_ptr<SeriesInterpolant>& slot = by_power_[power];
        if (!slot) slot.reset(new SeriesInterpolant(power, alpha));
        return *slot;
    }

private:
    std::unordered_map<double, std::unique_ptr<SeriesInterpolant>> by_power_;
};

// The mode of the series in j, y^(2-p) / (phi (2-p)), where the compound
// form's walk starts.
arma::Col<double> series_mode(const arma::Col<double>& y, const arma::Col<double>& phi,
                              const arma::Col<double>& p) {
    return arma::pow(y, 2.0 - p) / (phi % (2.0 - p));
}

// The form of an element's series (see kLogFormScale) is decided on log z:
// long from this value on. The walk from the mode j0 reaches about
// j0 + sqrt(2 * 37 * j0 / (alpha + 1)), plus the tables' margin and a term
// for the rounding up; times (alpha + 1), that is kLogFormScale when
// r = sqrt(j0) solves r^2 + b r = c below, and log z follows from
//   log j0 = log z / (alpha + 1) - (2 - p) log alpha.
// From alpha + 1 = 42.7 on (p < 1.024) every series is long.
double smallest_long_log_z(double alpha, double p) {
    const double b = std::sqrt(kTwiceCutoff / (alpha + 1.0));
    const double c = kLogFormScale / (alpha + 1.0) - 1.0 - kTableMargin;
    if (!(c > 0.0)) return -kInf;
    const double r = 0.5 * (std::sqrt(b * b + 4.0 * c) - b);
    return (2.0 * std::log(r) + (2.0 - p) * std::log(alpha)) * (alpha + 1.0);
}

// The constants of one power for the short series: log z of an element (see
// the top of this file) is log y alpha - c2 - c1 - log phi (alpha + 1).
struct PowerConstants {
    PowerConstants(double p, SeriesInterpolants& interpolants)
        : power(p), alpha((2.0 - p) / (p - 1.0)), c1(std::log(2.0 - p)),
          c2(std::log(p - 1.0) * alpha), long_from(smallest_long_log_z(alpha, p)),
          interpolant(&interpolants.of(p, alpha)) {}
    double power, alpha, c1, c2, long_from;
    SeriesInterpolant* interpolant;
};

// f(y), or log f(y), for the positive finite x at `positive` whose series
// are short, written to out; the positions of the long series are moved to
// the front of `positive`, and their number returned. `one_parameter` says
// that the dispersion and the power are single values (then read once); the
// arithmetic is the same either way.
//
// In batches, one stage at a time: each element's work is one long chain of
// dependent operations (log, Horner's rule, exp), and the processor overlaps
// the chains of a batch's elements when a stage's loop holds nothing else.
template <bool one_parameter>
arma::uword short_series_density(arma::uword* positive, arma::uword n, const arma::Col<double>& x,
                                 const Recycled& mean_at, const Recycled& dispersion_at,
                                 const Recycled& power_at, bool give_log, arma::Col<double>& out,
                                 SeriesInterpolants& interpolants, InterruptPoll& poll) {
    if (n == 0) return 0;
    // Parameters usually repeat from one element to the next.
    PowerConstants power(power_at[positive[0]], interpolants);
    double last_phi = dispersion_at[positive[0]], log_phi = std::log(last_phi);
    double last_mu = kNaN, last_p = kNaN;
    ExponentialFactor factor(kNaN, kNaN);
    arma::uword n_long = 0;
    const arma::uword kBatch = 64;
    arma::uword position[kBatch];
    double log_y[kBatch], log_z[kBatch];
    SeriesInterpolant* interpolant[kBatch];
    for (arma::uword begin = 0; begin < n; begin += kBatch) {
        const arma::uword end = std::min(begin + kBatch, n);
        arma::uword n_short = 0;
        for (arma::uword at = begin; at < end; ++at) {
            const arma::uword i = positive[at];
            if (!one_parameter) {
                if (!(power_at[i] == power.power)) power = PowerConstants(power_at[i], interpolants);
                if (!(dispersion_at[i] == last_phi)) {
                    last_phi = dispersion_at[i];
                    log_phi = std::log(last_phi);
                }
            }
            const double log_x = std::log(x[i]);
            const double log_z_at =
                log_x * power.alpha - power.c2 - power.c1 - log_phi * (power.alpha + 1);
            // NaN (never from in-domain values) goes to the long series.
            if (!(log_z_at < power.long_from)) {
                positive[n_long++] = i;
            } else {
                position[n_short] = i;
                log_y[n_short] = log_x;
                log_z[n_short] = log_z_at;
                interpolant[n_short] = power.interpolant;
                ++n_short;
            }
        }
        for (arma::uword k = 0; k < n_short; ++k) {
            log_z[k] = interpolant[k]->log_sum(log_z[k], poll) - log_y[k];  // log a(y)
        }
        for (arma::uword k = 0; k < n_short; ++k) {
            const arma::uword i = position[k];
            const double mu = mean_at[i], p = power_at[i];
            if (!(mu == last_mu && p == last_p)) {
                last_mu = mu;
                last_p = p;
                factor = ExponentialFactor(mu, p);
            }
            // f(y) = a(y, phi, p) exp((y theta - kappa(theta)) / phi)
            const double exponent =
                log_z[k] + (x[i] * factor.theta - factor.kappa) / dispersion_at[i];
            out[i] = give_log ? exponent : table_exp(exponent);
        }
        poll.add(end - begin);
    }
    return n_long;
}

// log f(y) in the compound form for one element with a long series (mean
// mu, dispersion phi, power p, gamma shape alpha per event), as the sum at
// mean y (whose Poisson mean is `mode`, the mode of the series in j) times
// exp(-d(y, mu) / (2 phi)). The terms in j form a bell of width
// sqrt(mode / (alpha + 1)) (the curvature of log P(j) is -1/j, that of
// log g(y; j alpha) -alpha/j), each term of order one about its peak
// whatever the mean: far in the tails the terms at mean mu would each carry
// the deviance, whose rounding swamps their spread.
double log_compound_density(double y, double mu, double phi, double p, double alpha, double mode,
                            InterruptPoll& poll) {
    // A zero mean puts every event count's probability at zero; an infinite
    // one moves all the mass to infinity.
    if (mu == 0.0 || mu == kInf) return -kInf;
    const double deviance_part = -compound_deviance_exponent(y, mu, phi, p);
    const double width = std::sqrt(mode / (alpha + 1.0));
    const CountGrid grid = count_grid(mode, width, width);
    if (std::isnan(grid.anchor) || std::isnan(grid.stride)) {
        // The bell is narrower than the spacing of doubles at its mode (or
        // reaches beyond the doubles): the counts cannot be laid out, and
        // need not be. The sum is then the saddle-point density
        //   log f = -log(2 pi phi y^p) / 2 - d(y, mu) / (2 phi) + r(xi),
        // xi = phi y^(p-2) = 1 / ((2 - p) mode) below 2^-50, where
        // r(xi) = -xi (1/12 + (p-1)(2-p)/24) + O(xi^2) leaves the last digit.
        const double log_y = std::log(y);
        const double xi = std::exp(std::log(phi) + (p - 2.0) * log_y);
        const double log_2pi = 1.837877066409345483560659472811;
        return -0.5 * (log_2pi + std::log(phi) + p * log_y) + deviance_part -
               xi * (1.0 / 12.0 + (p - 1.0) * (2.0 - p) / 24.0);
    }
    // The mode and the scale y / (mode alpha) from logs where they leave the
    // normal range (a subnormal y, extreme dispersions).
    const double log_y = std::log(y);
    const double log_mode =
        log_of_product(mode, (2.0 - p) * log_y, -std::log(phi) - std::log(2.0 - p));
    const double log_scale_from_logs = log_y - log_mode - std::log(alpha);
    const bool normal_mode = is_normal_number(mode);
    const double scale = normal_mode ? y / (mode * alpha) : std::exp(log_scale_from_logs);
    const double log_scale =
        normal_mode ? log_of_product(scale, log_y, log_scale_from_logs - log_y) : log_scale_from_logs;
    const CompoundTerm log_term(y, mode, log_mode, alpha, scale, log_scale);
    LogSumExp sum;
    sum.add(log_term(grid.anchor));
    double walked = 1.0;
    for (double j = grid.anchor + grid.stride;; j += grid.stride, walked += 1.0) {
        const double t = log_term(j);
        if (sum.negligible(t)) break;
        sum.add(t);
    }
    for (double j = grid.anchor - grid.stride; j >= 1.0; j -= grid.stride, walked += 1.0) {
        const double t = log_term(j);
        if (sum.negligible(t)) break;
        sum.add(t);
    }
    poll.add(static_cast<std::size_t>(walked));
    return std::log(grid.stride) + sum.log_value() + deviance_part;
}

// f(y), or log f(y), by the saddle-point form (SaddlepointForm) for the
// elements at `positions` whose xi = phi y^(p-2) is small enough for the
// residual's series; the others are moved to the front of `positions`, and
// their number returned. In batches of one power, one stage at a time, so
// that the processor overlaps the elements' chains of dependent operations
// (see short_series_density()).
arma::uword saddlepoint_density(arma::uword* positions, arma::uword n, const arma::Col<double>& x,
                                const Recycled& mean_at, const Recycled& dispersion_at,
                                const Recycled& power_at, bool give_log, arma::Col<double>& out,
                                InterruptPoll& poll) {
    if (n == 0) return 0;
    SaddlepointForm form(power_at[positions[0]]);
    double last_phi = kNaN, last_log_phi = kNaN;
    arma::uword n_other = 0;
    const arma::uword kBatch = 64;
    arma::uword position[kBatch];
    double log_y[kBatch], log_phi[kBatch], xi[kBatch], L[kBatch];
    arma::uword at = 0;
    while (at < n) {
        const arma::uword begin = at;
        const double p = power_at[positions[at]];
        if (!(p == form.power())) form = SaddlepointForm(p);
        arma::uword count = 0;
        for (; at < n && count < kBatch; ++at) {
            const arma::uword i = positions[at];
            if (!(power_at[i] == p)) break;
            const double phi = dispersion_at[i];
            if (!(phi == last_phi)) {
                last_phi = phi;
                last_log_phi = std::log(phi);
            }
            const double y = x[i], mu = mean_at[i];
            const double log_y_i = std::log(y);
            const double xi_i = std::exp(last_log_phi + (p - 2.0) * log_y_i);
            // (A zero or infinite mean goes to the compound form.)
            if (xi_i <= form.largest_xi() && mu > 0.0 && mu < kInf) {
                position[count] = i;
                log_y[count] = log_y_i;
                log_phi[count] = last_log_phi;
                xi[count] = xi_i;
                L[count] = log_quotient(y, mu);
                ++count;
            } else {
                positions[n_other++] = i;  // (at or before `at`: already read)
            }
        }
        for (arma::uword k = 0; k < count; ++k) {
            const arma::uword i = position[k];
            log_y[k] = form.log_density(x[i], log_y[k], mean_at[i], dispersion_at[i], log_phi[k],
                                        xi[k], L[k]);
        }
        if (give_log) {
            for (arma::uword k = 0; k < count; ++k) out[position[k]] = log_y[k];
        } else {
            for (arma::uword k = 0; k < count; ++k) out[position[k]] = table_exp(log_y[k]);
        }
        poll.add(at - begin);
    }
    return n_other;
}

}  // namespace

void tweedie_density_into(const arma::Col<double>& x, const Recycled& mean_at,
                          const Recycled& dispersion_at, const Recycled& power_at, bool give_log,
                          arma::Col<double>& out, InterruptPoll& poll) {
    const arma::uword n = x.n_elem;

    // One pass sorts the elements: outside the support (whatever the
    // parameters), the point mass at zero, the series for positive finite x
    // with a positive finite dispersion and 1 < p < 2, and NaN for the rest (a
    // NaN power included).
    const double largest_finite = std::numeric_limits<double>::max();
    arma::uvec series(n, arma::fill::none);
    arma::uword n_series = 0;
    // The point mass of the last parameters seen: they usually repeat.
    double mass_mu = kNaN, mass_phi = kNaN, mass_p = kNaN, mass = kNaN;
    auto in_range = [largest_finite](double phi, double p) {
        return phi > 0.0 && phi <= largest_finite && p > 1.0 && p < 2.0;
    };
    auto sort_element = [&](arma::uword i) {
        const double xi = x[i], phi = dispersion_at[i], p = power_at[i];
        if (xi < 0.0 || xi == kInf) {
            out[i] = give_log ? -kInf : 0.0;
        } else if (xi == 0.0) {
            const double mu = mean_at[i];
            if (!(mu == mass_mu && phi == mass_phi && p == mass_p)) {
                mass_mu = mu;
                mass_phi = phi;
                mass_p = p;
                const double log_mass = -std::pow(mu, 2.0 - p) / (phi * (2.0 - p));
                mass = give_log ? log_mass : std::exp(log_mass);
            }
            out[i] = mass;
        } else if (xi > 0.0 && in_range(phi, p)) {
            series[n_series++] = i;
        } else {
            out[i] = kNaN;
        }
    };
    if (dispersion_at.single() && power_at.single() && in_range(dispersion_at[0], power_at[0])) {
        // The usual call: one dispersion and one power, both in range, so
        // that x alone decides. Zeros come at random among the draws, and a
        // branch on them would be mispredicted: the positive x are listed
        // from the front of `series` and the others from its back, both
        // positions written and one advanced, and the others sorted after.
        arma::uword n_others = 0;
        for (arma::uword i = 0; i < n; ++i) {
            const double xi = x[i];
            const bool positive = (xi > 0.0) & (xi < kInf);
            series[n_series] = i;
            series[n - 1 - n_others] = i;
            n_series += positive;
            n_others += !positive;
        }
        // None of the others is a positive finite x, so sorting them adds
        // nothing to the front.
        for (arma::uword k = n - n_others; k < n; ++k) sort_element(series[k]);
    } else {
        for (arma::uword i = 0; i < n; ++i) sort_element(i);
    }
    // The short series, interpolated; the long ones (positions moved to the
    // front of `series`) in the compound form, in blocks.
    SeriesInterpolants interpolants;
    const arma::uword n_long =
        dispersion_at.single() && power_at.single()
            ? short_series_density<true>(series.memptr(), n_series, x, mean_at, dispersion_at,
                                         power_at, give_log, out, interpolants, poll)
            : short_series_density<false>(series.memptr(), n_series, x, mean_at, dispersion_at,
                                          power_at, give_log, out, interpolants, poll);
    // Those with many events (small xi) by the saddle-point form and its
    // residual's series; the rest (moved to the front) in the compound form.
    const arma::uword n_compound =
        saddlepoint_density(series.memptr(), n_long, x, mean_at, dispersion_at, power_at,
                            give_log, out, poll);
    const arma::uvec long_at(series.memptr(), n_compound, false, true);
    for (arma::uword begin = 0; begin < long_at.n_elem; begin += kBlockLength) {
        const arma::uword end = std::min(begin + kBlockLength, long_at.n_elem);
        const arma::uvec block = long_at.subvec(begin, end - 1);
        const arma::Col<double> y = x.elem(block);
        const arma::Col<double> mu = mean_at.elem(block);
        const arma::Col<double> phi = dispersion_at.elem(block);
        const arma::Col<double> p = power_at.elem(block);
        const arma::Col<double> mode = series_mode(y, phi, p);
        for (arma::uword k = 0; k < block.n_elem; ++k) {
            const double alpha = (2.0 - p[k]) / (p[k] - 1.0);
            const double log_density =
                log_compound_density(y[k], mu[k], phi[k], p[k], alpha, mode[k], poll);
            out[block[k]] = give_log ? log_density : table_exp(log_density);
        }
    }
}

arma::Col<double> tweedie_density(const arma::Col<double>& x, const Recycled& mean,
                                  const Recycled& dispersion, const Recycled& power,
                                  bool give_log, InterruptPoll& poll) {
    arma::Col<double> out(x.n_elem, arma::fill::none);  // every element is written
    tweedie_density_into(x, mean, dispersion, power, give_log, out, poll);
    return out;
}

arma::Col<double> tweedie_log_density(const arma::Col<double>& x, const Recycled& mean,
                                      const Recycled& dispersion, const Recycled& power,
                                      InterruptPoll& poll) {
    return tweedie_density(x, mean, dispersion, power, true, poll);
}

// [[Rcpp::export]]
Rcpp::NumericMatrix tweedieDensity(const arma::Col<double>& x, const arma::Col<double>& mean,
                                   const arma::Col<double>& dispersion,
                                   const arma::Col<double>& power, bool log) {
    // The arguments are read in place and the values written straight into
    // the n-by-1 matrix returned: on large vectors the copies would cost
    // more than the arithmetic of most elements. Parameters given once stay
    // single.
    const arma::uword n = recycled_length(x, "x", mean, dispersion, power);
    const arma::Col<double> recycled =
        x.n_elem == n ? arma::Col<double>() : recycle_to_length(x, static_cast<int>(n), "x");
    Rcpp::NumericMatrix result = Rcpp::no_init_matrix(static_cast<int>(n), 1);
    arma::Col<double> out(result.begin(), n, false, true);
    InterruptPoll poll;
    tweedie_density_into(x.n_elem == n ? x : recycled, Recycled(mean), Recycled(dispersion),
                         Recycled(power), log, out, poll);
    return result;
}
