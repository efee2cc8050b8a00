#' Fit the power and dispersion of a Tweedie model by maximum likelihood
#'
#' Estimates the power \eqn{p} (\eqn{1 < p < 2}) and the dispersion
#' \eqn{\phi} of a model with Tweedie errors by maximising the profile
#' log-likelihood of the power. For each trial power the mean is fitted by
#' \code{\link{glm}} with the \code{\link[statmod]{tweedie}} family of
#' \pkg{statmod} (or taken as given), the dispersion is estimated by maximum
#' likelihood given the means, and the log-likelihood is evaluated with
#' \code{\link{dtweedie}}. The power that maximises it is found by
#' \code{\link{optimize}}, and a likelihood-ratio confidence interval by
#' solving for the powers where the profile falls by
#' \code{qchisq(level, 1) / 2}.
#'
#' Prior weights \eqn{w_i} scale the dispersion, \eqn{\phi / w_i}, as in
#' \code{glm}; an exposure enters as an offset (log link) or as weights, as
#' the user chooses. Standard errors come from the observed information of
#' \eqn{(\phi, p)} at the estimates with the means held fixed
#' (\code{\link{dtweedie_derivatives}}).
#'
#' @param formula a model formula, as for \code{glm}; or a numeric vector
#'   of responses, with \code{mean} giving their means.
#' @param data,weights,offset,subset,na.action as for \code{\link{glm}}.
#' @param link.power the power of the link function (0: log link), as in
#'   \code{statmod::tweedie}.
#' @param mean fitted means, when the means are given instead of fitted:
#'   then \code{formula} is the response vector and \code{weights} (if
#'   given) a numeric vector of prior weights.
#' @param interval the range of powers searched.
#' @param level the confidence level of the interval for the power.
#' @param grid the number of powers, evenly spaced over \code{interval}, at
#'   which the profile is also evaluated for the plot; or a vector of
#'   powers. Use \code{grid = 0} for none.
#' @param ... further arguments to \code{glm} (\code{control}, \code{start},
#'   ...).
#' @return An object of class \code{"tweedie_profile"}: a list with
#'   \code{power}, \code{dispersion}, \code{logLik} (the maximised
#'   log-likelihood), \code{ci} (the interval for the power; \code{NA} where
#'   the profile does not fall far enough within \code{interval}),
#'   \code{level}, \code{se} (standard errors of dispersion and power),
#'   \code{profile} (a data frame of the powers evaluated, their profile
#'   log-likelihoods and dispersions), \code{fit} (the \code{glm} at the
#'   estimated power, or \code{NULL}), \code{y}, \code{mean},
#'   \code{weights}, \code{df} (parameters: coefficients, dispersion and
#'   power), \code{nobs} and \code{call}. \code{print}, \code{plot},
#'   \code{logLik} (so \code{AIC} and \code{BIC}) and
#'   \code{\link{tweedie_residuals}} work on it.
#' @seealso \code{\link{tweedie_logLik}} for the log-likelihood of a fitted
#'   \code{glm}; \code{\link{tweedie_residuals}}.
#' @examples
#' if (requireNamespace("statmod", quietly = TRUE)) {
#'     set.seed(1)
#'     n <- 2000
#'     x <- runif(n)
#'     y <- rtweedie(n, mean = exp(1 + x), dispersion = 2, power = 1.6)
#'     profile <- tweedie_profile(y ~ x, grid = 8)
#'     profile
#'     plot(profile)
#'     AIC(profile)
#' }
#' @export
tweedie_profile <- function(formula, data, weights, offset, subset, na.action,
                            link.power = 0, mean = NULL, interval = c(1.01, 1.99),
                            level = 0.95, grid = 10, ...) {
    call <- match.call()
    stopifnot(length(interval) == 2, interval[1] > 1, interval[2] < 2,
              interval[1] < interval[2], level > 0, level < 1)
    if (is.null(mean)) {
        if (!requireNamespace("statmod", quietly = TRUE)) {
            stop("fitting the mean needs package 'statmod'")
        }
        glm_call <- call
        glm_call[[1L]] <- quote(stats::glm)
        glm_call[c("link.power", "mean", "interval", "level", "grid")] <- NULL
        caller <- parent.frame()
        fit_at <- function(power, start) {
            glm_call$family <- statmod::tweedie(var.power = power, link.power = link.power)
            if (!is.null(start) && is.null(glm_call$start)) glm_call$start <- start
            eval(glm_call, caller)
        }
    } else {
        y <- as.numeric(formula)
        prior <- if (missing(weights)) rep(1, length(y)) else as.numeric(weights)
        mean <- rep_len(as.numeric(mean), length(y))
        fit_at <- NULL
    }

    # The profile at one power, remembered: each is a glm fit.
    evaluated <- new.env()
    fits <- list()
    profile_at <- function(power) {
        key <- sprintf("%.12f", power)
        if (!is.null(evaluated[[key]])) return(evaluated[[key]])
        if (is.null(fit_at)) {
            result <- c(dispersion_mle(y, mean, prior, power), list(fit = NULL, mean = mean))
        } else {
            # Start from the fit at the nearest power already evaluated.
            start <- NULL
            if (length(fits) > 0) {
                nearest <- which.min(abs(as.numeric(names(fits)) - power))
                start <- stats::coef(fits[[nearest]])
                if (anyNA(start)) start <- NULL
            }
            fit <- tryCatch(fit_at(power, start), error = function(e) NULL)
            if (is.null(fit)) {
                result <- list(logLik = NA_real_, dispersion = NA_real_, fit = NULL)
            } else {
                fits[[key]] <<- fit
                result <- c(dispersion_mle(fit$y, stats::fitted(fit), fit$prior.weights, power),
                            list(fit = fit))
            }
        }
        evaluated[[key]] <- result
        result
    }
    profile_value <- function(power) {
        value <- profile_at(power)$logLik
        if (is.finite(value)) value else -Inf
    }

    grid_powers <- if (length(grid) == 1) {
        if (grid > 0) seq(interval[1], interval[2], length.out = grid) else numeric(0)
    } else {
        grid
    }
    for (power in grid_powers) profile_value(power)
    best <- stats::optimize(profile_value, interval, maximum = TRUE, tol = 1e-5)
    power <- best$maximum
    at_best <- profile_at(power)
    if (!is.finite(at_best$logLik)) stop("the log-likelihood could not be evaluated")

    # The likelihood-ratio interval: where the profile falls by the quantile.
    drop <- stats::qchisq(level, 1) / 2
    falls <- function(p) profile_value(p) - (at_best$logLik - drop)
    side <- function(end) {
        if (falls(end) > 0) return(NA_real_)
        range <- sort(c(power, end))
        stats::uniroot(falls, range, tol = 1e-5)$root
    }
    ci <- c(side(interval[1]), side(interval[2]))
    names(ci) <- sprintf("%g%%", 100 * c((1 - level) / 2, (1 + level) / 2))

    fit <- at_best$fit
    y_used <- if (is.null(fit)) y else fit$y
    mean_used <- if (is.null(fit)) mean else stats::fitted(fit)
    weights_used <- if (is.null(fit)) prior else fit$prior.weights
    se <- information_se(y_used, mean_used, weights_used, at_best$dispersion, power)

    keys <- ls(evaluated)
    profile <- data.frame(
        power = vapply(keys, function(k) as.numeric(k), 0),
        logLik = vapply(keys, function(k) evaluated[[k]]$logLik, 0),
        dispersion = vapply(keys, function(k) evaluated[[k]]$dispersion, 0))
    profile <- profile[order(profile$power), ]
    rownames(profile) <- NULL

    structure(list(power = power, dispersion = at_best$dispersion, logLik = at_best$logLik,
                   ci = ci, level = level, se = se, profile = profile, fit = fit,
                   y = y_used, mean = mean_used, weights = weights_used,
                   df = (if (is.null(fit)) 0L else fit$rank) + 2L,
                   nobs = sum(weights_used != 0), call = call),
              class = "tweedie_profile")
}

# The maximum-likelihood dispersion phi given the means, with prior weights
# w (each observation's dispersion phi / w), and the log-likelihood there.
# Newton steps in log phi, from the Pearson estimate, with the derivatives of
# the log-density; a bracketing search where they fail.
dispersion_mle <- function(y, mean, weights, power) {
    keep <- weights > 0
    y <- y[keep]
    mean <- mean[keep]
    weights <- weights[keep]
    log_likelihood <- function(log_phi) sum(dtweedie(y, mean, exp(log_phi) / weights, power, log = TRUE))
    pearson <- sum(weights * (y - mean)^2 / mean^power) / length(y)
    log_phi <- log(if (is.finite(pearson) && pearson > 0) pearson else 1)
    for (iteration in 1:50) {
        phi <- exp(log_phi)
        d <- dtweedie_derivatives(y, mean, phi / weights, power)
        # d/d log phi of log f(y; mu, phi / w): phi / w times the derivative in
        # the observation's own dispersion.
        scale <- phi / weights
        gradient <- sum(scale * d[, "dispersion"])
        curvature <- sum(scale^2 * d[, "dispersion.dispersion"] + scale * d[, "dispersion"])
        if (!is.finite(gradient) || !is.finite(curvature) || curvature >= 0) break
        step <- -gradient / curvature
        step <- max(-2, min(2, step))
        log_phi <- log_phi + step
        if (abs(step) < 1e-10) {
            return(list(logLik = log_likelihood(log_phi), dispersion = exp(log_phi)))
        }
    }
    best <- stats::optimize(log_likelihood, log_phi + c(-8, 8), maximum = TRUE, tol = 1e-10)
    list(logLik = best$objective, dispersion = exp(best$maximum))
}

# Standard errors of (dispersion, power) from the observed information with
# the means held fixed.
information_se <- function(y, mean, weights, dispersion, power) {
    keep <- weights > 0
    w <- weights[keep]
    d <- dtweedie_derivatives(y[keep], mean[keep], dispersion / w, power)
    information <- -matrix(c(sum(d[, "dispersion.dispersion"] / w^2),
                             sum(d[, "dispersion.power"] / w),
                             sum(d[, "dispersion.power"] / w),
                             sum(d[, "power.power"])), 2)
    covariance <- tryCatch(solve(information), error = function(e) matrix(NA_real_, 2, 2))
    c(dispersion = sqrt(covariance[1, 1]), power = sqrt(covariance[2, 2]))
}

#' @export
print.tweedie_profile <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("Tweedie model: power and dispersion by maximum likelihood\n")
    if (!is.null(x$fit)) cat("Mean model: ", deparse(stats::formula(x$fit)), "\n", sep = "")
    estimates <- cbind(Estimate = c(power = x$power, dispersion = x$dispersion),
                       `Std. Error` = x$se[c("power", "dispersion")])
    print(estimates, digits = digits)
    cat(sprintf("%g%% likelihood-ratio interval for the power: [%s, %s]\n", 100 * x$level,
                format(x$ci[1], digits = digits), format(x$ci[2], digits = digits)))
    cat(sprintf("log-likelihood: %s (df = %d), AIC: %s\n", format(x$logLik, digits = digits + 3),
                x$df, format(-2 * x$logLik + 2 * x$df, digits = digits + 3)))
    invisible(x)
}

#' @export
plot.tweedie_profile <- function(x, xlab = "power", ylab = "profile log-likelihood", ...) {
    profile <- x$profile[is.finite(x$profile$logLik), ]
    graphics::plot(profile$power, profile$logLik, type = "b", pch = 20, xlab = xlab,
                   ylab = ylab, ...)
    graphics::abline(v = x$power, lty = 2)
    graphics::abline(h = x$logLik - stats::qchisq(x$level, 1) / 2, lty = 3)
    ci <- x$ci[is.finite(x$ci)]
    if (length(ci) > 0) graphics::abline(v = ci, lty = 3, col = "grey40")
    invisible(x)
}

#' @export
logLik.tweedie_profile <- function(object, ...) {
    structure(object$logLik, df = object$df, nobs = object$nobs, class = "logLik")
}

#' Log-likelihood of a Tweedie generalized linear model
#'
#' The log-likelihood of a \code{\link{glm}} fitted with the
#' \code{\link[statmod]{tweedie}} family of \pkg{statmod}, evaluated with
#' \code{\link{dtweedie}}, as a \code{"logLik"} object, so that
#' \code{\link{AIC}} and \code{\link{BIC}} evaluate it, and
#' \code{tweedie_AIC()} compares several such models as \code{AIC()} compares
#' models (statmod's family leaves the AIC of a Tweedie \code{glm} as
#' \code{NA}).
#'
#' @param object a \code{glm} with a \code{statmod::tweedie} family.
#' @param dispersion the dispersion; \code{NULL} (the default) estimates it
#'   by maximum likelihood given the fitted means and counts it as a
#'   parameter.
#' @param power_estimated whether the power was estimated from the same data
#'   (for instance by \code{\link{tweedie_profile}}): if so it counts as a
#'   parameter too.
#' @return \code{tweedie_logLik}: a \code{"logLik"} object with attributes
#'   \code{df} (the coefficients, plus the dispersion and the power where
#'   estimated), \code{nobs}, and \code{dispersion}; \code{AIC} and
#'   \code{BIC} take it.
#' @examples
#' if (requireNamespace("statmod", quietly = TRUE)) {
#'     set.seed(2)
#'     x <- runif(500)
#'     y <- rtweedie(500, mean = exp(1 + x), dispersion = 1, power = 1.5)
#'     small <- glm(y ~ 1, family = statmod::tweedie(var.power = 1.5, link.power = 0))
#'     large <- glm(y ~ x, family = statmod::tweedie(var.power = 1.5, link.power = 0))
#'     AIC(tweedie_logLik(large))
#'     tweedie_AIC(small, large)
#' }
#' @export
tweedie_logLik <- function(object, dispersion = NULL, power_estimated = FALSE) {
    power <- family_power(object)
    y <- object$y
    mean <- stats::fitted(object)
    weights <- object$prior.weights
    estimated <- is.null(dispersion)
    if (estimated) {
        value <- dispersion_mle(y, mean, weights, power)
        dispersion <- value$dispersion
        log_likelihood <- value$logLik
    } else {
        keep <- weights > 0
        log_likelihood <- sum(dtweedie(y[keep], mean[keep], dispersion / weights[keep], power,
                                       log = TRUE))
    }
    structure(log_likelihood, df = object$rank + estimated + isTRUE(power_estimated),
              nobs = sum(weights != 0), dispersion = dispersion, class = "logLik")
}

#' @rdname tweedie_logLik
#' @param ... for \code{tweedie_AIC}, more \code{glm} fits to compare.
#' @param k the penalty per parameter, as in \code{\link{AIC}}.
#' @return \code{tweedie_AIC}: as \code{\link{AIC}}, the AIC of one model,
#'   or a data frame with columns \code{df} and \code{AIC} and one row per
#'   model.
#' @export
tweedie_AIC <- function(object, ..., dispersion = NULL, power_estimated = FALSE, k = 2) {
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

# The power of a glm's statmod::tweedie family.
family_power <- function(object) {
    family <- object$family
    if (is.null(family) || family$family != "Tweedie") {
        stop("`object` must be a glm fitted with the statmod::tweedie family")
    }
    get("var.power", envir = environment(family$variance))
}

#' Randomized quantile residuals of a Tweedie model
#'
#' The randomized quantile residuals of Dunn and Smyth (1996): each response
#' is mapped through its fitted distribution function, uniformly at random
#' below the point mass for zeros, and then to the standard normal scale. If
#' the model is right they are exactly standard normal. The tail on the side
#' of each observation is taken on the log scale (\code{\link{ptweedie}} with
#' \code{lower.tail = FALSE, log.p = TRUE} above the median), so an extreme
#' observation gets a finite residual.
#'
#' @param object a \code{"tweedie_profile"} fit, or a \code{glm} with a
#'   \code{statmod::tweedie} family.
#' @param dispersion the dispersion; by default the fit's (a
#'   \code{tweedie_profile}) or the maximum-likelihood estimate given the
#'   fitted means (a \code{glm}).
#' @return A numeric vector of residuals, one per observation with a
#'   positive prior weight.
#' @references Dunn, P. K. and Smyth, G. K. (1996). Randomized quantile
#'   residuals. \emph{Journal of Computational and Graphical Statistics}, 5,
#'   236--244.
#' @examples
#' if (requireNamespace("statmod", quietly = TRUE)) {
#'     set.seed(3)
#'     x <- runif(1000)
#'     y <- rtweedie(1000, mean = exp(x), dispersion = 1, power = 1.4)
#'     fit <- glm(y ~ x, family = statmod::tweedie(var.power = 1.4, link.power = 0))
#'     qqnorm(tweedie_residuals(fit))
#' }
#' @export
tweedie_residuals <- function(object, dispersion = NULL) {
    if (inherits(object, "tweedie_profile")) {
        y <- object$y
        mean <- object$mean
        weights <- object$weights
        power <- object$power
        if (is.null(dispersion)) dispersion <- object$dispersion
    } else {
        power <- family_power(object)
        y <- object$y
        mean <- stats::fitted(object)
        weights <- object$prior.weights
        if (is.null(dispersion)) dispersion <- dispersion_mle(y, mean, weights, power)$dispersion
    }
    keep <- weights > 0
    y <- y[keep]
    mean <- mean[keep]
    phi <- dispersion / weights[keep]
    log_lower <- ptweedie(y, mean, phi, power, log.p = TRUE)
    zero <- y == 0
    # Zeros: uniform on (0, P(Y = 0)), on the log scale.
    log_lower[zero] <- log_lower[zero] + log(stats::runif(sum(zero)))
    residuals <- stats::qnorm(log_lower, log.p = TRUE)
    upper <- !zero & log_lower > log(0.5)
    if (any(upper)) {
        log_upper <- ptweedie(y[upper], mean[upper], phi[upper], power, lower.tail = FALSE,
                              log.p = TRUE)
        residuals[upper] <- stats::qnorm(log_upper, lower.tail = FALSE, log.p = TRUE)
    }
    residuals
}
