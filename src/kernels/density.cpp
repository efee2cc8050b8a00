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

#include "density.h"
#include "double_double.h"
#include "table_exp.h"
#include "numerical_blocks.h"
#include "poisson_terms.h"
#include "power_states.h"
#include "saddlepoint_residual.h"
#include "series_interpolant.h"
#include "unit_deviance.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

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

// The constants of the power and the exponential factor of the last call on
// this thread: calls one element at a time repeat them, and they cost more
// than the element's own arithmetic.
thread_local ShortSeriesConstants last_power(kNaN);
thread_local double last_factor_mu = kNaN, last_factor_p = kNaN;
thread_local ExponentialFactor last_factor(kNaN, kNaN);

// log x of a block's elements, kept from the first stage that takes it for
// the later ones (indexed by the element's position, as `out`).
class BlockLogs {
public:
    BlockLogs(double* values, std::size_t begin) : values_(values), begin_(begin) {}
    double& operator[](std::size_t i) const { return values_[i - begin_]; }

private:
    double* values_;
    std::size_t begin_;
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
// The series come from the shared interpolants (PowerStates), whose missing
// states and pieces a batch asks for once: whichever call built a piece,
// its values are the same.
template <bool one_parameter>
std::size_t short_series_density(std::size_t* positive, std::size_t n, const double* x,
                                 const Recycled& mean_at, const Recycled& dispersion_at,
                                 const Recycled& power_at, bool give_log, double* out,
                                 const BlockLogs& log_x_of, InterruptPoll& poll) {
    if (n == 0) return 0;
    PowerStates& states = PowerStates::shared();
    // Parameters usually repeat from one element to the next.
    if (!(power_at[positive[0]] == last_power.power)) {
        last_power = ShortSeriesConstants(power_at[positive[0]]);
    }
    ShortSeriesConstants power = last_power;
    double last_phi = dispersion_at[positive[0]], log_phi = std::log(last_phi);
    double last_mu = last_factor_mu, last_p = last_factor_p;
    ExponentialFactor factor = last_factor;
    std::size_t n_long = 0;
    const std::size_t kBatch = 64;
    std::size_t position[kBatch], pending[kBatch];
    double log_y[kBatch], log_z[kBatch], log_sum[kBatch], power_of[kBatch];
    for (std::size_t begin = 0; begin < n; begin += kBatch) {
        const std::size_t end = std::min(begin + kBatch, n);
        std::size_t n_short = 0;
        for (std::size_t at = begin; at < end; ++at) {
            const std::size_t i = positive[at];
            if (!one_parameter) {
                if (!(power_at[i] == power.power)) power = ShortSeriesConstants(power_at[i]);
                if (!(dispersion_at[i] == last_phi)) {
                    last_phi = dispersion_at[i];
                    log_phi = std::log(last_phi);
                }
            }
            const double log_x = std::log(x[i]);
            const double log_z_at = power.log_z(log_x, log_phi);
            // NaN (never from in-domain values) goes to the long series.
            if (!(log_z_at < power.long_from)) {
                positive[n_long++] = i;
                log_x_of[i] = log_x;
            } else {
                position[n_short] = i;
                log_y[n_short] = log_x;
                log_z[n_short] = log_z_at;
                power_of[n_short] = power.power;
                pending[n_short] = n_short;
                ++n_short;
            }
        }
        std::size_t n_pending = n_short;
        for (int attempt = 0; attempt < 3 && n_pending > 0; ++attempt) {
            std::size_t n_missing = 0;
            {
                std::shared_lock<std::shared_timed_mutex> reading(states.lock());
                const CompoundPower* state = nullptr;
                double state_power = kNaN;
                for (std::size_t m = 0; m < n_pending; ++m) {
                    const std::size_t k = pending[m];
                    if (!(power_of[k] == state_power)) {
                        state_power = power_of[k];
                        state = states.find(state_power);
                    }
                    const SeriesInterpolant* interpolant = state ? &state->interpolant : nullptr;
                    if (interpolant && interpolant->ready(interpolant->slot(log_z[k]))) {
                        log_sum[k] = interpolant->log_sum(log_z[k]);
                    } else {
                        pending[n_missing++] = k;
                    }
                }
            }
            n_pending = n_missing;
            // Runs of one power among the missing: each asks once.
            double t[kBatch];
            for (std::size_t m = 0; m < n_pending;) {
                const double p = power_of[pending[m]];
                std::size_t run = 0;
                for (; m < n_pending && power_of[pending[m]] == p; ++m) t[run++] = log_z[pending[m]];
                states.prepare(p, t, run, poll);
            }
        }
        // What other threads' new powers pushed out of the cache before it
        // was read (rare): from an interpolant of this batch's own, built the
        // same way, so the values are the same.
        for (std::size_t m = 0; m < n_pending;) {
            const double p = power_of[pending[m]];
            SeriesInterpolant own(p, (2.0 - p) / (p - 1.0));
            for (; m < n_pending && power_of[pending[m]] == p; ++m) {
                const std::size_t k = pending[m];
                const std::ptrdiff_t slot = own.slot(log_z[k]);
                own.build_piece(slot, poll);
                log_sum[k] = own.ready(slot) ? own.log_sum(log_z[k])
                                             : own.shape().direct_log_sum(log_z[k], poll);
            }
        }
        for (std::size_t k = 0; k < n_short; ++k) {
            const std::size_t i = position[k];
            const double mu = mean_at[i], p = power_at[i];
            if (!(mu == last_mu && p == last_p)) {
                last_mu = mu;
                last_p = p;
                factor = ExponentialFactor(mu, p);
            }
            // f(y) = a(y, phi, p) exp((y theta - kappa(theta)) / phi),
            // log a(y) = log sum_j W_j - log y
            const double exponent =
                (log_sum[k] - log_y[k]) + (x[i] * factor.theta - factor.kappa) / dispersion_at[i];
            out[i] = give_log ? exponent : table_exp(exponent);
        }
        poll.add(end - begin);
    }
    last_power = power;
    last_factor_mu = last_mu;
    last_factor_p = last_p;
    last_factor = factor;
    return n_long;
}

// The saddle-point form of power p, kept for the last power on this thread
// (its coefficients cost more than an element).
const SaddlepointForm& saddlepoint_form_of(double p) {
    thread_local SaddlepointForm form(kNaN);
    if (!(p == form.power())) form = SaddlepointForm(p);
    return form;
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
        // need not be. The sum is then the saddle-point density, xi = phi
        // y^(p-2) = 1 / ((2 - p) mode) being below 2^-50.
        const SaddlepointForm& form = saddlepoint_form_of(p);
        const double log_y = std::log(y), log_phi = std::log(phi);
        const double xi = std::exp(log_phi + (p - 2.0) * log_y);
        return form.log_density(y, log_y, mu, phi, log_phi, xi, log_quotient(y, mu));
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
    LogSumExp<table_exp> sum;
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
// their number returned (log x is read from `log_x_of` and kept there). In
// batches of one power, one stage at a time, so that the processor overlaps
// the elements' chains of dependent operations (see short_series_density()).
std::size_t saddlepoint_density(std::size_t* positions, std::size_t n, const double* x,
                                const Recycled& mean_at, const Recycled& dispersion_at,
                                const Recycled& power_at, bool give_log, double* out,
                                const BlockLogs& log_x_of, InterruptPoll& poll) {
    if (n == 0) return 0;
    double last_phi = kNaN, last_log_phi = kNaN;
    std::size_t n_other = 0;
    const std::size_t kBatch = 64;
    std::size_t position[kBatch];
    double log_y[kBatch], log_phi[kBatch], xi[kBatch], L[kBatch];
    std::size_t at = 0;
    while (at < n) {
        const std::size_t begin = at;
        const double p = power_at[positions[at]];
        const SaddlepointForm& form = saddlepoint_form_of(p);
        // Beyond this log xi, xi is surely beyond largest_xi() (the margin
        // is far above the rounding of exp and log), and needs no exp.
        const double surely_beyond = std::log(form.largest_xi()) + 1e-9;
        std::size_t count = 0;
        for (; at < n && count < kBatch; ++at) {
            const std::size_t i = positions[at];
            if (!(power_at[i] == p)) break;
            const double phi = dispersion_at[i];
            if (!(phi == last_phi)) {
                last_phi = phi;
                last_log_phi = std::log(phi);
            }
            const double y = x[i], mu = mean_at[i];
            const double log_y_i = log_x_of[i];
            const double log_xi_i = last_log_phi + (p - 2.0) * log_y_i;
            if (log_xi_i > surely_beyond) {
                positions[n_other++] = i;
                continue;
            }
            const double xi_i = std::exp(log_xi_i);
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
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = position[k];
            log_y[k] = form.log_density(x[i], log_y[k], mean_at[i], dispersion_at[i], log_phi[k],
                                        xi[k], L[k]);
        }
        if (give_log) {
            for (std::size_t k = 0; k < count; ++k) out[position[k]] = log_y[k];
        } else {
            for (std::size_t k = 0; k < count; ++k) out[position[k]] = table_exp(log_y[k]);
        }
        poll.add(at - begin);
    }
    return n_other;
}

// The residual's first terms of the last power on this thread.
thread_local ResidualFirstTerms last_first_terms(kNaN);

// f(y), or log f(y), from the saddle-point residual's pieces (see
// residual_interpolant.h),
//   log f = -log y - log(2 pi xi) / 2 - d(y, mu) / (2 phi) + r(xi),
// for the elements at `positions` (long series, xi beyond the residual's
// series: the compound form's territory) whose power has pieces; the
// others are moved to the front of `positions`, and their number returned.
// In batches of one power, as saddlepoint_density().
std::size_t residual_density(std::size_t* positions, std::size_t n, const double* x,
                             const Recycled& mean_at, const Recycled& dispersion_at,
                             const Recycled& power_at, bool give_log, double* out,
                             InterruptPoll& poll) {
    PowerStates& states = PowerStates::shared();
    std::size_t n_other = 0;
    const std::size_t kBatch = 64;
    std::size_t position[kBatch], pending[kBatch];
    double log_y[kBatch], L[kBatch], log_xi[kBatch], t[kBatch], residual[kBatch];
    std::size_t at = 0;
    while (at < n) {
        const std::size_t begin = at;
        const double p = power_at[positions[at]];
        if (!(p == last_first_terms.power())) last_first_terms = ResidualFirstTerms(p);
        const ResidualFirstTerms& first_terms = last_first_terms;
        const SaddlepointForm& form = saddlepoint_form_of(p);
        double last_phi = kNaN, log_phi = kNaN, last_mu = kNaN, log_mu = kNaN;
        std::size_t count = 0, n_pending = 0;
        for (; at < n && count < kBatch; ++at) {
            const std::size_t i = positions[at];
            if (!(power_at[i] == p)) break;
            const double mu = mean_at[i];
            // (A zero or infinite mean goes to the compound form.)
            if (!(mu > 0.0 && mu < kInf)) {
                positions[n_other++] = i;
                continue;
            }
            if (!(dispersion_at[i] == last_phi)) {
                last_phi = dispersion_at[i];
                log_phi = std::log(last_phi);
            }
            if (!(mu == last_mu)) {
                last_mu = mu;
                log_mu = std::log(mu);
            }
            // log y from L where y / mu is a normal number (the same to
            // rounding), one logarithm fewer.
            L[count] = log_quotient(x[i], mu);
            log_y[count] = std::fabs(L[count]) < kModerateExponent ? L[count] + log_mu : std::log(x[i]);
            log_xi[count] = log_phi + (p - 2.0) * log_y[count];
            t[count] = first_terms.coordinate(log_xi[count]);
            // Few events (below the pieces: only where every series is long,
            // p < 1.024): the compound form's few terms, which the residual's
            // large parts (t and lgamma(alpha) against K / xi) would cost
            // digits.
            if (t[count] < first_terms.below()) {
                positions[n_other++] = i;
                continue;
            }
            pending[n_pending++] = count;
            position[count++] = i;
        }
        n_pending = states.read_residual(
            p, t, pending, n_pending, kResidualValue, residual_value_at_node,
            [&residual](std::size_t k, const ResidualInterpolant& pieces, double at) {
                residual[k] = pieces.value(at);
            },
            poll);
        for (std::size_t m = 0; m < n_pending; ++m) residual[pending[m]] = kNaN;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = position[k];
            if (std::isnan(residual[k])) {
                positions[n_other++] = i;
                continue;
            }
            const double y = x[i], mu = mean_at[i];
            const double log_density =
                -log_y[k] - 0.5 * (kLog2Pi + log_xi[k]) -
                form.deviance_part(y, mu, dispersion_at[i], std::exp(log_xi[k]), L[k]) +
                residual[k];
            out[i] = give_log ? log_density : table_exp(log_density);
        }
        poll.add(at - begin);
    }
    return n_other;
}

}  // namespace

namespace {

// read(interpolant, log_z) under the cache's shared lock, where x's series
// is short and the density's interpolant already holds its piece; false
// elsewhere (nothing is built). log_x is left for the caller.
template <class Read>
bool read_ready_piece(double x, double phi, double p, double& log_x, Read read) {
    if (!(x > 0.0 && x < kInf && phi > 0.0 && phi <= std::numeric_limits<double>::max() &&
          p > 1.0 && p < 2.0)) {
        return false;
    }
    if (!(p == last_power.power)) last_power = ShortSeriesConstants(p);
    log_x = std::log(x);
    const double log_z = last_power.log_z(log_x, std::log(phi));
    if (!(log_z < last_power.long_from)) return false;
    PowerStates& states = PowerStates::shared();
    std::shared_lock<std::shared_timed_mutex> reading(states.lock());
    const CompoundPower* state = states.find(p);
    if (!state || !state->interpolant.ready(state->interpolant.slot(log_z))) return false;
    read(state->interpolant, log_z);
    return true;
}

}  // namespace

bool short_series_density_one(double x, double mu, double phi, double p, bool give_log,
                              double& out) {
    if (std::isnan(mu)) return false;
    double log_x, log_sum;
    if (!read_ready_piece(x, phi, p, log_x, [&log_sum](const SeriesInterpolant& interpolant,
                                                       double log_z) {
            log_sum = interpolant.log_sum(log_z);
        })) {
        return false;
    }
    if (!(mu == last_factor_mu && p == last_factor_p)) {
        last_factor_mu = mu;
        last_factor_p = p;
        last_factor = ExponentialFactor(mu, p);
    }
    // As in short_series_density().
    const double exponent =
        (log_sum - log_x) + (x * last_factor.theta - last_factor.kappa) / phi;
    out = give_log ? exponent : table_exp(exponent);
    return true;
}

double log_density_at_unit_mean(double xi, double p, InterruptPoll& poll) {
    const double alpha = (2.0 - p) / (p - 1.0);
    return log_compound_density(1.0, 1.0, xi, p, alpha, 1.0 / (xi * (2.0 - p)), poll);
}

void residual_value_at_node(double log_xi, double p, ResidualLevel, ResidualDerivatives& out,
                            InterruptPoll& poll) {
    out.value = log_density_at_unit_mean(std::exp(log_xi), p, poll) + 0.5 * (kLog2Pi + log_xi);
}

namespace {

// Elements of one block of tweedie_density_into().
const std::size_t kDensityBlock = 4096;

// tweedie_density_into() on the elements begin <= i < end; `series` holds
// room for end - begin indices, and `log_x` for as many logarithms.
void density_block(std::size_t begin, std::size_t end, const double* x, const Recycled& mean_at,
                   const Recycled& dispersion_at, const Recycled& power_at, bool give_log,
                   double* out, std::size_t* series, double* log_x, InterruptPoll& poll) {
    // One pass sorts the elements: outside the support (whatever the
    // parameters), the point mass at zero, the series for positive finite x
    // with a positive finite dispersion and 1 < p < 2, and NaN for the rest (a
    // NaN power included).
    const std::size_t n = end - begin;
    const BlockLogs log_x_of(log_x, begin);
    const double largest_finite = std::numeric_limits<double>::max();
    std::size_t n_series = 0;
    // The point mass of the last parameters seen: they usually repeat.
    double mass_mu = kNaN, mass_phi = kNaN, mass_p = kNaN, mass = kNaN;
    auto in_range = [largest_finite](double phi, double p) {
        return phi > 0.0 && phi <= largest_finite && p > 1.0 && p < 2.0;
    };
    auto sort_element = [&](std::size_t i) {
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
        std::size_t n_others = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double xi = x[i];
            const bool positive = (xi > 0.0) & (xi < kInf);
            series[n_series] = i;
            series[n - 1 - n_others] = i;
            n_series += positive;
            n_others += !positive;
        }
        // None of the others is a positive finite x, so sorting them adds
        // nothing to the front.
        for (std::size_t k = n - n_others; k < n; ++k) sort_element(series[k]);
    } else {
        for (std::size_t i = begin; i < end; ++i) sort_element(i);
    }
    // The short series, interpolated; the long ones (positions moved to the
    // front of `series`) in the compound form, in blocks.
    const std::size_t n_long =
        dispersion_at.single() && power_at.single()
            ? short_series_density<true>(series, n_series, x, mean_at, dispersion_at,
                                         power_at, give_log, out, log_x_of, poll)
            : short_series_density<false>(series, n_series, x, mean_at, dispersion_at,
                                          power_at, give_log, out, log_x_of, poll);
    // Those with many events (small xi) by the saddle-point form and its
    // residual's series; the rest (moved to the front) in the compound form.
    const std::size_t n_beyond =
        saddlepoint_density(series, n_long, x, mean_at, dispersion_at, power_at,
                            give_log, out, log_x_of, poll);
    // Between them, from the residual's pieces; the rest (moved to the front)
    // in the compound form.
    const std::size_t n_compound =
        residual_density(series, n_beyond, x, mean_at, dispersion_at, power_at, give_log, out,
                         poll);
    for (std::size_t k = 0; k < n_compound; ++k) {
        const std::size_t i = series[k];
        const double y = x[i], mu = mean_at[i], phi = dispersion_at[i], p = power_at[i];
        const double alpha = (2.0 - p) / (p - 1.0);
        // The mode of the series in j, y^(2-p) / (phi (2-p)), where the
        // compound form's walk starts.
        const double mode = std::pow(y, 2.0 - p) / (phi * (2.0 - p));
        const double log_density = log_compound_density(y, mu, phi, p, alpha, mode, poll);
        out[i] = give_log ? log_density : table_exp(log_density);
    }
}

}  // namespace

void tweedie_density_into(std::size_t n, const double* x, const Recycled& mean_at,
                          const Recycled& dispersion_at, const Recycled& power_at, bool give_log,
                          double* out, InterruptPoll& poll) {
    // Elements are independent: long vectors are taken in blocks, so that
    // the index list stays small, in cache and reused. (A list of all n
    // indices, fresh pages on every call, made the typical density of 1e6
    // elements 3.7 times slower on the development machine.)
    std::vector<std::size_t> series(std::min(n, kDensityBlock));
    std::vector<double> log_x(series.size());
    for (std::size_t begin = 0; begin < n; begin += kDensityBlock) {
        const std::size_t end = std::min(n, begin + kDensityBlock);
        density_block(begin, end, x, mean_at, dispersion_at, power_at, give_log, out,
                      series.data(), log_x.data(), poll);
    }
}
