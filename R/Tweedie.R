#' The Tweedie distributions
#'
#' Density, distribution function, quantile function and random generation
#' for the Tweedie distributions of every power, parameterised by mean,
#' dispersion and power: the normal (power 0), the Poisson member (1), the
#' compound Poisson-gamma laws (between 1 and 2), the gamma (2), the inverse
#' Gaussian (3) and the positive stable members (every power above 2, up to
#' \eqn{10^6}{1e6}).
#'
#' A Tweedie variable \eqn{Y} with mean \eqn{\mu}, dispersion \eqn{\phi} and
#' power \eqn{p} has variance \eqn{\phi\mu^p}{phi mu^p}. The power picks the
#' member:
#' \describe{
#'   \item{\eqn{p = 0}}{the normal distribution with mean \eqn{\mu} and
#'     variance \eqn{\phi} (any real mean);}
#'   \item{\eqn{p = 1}}{\eqn{\phi} times a Poisson count with mean
#'     \eqn{\mu/\phi}{mu / phi}: probabilities on the lattice \eqn{0, \phi,
#'     2\phi, \ldots}{0, phi, 2 phi, ...} (the density is the probability of
#'     a lattice point and 0 elsewhere; points within \eqn{10^{-9}}{1e-9}
#'     relative of the lattice count as on it);}
#'   \item{\eqn{1 < p < 2}}{the compound Poisson-gamma laws: \eqn{N} events,
#'     Poisson with mean
#'     \deqn{\lambda = \frac{\mu^{2-p}}{(2-p)\phi},}{lambda = mu^(2-p) / ((2-p) phi),}
#'     each a gamma amount with shape \eqn{\alpha = (2-p)/(p-1)}{alpha =
#'     (2-p)/(p-1)} and rate \eqn{\beta = 1/((p-1)\phi\mu^{p-1})}{beta =
#'     1/((p-1) phi mu^(p-1))}. They have a point mass \eqn{P(Y = 0) =
#'     e^{-\lambda}}{P(Y = 0) = exp(-lambda)} at zero, which
#'     \code{dtweedie} gives at \code{x = 0}, and a density above it;}
#'   \item{\eqn{p = 2}}{the gamma distribution with shape \eqn{1/\phi}{1/phi}
#'     and scale \eqn{\mu\phi}{mu phi};}
#'   \item{\eqn{p > 2}}{exponentially tilted positive stable laws with index
#'     \eqn{(p-2)/(p-1)}, continuous on \eqn{(0, \infty)}{(0, Inf)} with no
#'     mass at zero; \eqn{p = 3} is the inverse Gaussian distribution with
#'     mean \eqn{\mu} and shape \eqn{1/\phi}{1/phi}.}
#' }
#' Powers between 0 and 1 have no Tweedie distribution; negative powers
#' (stable laws on the whole line) and powers above \eqn{10^6}{1e6} are not
#' provided.
#'
#' The smaller tail of the distribution function is computed on its own and
#' on the log scale (the larger one is one minus it only where that loses
#' nothing), so that
#' \code{lower.tail = FALSE} and \code{log.p = TRUE} keep full relative
#' precision far beyond the smallest double (an upper tail of
#' \eqn{10^{-300}}{1e-300}, a log-probability of \eqn{-10^5}{-1e5}).
#' For powers between 1 and 2 the tails at \code{q} come from the law
#' tilted to have its mean at \code{q}, a compound law again, whose Poisson
#' mean \eqn{\Lambda = q^{2-p}/((2-p)\phi)}{Lambda = q^(2-p) / ((2-p) phi)}
#' is the number of events that carry the tail: where \eqn{\Lambda}{Lambda}
#' is large (at least 40 and twice the events' gamma shape plus one) a
#' uniform saddle-point expansion in \eqn{1/\Lambda}{1/Lambda} (Temme's, of
#' which Lugannani and Rice's formula is the first term), with coefficients
#' that depend on the power alone, made once per power; there a tail costs
#' a few densities. Each element sums the expansion's terms until they are
#' below the rounding of the tail, and where they do not fall that far (a
#' tilted Poisson mean too small, most often near power 2 or in the lower
#' far tail) the tail is summed over the counts, each term's gamma tail
#' from the package's own incomplete gamma function, at about one to ten
#' microseconds. Quantiles are solved in the tail
#' and on the scale they are given, so upper quantiles at
#' \eqn{10^{-12}}{1e-12}, or at \code{log.p = -1e4}, are found as surely as
#' the median. Draws are exact and use R's random number generator, so
#' \code{\link{set.seed}} reproduces them; their cost (about 1 us) does not
#' grow with the Poisson mean.
#'
#' Values are continuous in the power: powers just above 1 and just below 2
#' give values close to the Poisson and gamma members' (the distribution
#' function between lattice points), and powers about 2 and 3 close to the
#' gamma and inverse Gaussian ones. Work that depends on the power alone
#' (interpolation tables) is built the first time a power is met and kept,
#' bounded, across calls; no value depends on which call built it, so the
#' functions may be applied to chunks of a long vector (on the workers of a
#' \pkg{parallel} cluster, say) with the values of one call.
#'
#' @param x,q vector of quantiles.
#' @param p vector of probabilities.
#' @param mean vector of means \eqn{\mu}.
#' @param dispersion vector of dispersions \eqn{\phi}.
#' @param power vector of powers \eqn{p}: 0, 1, strictly between 1 and 2,
#'   2, or above 2 up to \eqn{10^6}{1e6}.
#' @param log,log.p logical; if \code{TRUE}, densities and probabilities are
#'   given on the log scale.
#' @param lower.tail logical; if \code{TRUE} (default), probabilities are
#'   \eqn{P(Y \le x)}{P(Y <= x)}, otherwise \eqn{P(Y > x)}.
#' @param y,mu,phi,xi the names that the CRAN package \pkg{tweedie} gives
#'   to \code{x}, \code{mean}, \code{dispersion} and \code{power}, accepted
#'   by name (\code{y} in \code{dtweedie} only). Only the names are shared:
#'   \pkg{tweedie}'s functions take the power second (\code{dtweedie(y, xi,
#'   mu, phi)}), these take it last, so a call that passes them by position
#'   means something else here (\code{dtweedie(1, 1.5, 1, 1)} is the
#'   density at 1 with mean 1.5, dispersion 1 and power 1). Name the
#'   arguments when moving code between the two.
#'
#' @return \code{dtweedie} gives the density (the point mass at zero where
#'   there is one), \code{ptweedie} the distribution function,
#'   \code{qtweedie} the quantile function and \code{rtweedie} random
#'   deviates.
#'
#'   For \code{dtweedie}, \code{ptweedie} and \code{qtweedie} the result has
#'   the common length of the arguments; each argument must have that length
#'   or length 1. It keeps the attributes (names, dimensions) of the first
#'   argument that has the result's length, as base R's distribution
#'   functions do. Numeric and logical arguments are read as doubles;
#'   factors are refused. \code{lower.tail} and \code{log.p} must each be a
#'   single \code{TRUE} or \code{FALSE}.
#'
#'   For \code{rtweedie} the length of the result is \code{n} (or
#'   \code{length(n)}), and the parameters are recycled to that length as in
#'   \code{\link{rgamma}}.
#'
#' @section Special values and limits:
#'   Every function and every power classify their arguments alike, in the
#'   order of base R's distribution functions:
#'   \enumerate{
#'     \item \code{NA} in any argument gives \code{NA}, and \code{NaN} gives
#'       \code{NaN} (\code{NA} where both are given), as \code{dnorm(-1, NA)}
#'       is \code{NA}.
#'     \item Parameters that give no law give \code{NaN}, without a warning
#'       (\code{rtweedie} warns \dQuote{NAs produced}, as \code{rgamma}
#'       does): a dispersion that is not positive, a negative mean (a zero or
#'       negative mean from power 2 on), a power with no member, an infinite
#'       mean together with an infinite dispersion, and an infinite
#'       dispersion at power 0. This is decided before the support: an
#'       invalid parameter gives \code{NaN} at negative \code{x} too.
#'     \item Outside the support the density is 0 (\code{-Inf} on the log
#'       scale), the lower tail 0 below it and 1 above; a value of \code{p}
#'       that is not a probability gives \code{NaN} in \code{qtweedie}.
#'     \item The laws' limits: an infinite mean puts all the mass at
#'       infinity (\code{-Inf} for the normal member's mean \code{-Inf}):
#'       the density is 0 at every finite point, the lower tail 0, the
#'       quantiles and draws infinite (the quantile of probability 0 is the
#'       support's lower end), as \code{pgamma(q, 1, scale = Inf)} and
#'       \code{qgamma(p, 1, scale = Inf)} give. An
#'       infinite dispersion, and a zero mean below power 2, put all the mass
#'       at zero (the Poisson mean \eqn{\lambda}{lambda} is 0): density 1 at
#'       0 below power 2 (\code{Inf} from power 2 on, as \code{dgamma(0,
#'       shape = 0)}) and 0 elsewhere, lower tail 1 from 0 on, quantiles and
#'       draws 0. \code{dtweedie_derivatives} gives \code{NaN} at the limits.
#'   }
#'   A quantile the search cannot resolve is \code{NaN}, with a warning
#'   (none is known). Laws concentrated beyond the doubles' resolution
#'   (relative variance \eqn{\phi\mu^{p-2}}{phi mu^(p-2)} below
#'   \eqn{10^{-32}}{1e-32}, or a Poisson mean above \eqn{10^{32}}{1e32}) are
#'   drawn as the normal law with their mean and variance, the same law to
#'   double precision.
#'
#' @section Accuracy:
#'   Measured against the project's own high-precision references (sums of
#'   the compound series and of Feller's series in 128 to 256-bit
#'   arithmetic, Zolotarev's integral in 192 bits; \code{tools/reference_values.R}
#'   and \code{bench/accuracy.R} in the source tree):
#'   \itemize{
#'   \item \code{dtweedie(log = TRUE)}, powers between 1 and 2: within
#'     \eqn{10^{-12}}{1e-12} absolute or \eqn{10^{-13}}{1e-13} relative,
#'     whichever is larger, over powers 1.01 to 1.99, means 0.01 to
#'     \eqn{10^4}{1e4} and dispersions 0.01 to 10, and within
#'     \eqn{10^{-13}}{1e-13} absolute at Poisson means from \eqn{10^5}{1e5}
#'     to \eqn{10^9}{1e9}. The natural scale has the same relative accuracy.
#'   \item \code{ptweedie}, either tail, powers between 1 and 2: within
#'     \eqn{10^{-12}}{1e-12} relative wherever the probability is at least
#'     \eqn{10^{-300}}{1e-300}, and its log within \eqn{10^{-12}}{1e-12}
#'     times \eqn{\max(1, |\log P|)}{max(1, |log P|)} down to logs of
#'     \eqn{-10^5}{-1e5}, over the same grid (3e-15 measured against the
#'     references where the saddle-point expansion serves; it also matches
#'     Gauss-Legendre integrals of the density within \eqn{10^{-14}}{1e-14} at
#'     Poisson means of \eqn{10^5}{1e5} and \eqn{10^6}{1e6}, where the sums
#'     over counts, which it replaces there, erred by up to 3e-13). Beyond Poisson means of about
#'     \eqn{10^{12}}{1e12} the tails are Lugannani and Rice's saddle-point
#'     approximation, within \eqn{10^{-13}}{1e-13} relative there (within
#'     \eqn{10^{-8}}{1e-8} within \eqn{10^{-10}}{1e-10} of power 2).
#'   \item \code{qtweedie}, either tail and scale: the exact tail
#'     probability at the quantile is within \eqn{10^{-10}}{1e-10} relative
#'     of the one asked for (\eqn{10^{-10}\max(1, |\log p|)}{1e-10 max(1,
#'     |log p|)} on the log scale), or the quantile within
#'     \eqn{10^{-12}}{1e-12} relative of the exact one where the
#'     distribution function is too steep for that.
#'   \item Powers above 2 (powers 2.01 to 10, means 0.01 to \eqn{10^4}{1e4},
#'     dispersions 0.01 to 10): the log-density within
#'     \eqn{10^{-12}}{1e-12} times \eqn{\max(1, |\log f|)}{max(1, |log f|)},
#'     the distribution function within \eqn{10^{-13}}{1e-13} absolute and
#'     the log of either tail within \eqn{10^{-12}}{1e-12} times
#'     \eqn{\max(1, |\log P|)}{max(1, |log P|)}; quantiles as above. At
#'     power 3 they agree with the inverse Gaussian's closed form within
#'     \eqn{10^{-13}}{1e-13} relative, and stay exact in the far tails and
#'     for concentrated laws where the closed forms overflow or cancel.
#'     Concentrated laws (dispersions from about \eqn{10^{-3}}{1e-3} down)
#'     take Laplace's expansion of the density's integral: within
#'     \eqn{10^{-13}}{1e-13} of Zolotarev's integral in 192 bits (powers 2.01
#'     to 10, dispersions \eqn{10^{-4}}{1e-4} and \eqn{10^{-7}}{1e-7}).
#'     Where the law tilted to \code{q} is concentrated (small dispersions:
#'     \eqn{q^{2-p} / ((p-2)\phi)}{q^(2-p) / ((p-2) phi)} of about 100 or
#'     more) the tails come from the same tilted saddle-point expansion as
#'     between 1 and 2, within \eqn{2 \times 10^{-14}}{2e-14} of the
#'     integral of the density that serves elsewhere. The
#'     bulk of a law at a large power lies within about \eqn{1/p} of one
#'     point on the log scale, so one rounding of \code{x} moves the
#'     log-density by about \eqn{p} times the machine epsilon: at power
#'     \eqn{10^6}{1e6} the density integrates to 1 within
#'     \eqn{2 \times 10^{-12}}{2e-12}.
#'   \item Powers 0, 1 and 2: the values of \code{\link{dnorm}},
#'     \code{\link{dpois}} and \code{\link{dgamma}} and their siblings,
#'     except where those lose digits: gamma tails at shapes and arguments
#'     near the doubles' limits, and Poisson quantiles, which are searched
#'     on the log scale of the tails so that subnormal probabilities get
#'     their exact count (\code{qpois} can miss it there by thousands). The
#'     Poisson member's tails and quantiles are \code{NaN} from Poisson means
#'     \eqn{\mu/\phi}{mu / phi} of \eqn{2^{1023}}{2^1023} on, where
#'     \code{ppois} fails.
#'   }
#'   No extended-precision type of the platform is used, so results are the
#'   same on every platform. \code{\link{dtweedie_derivatives}} states the
#'   derivatives' accuracy.
#'
#' @section Compiled code:
#'   Other packages' C and C++ code can call the same functions through the
#'   header \file{pelmoraAPI.h} (in \code{system.file("include", package =
#'   "pelmora")}; \samp{LinkingTo: pelmora} and \samp{Imports: pelmora}),
#'   one element at a time or over arrays, with these functions' values to
#'   the last bit and from threads of the caller's own; the header documents
#'   them.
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
#' Lugannani, R. and Rice, S. (1980). Saddle point approximation for the
#' distribution of the sum of independent random variables. \emph{Advances
#' in Applied Probability}, 12, 475--490.
#'
#' Daniels, H. E. (1954). Saddlepoint approximations in statistics.
#' \emph{Annals of Mathematical Statistics}, 25, 631--650.
#'
#' Devroye, L. (2009). Random variate generation for exponentially and
#' polynomially tilted stable distributions. \emph{ACM Transactions on
#' Modeling and Computer Simulation}, 19(4), 18.
#'
#' @seealso \code{\link[statmod]{tweedie}} in package \pkg{statmod} for the
#'   Tweedie family in \code{\link{glm}}.
#'
#' @examples
#' dtweedie(c(0, 0.5, 1, 2), mean = 1, dispersion = 1, power = 1.5)
#' # every member, mixed in one call: normal, Poisson, compound, gamma, inverse Gaussian
#' dtweedie(1, mean = 1, dispersion = 0.5, power = c(0, 1, 1.5, 2, 3))
#' # the point mass at zero is exp(-lambda)
#' dtweedie(0, mean = 1, dispersion = 1, power = 1.5) == exp(-2)
#' # the continuous part carries the rest of the probability
#' integrate(dtweedie, 0, Inf, mean = 1, dispersion = 1, power = 1.5)$value + exp(-2)
#' ptweedie(c(0, 1, 2), mean = 1, dispersion = 1, power = 1.5)
#' # probabilities at or below the point mass have quantile 0
#' qtweedie(c(0.1, 0.5, 0.9), mean = 1, dispersion = 1, power = 1.5)
#' qtweedie(ptweedie(2, 1, 1, 1.5), 1, 1, 1.5)
#' # far tails keep their digits, on both scales: the upper tail is not 1 - F
#' ptweedie(40, 1, 1, 1.5, lower.tail = FALSE)
#' ptweedie(0.05, 1, 1e-3, 1.5, log.p = TRUE)
#' qtweedie(1e-12, 1, 1, 1.5, lower.tail = FALSE)
#' qtweedie(-1e4, 1, 1, 1.5, lower.tail = FALSE, log.p = TRUE)
#' # simulated claims: the share of zeros and the mean
#' set.seed(1)
#' y <- rtweedie(1000, mean = 1, dispersion = 1, power = 1.5)
#' c(zeros = mean(y == 0), expected = exp(-2))
#' c(mean = mean(y), variance = var(y))
#' @name Tweedie
NULL
