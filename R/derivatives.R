#' Derivatives of the Tweedie log-density
#'
#' First and second derivatives of \code{dtweedie(x, mean, dispersion, power,
#' log = TRUE)} with respect to the mean, the dispersion and the power,
#' elementwise, as used in fitting: the score and the Hessian of each
#' observation's log-likelihood.
#'
#' For \eqn{1 < p < 2} all nine columns are given. The other members give
#' the columns of their closed forms; the power's columns are \code{NaN}
#' for them (no distribution lies below power 1, and the members from power
#' 2 on are not differentiated in the power):
#' \itemize{
#'   \item power 0 (normal), 2 (gamma) and 3 (inverse Gaussian): the mean's
#'     and the dispersion's columns, in closed form (at power 2 with the
#'     digamma and trigamma functions of the shape \code{1 / dispersion});
#'   \item power 1 (\code{dispersion} times a Poisson count): the mean's
#'     columns at the points of the lattice, and the dispersion's at
#'     \code{x = 0} only (elsewhere the lattice moves with the dispersion,
#'     so the log-density has no derivative in it);
#'   \item the other powers above 2: the mean's columns (the mean enters
#'     the log-density only through \eqn{(x\theta - \kappa(\theta)) / \phi}).
#' }
#'
#' For \eqn{1 < p < 2}:
#' The series of Dunn and Smyth (2005) is differentiated term by term: the
#' derivatives with respect to the dispersion and the power are moments of
#' the number of events under the series' own weights, taken about their
#' means; those in the power differentiate the compound Poisson-gamma form
#' of each term (with the digamma and trigamma functions of the gamma
#' shape), in which the large logarithms of the terms appear only as small
#' differences. The mean enters only through the exponent. No finite
#' differences are used.
#'
#' Where \eqn{k = \lambda (1/(p-1)^2 + 1/(2-p)^2)} reaches 1e4
#' (\eqn{\lambda} the Poisson mean \code{mean^(2 - power) / ((2 - power) *
#' dispersion)}, or the same at \code{x} in place of the mean if larger),
#' the second derivatives in the power are small differences of moments
#' many orders larger (the information identity: the weights' own spread
#' nearly cancels the curvature of each term; at power 1.01, mean 100,
#' dispersion 0.01 and x = 100, \code{"power.power"} is -2e-4 while the
#' moments are of order 1e7). There the three columns in the power are
#' computed in double-double arithmetic (pairs of doubles, about 32
#' digits), which costs about 0.1 ms per element instead of a few
#' microseconds. Where even the terms' logarithms are too large for
#' double-double to resolve the weights (above about 1e14, at series modes
#' beyond about 1e12 events), the double form is used, and the second
#' derivatives in the power there keep only the digits that the
#' cancellation leaves.
#'
#' Far in the upper tail, where \eqn{d(x, \mu) / (2\phi)} (the unit deviance
#' over twice the dispersion) exceeds 1e12, the derivatives are those of
#' \eqn{\log f(x; x, \phi, p) - d(x, \mu) / (2\phi)}, the series at mean
#' x plus the deviance's closed forms: there the terms at the mean each carry
#' the deviance, whose rounding would swamp their spread. From x = 1e35 to
#' 1e100 (mean 1 or 10) they agree with the saddle-point density's
#' derivatives, exact at such modes, to 1e-12.
#'
#' Accuracy, against 256-bit numerical derivatives of the series summed in
#' Rmpfr (powers 1.01 to 1.99, means 0.01 to 100, dispersions 0.01 to 10, x
#' from 0 to 20 times the mean): within 1e-7 relative (of the derivative, or
#' of 1e-6 times the largest derivative of its order where it is smaller)
#' at all 225 points; the largest errors are 3e-9 (\code{"dispersion.dispersion"})
#' and 4e-10 (\code{"power.power"}).
#'
#' @param x vector of quantiles (\code{x >= 0}).
#' @param mean,dispersion,power parameters, recycled with \code{x} as in
#'   \code{\link{dtweedie}}.
#' @return A numeric matrix with one row per element and columns
#'   \code{"mean"}, \code{"dispersion"}, \code{"power"} (first derivatives),
#'   \code{"mean.mean"}, \code{"mean.dispersion"}, \code{"mean.power"},
#'   \code{"dispersion.dispersion"}, \code{"dispersion.power"} and
#'   \code{"power.power"} (second derivatives). Rows are \code{NaN} where the
#'   log-density is not finite and smooth in the parameters: \code{x < 0},
#'   \code{x} infinite or missing, a zero mean, and parameters outside the
#'   model. At \code{x = 0} the log-density is \code{-mean^(2 - power) /
#'   (dispersion * (2 - power))}, and its derivatives are those of that
#'   expression.
#' @references Dunn, P. K. and Smyth, G. K. (2005). Series evaluation of
#'   Tweedie exponential dispersion model densities. \emph{Statistics and
#'   Computing}, 15, 267--280.
#' @seealso \code{\link{dtweedie}}, \code{\link{tweedie_profile}}.
#' @examples
#' dtweedie_derivatives(c(0, 0.5, 3), mean = 1, dispersion = 1, power = 1.5)
#' # The score in the mean is (x - mean) / (dispersion * mean^power):
#' dtweedie_derivatives(2, mean = 1.5, dispersion = 2, power = 1.4)[, "mean"]
#' (2 - 1.5) / (2 * 1.5^1.4)
#' @export
dtweedie_derivatives <- function(x, mean, dispersion, power) {
    log_density_derivatives(x, mean, dispersion, power, with_power = TRUE)
}

# The same; with_power = FALSE leaves the power's columns NaN, at a fraction
# of the cost (no digamma or trigamma terms).
log_density_derivatives <- function(x, mean, dispersion, power, with_power) {
    derivatives <- .Call(`_pelmora_tweedieLogDensityDerivatives`, x, mean, dispersion, power,
                         with_power)
    colnames(derivatives) <- c("mean", "dispersion", "power", "mean.mean", "mean.dispersion",
                               "mean.power", "dispersion.dispersion", "dispersion.power",
                               "power.power")
    if (!is.null(names(x)) && length(x) == nrow(derivatives)) rownames(derivatives) <- names(x)
    derivatives
}
