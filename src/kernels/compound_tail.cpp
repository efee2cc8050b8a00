// The tails of the compound Poisson-gamma sums, with the incomplete gamma
// function (incomplete_gamma.h) as the terms' tails.

#include "compound_tail.h"
#include "incomplete_gamma.h"
#include "numerical_blocks.h"
#include "poisson_terms.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

CompoundForm compound_form(double mu, double phi, double p) {
    const double mean_2p = std::pow(mu, 2.0 - p), mean_p1 = std::pow(mu, p - 1.0);
    CompoundForm form{mean_2p / ((2.0 - p) * phi), (2.0 - p) / (p - 1.0),
                      1.0 / (((p - 1.0) * phi) * mean_p1)};
    // Subnormal powers of the mean (a subnormal mean) have lost most of
    // their digits (5e-324^0.9999 rounds 7% off), and so would lambda and
    // beta through them: those are taken from logs.
    const double smallest_normal = std::numeric_limits<double>::min();
    if (mu > 0.0 && mu < smallest_normal) {
        const double log_mu = std::log(mu);
        if (mean_2p < smallest_normal) {
            form.lambda = std::exp((2.0 - p) * log_mu - std::log(2.0 - p) - std::log(phi));
        }
        if (mean_p1 < smallest_normal) {
            form.beta = std::exp(-std::log(p - 1.0) - std::log(phi) - (p - 1.0) * log_mu);
        }
    }
    return form;
}

bool gives_distribution(const CompoundForm& form) {
    const double inf = std::numeric_limits<double>::infinity();
    if (!(form.alpha > 0.0 && form.alpha < inf && form.lambda >= 0.0 && form.lambda < inf)) {
        return false;
    }
    // Without events the rate is never used: a zero mean makes it infinite,
    // an infinite dispersion 0.
    return form.lambda == 0.0 ? !std::isnan(form.beta) : form.beta > 0.0 && form.beta < inf;
}

namespace {


}  // namespace

// Tails of the compound Poisson-gamma sum
//
//   F(y) = P(N = 0) + sum_{N >= 1} P(N; lambda) G(y; N alpha, beta),
//   S(y) =            sum_{N >= 1} P(N; lambda) Q(y; N alpha, beta),
//
// G and Q the lower and upper tails of the gamma distribution with shape
// N alpha and rate beta. Each tail is summed on its own, from its own gamma
// tails: S is never 1 - F, so an upper tail of 1e-300 keeps its digits.
//
// The terms are positive and, as functions of N, log-concave: the log Poisson
// weight is concave, and so is the log of either gamma tail in its shape. So
// the terms rise to one peak and fall away from it at least geometrically,
// and a sweep from any start can stop, in each direction, at the first term
// below exp(-37) of the largest it has met beyond the peak.
//
// Where the terms peak depends on the tail. N given Y = y is most likely at
//   n*(y) = lambda^(1 / (1 + alpha)) (beta y / alpha)^(alpha / (1 + alpha)),
// which is lambda at the mean. Below the mean the lower tail is carried by
// counts near n*(y), not by the Poisson bell around lambda (their gamma factor
// is near 1 while the bell's is tiny), and above the mean the upper tail is
// carried by counts near n*(y) for the same reason. Elsewhere the bell
// carries the tail. The sweep starts at min(lambda, n*) for the lower tail and
// at max(lambda, n*) for the upper one.
//
// The sum is kept on the log scale as a reference log term plus the sum of the
// terms scaled by it, so that tails far below the smallest double keep their
// logs; the reference moves up whenever a larger term appears.
//
// Where the counts are large the sweep takes every h-th count (count_grid()).
// Near its peak the summand's log has curvature about 1 / n + alpha / n in
// the deep tails (Poisson weight and gamma tail each contribute), and
// 1 / lambda + alpha / n in the body, where the gamma tail is a sigmoid in N of
// width sqrt(n / alpha); so the terms are smooth on the scale
// 1 / sqrt(1 / c + alpha / n_low), c the start and n_low the lowest count
// that the sweep can reach.

namespace {

// A grid sweep longer than this many counts is replaced by the sweep across
// the gamma factor's sigmoid where that is much shorter (windowed_log_tail()).
const double kLongestGridSweep = 4096.0;
// Counts from 2^53 on are no longer one apart in doubles.
const double kLargestWholeStep = 9007199254740992.0;

// What every term of one element's sum shares: y in units of the amounts'
// scale, and the logs of that and of the Poisson mean.
struct TermArguments {
    TermArguments(double y, const CompoundForm& form)
        : y(y), z(y * form.beta), log_z(std::log(z)), log_lambda(std::log(form.lambda)) {}
    double y, z, log_z, log_lambda;
};

// log G(y; shape, beta) (lower_tail) or log Q(y; shape, beta).
double log_gamma_tail(const TermArguments& at, double shape, bool lower_tail) {
    return log_incomplete_gamma(shape, at.z, at.log_z, lower_tail);
}

// log P(N = count) for N Poisson with the form's mean.
double log_poisson_weight(double count, const CompoundForm& form, const TermArguments& at) {
    return log_poisson_term_given_log(count, form.lambda, at.log_lambda);
}

// The log term of count `count`; with `added` = 1 the Poisson weight is that
// of count - 1 (the law of Y plus one more amount).
double log_tail_term(double count, const TermArguments& at, const CompoundForm& form,
                     bool lower_tail, double added) {
    const double shape = form.alpha * count;
    double term = log_gamma_tail(at, shape, lower_tail);
    // Tiny in units of the scale, the lower tail from log y and log beta.
    if (at.y * form.beta < kTinyGammaArgument) {
        const double log_lower =
            tiny_gamma_log_lower_tail(std::log(at.y) + std::log(form.beta), shape);
        term = lower_tail ? log_lower : std::log1p(-std::exp(log_lower));
    }
    return term + log_poisson_weight(count - added, form, at);
}

// Sweeps the counts from `count` by `step` (the stride, negative downwards)
// until the terms fall below the cut-off or the count below 1; each term
// stands for `stride` counts. False where the count fell below 1 first.
bool sweep(double count, double step, double stride, const TermArguments& at,
           const CompoundForm& form, bool lower_tail, double added, LogSumExp<>& sum,
           InterruptPoll& poll) {
    for (; count >= 1.0; count += step) {
        const double term = log_tail_term(count, at, form, lower_tail, added);
        poll.add(1);
        if (!(term > sum.max_term - kTermCutoff)) return true;
        sum.add(term, stride);
    }
    return false;
}

// Where the amounts are nearly fixed (alpha large, powers near 1) the gamma
// factor G(y; N alpha, beta) is a sigmoid in N of width only
// w = sqrt(n_s / alpha) about n_s = beta y / alpha, the count whose total has
// mean y, while the Poisson bell is sqrt(lambda) wide: a grid fine enough for
// the sigmoid would take about sqrt(alpha) steps across the bell. Outside
// kGridReach widths of n_s the gamma factor is 1 or 0 to far below the
// rounding of the terms (a normal tail beyond 10 standard deviations is below
// 1e-23), so the counts on the side where it is 1 sum to a Poisson tail in
// closed form:
//   F(y) = P(N <= e) + sum_{N > e} P(N) G_N,    e below the sigmoid,
//   S(y) = P(N >= e) + sum_{N < e} P(N) Q_N,    e above it,
// and the remaining terms are swept one count at a time from e, until they
// fall below the cut-off past their peak.
struct SigmoidWindow {
    double edge;      // the first count of the closed-form Poisson tail
    double length;    // counts in the sweep across the sigmoid
};

SigmoidWindow sigmoid_window(double y, double alpha, double beta, bool lower_tail) {
    const double centre = beta * y / alpha;
    const double reach = kGridReach * std::sqrt(std::max(centre, 1.0) / alpha) + 2.0;
    const double edge = lower_tail ? std::floor(centre - reach) : std::ceil(centre + reach);
    return {edge, 2.0 * reach};
}

// log P(N <= e) (lower) or log P(N >= e) for N Poisson with mean lambda and
// whole e >= 0. Far from the mean on the tail's own side the tail is the
// term at e times 1 + e / lambda + e (e - 1) / lambda^2 + ... (lower) or
// 1 + lambda / (e + 1) + ... (upper), whose ratios stay below 1/2: summed
// directly (R's pgamma() takes about a second at lambda = 1e40). Elsewhere
// the gamma tail Q(lambda; e + 1) or G(lambda; e).
double log_poisson_tail(double e, double lambda, bool lower) {
    const bool far = lower ? e < 0.5 * lambda : e > 2.0 * lambda;
    if (far) {
        double sum = 1.0, term = 1.0;
        for (double k = 0.0; k < 200.0; k += 1.0) {
            term *= lower ? (e - k) / lambda : lambda / (e + k + 1.0);
            if (!(term > 1e-17 * sum)) break;
            sum += term;
        }
        return log_poisson_term(e, lambda) + std::log(sum);
    }
    return log_incomplete_gamma(lower ? e + 1.0 : e, lambda, !lower);
}

double windowed_log_tail(double y, const CompoundForm& form, bool lower_tail, double added,
                         InterruptPoll& poll) {
    const double lambda = form.lambda, alpha = form.alpha, beta = form.beta;
    const SigmoidWindow window = sigmoid_window(y, alpha, beta, lower_tail);
    const double inf = std::numeric_limits<double>::infinity();
    double closed;
    double count;
    // (with an added event the zero count has no weight)
    const double edge = window.edge - added;
    if (lower_tail) {
        // (below the window only the zero count, whose amount is 0 <= y)
        closed = edge >= 0.0 ? log_poisson_tail(edge, lambda, true) : added > 0.0 ? -inf : -lambda;
        count = std::max(window.edge + 1.0, 1.0);
    } else {
        closed = log_poisson_tail(std::max(window.edge, 1.0) - added, lambda, false);
        count = window.edge - 1.0;
    }
    const double step = lower_tail ? 1.0 : -1.0;
    LogSumExp<> sum;
    sum.add(closed);
    double previous = inf;
    // Past the sigmoid's centre by k of its widths w, the gamma factor falls
    // by about k / w per count and the Poisson weight rises by at most
    // |log(lambda / n)|, so the terms peak within w^2 |log(lambda / n)| counts
    // of the window and fall from there. Where the terms are so large that
    // their rounding hides that fall (|log P(N)| beyond 1e17), the sweep
    // stops there all the same: the sum is then known only to its rounding.
    const double centre = beta * y / alpha;
    const double width2 = std::max(centre, 1.0) / alpha;
    const double last_step =
        window.length + width2 * std::fabs(std::log(lambda / std::max(centre, 1.0))) + 64.0;
    const TermArguments at(y, form);
    for (double steps = 0.0; count >= 1.0 && steps <= last_step; count += step, steps += 1.0) {
        const double term = log_poisson_weight(count - added, form, at) +
                            log_gamma_tail(at, count * alpha, lower_tail);
        poll.add(1);
        if (term < std::max(sum.max_term, -inf) - kTermCutoff && term < previous) break;
        if (term == -inf && previous == -inf) break;
        previous = term;
        sum.add(term);
    }
    return std::min(0.0, sum.log_value());
}

// log F or log S at 0 < y < Inf for a form with lambda > 0.
double summed_log_tail(double y, const CompoundForm& form, bool lower_tail, double added,
                       InterruptPoll& poll) {
    const double lambda = form.lambda, alpha = form.alpha, beta = form.beta;
    const double log_likeliest =
        (std::log(lambda) + alpha * (std::log(beta) + std::log(y) - std::log(alpha))) /
        (1.0 + alpha);
    const double likeliest = std::exp(log_likeliest);
    const double centre = lower_tail ? std::min(lambda, likeliest) : std::max(lambda, likeliest);
    const double spread = std::sqrt(centre);
    // (The terms' sides fall at least as fast as a normal bell's of width
    // `spread`: see above.)
    const double lowest = std::max(1.0, centre - kNegligibleReach * spread);
    const double width = 1.0 / std::sqrt(1.0 / centre + alpha / lowest);
    const CountGrid grid = count_grid(centre, spread, width, kNegligibleReach);
    // Summed across the sigmoid instead (windowed_log_tail()) where the
    // grid would take far more steps across the bell than that.
    const double grid_steps = 2.0 * kGridReach * spread / grid.stride;
    // The terms must also peak within the window or on its closed-form
    // side (near powers 1 they do: beyond the sigmoid the gamma factor
    // falls faster than any Poisson weight rises); a peak beyond it on
    // the swept side would be walked to one count at a time.
    const SigmoidWindow window = sigmoid_window(y, alpha, beta, lower_tail);
    const double beyond_window =
        (lower_tail ? 1.0 : -1.0) * (centre - beta * y / alpha) - window.length;
    if (grid_steps > kLongestGridSweep && window.length < 0.25 * grid_steps &&
        beyond_window < 0.0 && window.edge + 2.0 * window.length < kLargestWholeStep) {
        return windowed_log_tail(y, form, lower_tail, added, poll);
    }
    if (std::isnan(grid.stride)) {
        // A centre too large for the doubles to resolve its terms. An upper
        // tail whose likeliest count is beyond that and a million times the
        // Poisson mean is exp(-1e25) or less: it is given as 0, log -Inf.
        return !lower_tail && likeliest > 1e6 * lambda
                   ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::quiet_NaN();
    }
    // A strided sweep that runs down to count 1 with terms still above the
    // cut-off has met the series' end, where no grid of the bell holds: the
    // counts are then taken one by one.
    const TermArguments at(y, form);
    LogSumExp<> sum;
    for (double stride = grid.stride;; stride = 1.0) {
        sum = LogSumExp<>();
        sum.add(log_tail_term(grid.anchor, at, form, lower_tail, added), stride);
        const bool bell_below = sweep(grid.anchor - stride, -stride, stride, at, form, lower_tail,
                                      added, sum, poll);
        if (!bell_below && stride > 1.0) continue;
        sweep(grid.anchor + stride, stride, stride, at, form, lower_tail, added, sum, poll);
        break;
    }
    double result = sum.log_value();
    if (lower_tail && added == 0.0) result = log_add_exp(result, -lambda);
    // A tail probability is at most 1, however the rounding of its terms
    // falls.
    return std::min(result, 0.0);
}

}  // namespace

namespace {

double log_tail_with_added_events(double y, const CompoundForm& form, bool lower_tail,
                                  double added, InterruptPoll& poll) {
    if (!(gives_distribution(form) && y > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (y == std::numeric_limits<double>::infinity() || (form.lambda == 0.0 && added == 0.0)) {
        return lower_tail ? 0.0 : -std::numeric_limits<double>::infinity();
    }
    if (form.lambda == 0.0) return std::numeric_limits<double>::quiet_NaN();
    return summed_log_tail(y, form, lower_tail, added, poll);
}

}  // namespace

double compound_log_tail(double y, const CompoundForm& form, bool lower_tail,
                         InterruptPoll& poll) {
    return log_tail_with_added_events(y, form, lower_tail, 0.0, poll);
}

double compound_log_tail_one_more_event(double y, const CompoundForm& form, bool lower_tail,
                                        InterruptPoll& poll) {
    return log_tail_with_added_events(y, form, lower_tail, 1.0, poll);
}
