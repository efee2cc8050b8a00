// The saddle-point residual of one power, by region (residual_interpolant.h).

#include "residual_interpolant.h"
#include "gamma_functions.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace {


// Pieces of width 1/2 in t, or 1/4 from alpha + 1 = 40 on (p < 1.025). Near
// p = 1 the residual ripples with the lattice of event counts: at the mean,
// by about exp(-2 pi^2 u) with a period of 1/u in t (u = lambda / (alpha + 1)),
// and its derivatives in log xi and p by factors of order lambda each, so
// that the ripple's amplitude in the second derivatives grows like
// (alpha + 1)^2 at a given u. The pieces end at u of about 2.2
// (SaddlepointForm::largest_xi()); the widths keep the degree-12 interpolants'
// error on the ripple below 1e-12 of the columns (measured: width 1 left
// 6e-8 of the mixed derivative at p = 1.01 and lambda = 100).
const double kPieceWidth = 0.5;
const double kNarrowFrom = 40.0;

// The slots of a power, one piece (624 bytes) each at most. Every slot can
// be built, so that no value depends on which pieces were built before.
// Nearer 1 than about p = 1.035 the slots grow fast (302 at p = 1.03, 946
// at 1.02, 2086 at 1.01), a piece then serves a narrow range of x, and data
// spread over a few decades would need hundreds of pieces of 13 sums each
// at every power a fit visits: those powers are summed at the element.
const double kMaxSlots = 256.0;

}  // namespace

ResidualFirstTerms::ResidualFirstTerms(double p)
    : power_(p),
      alpha_((2.0 - p) / (p - 1.0)),
      offset_(std::log(2.0 - p) + alpha_ * std::log(p - 1.0)),
      shape_(p, alpha_) {
    // The closed forms of the first terms (first_terms()) in p at fixed
    // log xi: with e = p - 1 and alpha' = -1/e^2,
    //   t = -(alpha + 1) log xi + c,   c = -log(2-p) - alpha log e,
    //   c'  = 1/(2-p) - alpha' log e - alpha/e,
    //   c'' = 1/(2-p)^2 - alpha'' log e - 2 alpha'/e + alpha/e^2,
    // the second term's log shift h = -log 2 - lgamma(2 alpha) + lgamma(alpha),
    // and the exponent's scale K = 1/((p-1)(2-p)).
    const double e = p - 1.0, log_e = std::log(e);
    d_alpha_ = -1.0 / (e * e);
    d2_alpha_ = 2.0 / (e * e * e);
    c_p_ = 1.0 / (2.0 - p) - d_alpha_ * log_e - alpha_ / e;
    c_pp_ = 1.0 / ((2.0 - p) * (2.0 - p)) - d2_alpha_ * log_e - 2.0 * d_alpha_ / e +
                 alpha_ / (e * e);
    log_gamma_alpha_ = log_gamma(alpha_);
    digamma_alpha_ = digamma(alpha_);
    trigamma_alpha_ = trigamma(alpha_);
    const double shift_digamma = -2.0 * digamma(2.0 * alpha_) + digamma_alpha_;
    shift_p_ = d_alpha_ * shift_digamma;
    shift_pp_ = d2_alpha_ * shift_digamma +
                d_alpha_ * d_alpha_ * (-4.0 * trigamma(2.0 * alpha_) + trigamma_alpha_);
    exponent_scale_ = 1.0 / (e * (2.0 - p));
    const double slope = 3.0 - 2.0 * p, K = exponent_scale_;
    exponent_scale_p_ = -K * K * slope;
    exponent_scale_pp_ = 2.0 * K * K * (K * slope * slope + 1.0);
}

ResidualInterpolant::ResidualInterpolant(double p)
    : first_terms_(p),
      width_(first_terms_.alpha() + 1.0 > kNarrowFrom ? 0.5 * kPieceWidth : kPieceWidth),
      inverse_width_(1.0 / width_) {
    // The pieces: from the first terms' edge to the residual series' reach.
    const SaddlepointForm form(p);
    const double top = first_terms_.coordinate(std::log(form.largest_xi()));
    const double first = std::floor(first_terms_.below() / width_);
    const double slots = std::floor(top / width_) - first + 1.0;
    if (slots >= 1.0 && slots <= kMaxSlots) {
        first_piece_ = first;
        pieces_end_ = (first + slots) * width_;
        pieces_.resize(static_cast<std::size_t>(slots));
    }
}

void ResidualFirstTerms::evaluate(double log_xi, bool with_power,
                                  ResidualDerivatives& out) const {
    // log S = t - lgamma(alpha) + log1p(q), q = exp(t + h) = W_2 / W_1, and
    //   r = log S - K s + (log(2 pi) + log xi) / 2,   s = 1 / xi,
    // the exponent at the mean y being -K s. With w = q / (1 + q):
    //   r_l  = -(alpha + 1)(1 + w) + K s + 1/2,
    //   r_ll = (alpha + 1)^2 w (1 - w) - K s,
    //   r_p  = t' - alpha' psi(alpha) + w (t' + h') - K' s,
    //   r_lp = -alpha' (1 + w) - (alpha + 1) w (1 - w)(t' + h') + K' s,
    //   r_pp = t'' - alpha'' psi(alpha) - alpha'^2 psi'(alpha) + w (t'' + h'')
    //          + w (1 - w)(t' + h')^2 - K'' s.
    const double t = coordinate(log_xi);
    const double q = table_exp(t + shape_.second_term_shift());
    const double w = q / (1.0 + q), spread = w / (1.0 + q);
    const double s = std::exp(-log_xi), K = exponent_scale_;
    out.log_xi = -(alpha_ + 1.0) * (1.0 + w) + K * s + 0.5;
    out.log_xi_log_xi = (alpha_ + 1.0) * (alpha_ + 1.0) * spread - K * s;
    if (!with_power) return;
    const double t_p = -d_alpha_ * log_xi + c_p_, t_pp = -d2_alpha_ * log_xi + c_pp_;
    const double q_p = t_p + shift_p_;
    out.power = t_p - d_alpha_ * digamma_alpha_ + w * q_p - exponent_scale_p_ * s;
    out.log_xi_power =
        -d_alpha_ * (1.0 + w) - (alpha_ + 1.0) * spread * q_p + exponent_scale_p_ * s;
    out.power_power = t_pp - d2_alpha_ * digamma_alpha_ - d_alpha_ * d_alpha_ * trigamma_alpha_ +
                      w * (t_pp + shift_pp_) + spread * q_p * q_p - exponent_scale_pp_ * s;
}

void ResidualInterpolant::build_piece(std::ptrdiff_t slot, ResidualLevel level,
                                      ResidualAtNode at_node, InterruptPoll& poll) {
    if (slot < 0 || ready(slot, level)) return;
    std::unique_ptr<Piece>& held = pieces_[static_cast<std::size_t>(slot)];
    // The nodes depend on the power and the piece alone, so a value does
    // not depend on which elements or calls built the piece; each function's
    // nodes are computed the same way at every level that holds it.
    const double k = first_piece_ + static_cast<double>(slot);
    double values[kFunctions][kPieceNodes];
    for (int i = 0; i < kPieceNodes; ++i) {
        const double t = (k + 0.5 + 0.5 * chebyshev_node(i)) * width_;
        ResidualDerivatives node = {};
        at_node(first_terms_.log_xi_at(t), first_terms_.power(), level, node, poll);
        values[kValue][i] = node.value;
        values[kLogXi][i] = node.log_xi;
        values[kLogXiLogXi][i] = node.log_xi_log_xi;
        values[kPower][i] = node.power;
        values[kLogXiPower][i] = node.log_xi_power;
        values[kPowerPower][i] = node.power_power;
    }
    // (Functions beyond the level stay zero: they are summed beside the
    // others and not read.)
    std::unique_ptr<Piece> piece(new Piece());
    piece->level = level;
    const Function held_functions[] = {kValue, kLogXi, kLogXiLogXi, kPower, kLogXiPower, kPowerPower};
    const int functions = level == kResidualAll ? kFunctions : level == kResidualDispersion ? 3 : 1;
    for (int m = 0; m < functions; ++m) {
        const Function f = held_functions[m];
        double coefficients[kPieceNodes];
        fit_chebyshev_piece(values[f], coefficients);
        for (int term = 0; term < kPieceNodes; ++term) piece->coefficients[term][f] = coefficients[term];
    }
    held.swap(piece);
}
