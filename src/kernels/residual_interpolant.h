// The saddle-point residual of the compound Poisson-gamma laws (1 < p < 2)
// and its derivatives, for one power, everywhere in xi = phi y^(p-2):
//   r(xi; p) = log f(y; y, phi, p) + log y + log(2 pi xi) / 2,
// which depends on y and phi through xi alone (the laws' scaling: cY with
// mean c mu has dispersion c^(2-p) phi), so that for any mean
//   log f(y; mu, phi, p) = -log y - log(2 pi xi) / 2 - d(y, mu) / (2 phi) + r(xi; p).
// Three regions in t = log z = -(alpha + 1) log xi - log(2-p) - alpha log(p-1)
// (the series' variable of density.cpp):
//   - xi up to SaddlepointForm::largest_xi() (many events): the residual's
//     asymptotic series (saddlepoint_residual.h);
//   - t below the series' first-terms edge (few events): two terms of the
//     series in closed form;
//   - between: Chebyshev pieces in t, built once per power and piece from
//     exact sums at their nodes.
// No R header: a kernel.

#ifndef PELMORA_RESIDUAL_INTERPOLANT_H
#define PELMORA_RESIDUAL_INTERPOLANT_H

#include "chebyshev_piece.h"
#include "interrupt_poll.h"
#include "saddlepoint_residual.h"
#include "series_interpolant.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What a piece holds: the residual; and its derivatives in log xi; and
// those in the power too.
enum ResidualLevel { kResidualValue = 1, kResidualDispersion = 2, kResidualAll = 3 };

// What the pieces' nodes are computed from: the residual at log xi and the
// derivatives of `level`.
typedef void (*ResidualAtNode)(double log_xi, double p, ResidualLevel level,
                               ResidualDerivatives& out, InterruptPoll& poll);

// The residual where two terms of the series give its sum (few events), in
// closed form, and the coordinate t of the pieces.
class ResidualFirstTerms {
public:
    explicit ResidualFirstTerms(double p);
    double power() const { return power_; }
    double alpha() const { return alpha_; }
    // t at log xi, and log xi at t.
    double coordinate(double log_xi) const { return -(alpha_ + 1.0) * log_xi - offset_; }
    double log_xi_at(double t) const { return -(t + offset_) / (alpha_ + 1.0); }
    // Below this t, evaluate() holds.
    double below() const { return shape_.first_terms_below(); }
    // The residual's derivatives at log xi (the power's only with
    // with_power), for coordinate(log_xi) < below(); out.value is left as
    // it is (the density's compound form serves there).
    void evaluate(double log_xi, bool with_power, ResidualDerivatives& out) const;

private:
    double power_, alpha_, offset_;
    SeriesShape shape_;
    // See the .cpp file: alpha', alpha'', c' and c'', lgamma, digamma and
    // trigamma at alpha, the second term's shift's derivatives, K, K', K''.
    double d_alpha_, d2_alpha_, c_p_, c_pp_, log_gamma_alpha_, digamma_alpha_, trigamma_alpha_,
        shift_p_, shift_pp_, exponent_scale_, exponent_scale_p_, exponent_scale_pp_;
};

class ResidualInterpolant {
public:
    explicit ResidualInterpolant(double p);
    ResidualInterpolant(const ResidualInterpolant&) = delete;
    ResidualInterpolant& operator=(const ResidualInterpolant&) = delete;

    const ResidualFirstTerms& first_terms() const { return first_terms_; }

    // The slot of t's piece, for first_terms().below() <= t; kOutside where
    // no piece serves (NaN, beyond the pieces, or a power whose pieces
    // would be too many: those are summed at the element).
    static constexpr std::ptrdiff_t kOutside = -1;
    std::ptrdiff_t slot(double t) const {
        if (!(t >= first_piece_ * width_ && t < pieces_end_)) return kOutside;
        return static_cast<std::ptrdiff_t>(piece_index(t) - first_piece_);
    }
    // Whether the piece at `slot` is built, to `level` at least.
    bool ready(std::ptrdiff_t slot, ResidualLevel level) const {
        if (slot < 0) return false;
        const Piece* piece = pieces_[static_cast<std::size_t>(slot)].get();
        return piece && piece->level >= level;
    }
    // Builds it (exclusive of every other use of this object).
    void build_piece(std::ptrdiff_t slot, ResidualLevel level, ResidualAtNode at_node,
                     InterruptPoll& poll);

    // Given ready(slot(t), ...): the residual, or its derivatives (out.value
    // left as it is).
    double value(double t) const {
        double s;
        const Piece& piece = piece_at(t, s);
        double sums[2];
        estrin_interleaved_sums<kPieceNodes, 1, kFunctions>(
            &piece.coefficients[0][kPowerPower], SquaredPowers<4>(s), sums);
        return sums[1];
    }
    // (Inline: the batches' loops overlap their elements' sums.)
    void derivatives(double t, bool with_power, ResidualDerivatives& out) const;

private:
    // A piece's six interpolants, held interleaved (term k of function f at
    // coefficients[k][f]) so that pairs of them are summed together: the
    // dispersion's two, the power's and its mixed one, the power's second
    // and the value.
    enum Function {
        kLogXi, kLogXiLogXi, kPower, kLogXiPower, kPowerPower, kValue, kFunctions
    };
    struct Piece {
        ResidualLevel level;
        double coefficients[kPieceNodes][kFunctions];
    };
    const Piece& piece_at(double t, double& s) const {
        const double k = piece_index(t);
        s = 2.0 * (t * inverse_width_ - k) - 1.0;
        return *pieces_[static_cast<std::size_t>(k - first_piece_)];
    }
    // Pieces k w <= t < (k + 1) w, w a power of two (as SeriesInterpolant's),
    // so that t / w is exactly t times 1 / w.
    double piece_index(double t) const {
        const double scaled_t = t * inverse_width_;
        double k = static_cast<double>(static_cast<std::int64_t>(scaled_t));
        return k - static_cast<double>(k > scaled_t);
    }
    ResidualFirstTerms first_terms_;
    double width_, inverse_width_, first_piece_ = 0.0, pieces_end_ = 0.0;
    std::vector<std::unique_ptr<Piece>> pieces_;
};

inline void ResidualInterpolant::derivatives(double t, bool with_power, ResidualDerivatives& out) const {
    double s, values[kFunctions];
    const Piece& piece = piece_at(t, s);
    const SquaredPowers<4> powers(s);
    if (!with_power) {
        estrin_interleaved_sums<kPieceNodes, 1, kFunctions>(&piece.coefficients[0][0], powers,
                                                            values);
    } else {
        estrin_interleaved_sums<kPieceNodes, 3, kFunctions>(&piece.coefficients[0][0], powers,
                                                            values);
        out.power = values[kPower];
        out.log_xi_power = values[kLogXiPower];
        out.power_power = values[kPowerPower];
    }
    out.log_xi = values[kLogXi];
    out.log_xi_log_xi = values[kLogXiLogXi];
}

#endif
