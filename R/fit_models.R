# Fitted models as the log-likelihood sees them: responses, means, prior
# weights, the power and the mean model's degrees of freedom, from a glm
# (statmod's tweedie family or this package's tweedie_family()), an mgcv gam
# (its tw() or Tweedie() family), a tweedie_profile, or a response vector
# with its means.

# `object` as a list: y, mean, weights (with the rows that na.action
# removed left out), power, df (the mean model's), power_estimated (by the
# fit itself: mgcv's tw(), tweedie_profile()), dispersion (the fit's own
# where it estimated one by maximum likelihood, else NULL), na_action.
model_parts <- function(object, mean = NULL, power = NULL, weights = NULL, df = 0) {
    if (is.numeric(object) && !is.object(object)) {
        if (is.null(mean) || is.null(power)) {
            stop("for a response vector `object`, give its `mean` and `power`", call. = FALSE)
        }
        power <- check_power(power)
        y <- as.double(object)
        n <- length(y)
        mean <- recycled_to(mean, n, "mean")
        weights <- if (is.null(weights)) rep(1, n) else recycled_to(weights, n, "weights")
        check_fit_data(y, mean, weights, power)
        return(list(y = y, mean = mean, weights = weights, power = power, df = df,
                    power_estimated = FALSE, dispersion = NULL, na_action = NULL))
    }
    if (!is.null(mean) || !is.null(power)) {
        stop("`mean` and `power` are taken from the fitted `object`: give them only with a ",
             "response vector", call. = FALSE)
    }
    if (inherits(object, "tweedie_profile")) {
        return(list(y = object$y, mean = object$mean, weights = object$weights,
                    power = object$power, df = object$mean_df, power_estimated = TRUE,
                    dispersion = object$dispersion,
                    na_action = if (!is.null(object$fit)) object$fit$na.action))
    }
    if (!inherits(object, "glm")) {
        stop("`object` must be a glm with a Tweedie family (statmod::tweedie() or ",
             "tweedie_family()), an mgcv gam with tw() or Tweedie(), a tweedie_profile, ",
             "or a response vector", call. = FALSE)
    }
    power <- family_power(object)
    if (isFALSE(object$converged)) {
        warning("the model's fit did not converge: its log-likelihood is not at its maximum",
                call. = FALSE)
    }
    df <- if (inherits(object, "gam")) sum(object$edf) else object$rank
    list(y = object$y, mean = object$fitted.values, weights = object$prior.weights,
         power = power, df = df, power_estimated = is_estimated_power(object$family),
         dispersion = NULL, na_action = object$na.action)
}

# The power of a model's Tweedie family: statmod's tweedie() and mgcv's
# Tweedie() keep it as `p` in the variance function's environment,
# tweedie_family() as its `power`, mgcv's tw() in its getTheta().
family_power <- function(object) {
    family <- object$family
    if (!is.null(family$power) && identical(family$family, "Tweedie")) return(family$power)
    if (is.function(family$getTheta) && startsWith(family$family, "Tweedie")) {
        return(family$getTheta(TRUE))
    }
    if (!is.null(family$family) && startsWith(family$family, "Tweedie") &&
        is.function(family$variance)) {
        power <- get0("p", envir = environment(family$variance), inherits = FALSE)
        if (is.numeric(power) && length(power) == 1) return(power)
    }
    stop("`object` must be fitted with a Tweedie family (statmod::tweedie(), ",
         "tweedie_family(), or mgcv's tw() or Tweedie()), not ",
         if (is.null(family$family)) "no family" else sprintf("\"%s\"", family$family),
         call. = FALSE)
}

is_estimated_power <- function(family) is.function(family$getTheta)

# At power 1 the likelihood is positive only where every y / phi is a whole
# count, so it has no maximum in a continuous dispersion: the Poisson law's
# dispersion 1 is taken, as for a Poisson glm, and not counted as estimated.
default_dispersion <- function(dispersion, power) {
    if (is.null(dispersion) && power == 1) 1 else dispersion
}

# A vector of length n, or one value for all: anything else is refused
# rather than recycled.
recycled_to <- function(value, n, name) {
    if (is.factor(value) || !is.numeric(value)) {
        stop(sprintf("`%s` must be a numeric vector", name), call. = FALSE)
    }
    if (length(value) == 1) return(rep(as.double(value), n))
    if (length(value) != n) {
        stop(sprintf("`%s` has length %d: it must have length 1 or %d, as the response",
                     name, length(value), n), call. = FALSE)
    }
    as.double(value)
}

# "1 zero", "2 zeros".
counted <- function(n, noun) sprintf("%d %s%s", n, noun, if (n == 1) "" else "s")

check_power <- function(power) {
    if (!is.numeric(power) || length(power) != 1 || is.na(power) || !is.finite(power) ||
        (power != 0 && power < 1)) {
        stop("`power` must be one number: 0, or 1 and above", call. = FALSE)
    }
    as.double(power)
}

# The maximum-likelihood dispersion of a model's parts and the
# log-likelihood there; where there is none, the limit, with a warning that
# says why.
estimated_dispersion <- function(parts) {
    value <- dispersion_mle(parts$y, parts$mean, parts$weights, parts$power)
    if (!is.null(value$degenerate)) warning(value$degenerate, call. = FALSE)
    value
}

check_dispersion <- function(dispersion) {
    if (!is.numeric(dispersion) || length(dispersion) != 1 || is.na(dispersion) ||
        !is.finite(dispersion) || dispersion <= 0) {
        stop("`dispersion` must be one positive, finite number (or NULL to estimate it)",
             call. = FALSE)
    }
}

# Responses, means and weights that a Tweedie likelihood can take, or one
# error that names the first fault.
check_fit_data <- function(y, mean, weights, power) {
    if (anyNA(y)) {
        stop(sprintf("the response has %s: drop them (or use a formula with `na.action`)",
                     counted(sum(is.na(y)), "missing value")), call. = FALSE)
    }
    if (!all(is.finite(y))) stop("the response has infinite values", call. = FALSE)
    if (any(power != 0) && any(y < 0)) {
        stop(sprintf("the response has %s: only power 0 allows them",
                     counted(sum(y < 0), "negative value")), call. = FALSE)
    }
    if (anyNA(weights) || any(weights < 0) || !all(is.finite(weights))) {
        stop("`weights` must be non-negative and finite", call. = FALSE)
    }
    if (!any(weights > 0)) stop("every weight is zero: there is nothing to fit", call. = FALSE)
    if (!is.null(mean)) {
        keep <- weights > 0
        impossible <- power != 0 & (mean < 0 | (mean == 0 & y > 0))
        bad <- keep & (is.na(mean) | !is.finite(mean) | impossible)
        if (any(bad)) {
            stop(sprintf(paste("`mean` has %s that cannot be the mean of their",
                               "response (missing, infinite, negative, or zero with a",
                               "positive response), the first at position %d"),
                         counted(sum(bad), "value"), which(bad)[1]), call. = FALSE)
        }
    }
    invisible(TRUE)
}

#' Log-likelihood, AIC and residuals of a fitted Tweedie model
#'
#' The log-likelihood of a fitted Tweedie model, evaluated with
#' \code{\link{dtweedie}}, as a \code{"logLik"} object, so that
#' \code{\link{AIC}} and \code{\link{BIC}} evaluate it; \code{tweedie_AIC()}
#' compares several models as \code{AIC()} does. The model is a
#' \code{\link{glm}} with \code{\link{tweedie_family}()} or
#' \code{\link[statmod]{tweedie}()} of \pkg{statmod} (which leaves the AIC of
#' a \code{glm} as \code{NA}), an \pkg{mgcv} \code{gam} with its
#' \code{tw()} or \code{Tweedie()} family, a \code{\link{tweedie_profile}}
#' fit, or a response vector with its \code{mean} and \code{power}. Every
#' power of the family: 0 (normal), 1 (Poisson, dispersion 1 unless given),
#' between 1 and 2, 2 (gamma), 3 (inverse Gaussian) and above.
#'
#' Rows that the model's \code{na.action} removed are left out (with
#' \code{na.exclude} the residuals are padded with \code{NA} to the data's
#' rows, as \code{residuals()} does). A \code{glm} or \code{gam} whose fit
#' did not converge gets a warning: its log-likelihood is not the maximum.
#'
#' @param object the fitted model (see above), or a numeric vector of
#'   responses.
#' @param dispersion the dispersion, one positive number; \code{NULL} (the
#'   default) estimates it by maximum likelihood given the fitted means and
#'   counts it as a parameter. Where the likelihood has no maximum in the
#'   dispersion, the estimate is its limit, with a warning that says why: 0
#'   (log-likelihood \code{Inf}) where the responses equal their means, and
#'   \code{Inf} (log-likelihood 0) where a compound law's response is zero
#'   everywhere; zeros from power 2 on, which have probability zero, are
#'   an error. At power 1, where the likelihood is positive only for
#'   dispersions that put every response on the lattice of counts, the
#'   default is the Poisson law's dispersion 1, not counted as a parameter
#'   (the logLik of a Poisson \code{glm}).
#' @param power_estimated whether the power was estimated from the same data:
#'   if so it counts as a parameter too. By default \code{TRUE} for a
#'   \code{tweedie_profile} and for \pkg{mgcv}'s \code{tw()} (which estimate
#'   it) and \code{FALSE} otherwise.
#' @param mean,power,weights,df for a response vector \code{object}: its
#'   means (one per response, or one for all), the power, prior weights
#'   (each observation's dispersion is \code{dispersion / weights}) and the
#'   degrees of freedom of the model that gave the means.
#' @return \code{tweedie_logLik}: a \code{"logLik"} object with attributes
#'   \code{df} (the mean model's degrees of freedom, its effective degrees of
#'   freedom for a \code{gam}, plus the dispersion and the power where
#'   estimated), \code{nobs}, and \code{dispersion}.
#' @seealso \code{\link{tweedie_family}}, whose \code{glm} fits have an AIC
#'   of their own (so \code{step()} and \code{drop1()} work);
#'   \code{\link{tweedie_profile}}.
#' @examples
#' set.seed(2)
#' x <- runif(500)
#' y <- rtweedie(500, mean = exp(1 + x), dispersion = 1, power = 1.5)
#' small <- glm(y ~ 1, family = tweedie_family(1.5))
#' large <- glm(y ~ x, family = tweedie_family(1.5))
#' tweedie_logLik(large)
#' tweedie_AIC(small, large)
#' # Means from anywhere:
#' tweedie_logLik(y, mean = fitted(large), power = 1.5, df = 2)
#' @export
tweedie_logLik <- function(object, dispersion = NULL, power_estimated = NULL, mean = NULL,
                           power = NULL, weights = NULL, df = 0) {
    parts <- model_parts(object, mean, power, weights, df)
    model_log_likelihood(parts, dispersion, power_estimated)
}

model_log_likelihood <- function(parts, dispersion, power_estimated) {
    power <- parts$power
    if (is.null(power_estimated)) power_estimated <- parts$power_estimated
    # A dispersion given (or the Poisson law's at power 1) is not a
    # parameter of the fit; the fit's own maximum-likelihood one is.
    dispersion <- default_dispersion(dispersion, power)
    estimated <- is.null(dispersion)
    if (!estimated) check_dispersion(dispersion)
    if (estimated) dispersion <- parts$dispersion
    if (is.null(dispersion)) {
        value <- estimated_dispersion(parts)
        dispersion <- value$dispersion
        log_likelihood <- value$logLik
    } else {
        log_likelihood <- log_likelihood_at(parts$y, parts$mean, parts$weights, dispersion, power)
    }
    structure(log_likelihood, df = parts$df + estimated + isTRUE(power_estimated),
              nobs = sum(parts$weights != 0), dispersion = dispersion, class = "logLik")
}

#' @rdname tweedie_logLik
#' @param ... for \code{tweedie_AIC}, more fitted models to compare.
#' @param k the penalty per parameter, as in \code{\link{AIC}}.
#' @return \code{tweedie_AIC}: as \code{\link{AIC}}, the AIC of one model,
#'   or a data frame with columns \code{df} and \code{AIC} and one row per
#'   model.
#' @export
tweedie_AIC <- function(object, ..., dispersion = NULL, power_estimated = NULL, k = 2) {
    models <- list(object, ...)
    values <- lapply(models, tweedie_logLik, dispersion = dispersion,
                     power_estimated = power_estimated)
    aic <- vapply(values, function(v) -2 * as.numeric(v) + k * attr(v, "df"), 0)
    if (length(models) == 1) return(aic)
    names <- vapply(as.list(match.call())[-1][seq_along(models)],
                    function(e) paste(deparse(e), collapse = ""), "")
    data.frame(df = vapply(values, function(v) as.numeric(attr(v, "df")), 0), AIC = aic,
               row.names = names)
}

#' @rdname tweedie_logLik
#' @details \code{tweedie_residuals()} gives the randomized quantile
#'   residuals of Dunn and Smyth (1996): each response is mapped through its
#'   fitted distribution function, uniformly at random across the jump of the
#'   distribution function at a point mass (the zeros; at power 1 every
#'   count), and then to the standard normal scale. If the model is right
#'   they are exactly standard normal. The tail on the side of each
#'   observation is taken on the log scale (\code{\link{ptweedie}} with
#'   \code{lower.tail = FALSE, log.p = TRUE} above the median), so an extreme
#'   observation gets a finite residual. The dispersion is by default the
#'   fit's (a \code{tweedie_profile}) or the maximum-likelihood estimate given
#'   the fitted means (at power 1, the Poisson law's 1).
#' @return \code{tweedie_residuals}: a numeric vector with one residual per
#'   observation (\code{NA} where the prior weight is zero), padded by the
#'   model's \code{na.action} as \code{\link{naresid}} pads.
#' @references Dunn, P. K. and Smyth, G. K. (1996). Randomized quantile
#'   residuals. \emph{Journal of Computational and Graphical Statistics}, 5,
#'   236--244.
#' @examples
#' qqnorm(tweedie_residuals(large))
#' @export
tweedie_residuals <- function(object, dispersion = NULL, mean = NULL, power = NULL,
                              weights = NULL) {
    parts <- model_parts(object, mean, power, weights)
    power <- parts$power
    dispersion <- default_dispersion(dispersion, power)
    if (is.null(dispersion)) dispersion <- parts$dispersion
    if (is.null(dispersion)) dispersion <- estimated_dispersion(parts)$dispersion
    residuals <- stats::setNames(rep(NA_real_, length(parts$y)), names(parts$y))
    keep <- parts$weights > 0
    residuals[keep] <- quantile_residuals(parts$y[keep], parts$mean[keep],
                                          dispersion / parts$weights[keep], power)
    stats::naresid(parts$na_action, residuals)
}

# The residuals of responses y with means `mean`, dispersions phi.
quantile_residuals <- function(y, mean, phi, power) {
    # Observations at an atom of their distribution (the zeros; at power 1,
    # every point of the lattice {0, phi, 2 phi, ...}) are drawn uniformly
    # between F(y-) and F(y), the limit of the distribution function from
    # the left at `left`, below y.
    atom <- if (power == 1) rep(TRUE, length(y)) else y == 0 & power > 1 & power < 2
    left <- if (power == 1) y - phi else ifelse(atom, -1, y)
    u <- numeric(length(y))
    u[atom] <- stats::runif(sum(atom))
    # log(F(y-) + u (F(y) - F(y-))) from the logs of the two ends, and the
    # same for 1 - F on the other side, with the same u.
    between <- function(log_near, log_far, u) log_near + log(u + (1 - u) * exp(log_far - log_near))
    log_lower <- ptweedie(y, mean, phi, power, log.p = TRUE)
    log_lower[atom] <- between(log_lower[atom],
                               ptweedie(left[atom], mean[atom], phi[atom], power, log.p = TRUE),
                               u[atom])
    residuals <- stats::qnorm(log_lower, log.p = TRUE)
    # Above the median the upper tail keeps the digits: log(1 - F).
    upper <- log_lower > log(0.5)
    if (any(upper)) {
        log_upper <- ptweedie(y[upper], mean[upper], phi[upper], power, lower.tail = FALSE,
                              log.p = TRUE)
        at <- atom[upper]
        if (any(at)) {
            log_left <- ptweedie(left[upper][at], mean[upper][at], phi[upper][at], power,
                                 lower.tail = FALSE, log.p = TRUE)
            log_upper[at] <- between(log_upper[at], log_left, u[upper][at])
        }
        residuals[upper] <- stats::qnorm(log_upper, lower.tail = FALSE, log.p = TRUE)
    }
    residuals
}
