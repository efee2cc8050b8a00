// Tweedie quantile function for 1 < p < 2, in mean mu, dispersion phi and
// power p: the registered routine, over the package's one quantile solver
// (tail_quantile.cpp). The distribution has a point mass exp(-lambda) at
// zero, so every probability at or below it has quantile 0, as has every
// element whose probability or compound parameters are NaN; above it F is
// continuous and increasing up to 1 at infinity.
//
// A probability is solved as it stands, and accepted once F is within
// kProbabilityTolerance of it: a probability below 1 gets its quantile to
// the solver's accuracy; one at 1 or up to the tolerance above it gets the
// point where the upper tail is half the room the tolerance leaves (finite,
// with F within the tolerance of it); any larger one, which F never comes
// within the tolerance of, is NA.

#include "pelmora.h"
#include <limits>
#include <vector>

namespace {

const double kProbabilityTolerance = 1e-8;

}  // namespace

// [[Rcpp::export]]
arma::Col<double> tweedieInvCDF(arma::Col<double> q, arma::Col<double> mean,
                                arma::Col<double> dispersion, arma::Col<double> power) {
    const arma::uword n = recycle_arguments(q, "q", mean, dispersion, power);
    arma::Col<double> lambda, alpha, beta;
    compound_parameters(mean, dispersion, power, lambda, alpha, beta);

    arma::Col<double> out(n, arma::fill::zeros);
    std::vector<arma::uword> below_one, at_one;
    for (arma::uword i = 0; i < n; ++i) {
        // (A NaN on either side leaves the element at 0.)
        if (!(q[i] > std::exp(-lambda[i]))) continue;
        if (q[i] < 1.0) {
            below_one.push_back(i);
        } else if (q[i] < 1.0 + kProbabilityTolerance) {
            at_one.push_back(i);
        } else {
            out[i] = NA_REAL;
        }
    }
    InterruptPoll poll;
    if (!below_one.empty()) {
        const arma::uvec at(below_one);
        out.elem(at) = tweedie_quantile(q.elem(at), mean.elem(at), dispersion.elem(at),
                                        power.elem(at), true, false, poll);
    }
    if (!at_one.empty()) {
        const arma::uvec at(at_one);
        const arma::Col<double> upper_tail = (1.0 + kProbabilityTolerance - q.elem(at)) / 2.0;
        out.elem(at) = tweedie_quantile(upper_tail, mean.elem(at), dispersion.elem(at),
                                        power.elem(at), false, false, poll);
    }
    return out;
}
