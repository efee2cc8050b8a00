#' The Tweedie compound Poisson-gamma distributions
#'
#' Density, distribution function, quantile function and random generation
#' for the Tweedie distributions with power between 1 and 2, the normal,
#' Poisson, gamma and inverse Gaussian members (powers 0, 1, 2 and 3) and the
#' positive stable members (every power above 2), parameterised by mean,
#' dispersion and power.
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
#' \eqn{a} is evaluated by the series of Dunn and Smyth (2005), summed term by term
#' until the terms fall below \eqn{e^{-37}}{exp(-37)} of the largest.
#' The sum depends on \eqn{y} and \eqn{\phi}{phi} only through one variable
#' \eqn{z}, and for each power its logarithm is interpolated in \eqn{\log z}{log z}
#' by Chebyshev polynomials of degree 12 on pieces of width 1/2 (1 above
#' \eqn{\alpha = 1}{alpha = 1}), each built from such sums at its 13 nodes when
#' a call first needs it: an element costs a logarithm, a polynomial and an
#' exponential, and its value depends on its own arguments alone.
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
#' most about a hundred terms, whatever the Poisson mean. Those sums serve
#' as the reference: from power 1.035 on, a long series' density is read
#' from the laws' scaling, \eqn{\log f(y) = -\log y - \log(2\pi\xi)/2 -
#' d(y, \mu)/(2\phi) + r(\xi)}{log f(y) = -log y - log(2 pi xi)/2 -
#' d(y, mu)/(2 phi) + r(xi)} with \eqn{\xi = \phi y^{p-2}}{xi = phi y^(p-2)}:
#' where \eqn{\xi}{xi} is small, from the residual \eqn{r}'s asymptotic
#' series, and between from Chebyshev pieces of \eqn{r} built once per power
#' from the compound sums at their nodes (an element costs about as much as
#' three short-series elements).
#' \code{dtweedie} at \code{x = 0} gives the point mass \eqn{P(Y = 0)}.
#'
#' The distribution function is the Poisson-weighted sum of gamma distribution
#' functions, \eqn{F(y) = \sum_{N \ge 0} P(N) G(y; N\alpha, \beta)}{F(y) = sum_N P(N) G(y; N alpha, beta)},
#' and the upper tail is summed in the same way from the upper gamma tails,
#' \eqn{S(y) = \sum_{N \ge 1} P(N) Q(y; N\alpha, \beta)}{S(y) = sum_{N >= 1} P(N) Q(y; N alpha, beta)},
#' never as \eqn{1 - F}. Both are carried on the log scale (the log of each
#' term, a log-sum-exp, and the point mass as \eqn{-\lambda}{-lambda}), so
#' that \code{lower.tail = FALSE} and \code{log.p = TRUE} keep their full
#' relative precision far beyond the smallest double. The terms are
#' log-concave in \eqn{N}; the sum starts where they peak (near the most
#' likely count given \eqn{Y = y}{Y = y} deep in a tail, near
#' \eqn{\lambda}{lambda} otherwise) and stops, on each side, at the first
#' term below \eqn{e^{-37}}{exp(-37)} of the largest. For large counts it takes
#' every \eqn{h}-th count, \eqn{h} at most half the width on which the
#' summand is smooth,
#' \eqn{1/\sqrt{1/c + \alpha/N}}{1 / sqrt(1/c + alpha/N)} (\eqn{c}{c} the
#' start).
#'
#' The quantile function solves \eqn{\log T(x) = \log p}{log T(x) = log p}
#' on the log scale, in the tail \eqn{T}{T} asked for (\eqn{F} or \eqn{S}),
#' or, for probabilities within 0.01 of 1, as \eqn{1 - p}{1 - p} in the
#' other tail, where it keeps its digits (\eqn{1 - 10^{-12}}{1 - 1e-12} is
#' an upper tail of \eqn{10^{-12}}{1e-12}), by Newton steps in \eqn{\log x}{log x} with the density as
#' derivative, safeguarded by a bracket of the root, from the quantile of the
#' gamma distribution with the same mean and variance. A quantile is accepted
#' when \eqn{\log T}{log T} there is within
#' \eqn{\max(10^{-12}, 10^{-14}|\log p|)}{max(1e-12, 1e-14 |log p|)} of
#' \eqn{\log p}{log p}, or when it is known to about \eqn{10^{-15}}{1e-15}
#' relative. Probabilities at or beyond the point mass give 0 (\eqn{p \le
#' e^{-\lambda}}{p <= exp(-lambda)} in the lower tail,
#' \eqn{p \ge 1 - e^{-\lambda}}{p >= 1 - exp(-lambda)} in the upper); the
#' far end of the support (\code{p = 1} in the lower tail, \code{p = 0} in
#' the upper) gives \code{Inf}; a value that is not a probability gives
#' \code{NaN}, and so does, with a warning, an element the search cannot
#' resolve (none is known).
#'
#' \code{rtweedie} draws from the compound form itself: a Poisson number of
#' events with mean \eqn{\lambda}{lambda}, then, given \eqn{N > 0} events,
#' one gamma draw with shape \eqn{N\alpha}{N alpha} and rate
#' \eqn{\beta}{beta}. It uses R's random number generator (R's Poisson
#' and gamma generators, called from compiled code element by element, in
#' order), so \code{\link{set.seed}} reproduces its draws. A law whose
#' relative variance \eqn{\phi\mu^{p-2}}{phi mu^(p-2)} is below 1e-32 (or
#' whose Poisson mean exceeds 1e32) is drawn as the normal law with its mean
#' and variance, the same law to double precision.
#'
#' @param x,q vector of quantiles.
#' @param p vector of probabilities.
#' @param mean vector of means \eqn{\mu}.
#' @param dispersion vector of dispersions \eqn{\phi}.
#' @param power vector of powers \eqn{p}: strictly between 1 and 2 for the
#'   compound Poisson-gamma members, 0, 1 or 2, or any finite power above 2
#'   (see \sQuote{Other powers}).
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
#' @return \code{dtweedie} gives the density (the point mass at zero),
#'   \code{ptweedie} the distribution function, \code{qtweedie} the
#'   quantile function and \code{rtweedie} random deviates.
#'
#'   For \code{dtweedie}, \code{ptweedie} and \code{qtweedie} the
#'   result has the common length of the arguments; each argument must have
#'   that length or length 1, and an argument of another length is an error. It keeps the attributes (names, dimensions) of
#'   the first argument that has the result's length, as base R's
#'   distribution functions do. Elements outside the support give density 0.
#'   \code{NA} in any argument gives \code{NA}, and \code{NaN} gives
#'   \code{NaN} (an \code{NA} where both are given), whatever the other
#'   arguments, as \code{dnorm(-1, NA)} is \code{NA}. Parameters outside the model's domain (mean negative,
#'   dispersion not positive and finite, a power other than 0, 1, 2, one
#'   strictly between 1 and 2 or a finite one above 2) give \code{NaN} from \code{ptweedie} and
#'   \code{qtweedie}, and from
#'   \code{dtweedie} for positive \code{x}, without a warning. \code{lower.tail}
#'   and \code{log.p} must each be a single \code{TRUE} or \code{FALSE}.
#'
#'   For \code{rtweedie} the length of the result is \code{n} (or
#'   \code{length(n)}), and the parameters are recycled to that length as in
#'   \code{\link{rgamma}}. Parameters outside the model's domain (mean
#'   negative or infinite, dispersion not positive and finite, a power
#'   without a distribution here, or \code{NA}) give \code{NaN} with a
#'   warning.
#'
#' @section Other powers:
#'   Four members of the Tweedie family have closed forms, and all four
#'   functions give them elementwise, mixed with the compound members in one
#'   call:
#'   \describe{
#'     \item{power 0}{the normal distribution with mean \eqn{\mu} and
#'       variance \eqn{\phi} (\code{\link{dnorm}} and its siblings);}
#'     \item{power 1}{\eqn{\phi} times a Poisson count with mean
#'       \eqn{\mu/\phi}: probabilities on the lattice \eqn{0, \phi, 2\phi,
#'       \ldots} (the \dQuote{density} is the probability of a lattice point
#'       and 0 elsewhere; points within 1e-9 relative of the lattice count as
#'       on it), with \code{\link{dpois}}, \code{ppois} and
#'       \code{rpois}; quantiles searched on the log scale of the tails, in
#'       the tail where the probability keeps its digits, so subnormal
#'       probabilities and log-probabilities near 0 get their exact count
#'       (\code{qpois} can miss it there by thousands); tails and
#'       quantiles are NaN from Poisson means \eqn{\mu/\phi} of
#'       \eqn{2^{1023}}{2^1023} on, where \code{ppois} fails;}
#'     \item{power 2}{the gamma distribution with shape \eqn{1/\phi} and
#'       scale \eqn{\mu\phi} (\code{\link{dgamma}} and its siblings);}
#'     \item{power 3}{the inverse Gaussian distribution with mean \eqn{\mu}
#'       and shape \eqn{1/\phi}: density, tails and quantiles by the
#'       routines of the other powers above 2 (below), which stay exact in
#'       the far tails and for concentrated laws where the closed forms
#'       overflow or cancel; draws by Michael, Schucany and Haas (1976).}
#'   }
#'   Every power above 2 gives an exponentially tilted positive stable
#'   law with index \eqn{a = (p-2)/(p-1)}, continuous on \eqn{(0, \infty)}
#'   with no mass at zero and a positive mean \eqn{\mu}. Its density is
#'   Zolotarev's integral for the stable density, rewritten so that the unit
#'   deviance carries the large terms of the exponent, and summed by a
#'   trapezoidal rule whose nodes are tabulated once per power, by
#'   Gauss-Legendre nodes where the law is concentrated, or by Feller's
#'   series far in the right tail of the stable law. The distribution
#'   function integrates the density over \eqn{\log y}{log y} from 0 or to
#'   infinity (whichever tail is on \eqn{y}'s side of the mean; the other is
#'   its complement), so that that tail keeps its digits on the log scale;
#'   the integral runs over the offset from \eqn{y}, with
#'   \eqn{\log(y/\mu)}{log(y/mu)} taken from \eqn{y - \mu}{y - mu} near
#'   the mean, so that laws concentrated within a tiny fraction of their
#'   mean keep their tails. Quantiles are Newton steps on the log of the
#'   smaller tail inside a bracket kept from every evaluation (halved where
#'   Newton's steps do not shrink fast; beyond the root, steps on
#'   \eqn{\log(-\log T)}{log(-log T)}, which the far tails make nearly
#'   linear in \eqn{\log y}{log y}). Draws are
#'   exact, at a cost bounded in
#'   \eqn{\lambda = \mu^{2-p}/((p-2)\phi)}{lambda = mu^(2-p) / ((p-2) phi)}
#'   (about 1 us a draw at every \eqn{\lambda}{lambda}): below
#'   \eqn{\lambda = 3}{lambda = 3} the law is the sum of
#'   \eqn{n = \lceil \lambda \rceil}{n = ceiling(lambda)} copies of the
#'   member with \eqn{\lambda / n}{lambda / n}, each drawn from Kanter's
#'   representation of the stable law and accepted with the tilting
#'   probability (at least \eqn{1/e}); from 3 on, a double rejection in the
#'   spirit of Devroye (2009) on the pair (angle, exponential) of
#'   Zolotarev's representation: the angle from a half-normal bound of its
#'   tilted marginal, the exponential from a hull of three tangents of its
#'   log-concave conditional density, about 1.1 proposals a draw at large
#'   \eqn{\lambda}{lambda}.
#'
#'   Powers between 0 and 1 have no Tweedie distribution, and negative powers
#'   (stable distributions on the whole line) are not provided: both give
#'   \code{NaN}, without a warning (\code{rtweedie} warns, as for any invalid
#'   parameter). Powers just below 2 and just above 1 give values continuous
#'   with the gamma and Poisson members (the distribution function between
#'   lattice points), and powers just above 2 and either side of 3 values
#'   continuous with the gamma and inverse Gaussian ones.
#'
#' @section Accuracy:
#'   Measured against sums of the compound series in 128- and 256-bit
#'   arithmetic (\code{tools/reference_values.R} in the source tree):
#'   \itemize{
#'   \item \code{dtweedie(log = TRUE)}: within \eqn{10^{-12}}{1e-12} absolute
#'     or \eqn{10^{-13}}{1e-13} relative, whichever is larger, over powers
#'     1.01 to 1.99, means 0.01 to \eqn{10^4}{1e4} and dispersions 0.01 to
#'     10; within \eqn{10^{-13}}{1e-13} absolute at Poisson means from
#'     \eqn{10^5}{1e5} to \eqn{10^9}{1e9} (x at the mean and 3 and 4
#'     standard deviations away; the largest error found is
#'     \eqn{1.2 \times 10^{-14}}{1.2e-14}). The density on the natural
#'     scale has the same relative accuracy.
#'   \item \code{dtweedie_derivatives}: every column within
#'     \eqn{10^{-9}}{1e-9} relative (absolute below 1) of central
#'     differences of the compound sum in 256 bits over the density's grid,
#'     at Poisson means \eqn{10^3}{1e3} and \eqn{10^4}{1e4}, and over powers
#'     1.001 to 1.999 by Poisson means 0.1 to \eqn{10^4}{1e4} (the
#'     dispersion's second derivative within \eqn{3 \times 10^{-9}}{3e-9}
#'     at power 1.001; see \code{\link{dtweedie_derivatives}}). The other
#'     members' columns (powers 0, 2 and 3, means 0.01 to 100, dispersions
#'     0.001 to 10, x from 0.01 to 100 times the mean): within
#'     \eqn{3 \times 10^{-14}}{3e-14} relative of 256-bit differences of
#'     their closed forms (of the largest derivative of the same order where
#'     one vanishes).
#'   \item \code{ptweedie}, either tail: within \eqn{10^{-12}}{1e-12}
#'     relative wherever the probability is at least \eqn{10^{-300}}{1e-300},
#'     and its log (\code{log.p = TRUE}) within \eqn{10^{-12}}{1e-12} times
#'     \eqn{\max(1, |\log P|)}{max(1, |log P|)} down to logs of
#'     \eqn{-10^5}{-1e5}, over powers 1.01 to 1.99, means 0.01 to
#'     \eqn{10^4}{1e4} and dispersions 0.01 to 10, at points deep in both
#'     tails (against sums in 256-bit arithmetic, gamma tails included). On
#'     the grid of the density's references, within \eqn{10^{-14}}{1e-14}
#'     absolute, or \eqn{10^{-16}\sqrt\lambda}{1e-16 sqrt(lambda)} where that
#'     is larger, up to Poisson means of about \eqn{10^{12}}{1e12}, where
#'     the saddle-point tails take over (below); \eqn{F} of laws at Poisson
#'     means \eqn{2 \times 10^{20}}{2e20} to \eqn{5 \times 10^{31}}{5e31}
#'     agrees with Edgeworth's expansion within \eqn{10^{-12}}{1e-12}
#'     relative.
#'   \item \code{qtweedie}, either tail and scale: the exact tail probability
#'     at the quantile is within \eqn{10^{-10}}{1e-10} relative of the one
#'     asked for (within \eqn{10^{-10}\max(1, |\log p|)}{1e-10 max(1, |log p|)}
#'     on the log scale), or the quantile within \eqn{10^{-12}}{1e-12}
#'     relative of the exact one where the distribution function is too steep
#'     for that.
#'   \item Powers above 2 (other than 3), against Feller's series for the
#'     density and its termwise integral for the upper tail, summed in MPFR
#'     at hundreds to thousands of bits, and, where the series cancel beyond
#'     reach (concentrated laws), Zolotarev's integral by Romberg's method in
#'     192 bits (powers 2.01, 2.5, 3.5, 5 and 10, means 0.01 to
#'     \eqn{10^4}{1e4}, dispersions 0.01 to 10, x from 0.01 to 10 times the
#'     mean: 397 points for the density, 277 for the tails):
#'     \code{dtweedie(log = TRUE)} within \eqn{10^{-12}}{1e-12} times
#'     \eqn{\max(1, |\log f|)}{max(1, |log f|)}, \code{ptweedie} within
#'     \eqn{10^{-13}}{1e-13} absolute and the log of either tail within
#'     \eqn{10^{-12}}{1e-12} times \eqn{\max(1, |\log P|)}{max(1, |log P|)}
#'     (the largest errors found are about \eqn{3 \times 10^{-15}}{3e-15} in
#'     each); quantiles as above. At power 3 the same routines agree with the
#'     inverse Gaussian's closed form within \eqn{10^{-13}}{1e-13} relative
#'     over dispersions 0.001 to 10, and in the far tails (\eqn{x/\mu}{x/mu}
#'     up to \eqn{10^{12}}{1e12}) with statmod's \code{pinvgauss} or, where
#'     that errs, the integral of the closed-form density. For laws concentrated within a fraction
#'     \eqn{\sqrt{\phi\mu^{p-2}}}{sqrt(phi mu^(p-2))} of their mean far
#'     below the above, \eqn{F} at the mean is within
#'     \eqn{10^{-13}}{1e-13} of Edgeworth's value (tested down to
#'     \eqn{\phi\mu^{p-2} = 10^{-305}}{phi mu^(p-2) = 1e-305}); at other
#'     \eqn{x} one rounding of \eqn{x} moves \eqn{F} by up to
#'     \eqn{x f(x) 2^{-53}}{x f(x) 2^-53}, which is the bound there.
#'     Powers up to \eqn{10^6}{1e6} are provided. Up to 1000 the density
#'     integrates to 1 within \eqn{10^{-13}}{1e-13} and the tails are
#'     monotone and add to 1. Above 100 Zolotarev's integral is summed by
#'     panels placed about its peak (it agrees with the tabulated rule used
#'     below within \eqn{4 \times 10^{-13}}{4e-13} in log f and the tails
#'     from 101 to 999); the tails there integrate a density whose log of
#'     that integral comes from Chebyshev series on a few dozen panels
#'     fitted to those sums once per power (20 ms at power 150, 90 ms at
#'     \eqn{10^6}{1e6}), which agree with the tails from the sums themselves
#'     within \eqn{5 \times 10^{-15}}{5e-15} of \eqn{\max(1, |\log P|)}{max(1,
#'     |log P|)} (300 random laws, powers 88 to \eqn{10^6}{1e6}); so a
#'     quantile there costs about a millisecond, a few times one at power
#'     5, while a vector whose every element has its own such power pays
#'     the fit for each. The bulk of the law lies within about \eqn{1/p} of
#'     one point on the log scale, so that one rounding of \eqn{x} moves
#'     \eqn{\log f}{log f} by about \eqn{p} times the machine epsilon: the
#'     density's integral is within \eqn{2 \times 10^{-12}}{2e-12} of 1 at
#'     \eqn{10^6}{1e6} (it would be \eqn{2 \times 10^{-11}}{2e-11} at
#'     \eqn{10^7}{1e7} and \eqn{4 \times 10^{-9}}{4e-9} at
#'     \eqn{10^8}{1e8}). Powers above \eqn{10^6}{1e6} give \code{NaN} in
#'     every function. Laws narrower than the spacing of doubles at their
#'     mean (\eqn{\phi\mu^{p-2}}{phi mu^(p-2)} far below
#'     \eqn{10^{-32}}{1e-32}) have the normal limit's density at the mean,
#'     \eqn{F} = 1/2 there, and their quantiles are the mean or a neighbouring
#'     double. Within about
#'     \eqn{10^{-10}}{1e-10} above 2, at large dispersions, the tails may
#'     not add to 1 to this accuracy either.
#'   }
#'   Powers near 1: where the gamma amounts are nearly fixed (shape
#'   \eqn{\alpha = (2-p)/(p-1)}{alpha = (2-p)/(p-1)} large), the
#'   distribution function sums only the counts across the gamma factor's
#'   step and takes the rest as a Poisson tail in closed form, so its cost
#'   stays bounded as \eqn{p \to 1}{p -> 1}; against the full sum over all
#'   counts it agrees within \eqn{10^{-11}}{1e-11} (the full sum's own
#'   rounding) at powers \eqn{1 + 10^{-4}}{1 + 1e-4} and
#'   \eqn{1 + 10^{-5}}{1 + 1e-5}.
#'
#'   Every Poisson mean costs the same. With
#'   \eqn{\xi = \phi y^{p-2}}{xi = phi y^(p-2)} (about
#'   \eqn{1/((2-p)\lambda)}{1 / ((2-p) lambda)} near the mean),
#'   \deqn{\log f = -\log(2\pi\phi y^p)/2 - d(y, \mu)/(2\phi) + r_p(\xi),}{log f = -log(2 pi phi y^p) / 2 - d(y, mu) / (2 phi) + r_p(xi),}
#'   where the residual \eqn{r_p}{r_p} depends on \eqn{y} and \eqn{\phi}
#'   through \eqn{\xi}{xi} alone. Where \eqn{\xi \le 0.1}{xi <= 0.1} and
#'   \eqn{\xi \le (p-1)/(2.2(2-p))}{xi <= (p-1) / (2.2 (2-p))} (many
#'   events; the second bound keeps the ripple of the lattice of counts near
#'   power 1 below \eqn{10^{-19}}{1e-19}), the density and its derivatives
#'   in the dispersion and the power are this form, with
#'   \eqn{r_p}{r_p} by 16 terms of its asymptotic series in \eqn{\xi}{xi}
#'   (coefficients exact polynomials in \eqn{p}, computed in 300 bits by
#'   \code{tools/saddlepoint_series.R}: the first is
#'   \eqn{p(p-3)/24}{p (p-3) / 24}) and the deviance near the mean as one
#'   power series in \eqn{\log(y/\mu)}{log(y / mu)}: about 0.1 us an
#'   element. Elsewhere the density's compound sum is taken at mean
#'   \eqn{y} and multiplied by
#'   \eqn{\exp(-d(y, \mu)/(2\phi))}{exp(-d(y, mu) / (2 phi))}, the unit
#'   deviance computed without cancellation, so that the terms stay of order
#'   one about their peak at any Poisson mean. The tails, and the
#'   quantiles through them, of laws with \eqn{\xi < 2^{-40}}{xi < 2^-40}
#'   (Poisson means beyond about \eqn{10^{12}}{1e12}, where the sums over
#'   counts would lose about \eqn{10^{-16}\sqrt\lambda}{1e-16 sqrt(lambda)}
#'   to the rounding of their parameters) are those of the saddle-point
#'   approximation of Lugannani and Rice (1980), whose error, measured
#'   against the sums at Poisson means \eqn{10^3}{1e3} to
#'   \eqn{10^7}{1e7}, is about \eqn{0.05\xi^{3/2}}{0.05 xi^(3/2)} relative
#'   near the mean and \eqn{0.05\xi}{0.05 xi} in the log of far tails:
#'   below \eqn{10^{-13}}{1e-13} there (below \eqn{10^{-8}}{1e-8} within
#'   \eqn{10^{-10}}{1e-10} of power 2, where it is also used from tilted
#'   Poisson means of \eqn{2^{60}}{2^60}). No extended-precision
#'   arithmetic is used, so results are the same on every platform.
#'
#' @section Compiled code and parallel evaluation:
#'   The same functions are registered for other packages' C and C++ code:
#'   \code{pelmora_dtweedie}, \code{pelmora_ptweedie} and
#'   \code{pelmora_qtweedie}, and \code{_array} forms over arrays of
#'   \code{n} elements, declared in the header \file{pelmoraAPI.h} (in
#'   \code{system.file("include", package = "pelmora")}; a package uses it
#'   with \samp{LinkingTo: pelmora} and \samp{Imports: pelmora}). They
#'   serve every power and give these functions' values to the last bit
#'   (both call the same compiled code); they never call back into R, and
#'   may run on threads of the caller's own; the header documents their
#'   arguments and the rules for threads.
#'
#'   Work that depends on the power alone (the density's interpolation
#'   tables for powers between 1 and 2, the stable members' tables above 2)
#'   is built once and kept across calls, in caches shared by these
#'   functions and by the C interface's threads: at most 64 powers between
#'   1 and 2 (under 1 MB) and 16 above 2. A table depends on its power
#'   alone, so no value depends on which call built it.
#'
#'   The functions are elementwise: chunks of a long
#'   vector evaluated on the workers of a \pkg{parallel} cluster give the
#'   values of one call exactly (see the vignette).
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
