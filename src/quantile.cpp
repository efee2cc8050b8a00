// Tweedie quantile function for 1 < p < 2, in mean mu, dispersion phi and
// power p. The distribution has a point mass exp(-lambda) at zero, so every
// probability at or below it has quantile 0; above it F is continuous and
// increasing, and F(x) = q is solved numerically: Newton steps with the
// density as derivative, and for the elements that do not settle, a
// bracketing bisection from the same start. F is the compound Poisson-gamma
// sum in (lambda, alpha, beta).

#include "pelmora.h"
#include <limits>

namespace {

// A quantile is accepted once F there is within 1e-8 of the target: about the
// accuracy of the distribution function itself after summing many terms.
const double kProbabilityTolerance = 1e-8;

// Bisection also stops once the bracket is narrower than 1e-8 (1 + x):
// relative for large quantiles, absolute for small ones.
const double kWidthTolerance = 1e-8;

// Newton estimates stay in [1e-8, 10000]: a step from a point where the
// density is tiny can otherwise throw the estimate far outside the support's
// useful range. Quantiles beyond this are reached by the bisection.
const double kSmallestEstimate = 1e-8;
const double kLargestStep = 10000.0;

// Start values lie in [1e-8, 1e8].
const double kLargestStart = 1e8;

// Used in place of a zero density, so that a step far in a tail stays finite.
const double kSmallestSlope = 1e-8;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kLargestFinite = std::numeric_limits<double>::max();

const int kNewtonIterations = 20;
const int kBisectionIterations = 100;

void clamp_in_place(arma::Col<double>& v, double lower, double upper) {
    // NaN compares false both ways and is left as it is.
    v.elem(arma::find(v < lower)).fill(lower);
    v.elem(arma::find(v > upper)).fill(upper);
}

}  // namespace

// Solves F(x) = q by bracketing from the start values x0 (doubling upward or
// halving downward until F - q changes sign) and then bisecting. Elements that
// cannot be settled give NA; elements where F cannot be evaluated, NaN.
arma::Col<double> quantile_bisection(const arma::Col<double>& q, const arma::Col<double>& lambda,
                                     const arma::Col<double>& alpha,
                                     const arma::Col<double>& beta,
                                     const arma::Col<double>& x0) {
    const arma::uword m = q.n_elem;
    // F(x) - q for the problems at positions `at`, with x given at those positions.
    auto residual = [&](const arma::Col<double>& x, const arma::uvec& at) {
        const arma::Col<double> cdf =
            compound_Poisson_Gamma(x, lambda.elem(at), alpha.elem(at), beta.elem(at));
        return arma::Col<double>(cdf - q.elem(at));
    };
    arma::Col<double> lower = x0, upper = x0;
    arma::Col<double> lower_residual = residual(x0, arma::regspace<arma::uvec>(0, m - 1));
    arma::Col<double> upper_residual = lower_residual;

    // Upward. Where the target lies above every value F reaches (q > 1, or
    // q = 1 when the summed Poisson weights stay below 1) the upper end
    // overflows; such an element stops there and is left unbracketed.
    arma::uvec widening = arma::find(upper_residual < 0.0);
    while (!widening.is_empty()) {
        lower.elem(widening) = upper.elem(widening);
        lower_residual.elem(widening) = upper_residual.elem(widening);
        const arma::Col<double> ends = upper.elem(widening) * 2.0;
        upper.elem(widening) = ends;
        upper_residual.elem(widening) = residual(ends, widening);
        widening = widening.elem(
            arma::find((upper_residual.elem(widening) < 0.0) % (ends <= kLargestFinite)));
    }

    // Downward. F(0) is the point mass, below every target the driver sends,
    // so the lower end stops halving at 0 at the latest.
    widening = arma::find(lower_residual > 0.0);
    while (!widening.is_empty()) {
        upper.elem(widening) = lower.elem(widening);
        upper_residual.elem(widening) = lower_residual.elem(widening);
        const arma::Col<double> ends = lower.elem(widening) * 0.5;
        lower.elem(widening) = ends;
        lower_residual.elem(widening) = residual(ends, widening);
        widening =
            widening.elem(arma::find((lower_residual.elem(widening) > 0.0) % (ends > 0.0)));
    }

    arma::Col<double> result(m, arma::fill::zeros);
    // Where F is NaN at the start, the parameters define no distribution:
    // the quantile is NaN, as the density and distribution function give.
    const arma::uvec undefined = arma::find_nonfinite(lower_residual);
    result.elem(undefined).fill(kNaN);
    const arma::uvec unbracketed = arma::find((upper > kLargestFinite) % (lower_residual < 0.0));
    result.elem(unbracketed).fill(NA_REAL);

    arma::uvec active = arma::find((upper <= kLargestFinite) % (lower_residual == lower_residual));
    for (int iteration = 0; iteration < kBisectionIterations && !active.is_empty(); ++iteration) {
        const arma::Col<double> low = lower.elem(active), high = upper.elem(active);
        const arma::Col<double> width = high - low;
        const arma::Col<double> mid = (low + high) * 0.5;
        result.elem(active) = mid;
        const arma::Col<double> mid_residual = residual(mid, active);
        const arma::uvec below = arma::find(mid_residual < 0.0);
        const arma::uvec above = arma::find(mid_residual > 0.0);
        lower.elem(active.elem(below)) = mid.elem(below);
        upper.elem(active.elem(above)) = mid.elem(above);
        // Settled: F within tolerance of q, or a narrow enough bracket around
        // a midpoint where F could be evaluated.
        const arma::uvec settled = (arma::abs(mid_residual) < kProbabilityTolerance) +
                                   (mid_residual == mid_residual) %
                                       ((mid + 1.0) * kWidthTolerance > width);
        active = active.elem(arma::find(settled == 0));
    }
    result.elem(active).fill(NA_REAL);
    return result;
}

// Newton iteration for F(x) = q from a start that moves linearly in q across
// mean -/+ 2 sd, with the density as derivative. Elements still unsettled
// after the last iteration are solved again from their start by bisection.
arma::Col<double> quantile_newton(const arma::Col<double>& q, const arma::Col<double>& lambda,
                                  const arma::Col<double>& alpha, const arma::Col<double>& beta,
                                  const arma::Col<double>& mean,
                                  const arma::Col<double>& dispersion,
                                  const arma::Col<double>& power) {
    const arma::uword m = q.n_elem;
    const arma::Col<double> mean_p = arma::pow(mean, power);
    const arma::Col<double> sd = arma::sqrt(dispersion % mean_p);
    arma::Col<double> start = mean + (2.0 * sd) % (2.0 * q - 1.0);
    const arma::uvec non_positive = arma::find(start <= 0.0);
    start.elem(non_positive) = mean.elem(non_positive);
    clamp_in_place(start, kSmallestEstimate, kLargestStart);

    arma::Col<double> estimate = start;
    arma::uvec active = arma::regspace<arma::uvec>(0, m - 1);
    for (int iteration = 0; iteration < kNewtonIterations; ++iteration) {
        if (active.is_empty()) return estimate;
        const arma::Col<double> x = estimate.elem(active);
        const arma::Col<double> cdf = compound_Poisson_Gamma(
            x, lambda.elem(active), alpha.elem(active), beta.elem(active));
        const arma::Col<double> mu = mean.elem(active), phi = dispersion.elem(active),
                                p = power.elem(active);
        InterruptPoll poll;
        arma::Col<double> slope =
            tweedie_density(x, Recycled(mu), Recycled(phi), Recycled(p), false, poll);
        const arma::Col<double> distance = cdf - q.elem(active);
        slope.elem(arma::find(slope == 0.0)).fill(kSmallestSlope);
        arma::Col<double> stepped = x - distance / slope;
        clamp_in_place(stepped, kSmallestEstimate, kLargestStep);
        estimate.elem(active) = stepped;

        // An element settles on the residual before this step. Its stepped
        // value is usually the better one, but where the density is tiny the
        // step can leap far from a point that already solved F(x) = q; it is
        // kept only if it solves it at least as well.
        const arma::uvec settled_at = arma::find(arma::abs(distance) < kProbabilityTolerance);
        if (!settled_at.is_empty()) {
            const arma::uvec settled = active.elem(settled_at);
            const arma::Col<double> stepped_distance =
                compound_Poisson_Gamma(stepped.elem(settled_at), lambda.elem(settled),
                                       alpha.elem(settled), beta.elem(settled)) -
                q.elem(settled);
            const arma::uvec overshot =
                arma::find((arma::abs(stepped_distance) <= arma::abs(distance.elem(settled_at))) == 0);
            estimate.elem(settled.elem(overshot)) = x.elem(settled_at.elem(overshot));
            active = active.elem(arma::find((arma::abs(distance) < kProbabilityTolerance) == 0));
        }
    }
    if (!active.is_empty()) {
        estimate.elem(active) =
            quantile_bisection(q.elem(active), lambda.elem(active), alpha.elem(active),
                               beta.elem(active), start.elem(active));
    }
    return estimate;
}

// [[Rcpp::export]]
arma::Col<double> tweedieInvCDF(arma::Col<double> q, arma::Col<double> mean,
                                arma::Col<double> dispersion, arma::Col<double> power) {
    const arma::uword n = recycle_arguments(q, "q", mean, dispersion, power);
    arma::Col<double> lambda, alpha, beta;
    compound_parameters(mean, dispersion, power, lambda, alpha, beta);

    arma::Col<double> out(n, arma::fill::zeros);
    // At or below the point mass the quantile is 0; NaN on either side too.
    const arma::uvec above_point_mass = arma::find(q > arma::exp(-lambda));
    // F never exceeds 1, so no x brings F within the tolerance of a q at or
    // above 1 + tolerance: neither iteration can settle it, and the bisection
    // would double its upper end until it overflows, evaluating F each time.
    // That costs minutes where F needs many terms, for an NA known at once.
    const arma::Col<double> q_above = q.elem(above_point_mass);
    out.elem(above_point_mass.elem(arma::find(q_above >= 1.0 + kProbabilityTolerance)))
        .fill(NA_REAL);
    const arma::uvec solved =
        above_point_mass.elem(arma::find(q_above < 1.0 + kProbabilityTolerance));
    if (!solved.is_empty()) {
        out.elem(solved) =
            quantile_newton(q.elem(solved), lambda.elem(solved), alpha.elem(solved),
                            beta.elem(solved), mean.elem(solved), dispersion.elem(solved),
                            power.elem(solved));
    }
    return out;
}
