// Vector utilities shared by the density, distribution and quantile drivers:
// argument recycling and the interrupt poll of long loops.

#include "pelmora.h"
#include <Rcpp/unwindProtect.h>
#include <algorithm>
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

namespace {

// A count whose Poisson weight is below exp(-37) ~ 8.5e-17 times the weight at
// the mode cannot move the sum of probabilities at most 1 in double precision;
// the weights beyond it fall off faster than geometrically.
const double kWeightCutoff = 37.0;

// Event counts are held as doubles: above 2^53 adding or removing one event no
// longer changes the count.
const double kExactCountLimit = 9007199254740992.0;

// One step of a sweep. For the active positions, the term at each one's
// current count is added to the sum if its Poisson weight is within the
// cut-off of the reference weight. Returns the positions whose term was added.
arma::uvec add_passing_terms(const arma::uvec& active, const arma::Col<double>& count,
                             const arma::Col<double>& y, const arma::Col<double>& lambda,
                             const arma::Col<double>& alpha, const arma::Col<double>& beta,
                             const arma::Col<double>& reference_weight,
                             arma::Col<double>& sum) {
    const arma::Col<double> counts = count.elem(active);
    const arma::Col<double> weight = dpois_vec(counts, lambda.elem(active), true);
    const arma::uvec passing_at =
        arma::find(reference_weight.elem(active) - weight < kWeightCutoff);
    const arma::uvec passing = active.elem(passing_at);
    if (!passing.is_empty()) {
        const arma::Col<double> shape = alpha.elem(passing) % counts.elem(passing_at);
        const arma::Col<double> gamma = pgamma_vec(y.elem(passing), shape, beta.elem(passing));
        sum.elem(passing) += arma::exp(weight.elem(passing_at)) % gamma;
    }
    return passing;
}

// The sweeps over one block of elements.
arma::Col<double> compound_block(const arma::Col<double>& y, const arma::Col<double>& lambda,
                                 const arma::Col<double>& alpha, const arma::Col<double>& beta,
                                 InterruptPoll& poll) {
    const arma::uword m = y.n_elem;

    arma::Col<double> reference_count = arma::floor(lambda);
    reference_count.elem(arma::find(reference_count < 1.0)).fill(1.0);
    const arma::Col<double> reference_weight = dpois_vec(reference_count, lambda, true);

    arma::Col<double> sum = arma::exp(-lambda);
    const arma::Col<double> mode_shape = alpha % reference_count;
    arma::Col<double> mode_term = arma::exp(reference_weight) % pgamma_vec(y, mode_shape, beta);
    // A count of probability 0 adds nothing, whatever its gamma value. With
    // lambda = 0 from a zero mean, beta is infinite and the gamma value NaN,
    // yet all the probability sits at zero: the sum must stay exactly 1.
    mode_term.elem(arma::find(reference_weight == -arma::datum::inf)).zeros();
    sum = mode_term + sum;

    // Elements whose counts cannot be stepped exactly take no part in the
    // sweeps and end as NaN rather than as a truncated sum.
    arma::Col<double> unsteppable(m, arma::fill::zeros);
    unsteppable.elem(arma::find(reference_count >= kExactCountLimit)).fill(1.0);

    // Downward: counts reference - 1, reference - 2, ..., 1.
    arma::Col<double> down = reference_count - 1.0;
    arma::uvec active = arma::find((down > 0.0) % (unsteppable == 0.0));
    while (!active.is_empty()) {
        const arma::uvec passing =
            add_passing_terms(active, down, y, lambda, alpha, beta, reference_weight, sum);
        if (passing.is_empty()) break;
        down.elem(passing) -= 1.0;
        active = passing.elem(arma::find(down.elem(passing) > 0.0));
        poll.add(passing.n_elem);
    }

    // Upward: counts reference + 1, reference + 2, ...
    arma::Col<double> up = reference_count + 1.0;
    active = arma::find(unsteppable == 0.0);
    while (!active.is_empty()) {
        const arma::uvec passing =
            add_passing_terms(active, up, y, lambda, alpha, beta, reference_weight, sum);
        if (passing.is_empty()) break;
        up.elem(passing) += 1.0;
        // A sweep that climbs to 2^53 can no longer step; its element stops.
        unsteppable.elem(passing.elem(arma::find(up.elem(passing) >= kExactCountLimit)))
            .fill(1.0);
        active = passing.elem(arma::find(up.elem(passing) < kExactCountLimit));
        poll.add(passing.n_elem);
    }

    sum.elem(arma::find(sum < 0.0)).fill(0.0);
    sum.elem(arma::find(sum > 1.0)).fill(1.0);
    sum.elem(arma::find(unsteppable)).fill(std::numeric_limits<double>::quiet_NaN());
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
