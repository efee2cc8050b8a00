#' Derivatives of the Tweedie log-density
#'
#' First and second derivatives of \code{dtweedie(x, mean, dispersion, power,
#' log = TRUE)} with respect to the mean, the dispersion and the power,
#' elementwise, as used in fitting: the score and the Hessian of each
#' observation's log-likelihood.
#'
#' For \eqn{1 < p < 2} and for every power above 2 all nine columns are
#' given. The members at powers 0, 1 and 2 give the columns of their closed
#' forms, with the power's columns \code{NaN} (no distribution lies below
#' power 1, and these are points of the family, not of a range of powers):
#' \itemize{
#'   \item power 0 (normal) and 2 (gamma): the mean's and the dispersion's
#'     columns, in closed form (at power 2 with the digamma and trigamma
#'     functions of the shape \code{1 / dispersion});
#'   \item power 1 (\code{dispersion} times a Poisson count): the mean's
#'     columns at the points of the lattice, and the dispersion's at
#'     \code{x = 0} only (elsewhere the lattice moves with the dispersion,
#'     so the log-density has no derivative in it).
#' }
#' At power 3 (inverse Gaussian) the mean's and the dispersion's columns are
#' closed forms, the power's those of the other powers above 2.
#'
#' For \eqn{1 < p < 2} the log-density is written through the laws' scaling
#' (\eqn{cY} with mean \eqn{c\mu} has dispersion \eqn{c^{2-p}\phi}) as
#' \deqn{\log f(x) = -\log x - \log(2\pi\xi)/2 - d(x, \mu)/(2\phi) +
#'   r_p(\xi), \qquad \xi = \phi x^{p-2},}
#' \eqn{d} the unit deviance and \eqn{r_p} the saddle-point residual, a
#' function of \eqn{\xi} alone for each power. The deviance's derivatives
#' are closed forms (a power series in \eqn{\log(x/\mu)} near the mean),
#' written so that no \eqn{1/(p-1)} or \eqn{1/(2-p)} cancels. The
#' residual's come from its asymptotic series where the Poisson mean is
#' large, from two terms of the series of Dunn and Smyth (2005) where it is
#' small, and between from Chebyshev interpolants in \eqn{\log\xi}, built
#' once per power (on first use, piece by piece, and kept with the
#' density's interpolants) from the series' terms summed at their nodes:
#' moments of the number of events under the series' weights, taken about
#' their means, in double-double arithmetic where they nearly cancel. An
#' element then costs about as much as a few densities, whatever the
#' Poisson mean; values do not depend on how elements are grouped into
#' calls. For powers below about 1.035 (where the residual ripples with
#' the lattice of event counts and the pieces would number hundreds to
#' thousands) the series' terms are summed at each element instead. No
#' finite differences are used between 1 and 2.
#'
#' Accuracy, against 256-bit numerical derivatives of the compound sum in
#' Rmpfr (powers 1.01 to 1.99, means 0.01 to 100, dispersions 0.01 to 10,
#' \code{x} from 0 to 20 times the mean; Poisson means \eqn{10^3} and
#' \eqn{10^4} at powers 1.05, 1.5 and 1.95; and powers 1.001 to 1.999 by
#' Poisson means 0.1 to \eqn{10^4}, \code{x} from 0.01 to 15 standard
#' deviations above the mean): every column within 1e-9 relative, or
#' absolute where its value is below 1 (largest errors measured: 7e-11 at
#' power 1.001, 3e-11 elsewhere). Below power 1.035, where the dispersion's
#' and the power's columns are differences of moments of the number of
#' events up to \eqn{10^7} times larger than themselves, the series' terms
#' are summed in double-double arithmetic there, at 3 to 70 us an element.
#'
#' Above 2 the log-density is
#' \deqn{\log f(x) = \log(p-2) + H(s; p) - \log x - d(x, \mu)/(2\phi),}
#' \eqn{s = \log K}, \eqn{K = x^{2-p}/((p-1)(p-2)\phi)}, where \eqn{H = \log K
#' + \log J(K)} is the stable law's part that \code{\link{dtweedie}} computes
#' (Feller's series, Chebyshev interpolants of Zolotarev's integral kept per
#' power, a Gauss-Legendre rule over its bell). The mean's columns are
#' closed forms; the dispersion's come from \eqn{H}'s derivatives in
#' \eqn{s}, which those forms give term by term. \eqn{H}'s derivatives in the
#' power at fixed \eqn{s} have no such form: they are sixth-order central
#' differences of \eqn{H} over seven powers about \eqn{p}, at a spacing of
#' 0.008 of the distance of \eqn{(p-2)/(p-1)} to the nearer of 0 and 1, each
#' power's member built once and kept in the same cache as the density's
#' (the first call at a new power builds seven members: about a
#' millisecond at powers up to 10, up to half a second above 100).
#' Against 256-bit references (Feller's series in Rmpfr at the precision its
#' cancellation needs, differenced at steps of 1e-20; powers 2.01 to 200,
#' means 1 and 20, dispersions 0.1 to 10, \code{x} from 0.2 to 3 times the
#' mean): the mean's columns within 1e-15, the dispersion's within 1e-10
#' (4e-11 measured), the power's first derivative and its mixed ones within
#' 1e-9 (4e-11 and 4e-10 measured), and its second derivative within 1e-9
#' from power 2.5 on (3.4e-10 measured) but within about \eqn{5 \times
#' 10^{-11}/(p-2)^2} nearer 2, where its terms of order \eqn{1/(p-2)^2}
#' cancel (1.6e-8 measured at 2.05, 3.1e-7 at 2.01).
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
    # (The body of log_density_derivatives() itself: a call one element at a
    # time costs a closure less.)
    if (!(is.double(x) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        refuse_factors(list(x = x, mean = mean, dispersion = dispersion, power = power))
    }
    .Call(`_pelmora_tweedieLogDensityDerivatives`, x, mean, dispersion, power, TRUE)
}

# The same; with_power = FALSE leaves the power's columns NaN, at a fraction
# of the cost (no digamma or trigamma terms).
# (The routine names the columns, and the rows after x's names: an
# assignment here would copy the matrix, as much time as the work itself
# at the typical elements.)
log_density_derivatives <- function(x, mean, dispersion, power, with_power) {
    # (As the other distribution functions: four doubles go straight to the
    # routine, which reads other numbers and logicals itself.)
    if (!(is.double(x) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        refuse_factors(list(x = x, mean = mean, dispersion = dispersion, power = power))
    }
    .Call(`_pelmora_tweedieLogDensityDerivatives`, x, mean, dispersion, power, with_power)
}
