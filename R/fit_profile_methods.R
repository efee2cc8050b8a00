# Methods for the result of tweedie_profile().

#' @importFrom stats coef confint fitted logLik nobs predict residuals vcov
#' @importFrom graphics plot
NULL

#' @export
print.tweedie_profile <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("Tweedie model: power and dispersion by maximum likelihood\n")
    if (!is.null(x$fit)) cat("Mean model: ", deparse(stats::formula(x$fit)), "\n", sep = "")
    estimates <- cbind(Estimate = c(power = x$power, dispersion = x$dispersion),
                       `Std. Error` = x$se[c("power", "dispersion")])
    print(estimates, digits = digits)
    if (x$power %in% c(0, 1)) {
        cat(sprintf("The isolated point at power %g has the highest likelihood.\n", x$power))
    } else {
        cat(sprintf("%g%% likelihood-ratio interval for the power: [%s, %s]\n", 100 * x$level,
                    format(x$ci[1], digits = digits), format(x$ci[2], digits = digits)))
    }
    cat(sprintf("log-likelihood: %s (df = %s), AIC: %s\n", format(x$logLik, digits = digits + 3),
                format(x$df, digits = digits),
                format(-2 * x$logLik + 2 * x$df, digits = digits + 3)))
    invisible(x)
}

#' Plot the profile log-likelihood of the power
#'
#' The profile log-likelihood of \code{\link{tweedie_profile}}: the powers
#' evaluated (points) joined by cubic pieces with the profile's slopes, the estimate
#' (dashed), the level at which the likelihood-ratio interval ends (dotted)
#' and the interval itself (shaded). By default the vertical axis shows the
#' profile from its maximum down to a few times the interval's drop, so that
#' the maximum and the interval are legible however low the profile falls
#' at the far powers; \code{full = TRUE} shows every point evaluated.
#'
#' @param x a \code{"tweedie_profile"} fit.
#' @param full whether to show every power evaluated (otherwise the region
#'   around the maximum).
#' @param xlab,ylab,main,xlim,ylim,... as for \code{\link{plot.default}}.
#' @return \code{x}, invisibly.
#' @export
plot.tweedie_profile <- function(x, full = FALSE, xlab = "power",
                                 ylab = "profile log-likelihood",
                                 main = "Profile log-likelihood of the power",
                                 xlim = NULL, ylim = NULL, ...) {
    profile <- x$profile[is.finite(x$profile$logLik), ]
    points <- profile[!(profile$power %in% c(0, 1)), ]
    drop <- stats::qchisq(x$level, 1) / 2
    if (is.null(ylim)) {
        ylim <- if (full) range(profile$logLik) else {
            c(max(min(profile$logLik), x$logLik - 4 * drop), x$logLik + 0.3 * drop)
        }
    }
    if (is.null(xlim)) {
        shown <- profile$power[profile$logLik >= ylim[1]]
        # The neighbours of the shown points as well, so that the curve
        # leaves the frame rather than ending inside it.
        ordered <- sort(points$power)
        inside <- which(ordered %in% shown)
        neighbours <- ordered[unique(pmin(pmax(c(inside - 1, inside + 1), 1), length(ordered)))]
        xlim <- range(c(shown, if (full) profile$power else neighbours, x$ci[is.finite(x$ci)]))
    }
    graphics::plot(profile$power, profile$logLik, type = "n", xlab = xlab, ylab = ylab,
                   main = main, xlim = xlim, ylim = ylim, ...)
    ci <- x$ci
    if (all(is.finite(ci))) {
        limits <- graphics::par("usr")
        graphics::rect(ci[1], limits[3], ci[2], limits[4], col = grDevices::grey(0.92),
                       border = NA)
    }
    if (nrow(points) >= 2) {
        # Cubic Hermite pieces with the profile's own slopes where they were
        # computed; else a spline that does not overshoot the points.
        curve <- if (all(is.finite(points$slope))) {
            stats::splinefunH(points$power, points$logLik, points$slope)
        } else {
            stats::splinefun(points$power, points$logLik, method = "monoH.FC")
        }
        along <- seq(min(points$power), max(points$power), length.out = 400)
        graphics::lines(along, curve(along))
    }
    graphics::points(profile$power, profile$logLik, pch = 20)
    graphics::abline(v = x$power, lty = 2)
    graphics::abline(h = x$logLik - drop, lty = 3)
    graphics::box()
    label <- if (all(is.finite(ci))) {
        sprintf("power %.4g, %g%% interval [%.4g, %.4g]", x$power, 100 * x$level, ci[1], ci[2])
    } else {
        sprintf("power %.4g", x$power)
    }
    graphics::mtext(label, side = 3, line = 0.3, cex = 0.8)
    invisible(x)
}

#' @export
logLik.tweedie_profile <- function(object, ...) {
    structure(object$logLik, df = object$df, nobs = object$nobs, class = "logLik")
}

#' @export
nobs.tweedie_profile <- function(object, ...) object$nobs

#' @export
coef.tweedie_profile <- function(object, ...) {
    c(if (!is.null(object$fit)) stats::coef(object$fit),
      dispersion = object$dispersion, power = object$power)
}

# The covariance of the mean model's coefficients at the profile's
# dispersion, and that of (dispersion, power) from the observed information
# with the means held fixed; the blocks are taken as independent.
#' @export
vcov.tweedie_profile <- function(object, ...) {
    blocks <- list(object$covariance)
    if (!is.null(object$fit)) {
        blocks <- c(list(summary(object$fit, dispersion = object$dispersion)$cov.scaled), blocks)
    }
    n <- sum(vapply(blocks, nrow, 0L))
    covariance <- matrix(0, n, n)
    at <- 0
    for (block in blocks) {
        index <- at + seq_len(nrow(block))
        covariance[index, index] <- block
        at <- at + nrow(block)
    }
    names <- names(stats::coef(object))
    dimnames(covariance) <- list(names, names)
    covariance
}

#' @export
confint.tweedie_profile <- function(object, parm, level = 0.95, ...) {
    estimates <- stats::coef(object)
    if (missing(parm)) parm <- names(estimates)
    if (is.numeric(parm)) parm <- names(estimates)[parm]
    z <- stats::qnorm((1 + level) / 2)
    se <- sqrt(diag(stats::vcov(object)))[parm]
    intervals <- cbind(estimates[parm] - z * se, estimates[parm] + z * se)
    # The power's own interval is the likelihood-ratio one, where it was
    # computed at this level.
    if ("power" %in% parm && isTRUE(all.equal(level, object$level))) {
        intervals[parm == "power", ] <- object$ci
    }
    dimnames(intervals) <- list(parm, sprintf("%g %%", 100 * c((1 - level) / 2, (1 + level) / 2)))
    intervals
}

#' @export
fitted.tweedie_profile <- function(object, ...) {
    stats::napredict(if (!is.null(object$fit)) object$fit$na.action, object$mean)
}

#' @export
residuals.tweedie_profile <- function(object, type = c("quantile", "deviance", "pearson",
                                                       "response"), ...) {
    type <- match.arg(type)
    if (type == "quantile") return(tweedie_residuals(object))
    y <- object$y
    mu <- object$mean
    w <- object$weights
    unit <- function() pmax(w * unit_deviance(y, mu, object$power), 0)
    residuals <- switch(type,
                        deviance = sign(y - mu) * sqrt(unit()),
                        pearson = (y - mu) * sqrt(w) / sqrt(mu^object$power),
                        response = y - mu)
    stats::naresid(if (!is.null(object$fit)) object$fit$na.action, residuals)
}

#' @export
predict.tweedie_profile <- function(object, newdata, type = c("link", "response"), ...) {
    if (is.null(object$fit)) {
        stop("the means were given, not fitted: there is no model to predict from")
    }
    type <- match.arg(type)
    if (missing(newdata)) return(stats::predict(object$fit, type = type, ...))
    stats::predict(object$fit, newdata = newdata, type = type, ...)
}

#' @export
summary.tweedie_profile <- function(object, ...) {
    structure(list(profile = object,
                   glm = if (!is.null(object$fit)) {
                       summary(object$fit, dispersion = object$dispersion)
                   }),
              class = "summary.tweedie_profile")
}

#' @export
print.summary.tweedie_profile <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    if (!is.null(x$glm)) {
        print(x$glm, digits = digits, ...)
        cat("(Dispersion: the maximum-likelihood estimate at the estimated power.)\n\n")
    }
    print(x$profile, digits = digits)
    invisible(x)
}
