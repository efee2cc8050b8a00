#' The Tweedie compound Poisson-gamma distributions
#'
#' Density, distribution function, quantile function and random generation
#' for the Tweedie distributions with power between 1 and 2, parameterised by
#' mean, dispersion and power.
#'
#' A Tweedie variable \eqn{Y} with mean \eqn{\mu}, dispersion \eqn{\phi} and
#' power \eqn{1 < p < 2} has variance \eqn{\phi \mu^p}. It is a compound
#' Poisson sum of gamma amounts: \eqn{N} events, Poisson with mean
#' \deqn{\lambda = \frac{\mu^{2-p}}{(2-p)\phi},}{lambda = mu^(2-p) / ((2-p) phi),}
#' each contributing a gamma amount with shape \eqn{\alpha = (2-p)/(p-1)} and
#' rate \eqn{\beta = 1/((p-1)\phi\mu^{p-1})}{beta = 1/((p-1) phi mu^(p-1))}.
#' The distribution therefore has a point mass \eqn{P(Y = 0) = e^{-\lambda}}{P(Y = 0) = exp(-lambda)}
#' at zero and a continuous density on the positive axis.
#'
#' For \eqn{y > 0} the density is
#' \eqn{a(y, \phi, p) \exp((y\theta - \kappa(\theta))/\phi)}{a(y, phi, p) exp((y theta - kappa(theta))/phi)}
#' with \eqn{\theta = \mu^{1-p}/(1-p)}{theta = mu^(1-p)/(1-p)} and
#' \eqn{\kappa(\theta) = \mu^{2-p}/(2-p)}{kappa(theta) = mu^(2-p)/(2-p)}. The normalising term
#' \eqn{a} is evaluated by the series of Dunn and Smyth (2005), summed from its
#' largest term outward until the terms fall below \eqn{e^{-37}}{exp(-37)} of the largest.
#' Where that series is long (its largest index \eqn{j}{j} times
#' \eqn{\alpha + 1}{alpha + 1} beyond 256) its terms are large and cancel, so
#' the density is summed instead in the compound form
#' \eqn{f(y) = \sum_j P(N = j) g(y; j\alpha, \beta)}{f(y) = sum_j P(N = j) g(y; j alpha, beta)},
#' each factor in the saddle-point form of Loader (2000), whose pieces stay
#' small whatever the number of events. Such series are also wide: their
#' terms form a smooth bell of width
#' \eqn{w = \sqrt{j_0/(\alpha+1)}}{w = sqrt(j0 / (alpha + 1))} around the
#' mode \eqn{j_0}{j0}, and every \eqn{h}-th term, \eqn{h \le w/2}{h <= w/2},
#' times \eqn{h} gives the whole sum up to an aliasing error of about
#' \eqn{2 e^{-2\pi^2 w^2/h^2} < 10^{-33}}{2 exp(-2 pi^2 w^2 / h^2) < 1e-33}
#' (the Poisson summation formula). The cost of an element is therefore at
#' most about a hundred terms, whatever the Poisson mean.
#' \code{dtweedie} at \code{x = 0} gives the point mass \eqn{P(Y = 0)}.
#'
#' The distribution function is the Poisson-weighted sum of gamma distribution
#' functions, \eqn{F(y) = \sum_{N \ge 0} P(N) G(y; N\alpha, \beta)}{F(y) = sum_N P(N) G(y; N alpha, beta)},
#' summed outward from the Poisson mode over the counts whose weight is within
#' \eqn{e^{37}}{exp(37)} of the weight at the mode, with the Poisson weights in
#' saddle-point form. For large \eqn{\lambda}{lambda} it takes every
#' \eqn{h}-th count, \eqn{h} at most half the width on which the summand is
#' smooth, \eqn{1/\sqrt{1/\lambda + \alpha/N}}{1 / sqrt(1/lambda + alpha/N)}
#' (the Poisson bell times the gamma distribution function, a sigmoid in
#' \eqn{N} of width \eqn{\sqrt{N/\alpha}}{sqrt(N / alpha)}). The upper tail
#' (\code{lower.tail = FALSE}) is computed as \eqn{1 - F}, so it loses
#' relative accuracy far in the right tail.
#'
#' The quantile function solves \eqn{F(x) = p} by Newton's method with the
#' density as derivative, from a start that moves linearly in \eqn{p} across
#' \eqn{\mu \pm 2\sqrt{\phi\mu^p}}{mu +/- 2 sqrt(phi mu^p)}, and by a bracketing bisection for
#' the elements that Newton's method does not settle in 20 steps. A quantile
#' \eqn{Q} is accepted when \eqn{|F(Q) - p| < 10^{-8}}{|F(Q) - p| < 1e-8}, or when the
#' bisection's bracket around it is narrower than \eqn{10^{-8}(1 + Q)}{1e-8 (1 + Q)}: the
#' accuracy promised is on the probability scale. Probabilities at or below
#' the point mass \eqn{e^{-\lambda}}{exp(-lambda)} give 0; a probability
#' that the distribution function never reaches (above 1) gives \code{NA};
#' \code{p = 1} gives the point beyond which less than \eqn{10^{-8}}{1e-8} of the
#' probability lies, not \code{Inf}.
#'
#' \code{rtweedie} draws from the compound form itself: a Poisson number of
#' events with mean \eqn{\lambda}{lambda}, then, given \eqn{N > 0} events,
#' one gamma draw with shape \eqn{N\alpha}{N alpha} and rate
#' \eqn{\beta}{beta}. It uses R's random number generator through
#' \code{\link{rpois}} and \code{\link{rgamma}}, so \code{\link{set.seed}}
#' reproduces its draws.
#'
#' @param x,q vector of quantiles.
#' @param p vector of probabilities.
#' @param mean vector of means \eqn{\mu}.
#' @param dispersion vector of dispersions \eqn{\phi}.
#' @param power vector of powers \eqn{p}, strictly between 1 and 2.
#' @param log,log.p logical; if \code{TRUE}, densities and probabilities are
#'   given on the log scale.
#' @param lower.tail logical; if \code{TRUE} (default), probabilities are
#'   \eqn{P(Y \le x)}{P(Y <= x)}, otherwise \eqn{P(Y > x)}.
#'
#' @return \code{dtweedie} gives the density (the point mass at zero),
#'   \code{ptweedie} the distribution function, \code{qtweedie} the
#'   quantile function and \code{rtweedie} random deviates.
#'
#'   For \code{dtweedie}, \code{ptweedie} and \code{qtweedie} the
#'   result has the common length of the arguments; each argument must have
#'   that length or length 1, and an argument of another length is an error. It keeps the attributes (names, dimensions) of
#'   the first argument that has the result's length, as base R's
#'   distribution functions do. Elements outside the support give density 0;
#'   parameters outside the model's domain (dispersion not positive and
#'   finite, power not strictly between 1 and 2) give \code{NaN} for positive
#'   \code{x}, without a warning.
#'
#'   For \code{rtweedie} the length of the result is \code{n} (or
#'   \code{length(n)}), and the parameters are recycled to that length as in
#'   \code{\link{rgamma}}. Parameters outside the model's domain (mean
#'   negative or infinite, dispersion not positive and finite, power not
#'   strictly between 1 and 2, or \code{NA}) give \code{NaN} with a warning.
#'
#' @section Accuracy:
#'   Measured against sums of the compound series in 128- and 256-bit
#'   arithmetic (\code{tools/reference_values.R} in the source tree):
#'   \itemize{
#'   \item \code{dtweedie(log = TRUE)}: within \eqn{10^{-12}}{1e-12} absolute
#'     or \eqn{10^{-13}}{1e-13} relative, whichever is larger, over powers
#'     1.01 to 1.99, means 0.01 to \eqn{10^4}{1e4} and dispersions 0.01 to
#'     10; within \eqn{10^{-10}}{1e-10} absolute at Poisson means from
#'     \eqn{10^5}{1e5} to \eqn{10^9}{1e9}, where the rounding of the
#'     parameters themselves moves the log-density by about
#'     \eqn{10^{-11}}{1e-11}. The density on the natural scale has the same
#'     relative accuracy.
#'   \item \code{ptweedie}: within \eqn{10^{-14}}{1e-14} absolute, or
#'     \eqn{10^{-16}\sqrt\lambda}{1e-16 sqrt(lambda)} where that is larger:
#'     one rounding of \eqn{\lambda}{lambda} moves \eqn{F} by about that
#'     much. Upper-tail probabilities (\code{lower.tail = FALSE}) below about
#'     \eqn{10^{-15}}{1e-15} are lost to cancellation in \eqn{1 - F}{1 - F}.
#'   \item \code{qtweedie}: accurate to \eqn{10^{-8}}{1e-8} on the
#'     probability scale (see Details), not necessarily to eight digits in
#'     \eqn{x}{x}.
#'   }
#'   Every Poisson mean is summed at the same bounded cost. The series of an
#'   element whose Poisson mean (or mode) lies beyond about
#'   \eqn{10^{31}}{1e31} is narrower than the spacing of doubles there and
#'   cannot be sampled: such elements give \code{NaN}. No extended-precision
#'   arithmetic is used, so results are the same on every platform.
#'
#' @references
#' Jørgensen, B. (1997). \emph{The Theory of Dispersion Models}. Chapman & Hall.
#'
#' Dunn, P. K. and Smyth, G. K. (2005). Series evaluation of Tweedie
#' exponential dispersion model densities. \emph{Statistics and Computing},
#' 15, 267--280. \doi{10.1007/s11222-005-4070-y}
#'
#' Loader, C. (2000). Fast and accurate computation of binomial
#' probabilities. Technical report, Bell Labs.
#'
#' Dunn, P. K. and Smyth, G. K. (2008). Evaluation of Tweedie exponential
#' dispersion model densities by Fourier inversion. \emph{Statistics and
#' Computing}, 18, 73--86. \doi{10.1007/s11222-007-9039-6}
#'
#' @seealso \code{\link[statmod]{tweedie}} in package \pkg{statmod} for the
#'   Tweedie family in \code{\link{glm}}.
#'
#' @examples
#' dtweedie(c(0, 0.5, 1, 2), mean = 1, dispersion = 1, power = 1.5)
#' # the point mass at zero is exp(-lambda)
#' dtweedie(0, mean = 1, dispersion = 1, power = 1.5) == exp(-2)
#' # the continuous part carries the rest of the probability
#' integrate(dtweedie, 0, Inf, mean = 1, dispersion = 1, power = 1.5)$value + exp(-2)
#' ptweedie(c(0, 1, 2), mean = 1, dispersion = 1, power = 1.5)
#' # probabilities at or below the point mass have quantile 0
#' qtweedie(c(0.1, 0.5, 0.9), mean = 1, dispersion = 1, power = 1.5)
#' qtweedie(ptweedie(2, 1, 1, 1.5), 1, 1, 1.5)
#' # simulated claims: the share of zeros and the mean
#' set.seed(1)
#' y <- rtweedie(1000, mean = 1, dispersion = 1, power = 1.5)
#' c(zeros = mean(y == 0), expected = exp(-2))
#' c(mean = mean(y), variance = var(y))
#' @name Tweedie
NULL
