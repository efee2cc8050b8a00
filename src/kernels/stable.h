// The Tweedie laws with powers above 2 (stable.cpp). No R header: a kernel.

#ifndef PELMORA_STABLE_H
#define PELMORA_STABLE_H

#include "interrupt_poll.h"
#include <cstddef>
#include <memory>
#include <vector>

// The constants of the Tweedie law with one power p > 2, an exponentially
// tilted positive stable law with index a = (p-2)/(p-1) (see stable.cpp).
class StableMember {
public:
    // Terms of the series of log Ahat in u^2.
    static constexpr int kSeries = 30;
    // Gauss-Legendre nodes over the bell at u = 0 where K is large.
    static constexpr int kBellNodes = 40;
    explicit StableMember(double p);
    double power() const { return p_; }
    double index() const { return a_; }
    // log A(0) = (p-2) log a - log(p-1).
    double log_A0() const { return log_A0_; }
    // log f(y) for mean mu > 0 and dispersion phi > 0; -Inf for y <= 0 and
    // y = Inf.
    double log_density(double y, double mu, double phi, bool in_tail = false) const;
    // log F(y) (lower_tail) or log S(y).
    double log_tail(double y, double mu, double phi, bool lower_tail) const;
    // Whether the tails integrate a density whose log J is interpolated
    // (always up to kLargestTabulatedPower; above it once
    // interpolate_tails() has been called).
    bool tails_interpolated() const { return !beyond_table_ || !adaptive_panel_bounds_.empty(); }
    // log Ahat(u), Zolotarev's function relative to its value at u = 0, with
    // v = pi - u given separately so that its digits near pi are kept.
    double log_A_hat(double u, double v) const;
    // log K + log J(K), J(K) = (1/pi) int_0^pi Ahat(u) exp(-(Ahat(u) - 1) K) du,
    // from log K (K itself may underflow or overflow); taken together because
    // far in the right tail log J carries a -log K of order p. in_tail: for
    // the tails' integrals, which above kLargestTabulatedPower take it from
    // the interpolant where one is built (the density from the sums).
    double log_K_J(double log_K, bool in_tail = false) const;
    // log K + log J and its first two derivatives in log K, from the forms
    // that log_K_J(log_K, true) uses: Feller's series and the bell's nodes
    // differentiated term by term, the interpolants' series by their
    // derivative series. The derivatives are NaN where only the sums
    // marched about the peak serve (a power above kLargestTabulatedPower
    // whose tails' panels could not be fitted).
    void log_K_J_derivatives(double log_K, double& value, double& slope, double& curvature) const;
    // log((p-1)(p-2)): log K = (2-p) log y - log_scale_of_power() - log phi.
    double log_scale_of_power() const { return log_scale_of_power_; }
    // log S(z) of Feller's series, used for K up to K_series_.
    double log_feller_series(double log_K) const;
    // From here on log J between K_series_ and K_gauss_ comes from Chebyshev
    // series fitted to the trapezoidal rule (at a cost of about a few hundred
    // densities, once), or, for the powers whose range of log K spans more
    // than 64 unit panels, log K + log J from series on panels fitted
    // adaptively to the trapezoidal rule.
    void interpolate_log_J();
    // Above kLargestTabulatedPower, the same panels fitted to the marched
    // sums, for the tails only: building them costs as much as 400 to 2000
    // densities (20 ms at power 150, 90 ms at 1e6), one tail about 400, a
    // quantile ten tails; a density alone keeps the sums.
    void interpolate_tails();

private:
    // log K + log J, the same as log_K_J() but from the sums themselves.
    double log_K_J_direct(double log_K) const;
    // Chebyshev coefficients of log K + log J on [low, high] in out[0..n),
    // true where the series' last terms show it resolved to rounding.
    bool fit_panel(double low, double high, double* out) const;
    // Appends the panels covering [low, high], halving where a series is
    // not resolved; false where more would be needed than may be kept.
    bool fit_panels(double low, double high, double parent_tail, int depth,
                    std::vector<double>& bounds, std::vector<double>& coefficients) const;
    double log_J_trapezoid(double K) const;
    double log_J_bell(double log_K) const;
    // Laplace's expansion of J about u = 0 for K >= K_gauss_ (see
    // stable.cpp): the sum S(K) = sum_m laplace_[m] K^-m and, where
    // derivatives is given, its derivatives in log K relative to it
    // (derivatives[0] = S'/S, derivatives[1] = S''/S); false where its
    // terms do not fall below the rounding.
    bool laplace_sum(double log_K, double& sum, double* derivatives = nullptr) const;
    // The bell's nodes at log K: the integrand's terms (weights included)
    // and X = K (Ahat - 1) at each; returns log of the nodes' reach in u.
    double bell_terms(double log_K, double* weight, double* excess) const;
    // The adaptive panel that holds log K; the unit panel and its coordinate t.
    std::size_t adaptive_panel(double log_K) const;
    std::size_t unit_panel(double log_K, double& t) const;
    double log_K_J_marched(double log_K) const;
    double log_integral(double y, double mu, double phi, bool below) const;
    // log f at log y, with L = log(y / mu) given apart (see log_ratio()).
    double log_density_at(double log_y, double L, double log_mu, double phi,
                          bool in_tail = false) const;
    void interpolate_adaptively();
    static constexpr int kInterpolationDegree = 22;
    // Unit panels of log K tabulated at most (up to power 90 or so).
    static constexpr std::size_t kMostUnitPanels = 64;
    // Adaptive panels: resolved where the last terms are below 1e-15 of the
    // value, or below 1e-11 of it and no longer shrinking (the sums'
    // rounding); at most 30 halvings of the range (a million units of
    // log K at power 1e6, to panels of a thousandth) and 4096 panels.
    static constexpr double kInterpolationTolerance = 1e-15;
    static constexpr double kRoundingTolerance = 1e-11;
    static constexpr int kDeepestHalving = 30;
    static constexpr std::size_t kMostAdaptivePanels = 4096;
    static constexpr int kFellerTerms = 64;
    // Above this power J is summed by panels placed about the integrand's
    // peak (log_K_J_marched()) instead of the trapezoidal table: the table's
    // step shrinks like 1/(p-1) while the reach it must cover does not (past
    // p = 1000 it would need more nodes than it may hold, and K_series_
    // underflows), and beyond p = 100 its interpolant no longer pays (the
    // two agree within 2e-14 in log f from 150 to 1000; the marched sum
    // costs 10 ms per tail at 500, the table 40).
    static constexpr double kLargestTabulatedPower = 100.0;
    double p_, a_, log_p_minus_2_, log_A0_, K_series_, K_gauss_, table_step_;
    // log(p-1) + log(p-2), the dispersion-free part of the log scale of K.
    double log_scale_of_power_;
    // beyond_table_: p above kLargestTabulatedPower; epsilon_ = 1 - a = 1/(p-1),
    // kept apart from a (which rounds to 1 for large p).
    bool beyond_table_;
    double epsilon_, log_K_series_, log_K_gauss_;
    double series_[kSeries];
    static constexpr int kLaplaceTerms = 24;
    double laplace_[kLaplaceTerms];
    double log_laplace_scale_;  // log J = this - log(K) / 2 + log S(K)
    double feller_[kFellerTerms];
    // log Ahat, Ahat - 1 and the weight pi / cosh(x)^2 at x = j * table_step_.
    std::vector<double> table_log_a_, table_excess_, table_weight_;
    // Chebyshev coefficients of log J in log K, kInterpolationDegree per panel
    // of width interpolant_width_ from log K = interpolant_start_; empty
    // until interpolate_log_J(). Where adaptive_panel_bounds_ is not empty,
    // they are those of log K + log J on the panels between its
    // consecutive bounds.
    std::vector<double> interpolant_;
    double interpolant_start_ = 0.0, interpolant_width_ = 1.0;
    std::vector<double> adaptive_panel_bounds_;
};

// The member of power p from the process's cache of recent members, held
// (shared with other readers, R's and the C interface's threads) for as long
// as the handle lives or until it is released or given another power.
class StableMemberHandle {
public:
    StableMemberHandle() = default;
    explicit StableMemberHandle(double p, bool for_tails = false);
    ~StableMemberHandle();
    StableMemberHandle(const StableMemberHandle&) = delete;
    StableMemberHandle& operator=(const StableMemberHandle&) = delete;
    // for_tails: a member whose tails_interpolated().
    void acquire(double p, bool for_tails = false);
    void release();
    bool holds(double p, bool for_tails = false) const {
        return member_ && member_->power() == p && (!for_tails || member_->tails_interpolated());
    }
    const StableMember& operator*() const { return *member_; }
    const StableMember* operator->() const { return member_; }

private:
    const StableMember* member_ = nullptr;
    bool locked_ = false;
    std::unique_ptr<StableMember> own_;
};

// One draw of the member with power p > 2 (stable.cpp), from R's random
// number generator (so on R's thread, between GetRNGstate() and
// PutRNGstate()); NaN where the parameters give no distribution or a Poisson
// mean lambda beyond the doubles (a law concentrated at its mean).
double stable_draw(double mu, double phi, double p, StableMemberHandle& member,
                   InterruptPoll& poll);

#endif
