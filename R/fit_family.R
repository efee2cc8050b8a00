#' The Tweedie family for glm, with a likelihood
#'
#' A \code{\link{family}} object for \code{\link{glm}} (and \code{glm2},
#' \code{mgcv::gam} with a fixed power) for the Tweedie model of one power:
#' variance \code{dispersion * mean^power}. Unlike the families of
#' \pkg{statmod} and \pkg{stats}, its \code{aic} is the model's own: minus
#' twice the log-likelihood from \code{\link{dtweedie}} at the
#' maximum-likelihood dispersion given the fitted means, plus 2 for that
#' dispersion (at power 1, where the dispersion is the Poisson law's 1,
#' nothing is added). So \code{AIC()}, \code{step()}, \code{drop1()} and
#' \code{add1()} work on the fits, and fits of different powers compare by
#' AIC (add 2 for an estimated power).
#'
#' \code{drop1()} and \code{step()} rank candidate terms by the change in
#' deviance over a dispersion (\code{scale}), by default the Pearson
#' estimate, which for skewed responses such as claims can be far from the
#' likelihood's and rank the terms wrongly. Give them the maximum-likelihood
#' dispersion, \code{scale = attr(tweedie_logLik(fit), "dispersion")}: at a
#' fixed dispersion a change in deviance is exactly -2 times the change in
#' log-likelihood.
#'
#' The fits are those of \code{statmod::tweedie(var.power = power,
#' link.power = )}: the same variance and deviance, and its starting values
#' in the response's units (a zero's mean starts at a tenth of the
#' responses' mean size rather than at 0.1), with means under a log link
#' kept positive rather than at or above the doubles' epsilon, so that a fit
#' does not depend on the units of the response. On R
#' before 4.3, \code{logLik()} of such a \code{glm} counts only the
#' coefficients (its value is then the log-likelihood minus 1, and its
#' \code{AIC()} is right); \code{\link{tweedie_logLik}()} gives the
#' log-likelihood and its degrees of freedom on any R.
#'
#' @param power the variance power: 0 (normal), 1 (Poisson counts times the
#'   dispersion), between 1 and 2 (compound Poisson-gamma; responses may be
#'   zero), 2 (gamma), 3 (inverse Gaussian) or any other power above 1.
#'   Powers of 2 and above need positive responses.
#' @param link the link function: a name (\code{"log"}, the default;
#'   \code{"identity"}, \code{"inverse"}, \code{"sqrt"}, ...) as in
#'   \code{\link{make.link}}, or a number, the power of the link (0 for the
#'   log), as \code{link.power} in \pkg{statmod}.
#' @return An object of class \code{"family"}, with \code{family =
#'   "Tweedie"}, and \code{power} and \code{dispersion} (\code{NA}, estimated;
#'   1 at power 1) among its components.
#' @seealso \code{\link{tweedie_profile}} to estimate the power;
#'   \code{\link{tweedie_logLik}}.
#' @examples
#' set.seed(4)
#' n <- 1000
#' region <- factor(sample(c("north", "south", "east"), n, replace = TRUE))
#' age <- runif(n)
#' y <- rtweedie(n, mean = exp(0.5 + (region == "south")), dispersion = 2, power = 1.6)
#' fit <- glm(y ~ region + age, family = tweedie_family(1.6))
#' AIC(fit)
#' dispersion <- attr(tweedie_logLik(fit), "dispersion")
#' drop1(fit, scale = dispersion)
#' formula(step(fit, scale = dispersion, trace = 0))
#' @export
tweedie_family <- function(power, link = "log") {
    power <- check_power(power)
    link_object <- if (is.numeric(link)) {
        if (length(link) != 1 || !is.finite(link)) stop("`link` must be one number or a name")
        if (link == 0) stats::make.link("log") else stats::power(link)
    } else if (is.character(link) && length(link) == 1) {
        stats::make.link(link)
    } else {
        stop("`link` must be a link name (\"log\", \"identity\", ...) or the link's power")
    }
    if (link_object$name == "log") link_object <- unclamped_log_link(link_object)
    variance <- function(mu) mu^power
    validmu <- if (power == 0) function(mu) all(is.finite(mu)) else function(mu) all(mu > 0)
    dev.resids <- function(y, mu, wt) wt * unit_deviance(y, mu, power)
    # Each AIC starts the dispersion's search from the last one found: the
    # fits that glm(), drop1() and step() compare are neighbours.
    last_dispersion <- NULL
    aic <- function(y, n, mu, wt, dev) {
        fit <- dispersion_mle(y, mu, wt, power, last_dispersion)
        if (is.finite(fit$dispersion)) last_dispersion <<- fit$dispersion
        -2 * fit$logLik + if (power == 1) 0 else 2
    }
    initialize <- eval(substitute(expression({
        if (POWER != 0 && any(y < 0)) {
            stop("negative responses are allowed only at power 0 (the normal law)")
        }
        if (POWER >= 2 && any(y <= 0)) {
            stop("powers of 2 and above give zero responses probability zero: ",
                 "the response must be positive")
        }
        n <- rep(1, nobs)
        # statmod's start in the response's units, at every power: a zero's
        # mean starts at a tenth of the responses' mean size (statmod's 0.1
        # for a response of size 1), so that a log link (the normal law's
        # too) starts from finite values, and a response of size 1e-20 not
        # from means 1e19 times its own.
        size <- mean(abs(y))
        if (!is.finite(size) || size == 0) size <- 1
        mustart <- y + 0.1 * size * (y == 0)
    }), list(POWER = power)))
    simulate <- function(object, nsim) {
        weights <- object$prior.weights
        if (any(weights[!is.na(weights)] != 1)) {
            warning("ignoring prior weights")
        }
        means <- stats::fitted(object)
        phi <- if (power == 1) 1 else {
            dispersion_mle(object$y, object$fitted.values, weights, power)$dispersion
        }
        rtweedie(nsim * length(means), means, phi, power)
    }
    structure(list(family = "Tweedie", link = link_object$name,
                   linkfun = link_object$linkfun, linkinv = link_object$linkinv,
                   variance = variance, dev.resids = dev.resids, aic = aic,
                   mu.eta = link_object$mu.eta, initialize = initialize,
                   validmu = validmu, valideta = link_object$valideta, simulate = simulate,
                   # (where the next AIC's dispersion search starts)
                   start_dispersion = function(dispersion) last_dispersion <<- dispersion,
                   power = power, dispersion = if (power == 1) 1 else NA_real_),
              class = "family")
}

# R's log link keeps means at or above the doubles' epsilon, which makes a
# fit depend on the response's units (a response of size 1e-20 is fitted
# by means of 2.2e-16); here means are kept only positive, at or above the
# smallest normal double.
unclamped_log_link <- function(link_object) {
    smallest <- .Machine$double.xmin
    # (The inverse is its own derivative.)
    link_object$linkinv <- link_object$mu.eta <- function(eta) pmax(exp(eta), smallest)
    link_object
}

# The unit deviance d(y, mu) of power p, which the glm minimises: compiled,
# without the cancellation of its three terms near y = mu (their sum may be
# many orders smaller than each).
unit_deviance <- function(y, mu, power) {
    .Call(`_pelmora_tweedieUnitDeviance`, y, mu, power)
}
