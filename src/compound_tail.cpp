// The tails of the compound Poisson-gamma sums and the compound form of the
// parameters, with R's gamma and Poisson functions as the terms' tails.

#include "pelmora.h"
#include <Rcpp/unwindProtect.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

void compound_parameters(const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                         const arma::Col<double>& power, arma::Col<double>& lambda,
                         arma::Col<double>& alpha, arma::Col<double>& beta) {
    const arma::Col<double> mean_2p = arma::pow(mean, 2.0 - power);
    lambda = mean_2p / ((2.0 - power) % dispersion);
    alpha = (2.0 - power) / (power - 1.0);
    const arma::Col<double> mean_p1 = arma::pow(mean, power - 1.0);
    beta = 1.0 / (((power - 1.0) % dispersion) % mean_p1);
    // Subnormal powers of the mean (a subnormal mean) have lost most of
    // their digits (5e-324^0.9999 rounds 7% off), and so would lambda and
    // beta through them: those are taken from logs.
    const double smallest_normal = std::numeric_limits<double>::min();
    for (arma::uword i = 0; i < mean.n_elem; ++i) {
        const double mu = mean[i], p = power[i], phi = dispersion[i];
        if (!(mu > 0.0 && mu < smallest_normal)) continue;
        const double log_mu = std::log(mu);
        if (mean_2p[i] < smallest_normal) {
            lambda[i] = std::exp((2.0 - p) * log_mu - std::log(2.0 - p) - std::log(phi));
        }
        if (mean_p1[i] < smallest_normal) {
            beta[i] = std::exp(-std::log(p - 1.0) - std::log(phi) - (p - 1.0) * log_mu);
        }
    }
}

// log Phi(w), by R's normal distribution function.
double log_normal_tail(double w) {
    return R::pnorm(w, 0.0, 1.0, true, true);
}

namespace {

// R's maths functions may raise R warnings, and under options(warn = 2) a
// warning is an R error that longjmps. Inside R the loops run under unwind
// protection, so such a jump unwinds the C++ frames before R carries it on.
// (For the arguments the sums pass, pgamma and qgamma raise none: their only
// warnings are a continued fraction that fails to converge in 200000 steps,
// where ours converge in a few dozen, and arguments beyond 1e306.) Outside R
// the loop runs as it is.
// out[i] = element(i) for every i of out.
template <class Element>
arma::Col<double> protected_map(arma::uword n, Element element, const InterruptPoll& poll) {
    struct Loop {
        Element& element;
        arma::Col<double> out;
    } loop{element, arma::Col<double>(n)};
    if (!poll.inside_r()) {
        for (arma::uword i = 0; i < n; ++i) loop.out[i] = element(i);
    } else if (n > 0) {
        Rcpp::unwindProtect(
            [](void* data) -> SEXP {
                Loop& loop = *static_cast<Loop*>(data);
                for (arma::uword i = 0; i < loop.out.n_elem; ++i) loop.out[i] = loop.element(i);
                return R_NilValue;
            },
            &loop);
    }
    return loop.out;
}

}  // namespace

arma::Col<double> dpois_vec(const arma::Col<double>& counts, const arma::Col<double>& means,
                            bool log) {
    return protected_map(counts.n_elem,
                         [&](arma::uword i) { return ::Rf_dpois(counts[i], means[i], log ? 1 : 0); },
                         InterruptPoll());
}

arma::Col<double> pgamma_vec(const arma::Col<double>& points, const arma::Col<double>& shapes,
                             const arma::Col<double>& rates) {
    return protected_map(points.n_elem, [&](arma::uword i) {
        return ::Rf_pgamma(points[i], shapes[i], 1.0 / rates[i], 1, 0);
    }, InterruptPoll());
}

arma::Col<double> gamma_quantile_vec(const arma::Col<double>& log_probabilities,
                                     const arma::Col<double>& shapes,
                                     const arma::Col<double>& scales, bool lower_tail,
                                     const InterruptPoll& poll) {
    return protected_map(log_probabilities.n_elem, [&](arma::uword i) {
        return ::Rf_qgamma(log_probabilities[i], shapes[i], scales[i], lower_tail ? 1 : 0, 1);
    }, poll);
}

arma::Col<double> log_gamma_tail_vec(const arma::Col<double>& points,
                                     const arma::Col<double>& shapes,
                                     const arma::Col<double>& rates, bool lower_tail,
                                     const InterruptPoll& poll) {
    return protected_map(points.n_elem, [&](arma::uword i) {
        return ::Rf_pgamma(points[i], shapes[i], 1.0 / rates[i], lower_tail ? 1 : 0, 1);
    }, poll);
}

namespace {

// log(exp(a) + exp(b)) without overflow or underflow.
double log_add_exp(double a, double b) {
    if (a < b) std::swap(a, b);
    if (b == -std::numeric_limits<double>::infinity()) return a;
    return a + std::log1p(std::exp(b - a));
}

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

// Terms below exp(-37) ~ 8.5e-17 of the largest change the sum by less than
// its rounding; they fall off at least geometrically beyond it.
const double kTermCutoff = 37.0;

// A grid sweep longer than this many counts is replaced by the sweep across
// the gamma factor's sigmoid where that is much shorter (windowed_log_tail()).
const double kLongestGridSweep = 4096.0;
// Counts from 2^53 on are no longer one apart in doubles.
const double kLargestWholeStep = 9007199254740992.0;

// The log term of count `count` at positions `at`.
arma::Col<double> log_tail_terms(const arma::Col<double>& count, const arma::uvec& at,
                                 const arma::Col<double>& y, const arma::Col<double>& lambda,
                                 const arma::Col<double>& alpha, const arma::Col<double>& beta,
                                 bool lower_tail, const InterruptPoll& poll) {
    const arma::Col<double> counts = count.elem(at);
    const arma::Col<double> shape = alpha.elem(at) % counts;
    arma::Col<double> terms =
        log_gamma_tail_vec(y.elem(at), shape, beta.elem(at), lower_tail, poll);
    for (arma::uword k = 0; k < at.n_elem; ++k) {
        const arma::uword i = at[k];
        // Below 1e-290 in units of the scale (where R's pgamma sees y beta
        // rounded or as 0), the lower tail is x^a / Gamma(a + 1) times
        // 1 - a x / (a + 1) + ..., 1 to double precision: its log is taken
        // from log y and log beta.
        if (y[i] * beta[i] < 1e-290) {
            const double log_lower =
                shape[k] * (std::log(y[i]) + std::log(beta[i])) - log_gamma(shape[k] + 1.0);
            terms[k] = lower_tail ? log_lower : std::log1p(-std::exp(log_lower));
        }
        terms[k] += log_poisson_term(counts[k], lambda[i]);
    }
    return terms;
}

// The state of the sweeps of one block: for each element, the reference log
// term, the sum of the terms over exp(reference), and the largest log term met.
struct TailSum {
    arma::Col<double> reference, scaled_sum, largest;

    // Adds term exp(log_term) times `weight` to element i.
    void add(arma::uword i, double log_term, double weight) {
        if (log_term == -arma::datum::inf) return;
        if (log_term > reference[i]) {
            scaled_sum[i] = scaled_sum[i] * std::exp(reference[i] - log_term) + weight;
            reference[i] = log_term;
        } else {
            scaled_sum[i] += weight * std::exp(log_term - reference[i]);
        }
        largest[i] = std::max(largest[i], log_term);
    }
};

// Sweeps the counts of the elements `active` from `count` by `step` (a
// multiple of each element's stride, negative downwards) until each element's
// terms fall below the cut-off or its count below 1.
void sweep(arma::uvec active, arma::Col<double> count, const arma::Col<double>& step,
           const arma::Col<double>& stride, const arma::Col<double>& y,
           const arma::Col<double>& lambda, const arma::Col<double>& alpha,
           const arma::Col<double>& beta, bool lower_tail, TailSum& sum, InterruptPoll& poll) {
    active = active.elem(arma::find(count.elem(active) >= 1.0));
    while (!active.is_empty()) {
        const arma::Col<double> terms =
            log_tail_terms(count, active, y, lambda, alpha, beta, lower_tail, poll);
        arma::uvec next(active.n_elem);
        arma::uword n_next = 0;
        for (arma::uword k = 0; k < active.n_elem; ++k) {
            const arma::uword i = active[k];
            if (!(terms[k] > sum.largest[i] - kTermCutoff)) continue;
            sum.add(i, terms[k], stride[i]);
            count[i] += step[i];
            if (count[i] >= 1.0) next[n_next++] = i;
        }
        poll.add(active.n_elem);
        active = next.head(n_next);
    }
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
double log_poisson_tail(double e, double lambda, bool lower, InterruptPoll& poll) {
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
    const arma::Col<double> at_lambda(1, arma::fill::value(lambda));
    const arma::Col<double> unit_rate(1, arma::fill::ones);
    const arma::Col<double> shape(1, arma::fill::value(lower ? e + 1.0 : e));
    return log_gamma_tail_vec(at_lambda, shape, unit_rate, !lower, poll)[0];
}

double windowed_log_tail(double y, double lambda, double alpha, double beta, bool lower_tail,
                         InterruptPoll& poll) {
    const SigmoidWindow window = sigmoid_window(y, alpha, beta, lower_tail);
    const double inf = std::numeric_limits<double>::infinity();
    double closed;
    double count;
    if (lower_tail) {
        // (below the window only the zero count, whose amount is 0 <= y)
        closed = window.edge >= 0.0 ? log_poisson_tail(window.edge, lambda, true, poll) : -lambda;
        count = std::max(window.edge + 1.0, 1.0);
    } else {
        closed = log_poisson_tail(std::max(window.edge, 1.0), lambda, false, poll);
        count = window.edge - 1.0;
    }
    const double step = lower_tail ? 1.0 : -1.0;
    double reference = closed, scaled = closed == -inf ? 0.0 : 1.0, previous = inf;
    const arma::Col<double> at_y(1, arma::fill::value(y)), rate(1, arma::fill::value(beta));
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
    for (double steps = 0.0; count >= 1.0 && steps <= last_step; count += step, steps += 1.0) {
        const arma::Col<double> shape(1, arma::fill::value(count * alpha));
        const double term = log_poisson_term(count, lambda) +
                            log_gamma_tail_vec(at_y, shape, rate, lower_tail, poll)[0];
        poll.add(1);
        if (term < std::max(reference, -inf) - kTermCutoff && term < previous) break;
        if (term == -inf && previous == -inf) break;
        previous = term;
        if (term == -inf) continue;
        if (term > reference) {
            scaled = scaled * std::exp(reference - term) + 1.0;
            reference = term;
        } else {
            scaled += std::exp(term - reference);
        }
    }
    return std::min(0.0, reference + std::log(scaled));
}

// log F or log S over one block of elements, each with y > 0 and parameters
// of a distribution.
arma::Col<double> compound_log_tail_block(const arma::Col<double>& y,
                                          const arma::Col<double>& lambda,
                                          const arma::Col<double>& alpha,
                                          const arma::Col<double>& beta, bool lower_tail,
                                          InterruptPoll& poll) {
    const arma::uword m = y.n_elem;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    arma::Col<double> start(m), stride(m), far_above(m, arma::fill::zeros),
        windowed(m, arma::fill::zeros);
    for (arma::uword i = 0; i < m; ++i) {
        const double log_likeliest =
            (std::log(lambda[i]) +
             alpha[i] * (std::log(beta[i]) + std::log(y[i]) - std::log(alpha[i]))) /
            (1.0 + alpha[i]);
        const double likeliest = std::exp(log_likeliest);
        const double centre =
            lower_tail ? std::min(lambda[i], likeliest) : std::max(lambda[i], likeliest);
        const double spread = std::sqrt(centre);
        const double lowest = std::max(1.0, centre - kGridReach * spread);
        const double width = 1.0 / std::sqrt(1.0 / centre + alpha[i] / lowest);
        const CountGrid grid = count_grid(centre, spread, width);
        start[i] = grid.anchor;
        stride[i] = grid.stride;
        // Summed across the sigmoid instead (windowed_log_tail()) where the
        // grid would take far more steps across the bell than that.
        const double grid_steps = 2.0 * kGridReach * spread / grid.stride;
        // The terms must also peak within the window or on its closed-form
        // side (near powers 1 they do: beyond the sigmoid the gamma factor
        // falls faster than any Poisson weight rises); a peak beyond it on
        // the swept side would be walked to one count at a time.
        const SigmoidWindow window = sigmoid_window(y[i], alpha[i], beta[i], lower_tail);
        const double beyond_window =
            (lower_tail ? 1.0 : -1.0) * (centre - beta[i] * y[i] / alpha[i]) - window.length;
        if (grid_steps > kLongestGridSweep && window.length < 0.25 * grid_steps &&
            beyond_window < 0.0 &&
            window.edge + 2.0 * window.length < kLargestWholeStep) {
            windowed[i] = 1.0;
            stride[i] = nan;
        }
        far_above[i] = likeliest > 1e6 * lambda[i];
    }
    // Elements with no grid (a centre too large for the doubles to resolve
    // its terms, or parameters that give none) end as NaN.
    const arma::uvec gridded = arma::find_finite(stride);

    TailSum sum{arma::Col<double>(m, arma::fill::value(-arma::datum::inf)),
                arma::Col<double>(m, arma::fill::zeros),
                arma::Col<double>(m, arma::fill::value(-arma::datum::inf))};
    const arma::Col<double> first =
        log_tail_terms(start, gridded, y, lambda, alpha, beta, lower_tail, poll);
    for (arma::uword k = 0; k < gridded.n_elem; ++k) {
        sum.add(gridded[k], first[k], stride[gridded[k]]);
    }
    sweep(gridded, start - stride, -stride, stride, y, lambda, alpha, beta, lower_tail, sum,
          poll);
    sweep(gridded, start + stride, stride, stride, y, lambda, alpha, beta, lower_tail, sum,
          poll);

    arma::Col<double> result = sum.reference + arma::log(sum.scaled_sum);
    for (arma::uword i = 0; i < m; ++i) {
        if (lower_tail) result[i] = log_add_exp(result[i], -lambda[i]);
        // A tail probability is at most 1, however the rounding of its terms
        // falls.
        result[i] = std::min(result[i], 0.0);
    }
    result.elem(arma::find_nonfinite(stride)).fill(nan);
    // An upper tail whose likeliest count is beyond 1e31 and a million times
    // the Poisson mean is exp(-1e25) or less: it is given as 0, log -Inf.
    if (!lower_tail) {
        result.elem(arma::find((far_above == 1.0) % (stride != stride))).fill(-arma::datum::inf);
    }
    for (arma::uword i = 0; i < m; ++i) {
        if (windowed[i] == 1.0) {
            result[i] = windowed_log_tail(y[i], lambda[i], alpha[i], beta[i], lower_tail, poll);
        }
    }
    return result;
}

}  // namespace

arma::uvec distribution_parameters(const arma::Col<double>& lambda,
                                  const arma::Col<double>& alpha, const arma::Col<double>& beta) {
    return arma::find((alpha > 0.0) % (alpha < arma::datum::inf) % (lambda >= 0.0) %
                      (lambda < arma::datum::inf) % (beta > 0.0) %
                      ((beta < arma::datum::inf) + (lambda == 0.0)));
}

arma::Col<double> compound_log_tail(const arma::Col<double>& y, const arma::Col<double>& lambda,
                                    const arma::Col<double>& alpha,
                                    const arma::Col<double>& beta, bool lower_tail,
                                    InterruptPoll& poll) {
    const arma::uword m = y.n_elem;
    if (lambda.n_elem != m || alpha.n_elem != m || beta.n_elem != m) {
        throw std::invalid_argument("compound_log_tail(): arguments differ in length");
    }
    arma::Col<double> result(m, arma::fill::value(std::numeric_limits<double>::quiet_NaN()));
    const double log_one = 0.0, log_zero = -arma::datum::inf;
    const arma::uvec valid = distribution_parameters(lambda, alpha, beta);
    const arma::uvec distribution = valid.elem(arma::find(y.elem(valid) > 0.0));
    const arma::Col<double> y_in = y.elem(distribution);
    const arma::uvec beyond = distribution.elem(
        arma::find((lambda.elem(distribution) == 0.0) + (y_in == arma::datum::inf)));
    result.elem(beyond).fill(lower_tail ? log_one : log_zero);
    const arma::uvec summed = distribution.elem(
        arma::find((lambda.elem(distribution) > 0.0) % (y_in < arma::datum::inf)));
    // Elements are independent, so the sweeps run block by block: the working
    // vectors of a block stay in cache.
    for (arma::uword begin = 0; begin < summed.n_elem; begin += kBlockLength) {
        const arma::uword end = std::min(begin + kBlockLength, summed.n_elem) - 1;
        const arma::uvec at = summed.subvec(begin, end);
        result.elem(at) = compound_log_tail_block(y.elem(at), lambda.elem(at), alpha.elem(at),
                                                  beta.elem(at), lower_tail, poll);
    }
    return result;
}

arma::Col<double> compound_Poisson_Gamma(const arma::Col<double>& y,
                                         const arma::Col<double>& lambda,
                                         const arma::Col<double>& alpha,
                                         const arma::Col<double>& beta) {
    InterruptPoll poll;
    return arma::exp(compound_log_tail(y, lambda, alpha, beta, true, poll));
}
