// The series part of the compound density for 1 < p < 2,
//   log sum_{j >= 1} W_j,   log W_j = j t - lgamma(j + 1) - lgamma(j alpha),
// as a function of t = log z for one power (see density.cpp for z): summed by
// walks of the series, and interpolated piece by piece for repeated use.

#ifndef PELMORA_SERIES_INTERPOLANT_H
#define PELMORA_SERIES_INTERPOLANT_H

#include "chebyshev_piece.h"
#include "double_double.h"
#include "table_exp.h"
#include "interrupt_poll.h"
#include "numerical_blocks.h"
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// The short series' terms stay moderate while the largest walked j, times
// (alpha + 1), is at most 256 (see series_interpolant.cpp); longer series are
// summed in the compound form.
constexpr double kLogFormScale = 256.0;

// The log z from which an element's series is long, for alpha = (2-p)/(p-1).
double smallest_long_log_z(double alpha, double p);

// The constants of one power's series: where two terms give the sum, the
// mode of the terms at t, and a direct walk of the series at t.
class SeriesShape {
public:
    SeriesShape(double power, double alpha);
    double power() const { return power_; }
    double alpha() const { return alpha_; }
    // Below first_terms_below() the second term is under 2^-30 of the first
    // and the third under 2^-60: W_1 (1 + W_2 / W_1).
    double first_terms_below() const { return first_terms_below_; }
    double first_terms(double t) const {
        return (t - log_gamma_alpha_) + std::log1p(table_exp(t + second_term_shift_));
    }
    // log(W_2 / W_1) - t.
    double second_term_shift() const { return second_term_shift_; }
    double mode_at(double t) const { return std::exp(t * (power_ - 1.0) + log_mode_shift_); }
    // log sum_j W_j at t by one walk of the series (the interpolant's nodes
    // are such walks), or by the first terms below their edge.
    double direct_log_sum(double t, InterruptPoll& poll) const;

private:
    double power_, alpha_, log_mode_shift_;
    double first_terms_below_, log_gamma_alpha_, second_term_shift_;
};

// The constants of one power for an element's log z (see density.cpp),
//   log z = log y alpha - c2 - c1 - log phi (alpha + 1),
// and the log z from which its series is long.
struct ShortSeriesConstants {
    explicit ShortSeriesConstants(double p)
        : power(p), alpha((2.0 - p) / (p - 1.0)), c1(std::log(2.0 - p)),
          c2(std::log(p - 1.0) * alpha), long_from(smallest_long_log_z(alpha, p)) {}
    double log_z(double log_y, double log_phi) const {
        return log_y * alpha - c2 - c1 - log_phi * (alpha + 1);
    }
    double power, alpha, c1, c2, long_from;
};

class LogGammaTable;

// The interpolant of the short series of one power, on t below its
// smallest_long_log_z(). Its pieces are built on demand; `ready()` says
// whether the piece holding t exists. Not synchronised: reading pieces
// (log_sum(), ready()) may run concurrently, building (build_piece()) must be
// exclusive of every other use; PowerStates arranges that.
class SeriesInterpolant {
public:
    SeriesInterpolant(double power, double alpha);
    ~SeriesInterpolant();
    SeriesInterpolant(const SeriesInterpolant&) = delete;
    SeriesInterpolant& operator=(const SeriesInterpolant&) = delete;

    // The slot of t's piece; kFirstTerms below the region of pieces, where
    // two terms give the sum, and kOutside beyond it (t outside the short
    // series, or NaN), where only direct_log_sum() serves.
    static constexpr std::ptrdiff_t kFirstTerms = -1, kOutside = -2;
    std::ptrdiff_t slot(double t) const {
        if (t < shape_.first_terms_below()) return kFirstTerms;
        if (!(t < pieces_end_)) return kOutside;  // (NaN too)
        const double offset = piece_index(t) - first_piece_;
        return offset >= 0.0 && offset < static_cast<double>(slots_)
                   ? static_cast<std::ptrdiff_t>(offset)
                   : kOutside;
    }
    // Whether log_sum() can give the value at a t of this slot.
    bool ready(std::ptrdiff_t slot) const {
        return slot == kFirstTerms || (slot >= 0 && ready_[static_cast<std::size_t>(slot)] != 0);
    }
    void build_piece(std::ptrdiff_t slot, InterruptPoll& poll);

    // log sum_j W_j at t, given ready(slot(t)).
    double log_sum(double t) const {
        if (t < shape_.first_terms_below()) return shape_.first_terms(t);
        double s;
        const double* a = piece_at(t, s);
        return evaluate_piece(a, s);
    }

    const SeriesShape& shape() const { return shape_; }

private:
    // The coefficients of t's piece, and t's coordinate s in [-1, 1] on it.
    const double* piece_at(double t, double& s) const {
        const double k = piece_index(t);
        const double offset = k - first_piece_;
        s = 2.0 * (t / width_ - k) - 1.0;
        return &coefficients_[static_cast<std::size_t>(offset) * kPieceNodes];
    }
    // The pieces are k w <= t < (k + 1) w, w a power of two, so that k and
    // the piece's local coordinate come out exactly.
    double piece_index(double t) const {
        const double scaled_t = t / width_;
        double k = static_cast<double>(static_cast<std::int64_t>(scaled_t));
        return k - static_cast<double>(k > scaled_t);  // the conversion truncates towards 0
    }
    SeriesShape shape_;
    double width_;
    double first_piece_ = 0.0, pieces_end_ = 0.0;
    std::size_t slots_ = 0;
    std::vector<unsigned char> ready_;
    std::vector<double> coefficients_;
    std::unique_ptr<LogGammaTable> table_;
};

#endif
