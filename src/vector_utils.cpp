// Vector utilities shared by the density, distribution and quantile drivers:
// argument recycling and the interrupt poll of long loops.

#include "pelmora.h"
#include <Rcpp/unwindProtect.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

arma::Col<double> recycle_to_length(const arma::Col<double>& values, int n,
                                    const std::string& name) {
    if (values.n_elem == static_cast<arma::uword>(n)) {
        return values;
    }
    if (values.n_elem == 1) {
        return arma::Col<double>(n, arma::fill::value(values[0]));
    }
    // Stricter than R's recycling: a length that does not divide n is no more
    // a mistake than one that does, so neither is repeated.
    Rcpp::stop("`%s` must have length 1 or length %d.", name, n);
}

arma::uword recycle_arguments(arma::Col<double>& first, const std::string& first_name,
                              arma::Col<double>& mean, arma::Col<double>& dispersion,
                              arma::Col<double>& power) {
    const int n = std::max({static_cast<int>(first.n_elem), static_cast<int>(mean.n_elem),
                            static_cast<int>(dispersion.n_elem),
                            static_cast<int>(power.n_elem)});
    first = recycle_to_length(first, n, first_name);
    mean = recycle_to_length(mean, n, "mean");
    dispersion = recycle_to_length(dispersion, n, "dispersion");
    power = recycle_to_length(power, n, "power");
    return static_cast<arma::uword>(n);
}

static SEXP coerce_vector_to_double(void* argument) {
    return Rf_coerceVector(static_cast<SEXP>(argument), REALSXP);
}

SEXP coerce_to_double(SEXP argument) {
    switch (TYPEOF(argument)) {
    case REALSXP:
        return argument;
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
        return Rcpp::unwindProtect(&coerce_vector_to_double, argument);
    default:
        throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                   Rf_type2char(TYPEOF(argument)), Rf_type2char(REALSXP));
    }
}

static SEXP check_user_interrupt(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

void InterruptPoll::check() {
    // R_CheckUserInterrupt leaves by a longjmp (interrupt, time limit, or an
    // error raised by an event handler). Under unwind protection the jump
    // becomes a C++ exception that the call routine resumes once the stack
    // has been unwound.
    Rcpp::unwindProtect(&check_user_interrupt, nullptr);
}

void compound_parameters(const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                         const arma::Col<double>& power, arma::Col<double>& lambda,
                         arma::Col<double>& alpha, arma::Col<double>& beta) {
    const arma::Col<double> mean_2p = arma::pow(mean, 2.0 - power);
    lambda = mean_2p / ((2.0 - power) % dispersion);
    alpha = (2.0 - power) / (power - 1.0);
    const arma::Col<double> mean_p1 = arma::pow(mean, power - 1.0);
    beta = 1.0 / (((power - 1.0) % dispersion) % mean_p1);
}

CountGrid count_grid(double centre, double spread, double width) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double top = centre + kGridReach * spread;
    if (!(top <= std::numeric_limits<double>::max()) || !(width >= 0.0)) return {nan, nan};
    // Counts from 2^53 up are held on multiples of the spacing of doubles at
    // the top of the walk, so that no grid point is rounded.
    const double unit = top < 9007199254740992.0 ? 1.0 : std::ldexp(1.0, std::ilogb(top) - 52);
    const double anchor = std::max(1.0, unit * std::round(centre / unit));
    if (centre - kGridReach * spread < 1.0) return {anchor, 1.0};
    if (width < 2.0 * unit) return {unit > 1.0 ? nan : anchor, 1.0};
    return {anchor, unit * std::floor(width / (2.0 * unit))};
}

double stirling_error(double k) {
    // The series' first omitted term, 3617 / (122400 k^15), is below 1e-19
    // from k = 15 on.
    const double r = 1.0 / k, r2 = r * r;
    return r * (1.0 / 12 -
                r2 * (1.0 / 360 -
                      r2 * (1.0 / 1260 -
                            r2 * (1.0 / 1680 -
                                  r2 * (1.0 / 1188 - r2 * (691.0 / 360360 - r2 / 156))))));
}

double deviance_term(double k, double m) {
    const double difference = k - m;  // exact here: m / 2 <= k <= 2 m
    if (std::fabs(difference) < 0.1 * (k + m)) {
        // k log(k/m) + m - k = (k - m) v + 2 k (v^3/3 + v^5/5 + ...),
        // v = (k - m) / (k + m), |v| < 0.1: no large terms cancel.
        const double v = difference / (k + m);
        const double v2 = v * v;
        double sum = difference * v;
        double power = 2.0 * k * v;
        for (int j = 3;; j += 2) {
            power *= v2;
            const double next = sum + power / j;
            if (next == sum) return sum;
            sum = next;
        }
    }
    return k * std::log(k / m) - difference;
}

double log_poisson_term(double k, double m) {
    const double log_sqrt_2pi = 0.918938533204672741780329736406;
    if (k < 15.0) return k * std::log(m) - m - std::lgamma(k + 1.0);
    return -stirling_error(k) - deviance_term(k, m) - 0.5 * std::log(k) - log_sqrt_2pi;
}

double log_gamma_density(double y, double shape, double scale) {
    const double x = y / scale;
    // y^(s-1) e^(-y/scale) / (Gamma(s) scale^s) = poisson_term(s - 1, x) / scale;
    // below 16 the saddle-point form needs Stirling's error at small
    // arguments, and the direct form has no large terms to lose.
    if (shape < 16.0) return (shape - 1.0) * std::log(x) - x - std::lgamma(shape) - std::log(scale);
    return log_poisson_term(shape - 1.0, x) - std::log(scale);
}

namespace {

// R's maths functions may raise R warnings, and under options(warn = 2) a
// warning is an R error that longjmps. The loops run under unwind protection,
// so such a jump unwinds the C++ frames before R carries it on.
struct PoissonLoop {
    const arma::Col<double>& counts;
    const arma::Col<double>& means;
    int log;
    arma::Col<double>& out;
};

SEXP run_poisson_loop(void* data) {
    PoissonLoop& loop = *static_cast<PoissonLoop*>(data);
    for (arma::uword i = 0; i < loop.out.n_elem; ++i) {
        loop.out[i] = ::Rf_dpois(loop.counts[i], loop.means[i], loop.log);
    }
    return R_NilValue;
}

struct GammaLoop {
    const arma::Col<double>& points;
    const arma::Col<double>& shapes;
    const arma::Col<double>& rates;
    arma::Col<double>& out;
};

SEXP run_gamma_loop(void* data) {
    GammaLoop& loop = *static_cast<GammaLoop*>(data);
    for (arma::uword i = 0; i < loop.out.n_elem; ++i) {
        const double scale = 1.0 / loop.rates[i];
        loop.out[i] = ::Rf_pgamma(loop.points[i], loop.shapes[i], scale, 1, 0);
    }
    return R_NilValue;
}

}  // namespace

arma::Col<double> dpois_vec(const arma::Col<double>& counts, const arma::Col<double>& means,
                            bool log) {
    arma::Col<double> out(counts.n_elem);
    if (!out.is_empty()) {
        PoissonLoop loop{counts, means, log ? 1 : 0, out};
        Rcpp::unwindProtect(&run_poisson_loop, &loop);
    }
    return out;
}

arma::Col<double> pgamma_vec(const arma::Col<double>& points, const arma::Col<double>& shapes,
                             const arma::Col<double>& rates) {
    arma::Col<double> out(points.n_elem);
    if (!out.is_empty()) {
        GammaLoop loop{points, shapes, rates, out};
        Rcpp::unwindProtect(&run_gamma_loop, &loop);
    }
    return out;
}

// Compound Poisson-gamma distribution function
//
//   F(y) = P(N = 0) + sum_{N >= 1} P(N; lambda) G(y; N alpha, beta),
//
// G the gamma distribution function with shape N alpha and rate beta. The sum
// starts at the Poisson mode and sweeps down and up, whole vectors at a time;
// an element leaves a sweep at the first count whose Poisson weight is e^37
// times smaller than the weight at the mode, and the sweep ends when no
// element is left.
//
// Where lambda is large the sweep takes every h-th count (count_grid()). The
// summand is the Poisson bell, of width sqrt(lambda), times the gamma
// distribution function, a sigmoid in N of width about sqrt(N / alpha) (the
// gamma's standard deviation, sqrt(N alpha) / beta, over the step alpha /
// beta of its mean per event). Their product is smooth on the scale
// 1 / sqrt(1 / lambda + alpha / N), N the lowest count swept, and the stride
// is at most half of that.

namespace {

// A count whose Poisson weight is below exp(-37) ~ 8.5e-17 times the weight at
// the mode cannot move the sum of probabilities at most 1 in double precision;
// the weights beyond it fall off faster than geometrically.
const double kWeightCutoff = 37.0;

// log P(N; lambda) for the counts of a sweep.
arma::Col<double> log_poisson_weights(const arma::Col<double>& counts,
                                      const arma::Col<double>& lambda) {
    arma::Col<double> out(counts.n_elem);
    for (arma::uword i = 0; i < out.n_elem; ++i) {
        out[i] = log_poisson_term(counts[i], lambda[i]);
    }
    return out;
}

// One step of a sweep. For the active positions, the term at each one's
// current count is added to the sum, times the stride, if its Poisson weight
// is within the cut-off of the reference weight. Returns the positions whose
// term was added.
arma::uvec add_passing_terms(const arma::uvec& active, const arma::Col<double>& count,
                             const arma::Col<double>& y, const arma::Col<double>& lambda,
                             const arma::Col<double>& alpha, const arma::Col<double>& beta,
                             const arma::Col<double>& stride,
                             const arma::Col<double>& reference_weight,
                             arma::Col<double>& sum) {
    const arma::Col<double> counts = count.elem(active);
    const arma::Col<double> weight = log_poisson_weights(counts, lambda.elem(active));
    const arma::uvec passing_at =
        arma::find(reference_weight.elem(active) - weight < kWeightCutoff);
    const arma::uvec passing = active.elem(passing_at);
    if (!passing.is_empty()) {
        const arma::Col<double> shape = alpha.elem(passing) % counts.elem(passing_at);
        const arma::Col<double> gamma = pgamma_vec(y.elem(passing), shape, beta.elem(passing));
        sum.elem(passing) += stride.elem(passing) % arma::exp(weight.elem(passing_at)) % gamma;
    }
    return passing;
}

// The sweeps over one block of elements.
arma::Col<double> compound_block(const arma::Col<double>& y, const arma::Col<double>& lambda,
                                 const arma::Col<double>& alpha, const arma::Col<double>& beta,
                                 InterruptPoll& poll) {
    const arma::uword m = y.n_elem;

    arma::Col<double> reference_count(m), stride(m);
    for (arma::uword i = 0; i < m; ++i) {
        const double spread = std::sqrt(lambda[i]);
        const double lowest = std::max(1.0, lambda[i] - kGridReach * spread);
        const double width = 1.0 / std::sqrt(1.0 / lambda[i] + alpha[i] / lowest);
        const CountGrid grid = count_grid(lambda[i], spread, width);
        reference_count[i] = grid.anchor;
        stride[i] = grid.stride;
    }
    // Elements with no grid (lambda not finite, or too large for the doubles
    // to resolve its Poisson bell) take no part in the sweeps and end as NaN.
    const arma::uvec gridded = arma::find_finite(stride);
    const arma::uvec ungridded = arma::find_nonfinite(stride);
    stride.elem(ungridded).fill(1.0);
    reference_count.elem(ungridded).fill(1.0);
    const arma::Col<double> reference_weight = log_poisson_weights(reference_count, lambda);

    arma::Col<double> sum = arma::exp(-lambda);
    const arma::Col<double> mode_shape = alpha % reference_count;
    arma::Col<double> mode_term =
        stride % arma::exp(reference_weight) % pgamma_vec(y, mode_shape, beta);
    // A count of probability 0 adds nothing, whatever its gamma value. With
    // lambda = 0 from a zero mean, beta is infinite and the gamma value NaN,
    // yet all the probability sits at zero: the sum must stay exactly 1.
    mode_term.elem(arma::find(reference_weight == -arma::datum::inf)).zeros();
    sum = mode_term + sum;

    // Downward: counts reference - h, reference - 2h, ..., down to 1.
    arma::Col<double> down = reference_count - stride;
    arma::uvec active = gridded.elem(arma::find(down.elem(gridded) >= 1.0));
    while (!active.is_empty()) {
        const arma::uvec passing = add_passing_terms(active, down, y, lambda, alpha, beta,
                                                     stride, reference_weight, sum);
        if (passing.is_empty()) break;
        down.elem(passing) -= stride.elem(passing);
        active = passing.elem(arma::find(down.elem(passing) >= 1.0));
        poll.add(passing.n_elem);
    }

    // Upward: counts reference + h, reference + 2h, ...
    arma::Col<double> up = reference_count + stride;
    active = gridded;
    while (!active.is_empty()) {
        const arma::uvec passing = add_passing_terms(active, up, y, lambda, alpha, beta,
                                                     stride, reference_weight, sum);
        if (passing.is_empty()) break;
        up.elem(passing) += stride.elem(passing);
        active = passing;
        poll.add(passing.n_elem);
    }

    sum.elem(arma::find(sum < 0.0)).fill(0.0);
    sum.elem(arma::find(sum > 1.0)).fill(1.0);
    sum.elem(ungridded).fill(std::numeric_limits<double>::quiet_NaN());
    return sum;
}

}  // namespace

arma::Col<double> compound_Poisson_Gamma(const arma::Col<double>& y,
                                         const arma::Col<double>& lambda,
                                         const arma::Col<double>& alpha,
                                         const arma::Col<double>& beta) {
    const arma::uword m = y.n_elem;
    if (lambda.n_elem != m || alpha.n_elem != m || beta.n_elem != m) {
        throw std::invalid_argument("compound_Poisson_Gamma(): arguments differ in length");
    }
    // Elements are independent, so the sweeps run block by block: the working
    // vectors of a block stay in cache instead of being reallocated at full
    // length on every step.
    InterruptPoll poll;
    arma::Col<double> result(m);
    for (arma::uword begin = 0; begin < m; begin += kBlockLength) {
        const arma::uword end = std::min(begin + kBlockLength, m) - 1;
        result.subvec(begin, end) =
            compound_block(y.subvec(begin, end), lambda.subvec(begin, end),
                           alpha.subvec(begin, end), beta.subvec(begin, end), poll);
    }
    return result;
}
