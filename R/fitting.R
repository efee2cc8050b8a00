#' Fit the power and dispersion of a Tweedie model by maximum likelihood
#'
#' Estimates the power \eqn{p} (\eqn{1 < p < 2}) and the dispersion
#' \eqn{\phi} of a model with Tweedie errors by maximising the profile
#' log-likelihood of the power. For each trial power the mean is fitted as
#' \code{\link{glm}} fits it with the \code{\link[statmod]{tweedie}} family
#' of \pkg{statmod} (iteratively reweighted least squares, from the model
#' frame built once, warm-started from the previous power; or the means are
#' taken as given), the dispersion is estimated by maximum likelihood given
#' the means, and the log-likelihood is evaluated with \code{\link{dtweedie}}.
#' Because the coefficients and the dispersion maximise it, the slope of this
#' profile in the power is the partial derivative of the log-likelihood
#' (\code{\link{dtweedie_derivatives}}); the estimate is the root of that
#' slope next to the best point of \code{grid}, and the likelihood-ratio
#' confidence interval is found by Newton steps on the profile, where it has
#' fallen by \code{qchisq(level, 1) / 2}. The returned \code{fit} is the
#' \code{glm} itself at the estimated power.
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
#' @param maximize if \code{FALSE}, only the grid is evaluated: the estimate
#'   is its best power and no interval is computed.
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
                            level = 0.95, grid = 10, maximize = TRUE, ...) {
    call <- match.call()
    stopifnot(length(interval) == 2, interval[1] > 1, interval[2] < 2,
              interval[1] < interval[2], level > 0, level < 1)
    if (is.null(mean)) {
        if (!requireNamespace("statmod", quietly = TRUE)) {
            stop("fitting the mean needs package 'statmod'")
        }
        # The model frame and matrix once; each trial power is then one IRLS.
        glm_call <- call
        glm_call[[1L]] <- quote(stats::glm)
        glm_call[c("link.power", "mean", "interval", "level", "grid", "maximize")] <- NULL
        caller <- parent.frame()
        glm_call$family <- statmod::tweedie(var.power = 1.5, link.power = link.power)
        frame_call <- glm_call
        frame_call$method <- "model.frame"
        frame <- eval(frame_call, caller)
        contrasts <- if (is.null(glm_call$contrasts)) NULL else eval(glm_call$contrasts, caller)
        design <- list(x = stats::model.matrix(attr(frame, "terms"), frame, contrasts),
                       y = as.numeric(stats::model.response(frame, "numeric")))
        n <- length(design$y)
        design$weights <- stats::model.weights(frame)
        if (is.null(design$weights)) design$weights <- rep(1, n)
        design$offset <- stats::model.offset(frame)
        if (is.null(design$offset)) design$offset <- rep(0, n)
        design$groups <- design_groups(design$x)
        y <- design$y
        prior <- design$weights
    } else {
        y <- as.numeric(formula)
        prior <- if (missing(weights)) rep(1, length(y)) else as.numeric(weights)
        mean <- rep_len(as.numeric(mean), length(y))
        design <- NULL
    }

    # The profile at one power, remembered. Its slope in the power is the
    # partial derivative of the log-likelihood there: the coefficients and the
    # dispersion maximise it, so their own changes contribute nothing.
    evaluated <- new.env()
    last_coefficients <- NULL
    # The dispersions found so far, by power: a new power starts its Newton
    # steps from the line through the two nearest (log dispersion linear in
    # the power), or from the nearest alone.
    found <- list(power = numeric(0), log_dispersion = numeric(0))
    dispersion_start <- function(power) {
        if (length(found$power) == 0) return(NULL)
        nearest <- order(abs(found$power - power))[seq_len(min(2, length(found$power)))]
        if (length(nearest) == 1 || found$power[nearest[1]] == found$power[nearest[2]]) {
            return(exp(found$log_dispersion[nearest[1]]))
        }
        slope <- diff(found$log_dispersion[nearest]) / diff(found$power[nearest])
        exp(found$log_dispersion[nearest[1]] + slope * (power - found$power[nearest[1]]))
    }
    profile_at <- function(power) {
        key <- sprintf("%.12f", power)
        if (!is.null(evaluated[[key]])) return(evaluated[[key]])
        means <- mean
        if (!is.null(design)) {
            family <- statmod::tweedie(var.power = power, link.power = link.power)
            means <- tryCatch(irls(design, family, last_coefficients),
                              error = function(e) NULL)
            if (!is.null(means)) last_coefficients <<- attr(means, "coefficients")
        }
        result <- if (is.null(means)) {
            list(logLik = NA_real_, dispersion = NA_real_, slope = NA_real_)
        } else {
            at <- dispersion_mle(y, means, prior, power, dispersion_start(power))
            if (is.finite(at$dispersion) && at$dispersion > 0) {
                found$power <<- c(found$power, power)
                found$log_dispersion <<- c(found$log_dispersion, log(at$dispersion))
            }
            # The slope guides the search for the maximum and the interval;
            # a grid alone does not need it.
            slope <- if (maximize) power_score(y, means, prior, at$dispersion, power) else NA_real_
            c(at, list(slope = slope,
                       coefficients = list(attr(means, "coefficients"))))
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
        sort(grid)
    }
    grid_values <- vapply(grid_powers, profile_value, 0)
    if (!maximize) {
        if (length(grid_powers) == 0) stop("`maximize = FALSE` needs a grid of powers")
        power <- grid_powers[which.max(grid_values)]
    } else {
        power <- maximize_profile(profile_at, profile_value, interval, grid_powers, grid_values)
    }
    at_best <- profile_at(power)
    if (!is.finite(at_best$logLik)) stop("the log-likelihood could not be evaluated")

    # The likelihood-ratio interval: where the profile falls by the quantile.
    ci <- c(NA_real_, NA_real_)
    if (maximize) {
        target <- at_best$logLik - stats::qchisq(level, 1) / 2
        ci <- c(profile_crossing(profile_at, target, power, interval[1]),
                profile_crossing(profile_at, target, power, interval[2]))
    }
    names(ci) <- sprintf("%g%%", 100 * c((1 - level) / 2, (1 + level) / 2))

    fit <- NULL
    mean_used <- mean
    if (!is.null(design)) {
        # The glm at the estimated power, for its summary, predictions and
        # residuals; its means are those of the profile to the IRLS tolerance,
        # and the dispersion and log-likelihood are taken from it.
        # The call names the family by its constructor, so that the fit prints
        # and updates as one fitted by hand; the start values from the IRLS
        # are passed through an environment and left out of the call.
        glm_call$family <- bquote(statmod::tweedie(var.power = .(power),
                                                   link.power = .(link.power)))
        environment <- new.env(parent = caller)
        start <- if (is.null(at_best$coefficients)) NULL else at_best$coefficients[[1]]
        if (is.null(glm_call$start) && !is.null(start) && !anyNA(start)) {
            environment$.pelmora_start <- start
            glm_call$start <- quote(.pelmora_start)
        }
        fit <- eval(glm_call, environment)
        if (identical(fit$call$start, quote(.pelmora_start))) fit$call$start <- NULL
        mean_used <- stats::fitted(fit)
        at_best[c("logLik", "dispersion")] <- dispersion_mle(y, mean_used, prior, power)
    }
    se <- information_se(y, mean_used, prior, at_best$dispersion, power)

    keys <- ls(evaluated)
    profile <- data.frame(
        power = vapply(keys, function(k) as.numeric(k), 0),
        logLik = vapply(keys, function(k) evaluated[[k]]$logLik, 0),
        dispersion = vapply(keys, function(k) evaluated[[k]]$dispersion, 0))
    profile <- profile[order(profile$power), ]
    rownames(profile) <- NULL

    structure(list(power = power, dispersion = at_best$dispersion, logLik = at_best$logLik,
                   ci = ci, level = level, se = se, profile = profile, fit = fit,
                   y = y, mean = mean_used, weights = prior,
                   df = (if (is.null(fit)) 0L else fit$rank) + 2L,
                   nobs = sum(prior != 0), call = call),
              class = "tweedie_profile")
}

# Rows of the model matrix that repeat (factor covariates only, say) share
# their rows in the normal equations: X'WX = sum over distinct rows x_g of
# (sum of their weights) x_g x_g'. NULL where fewer than half the rows repeat.
design_groups <- function(x) {
    # Rows are keyed by a linear combination with irrational-looking
    # weights (not random: the user's random number stream is left alone),
    # and the grouping is confirmed row by row, so that a collision only
    # costs the grouping.
    key <- drop(x %*% sqrt(seq_len(ncol(x)) + 1))
    first <- !duplicated(key)
    if (sum(first) > nrow(x) / 2) return(NULL)
    id <- match(key, key[first])
    rows <- x[first, , drop = FALSE]
    if (!all(x == rows[id, , drop = FALSE])) return(NULL)
    list(id = id, rows = rows)
}

# Fitted means of the glm by iteratively reweighted least squares, solved by
# Cholesky factors of the (grouped) normal equations, from `start` where
# given; convergence as glm.fit's (relative change of the deviance below
# 1e-8). Falls back to glm.fit where the equations are singular or the
# iteration does not settle. The coefficients are attached.
irls <- function(design, family, start) {
    x <- design$x
    y <- design$y
    w <- design$weights
    p <- get("var.power", envir = environment(family$variance))
    offset <- design$offset
    groups <- design$groups
    # The Tweedie deviance
    #   2 sum w (y^(2-p) / ((1-p)(2-p)) - y mu^(1-p) / (1-p) + mu^(2-p) / (2-p)),
    # its first term computed once.
    constant <- sum(w * y^(2 - p)) / ((1 - p) * (2 - p))
    # An iteration's state at the linear predictor eta: the means, the
    # deviance, and the weighted least-squares problem (the working weights
    # and weighted working responses, summed over the rows of a covariate
    # pattern when the rows are grouped).
    state_at <- function(eta) {
        mu <- family$linkinv(eta)
        derivative <- family$mu.eta(eta)
        working_weight <- w * derivative^2 / family$variance(mu)
        working_response <- eta - offset + (y - mu) / derivative
        mu_1p <- mu^(1 - p)
        deviance <- 2 * (constant + sum(w * (mu * mu_1p / (2 - p) - y * mu_1p / (1 - p))))
        weighted_response <- working_weight * working_response
        if (!is.null(groups)) {
            sums <- rowsum(cbind(working_weight, weighted_response), groups$id, reorder = FALSE)
            working_weight <- sums[, 1]
            weighted_response <- sums[, 2]
        }
        list(mu = function() mu, deviance = deviance, weight = working_weight,
             weighted_response = weighted_response)
    }
    # With the log link (statmod's "mu^0") and grouped rows, a row's mean is
    # E o and its mu^(2-p) is F q, with E = exp(x b) and F = exp((2 - p) x b)
    # of its pattern and o = exp(offset), q = exp((2 - p) offset) its own.
    # The weight w mu.eta^2 / mu^p is w mu^(2-p), and every sum an iteration
    # needs is then E or F of a pattern times a sum over its rows that does
    # not change with b:
    #   sum w mu^(2-p) = F A,  A = sum w q,
    #   sum w mu^(2-p) z = F ((x b - 1) A + B / E),  B = sum w q y / o,
    # for the working response z = x b + y / mu - 1, and the deviance's
    # sums are sum F A / (2 - p) - sum F B / (E (1 - p)). So after one pass
    # over the rows per power, an iteration costs one pass over the patterns.
    # Where a mean might fall below the family's floor (it clamps means at
    # the machine epsilon) the rows are used.
    by_pattern <- identical(family$link, "mu^0") && !is.null(groups)
    if (by_pattern) {
        exp_offset <- exp(offset)
        scaled <- w * exp((2 - p) * offset)
        pattern_sums <- rowsum(cbind(scaled, scaled * y / exp_offset), groups$id,
                               reorder = FALSE)
        sum_a <- pattern_sums[, 1]
        sum_b <- pattern_sums[, 2]
        lowest_offset <- min(exp_offset)
    }
    state_of <- function(coefficients) {
        if (is.null(groups)) return(state_at(drop(x %*% coefficients) + offset))
        linear <- drop(groups$rows %*% coefficients)
        if (!by_pattern) return(state_at(linear[groups$id] + offset))
        e <- exp(linear)
        if (!isTRUE(all(e * lowest_offset >= .Machine$double.eps))) {
            return(state_at(linear[groups$id] + offset))
        }
        f <- exp((2 - p) * linear)
        deviance <- 2 * (constant + sum(f * sum_a) / (2 - p) - sum(f * sum_b / e) / (1 - p))
        list(mu = function() e[groups$id] * exp_offset, deviance = deviance,
             weight = f * sum_a, weighted_response = f * ((linear - 1) * sum_a + sum_b / e))
    }
    fallback <- function() {
        # glm.fit's own warning of non-convergence is left to the glm fitted
        # at the estimate.
        fit <- suppressWarnings(stats::glm.fit(x, y, w, offset = offset, family = family,
                                               start = if (!anyNA(start)) start))
        structure(fit$fitted.values, coefficients = fit$coefficients)
    }
    state <- if (is.null(start) || anyNA(start)) {
        state_at(family$linkfun((y + mean(y)) / 2))
    } else {
        state_of(start)
    }
    rows <- if (is.null(groups)) x else groups$rows
    deviance_old <- Inf
    coefficients_old <- NULL
    for (iteration in 1:50) {
        normal <- crossprod(rows, rows * state$weight)
        factor <- tryCatch(chol(normal), error = function(e) NULL)
        if (is.null(factor)) return(fallback())
        coefficients <- backsolve(factor, forwardsolve(t(factor),
                                                      crossprod(rows, state$weighted_response)))
        state <- state_of(coefficients)
        # A step that raises the deviance is halved, as glm2 and glm.fit (for
        # infinite deviances) do.
        for (halving in seq_len(if (is.null(coefficients_old)) 0 else 30)) {
            if (is.finite(state$deviance) && state$deviance <= deviance_old * (1 + 1e-12)) break
            coefficients <- (coefficients + coefficients_old) / 2
            state <- state_of(coefficients)
        }
        if (!is.finite(state$deviance)) return(fallback())
        coefficients_old <- coefficients
        if (abs(state$deviance - deviance_old) / (abs(state$deviance) + 0.1) < 1e-8) {
            return(structure(state$mu(), coefficients = drop(coefficients)))
        }
        deviance_old <- state$deviance
    }
    fallback()
}

# The power that maximises the profile: the root of its slope, bracketed by
# the best point of the grid and its neighbours (or the interval), found by
# uniroot(); an end of the interval where the slope does not change sign.
maximize_profile <- function(profile_at, profile_value, interval, grid_powers, grid_values) {
    slope <- function(p) {
        value <- profile_at(p)$slope
        if (is.finite(value)) value else NA_real_
    }
    lower <- interval[1]
    upper <- interval[2]
    if (length(grid_powers) > 0 && any(is.finite(grid_values))) {
        best <- which.max(grid_values)
        if (best > 1) lower <- grid_powers[best - 1]
        if (best < length(grid_powers)) upper <- grid_powers[best + 1]
    }
    at_lower <- slope(lower)
    at_upper <- slope(upper)
    if (is.na(at_lower) || is.na(at_upper)) {
        return(stats::optimize(profile_value, c(lower, upper), maximum = TRUE,
                               tol = 1e-6)$maximum)
    }
    if (at_lower <= 0) return(lower)
    if (at_upper >= 0) return(upper)
    stats::uniroot(slope, c(lower, upper), f.lower = at_lower, f.upper = at_upper,
                   tol = 1e-7)$root
}

# The power between `from` (the maximum) and `end` where the profile falls to
# `target`: safeguarded Newton steps with the profile's slope, bisecting the
# bracket where a step leaves it. NA where the profile stays above the
# target up to `end`.
profile_crossing <- function(profile_at, target, from, end) {
    value <- function(p) profile_at(p)$logLik - target
    at_end <- value(end)
    if (!is.finite(at_end) || at_end > 0) return(NA_real_)
    inside <- from
    outside <- end
    p <- from + sign(end - from) * min(abs(end - from) / 2, 0.02)
    for (iteration in 1:60) {
        h <- value(p)
        if (!is.finite(h)) h <- -Inf
        if (abs(h) < 1e-7 || abs(outside - inside) < 1e-9) return(p)
        if (h > 0) inside <- p else outside <- p
        slope <- profile_at(p)$slope
        step <- if (is.finite(h) && is.finite(slope) && slope != 0) -h / slope else NA
        proposal <- p + step
        if (is.na(proposal) || (proposal - inside) * (proposal - outside) >= 0) {
            proposal <- (inside + outside) / 2
        }
        p <- proposal
    }
    p
}

# An observation at zero has log-density -w mu^(2 - p) / (phi (2 - p)), for
# prior weight w: the zeros of a sample add -C / phi to the log-likelihood,
# with C below, and need no series. Claims data are mostly zeros.
zero_weight <- function(mean, weights, power) {
    if (length(mean) == 0) return(0)
    sum(weights * mean^(2 - power)) / (2 - power)
}

# The observations with a positive prior weight, as the zeros (closed forms)
# and the others (the density). Zeros are a point mass only for powers from
# 1 to 2: at power 0 a zero is an ordinary value, and from power 2 on it has
# density 0.
observed_parts <- function(y, weights, power) {
    keep <- weights > 0
    zero <- keep & y == 0 & power >= 1 & power < 2
    list(zero = zero, positive = keep & !zero)
}

# The maximum-likelihood dispersion phi given the means, with prior weights
# w (each observation's dispersion phi / w), and the log-likelihood there.
# Newton steps in log phi, from `start` or the Pearson estimate, with the derivatives of
# the log-density; a bracketing search where they fail.
dispersion_mle <- function(y, mean, weights, power, start = NULL) {
    keep <- weights > 0
    if (!is.null(start) && is.finite(start) && start > 0) {
        log_phi <- log(start)
    } else {
        pearson <- sum(weights[keep] * (y[keep] - mean[keep])^2 / mean[keep]^power) / sum(keep)
        log_phi <- log(if (is.finite(pearson) && pearson > 0) pearson else 1)
    }
    parts <- observed_parts(y, weights, power)
    zeros <- zero_weight(mean[parts$zero], weights[parts$zero], power)
    y <- y[parts$positive]
    mean <- mean[parts$positive]
    weights <- weights[parts$positive]
    log_likelihood <- function(log_phi) {
        phi <- exp(log_phi)
        sum(dtweedie(y, mean, phi / weights, power, log = TRUE)) - zeros / phi
    }
    for (iteration in 1:50) {
        phi <- exp(log_phi)
        d <- log_density_derivatives(y, mean, phi / weights, power, with_power = FALSE)
        # d/d log phi of log f(y; mu, phi / w): phi / w times the derivative in
        # the observation's own dispersion; the zeros' -C / phi gives C / phi
        # and -C / phi.
        scale <- phi / weights
        gradient <- sum(scale * d[, "dispersion"]) + zeros / phi
        curvature <- sum(scale^2 * d[, "dispersion.dispersion"] + scale * d[, "dispersion"]) -
            zeros / phi
        if (!is.finite(gradient) || !is.finite(curvature) || curvature >= 0) break
        step <- -gradient / curvature
        step <- max(-2, min(2, step))
        log_phi <- log_phi + step
        # Newton's steps converge quadratically: after a step below 1e-7
        # the error in log phi is of the order of its square.
        if (abs(step) < 1e-7) {
            return(list(logLik = log_likelihood(log_phi), dispersion = exp(log_phi)))
        }
    }
    best <- stats::optimize(log_likelihood, log_phi + c(-8, 8), maximum = TRUE, tol = 1e-10)
    list(logLik = best$objective, dispersion = exp(best$maximum))
}

# The partial derivative of the log-likelihood in the power at dispersion
# phi: the series' derivatives for the positive observations, the closed
# form for the zeros (d/dp of -w mu^u / (phi u), u = 2 - p, is
# w mu^u (u log mu - 1) / (phi u^2)).
power_score <- function(y, mean, weights, dispersion, power) {
    parts <- observed_parts(y, weights, power)
    zero <- parts$zero
    positive <- parts$positive
    u <- 2 - power
    m <- mean[zero]
    zeros <- sum(weights[zero] * m^u * (u * log(m) - 1)) / (dispersion * u^2)
    d <- dtweedie_derivatives(y[positive], mean[positive], dispersion / weights[positive], power)
    sum(d[, "power"]) + zeros
}

# Standard errors of (dispersion, power) from the observed information with
# the means held fixed. The zeros' log-density -w mu^u / (phi u), u = 2 - p,
# has second derivatives -2 w mu^u / (u phi^3) in phi, -w mu^u (u L - 1) /
# (phi^2 u^2) in phi and p, and -w mu^u (u^2 L^2 - 2 u L + 2) / (phi u^3) in
# p, L = log mu.
information_se <- function(y, mean, weights, dispersion, power) {
    parts <- observed_parts(y, weights, power)
    zero <- parts$zero
    positive <- parts$positive
    w <- weights[positive]
    d <- dtweedie_derivatives(y[positive], mean[positive], dispersion / w, power)
    u <- 2 - power
    m <- mean[zero]
    log_m <- log(m)
    scaled <- weights[zero] * m^u
    phi <- dispersion
    dispersion_dispersion <- sum(d[, "dispersion.dispersion"] / w^2) -
        2 * sum(scaled) / (u * phi^3)
    dispersion_power <- sum(d[, "dispersion.power"] / w) -
        sum(scaled * (u * log_m - 1)) / (phi^2 * u^2)
    power_power <- sum(d[, "power.power"]) -
        sum(scaled * ((u * log_m)^2 - 2 * u * log_m + 2)) / (phi * u^3)
    information <- -matrix(c(dispersion_dispersion, dispersion_power,
                             dispersion_power, power_power), 2)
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
#'   parameter. At power 1, where the likelihood is positive only for
#'   dispersions that put every response on the lattice of counts, the
#'   default is the Poisson law's dispersion 1, not counted as a parameter
#'   (the logLik of a Poisson \code{glm}).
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
    dispersion <- default_dispersion(dispersion, power)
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

# At power 1 the likelihood is positive only where every y / phi is a whole
# count, so it has no maximum in a continuous dispersion: the Poisson law's
# dispersion 1 is taken, as for a Poisson glm, and not counted as estimated.
default_dispersion <- function(dispersion, power) {
    if (is.null(dispersion) && power == 1) 1 else dispersion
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
#' across the jump of the distribution function at a point mass (the zeros;
#' at power 1 every count), and then to the standard normal scale. If
#' the model is right they are exactly standard normal. The tail on the side
#' of each observation is taken on the log scale (\code{\link{ptweedie}} with
#' \code{lower.tail = FALSE, log.p = TRUE} above the median), so an extreme
#' observation gets a finite residual.
#'
#' @param object a \code{"tweedie_profile"} fit, or a \code{glm} with a
#'   \code{statmod::tweedie} family.
#' @param dispersion the dispersion; by default the fit's (a
#'   \code{tweedie_profile}) or the maximum-likelihood estimate given the
#'   fitted means (a \code{glm}; at power 1, the Poisson law's 1, as in
#'   \code{\link{tweedie_logLik}}).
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
        dispersion <- default_dispersion(dispersion, power)
        if (is.null(dispersion)) dispersion <- dispersion_mle(y, mean, weights, power)$dispersion
    }
    keep <- weights > 0
    y <- y[keep]
    mean <- mean[keep]
    phi <- dispersion / weights[keep]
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
