#' Fit the power and dispersion of a Tweedie model by maximum likelihood
#'
#' Estimates the power \eqn{p} and the dispersion \eqn{\phi} of a model with
#' Tweedie errors by maximising the profile log-likelihood of the power. For
#' each trial power the mean is fitted as \code{\link{glm}} fits it with
#' \code{\link{tweedie_family}} (iteratively reweighted least squares, from
#' the model frame built once, warm-started from the previous power; or the
#' means are taken as given), the dispersion is estimated by maximum
#' likelihood given the means, and the log-likelihood is evaluated with
#' \code{\link{dtweedie}}. Because the coefficients and the dispersion
#' maximise it, the slope of this profile in the power is the partial
#' derivative of the log-likelihood (\code{\link{dtweedie_derivatives}} for
#' \eqn{1 < p < 2} where the series' moments are moderate, central
#' differences of the log-likelihood elsewhere and near powers 1 and 2);
#' the estimate is the root of that slope next to the best point of
#' \code{grid}, and the likelihood-ratio confidence interval is found by
#' Newton steps on the profile, where it has fallen by \code{qchisq(level,
#' 1) / 2}. The returned \code{fit} is the \code{glm} itself at the
#' estimated power.
#'
#' Any powers from 1 up can be searched. Responses with zeros need a power
#' below 2: powers of 2 and above give a zero probability zero, so an
#' \code{interval} that reaches 2 is cut to end at 1.99 (with a warning)
#' for such a response. A response without zeros may be fitted above 2 (the
#' gamma, inverse Gaussian and positive stable members). The normal (power
#' 0) and the Poisson (power 1, dispersion 1) models are isolated points of
#' the family: put 0 or 1 in \code{grid} to have them evaluated and compared
#' (an \code{interval} starting at 1 evaluates power 1 too); the estimate is
#' then the best of them and the maximum over the interval. A maximum at an
#' end of \code{interval} gets a warning: the profile may rise beyond it.
#'
#' The search does not depend on the response's units: it works with the
#' response divided by a power of 2 near its typical size (for \eqn{cY} the
#' power is that of \eqn{Y}, the dispersion \eqn{c^{2-p}}{c^(2-p)} times
#' its, and the log-likelihood less \eqn{\log c}{log c} per positive
#' response), and reports every estimate in the response's own units. Where
#' \code{glm} cannot fit the response in its own units (sizes beyond about
#' \eqn{10^{150}}{1e150} or below \eqn{10^{-150}}{1e-150}, where its
#' working weights overflow or underflow) \code{fit} is \code{NULL}, with a
#' warning, and the means are those of the profile's own fit.
#'
#' Where the fitted means reproduce the response (a constant response with
#' an intercept, or one mean per observation), the likelihood grows
#' without bound as the dispersion goes to 0: there is no estimate, and the
#' profile stops with an error.
#'
#' Prior weights \eqn{w_i} scale the dispersion, \eqn{\phi / w_i}, as in
#' \code{glm}; an exposure enters as an offset (log link) or as weights, as
#' the user chooses. Standard errors come from the observed information of
#' \eqn{(\phi, p)} at the estimates with the means held fixed.
#'
#' @param formula a model formula, as for \code{glm}; or, with \code{mean},
#'   the responses: a numeric vector, a column of \code{data} named bare, or
#'   a formula whose left side names them.
#' @param data,weights,offset,subset,na.action as for \code{\link{glm}}.
#' @param link.power the power of the link function (0: log link), as in
#'   \code{statmod::tweedie}.
#' @param mean fitted means, when the means are given instead of fitted (one
#'   per response, or one for all; looked up in \code{data} first): then
#'   \code{weights} (if given) are prior weights, a vector or a column of
#'   \code{data}.
#' @param df with \code{mean}, the degrees of freedom of the model that gave
#'   the means (its effective degrees of freedom, for a smooth fit), counted
#'   in the AIC with the dispersion and the power.
#' @param interval the range of powers searched: two increasing numbers
#'   from 1 up.
#' @param level the confidence level of the interval for the power.
#' @param grid the number of powers, evenly spaced over \code{interval}, at
#'   which the profile is also evaluated for the plot; or a vector of powers
#'   within \code{interval} (and the isolated points 0 and 1). Use \code{grid
#'   = 0} for none.
#' @param maximize if \code{FALSE}, only the grid is evaluated: the estimate
#'   is its best power and no interval is computed.
#' @param ... further arguments to \code{glm} (\code{control}, \code{start},
#'   ...).
#' @return An object of class \code{"tweedie_profile"}: a list with
#'   \code{power}, \code{dispersion}, \code{logLik} (the maximised
#'   log-likelihood), \code{ci} (the interval for the power; \code{NA} where
#'   the profile does not fall far enough within \code{interval}),
#'   \code{level}, \code{se} (standard errors of dispersion and power),
#'   \code{covariance} (their covariance), \code{profile} (a data frame of
#'   the powers evaluated, their profile log-likelihoods, dispersions and
#'   slopes in the power),
#'   \code{fit} (the \code{glm} at the estimated power; \code{NULL} for
#'   given means, or where \code{glm} cannot fit the response's units),
#'   \code{y}, \code{mean}, \code{weights}, \code{mean_df} (the mean model's
#'   degrees of freedom), \code{df} (all parameters: the mean model's,
#'   dispersion and power), \code{nobs} and \code{call}. Methods:
#'   \code{print}, \code{summary}, \code{plot}, \code{coef}, \code{vcov},
#'   \code{confint}, \code{fitted}, \code{residuals}, \code{predict},
#'   \code{logLik} (so \code{AIC} and \code{BIC}) and \code{nobs}.
#' @seealso \code{\link{tweedie_family}}, \code{\link{tweedie_logLik}}.
#' @examples
#' set.seed(1)
#' n <- 2000
#' x <- runif(n)
#' y <- rtweedie(n, mean = exp(1 + x), dispersion = 2, power = 1.6)
#' profile <- tweedie_profile(y ~ x, grid = 8)
#' profile
#' plot(profile)
#' confint(profile)
#' AIC(profile)
#' # Means from another model (here the same glm), with its degrees of freedom:
#' tweedie_profile(y, mean = fitted(profile), df = 2, grid = 0)
#' @export
tweedie_profile <- function(formula, data, weights, offset, subset, na.action,
                            link.power = 0, mean = NULL, df = 0, interval = c(1.01, 1.99),
                            level = 0.95, grid = 10, maximize = TRUE, ...) {
    call <- match.call()
    caller <- parent.frame()
    check_search(interval, level, grid)
    isolated <- if (length(grid) > 1) intersect(grid, c(0, 1)) else numeric(0)
    if (interval[1] == 1) isolated <- union(isolated, 1)
    if (is.null(call$mean)) {
        design <- model_design(call, caller, link.power)
        response <- list(y = design$y, weights = design$weights, mean = NULL, df = NULL)
    } else {
        given <- given_means(call, caller, missing(data), if (!missing(data)) data)
        if (!is.numeric(df) || length(df) != 1 || !is.finite(df) || df < 0) {
            stop("`df` must be one non-negative number", call. = FALSE)
        }
        design <- NULL
        response <- list(y = given$y, weights = given$weights, mean = given$mean, df = df)
    }
    powers <- powers_for_response(response, interval, grid)
    profile <- profile_evaluator(response, design, link.power, maximize)
    power <- best_power(profile, powers$search, powers$grid, isolated, maximize)
    at_best <- profile$at(power)
    if (!is.finite(at_best$logLik)) {
        stop("the log-likelihood is not finite at any power tried", call. = FALSE)
    }
    ci <- likelihood_ratio_interval(profile, at_best, power, powers$search, level,
                                    maximize && !(power %in% isolated))
    fitted <- fit_at_power(response, design, profile, power, link.power, at_best, caller)
    structure(list(power = power, dispersion = fitted$at$dispersion, logLik = fitted$at$logLik,
                   ci = ci, level = level, se = fitted$se, covariance = fitted$covariance,
                   profile = profile$table(), fit = fitted$fit, y = response$y,
                   mean = fitted$mean, weights = response$weights, mean_df = fitted$mean_df,
                   df = fitted$mean_df + (power != 1) + 1,
                   nobs = sum(response$weights != 0), call = call),
              class = "tweedie_profile")
}

# The search's interval for this response (and the grid within it): a
# response with zeros cannot be fitted from power 2 on, so an interval
# reaching 2 is cut to 1.99 with a warning. An interval from 1 evaluates the
# Poisson point; the compound laws' search starts a thousandth of the
# interval above it, where the likelihood of any response off the lattice
# has long fallen away.
powers_for_response <- function(response, interval, grid) {
    kept <- response$weights > 0
    zeros <- sum(kept & response$y == 0)
    if (zeros == sum(kept)) {
        stop("the response is zero everywhere: its dispersion has no maximum-likelihood estimate",
             call. = FALSE)
    }
    if (zeros > 0 && interval[2] >= 2) {
        if (interval[1] >= 1.99) {
            stop(sprintf(paste("the response has %s, which powers of 2 and above give",
                               "probability zero: `interval` must reach below 2"),
                         counted(zeros, "zero")),
                 call. = FALSE)
        }
        warning(sprintf(paste("the response has %s, which powers of 2 and above give",
                              "probability zero: `interval` is cut to [%g, 1.99]"),
                        counted(zeros, "zero"), interval[1]), call. = FALSE)
        interval[2] <- 1.99
        if (length(grid) > 1) grid <- grid[grid %in% c(0, 1) | grid <= interval[2]]
    }
    search <- interval
    if (search[1] == 1) search[1] <- 1 + (search[2] - 1) / 1000
    grid_powers <- if (length(grid) == 1) {
        if (grid > 0) seq(search[1], search[2], length.out = grid) else numeric(0)
    } else {
        sort(setdiff(grid, c(0, 1)))
    }
    list(search = search, grid = grid_powers)
}

# The profile log-likelihood of the power, each power evaluated once and
# remembered: `at(power)` gives its log-likelihood, dispersion, slope and
# coefficients, `value(power)` the log-likelihood (-Inf where it is not
# finite), `table()` every power evaluated. The slope is the partial
# derivative of the log-likelihood in the power: the coefficients and the
# dispersion maximise it, so their own changes contribute nothing.
#
# The search works in units of the response's size: if Y has mean mu and
# dispersion phi, Y / c has c^(p-2) phi and the same power, and every
# log-likelihood moves by the same -log c per positive response, so the
# profile's shape in the power is that of any other units, and the means,
# powers and deviances stay far from the doubles' ends.
profile_evaluator <- function(response, design, link.power, maximize) {
    units <- response_units(response$y, response$weights)
    scaled_y <- response$y / units
    fitted_design <- if (is.null(design)) NULL else in_units(design, units, link.power)
    scaled_mean <- if (is.null(design)) response$mean / units else NULL
    # What one power leaves for the next: each power's result, the last
    # coefficients (the next fit's start) and the dispersions found.
    memory <- new.env()
    memory$evaluated <- list()
    memory$coefficients <- NULL
    memory$dispersions <- list(power = numeric(0), log_dispersion = numeric(0))
    means_at <- function(power) {
        if (is.null(fitted_design)) return(scaled_mean)
        family <- tweedie_family(power, link = link.power)
        means <- tryCatch(irls(fitted_design, family, memory$coefficients),
                          error = function(e) NULL)
        if (!is.null(means)) memory$coefficients <- attr(means, "coefficients")
        means
    }
    evaluate <- function(power) {
        means <- means_at(power)
        if (is.null(means)) return(list(logLik = NA_real_, dispersion = NA_real_, slope = NA_real_))
        point <- power %in% c(0, 1)
        at <- likelihood_in_units(scaled_y, means, response$weights, power, units,
                                  if (!point) dispersion_start(memory$dispersions, power))
        if (power != 1) stop_if_perfect(at)
        if (!point && is.finite(at$scaled_dispersion) && at$scaled_dispersion > 0) {
            memory$dispersions <- list(
                power = c(memory$dispersions$power, power),
                log_dispersion = c(memory$dispersions$log_dispersion, log(at$scaled_dispersion)))
        }
        # The slope guides the search for the maximum and the interval; a
        # grid alone does not need it. (The same in any units: the
        # log-likelihoods of two units differ by a constant.)
        slope <- if (maximize && !point && is.finite(at$logLik)) {
            power_score(scaled_y, means, response$weights, at$scaled_dispersion, power)
        } else {
            NA_real_
        }
        c(at, list(slope = slope, coefficients = list(attr(means, "coefficients"))))
    }
    at <- function(power) {
        key <- sprintf("%.12f", power)
        if (is.null(memory$evaluated[[key]])) memory$evaluated[[key]] <- evaluate(power)
        memory$evaluated[[key]]
    }
    value <- function(power) {
        logLik <- at(power)$logLik
        if (is.finite(logLik)) logLik else -Inf
    }
    table <- function() {
        evaluated <- memory$evaluated
        column <- function(name) vapply(evaluated, function(e) e[[name]], 0, USE.NAMES = FALSE)
        profile <- data.frame(power = as.numeric(names(evaluated)), logLik = column("logLik"),
                              dispersion = column("dispersion"), slope = column("slope"))
        profile <- profile[order(profile$power), ]
        rownames(profile) <- NULL
        profile
    }
    list(at = at, value = value, table = table, units = units, scaled_y = scaled_y,
         fitted_design = fitted_design)
}

# A new power's Newton steps for the dispersion start from the line through
# the dispersions found at the two nearest powers (log dispersion linear in
# the power), or from the nearest alone; NULL before any.
dispersion_start <- function(found, power) {
    if (length(found$power) == 0) return(NULL)
    nearest <- order(abs(found$power - power))[seq_len(min(2, length(found$power)))]
    if (length(nearest) == 1 || found$power[nearest[1]] == found$power[nearest[2]]) {
        return(exp(found$log_dispersion[nearest[1]]))
    }
    slope <- diff(found$log_dispersion[nearest]) / diff(found$power[nearest])
    exp(found$log_dispersion[nearest[1]] + slope * (power - found$power[nearest[1]]))
}

# The power chosen: the grid's (and the isolated points') best without
# `maximize`, else the profile's maximum in `search`, warned about at an end
# of it, or an isolated point (0, 1) that is higher still.
best_power <- function(profile, search, grid_powers, isolated, maximize) {
    grid_values <- vapply(grid_powers, profile$value, 0)
    point_values <- vapply(isolated, profile$value, 0)
    if (!maximize) {
        if (length(grid_powers) + length(isolated) == 0) {
            stop("`maximize = FALSE` needs a grid of powers", call. = FALSE)
        }
        return(c(grid_powers, isolated)[which.max(c(grid_values, point_values))])
    }
    power <- maximize_profile(profile$at, profile$value, search, grid_powers, grid_values)
    on_boundary <- abs(power - search) <= 1e-6 * diff(search)
    if (any(on_boundary)) {
        warning(sprintf(paste("the profile is highest at the %s end of `interval` (power %g):",
                              "the maximum may lie beyond it"),
                        if (on_boundary[1]) "lower" else "upper", power), call. = FALSE)
    }
    if (length(isolated) > 0 && max(point_values) > profile$value(power)) {
        power <- isolated[which.max(point_values)]
    }
    power
}

# The likelihood-ratio interval: where the profile falls by the chi-square
# quantile on each side of the maximum (NA where there is no maximum).
likelihood_ratio_interval <- function(profile, at_best, power, search, level, wanted) {
    ci <- c(NA_real_, NA_real_)
    if (wanted) {
        target <- at_best$logLik - stats::qchisq(level, 1) / 2
        ci <- c(profile_crossing(profile$at, target, power, search[1]),
                profile_crossing(profile$at, target, power, search[2]))
    }
    names(ci) <- sprintf("%g%%", 100 * c((1 - level) / 2, (1 + level) / 2))
    ci
}

# The model at the chosen power: the final glm (for a formula), the means,
# their degrees of freedom, the log-likelihood and dispersion at those means,
# and the covariance of the dispersion and the power.
fit_at_power <- function(response, design, profile, power, link.power, at_best, caller) {
    fit <- NULL
    mean_used <- response$mean
    mean_df <- response$df
    units <- profile$units
    scaled_y <- profile$scaled_y
    if (!is.null(design)) {
        fitted_design <- profile$fitted_design
        start <- at_best$coefficients[[1]]
        profile_means <- units * design_means(fitted_design, start, power, link.power)
        # (The coefficients of a link mu^q scale as the means' q-th power.)
        if (link.power != 0 && !is.null(start)) start <- start * units^link.power
        fit <- final_glm(design, power, link.power, start, at_best$dispersion, profile_means,
                         caller)
        if (is.null(fit)) {
            mean_used <- profile_means
            mean_df <- qr(design$x)$rank
        } else {
            mean_used <- fit$fitted.values
            mean_df <- fit$rank
        }
        final <- likelihood_in_units(scaled_y, mean_used / units, response$weights, power, units,
                                     at_best$scaled_dispersion)
        at_best$logLik <- final$logLik
        at_best$dispersion <- final$dispersion
        at_best$scaled_dispersion <- final$scaled_dispersion
    }
    covariance <- in_units_covariance(
        information_covariance(scaled_y, mean_used / units, response$weights,
                               at_best$scaled_dispersion, power),
        at_best$dispersion, power, units)
    list(fit = fit, mean = mean_used, mean_df = mean_df, at = at_best, covariance = covariance,
         se = sqrt(pmax(diag(covariance), 0)))
}

# `interval`, `level` and `grid` as the search needs them, or one error
# naming the argument.
check_search <- function(interval, level, grid) {
    if (!is.numeric(interval) || length(interval) != 2 || anyNA(interval) ||
        !all(is.finite(interval)) || interval[1] < 1 || interval[1] >= interval[2]) {
        stop("`interval` must be two increasing, finite powers from 1 up, such as c(1.01, 1.99)",
             call. = FALSE)
    }
    if (!is.numeric(level) || length(level) != 1 || is.na(level) || level <= 0 || level >= 1) {
        stop("`level` must be one number between 0 and 1", call. = FALSE)
    }
    if (!is.numeric(grid) || anyNA(grid) || length(grid) == 0) {
        stop("`grid` must be a number of powers or a vector of powers", call. = FALSE)
    }
    if (length(grid) == 1 && (grid < 0 || grid != round(grid))) {
        stop("`grid` must be a whole number of powers (0 for none) or a vector of powers",
             call. = FALSE)
    }
    if (length(grid) > 1) {
        outside <- !(grid %in% c(0, 1)) & (grid < interval[1] | grid > interval[2])
        if (any(outside)) {
            stop(sprintf("`grid` has powers outside `interval` [%g, %g]: %s", interval[1],
                         interval[2], paste(format(grid[outside]), collapse = ", ")),
                 call. = FALSE)
        }
    }
}

# The model frame and matrix of the formula route, built once: each trial
# power is then one IRLS.
model_design <- function(call, caller, link.power) {
    if (!inherits(eval(call$formula, caller), "formula")) {
        stop("`formula` must be a model formula; a response vector needs its `mean`",
             call. = FALSE)
    }
    frame_call <- call
    frame_call[[1L]] <- quote(stats::glm)
    frame_call[c("link.power", "mean", "df", "interval", "level", "grid", "maximize")] <- NULL
    frame_call$method <- "model.frame"
    frame <- eval(frame_call, caller)
    response <- stats::model.response(frame)
    if (is.factor(response) || !is.numeric(response)) {
        stop("the response must be numeric, not a factor or text", call. = FALSE)
    }
    if (NCOL(response) != 1) stop("the response must be one column", call. = FALSE)
    y <- as.double(response)
    n <- length(y)
    if (n == 0) stop("no observations are left to fit", call. = FALSE)
    weights <- stats::model.weights(frame)
    if (is.null(weights)) weights <- rep(1, n)
    offset <- stats::model.offset(frame)
    if (is.null(offset)) offset <- rep(0, n)
    if (!all(is.finite(offset))) {
        stop(sprintf(paste("the offset has %s (an exposure of 0",
                           "gives log(0) = -Inf): drop those rows"),
                     counted(sum(!is.finite(offset)), "infinite or missing value")), call. = FALSE)
    }
    check_fit_data(y, NULL, weights, 1)
    contrasts <- if (is.null(call$contrasts)) NULL else eval(call$contrasts, caller)
    x <- stats::model.matrix(attr(frame, "terms"), frame, contrasts)
    glm_call <- frame_call
    glm_call$method <- NULL
    list(x = x, y = y, weights = weights, offset = offset, groups = design_groups(x),
         call = glm_call)
}

# The responses, means and weights of the means route, each looked up in
# `data` first; the response from a bare vector, a column named bare, or
# the left side of a formula.
given_means <- function(call, caller, no_data, data) {
    lookup <- function(expression) {
        if (no_data) eval(expression, caller) else eval(expression, data, caller)
    }
    response <- lookup(call$formula)
    if (inherits(response, "formula")) {
        if (length(response) != 3) stop("the formula must name the response", call. = FALSE)
        response <- if (no_data) eval(response[[2]], environment(response)) else
            eval(response[[2]], data, environment(response))
    }
    if (is.factor(response) || !is.numeric(response)) {
        stop("the response must be numeric, not a factor or text", call. = FALSE)
    }
    y <- as.double(response)
    n <- length(y)
    if (n == 0) stop("the response is empty", call. = FALSE)
    mean <- recycled_to(lookup(call$mean), n, "mean")
    weights <- if (is.null(call$weights)) rep(1, n) else
        recycled_to(lookup(call$weights), n, "weights")
    for (name in c("offset", "subset", "na.action")) {
        if (!is.null(call[[name]])) {
            stop(sprintf("`%s` applies to a formula's fit: with `mean`, give the rows and means %s",
                         name, "to use"), call. = FALSE)
        }
    }
    check_fit_data(y, mean, weights, 1)
    list(y = y, mean = mean, weights = weights)
}

# The glm at the estimated power, for its summary, predictions and
# residuals; its means are those of the profile to the IRLS tolerance, and
# the dispersion and log-likelihood are taken from it. The call names the
# family by its constructor, so that the fit prints and updates as one
# fitted by hand; the start values from the IRLS and the family object are
# passed through an environment and left out of the call. NULL, with a
# warning, where glm() cannot fit the response in its own units (sizes
# beyond about 1e150 or below 1e-150, where its working weights overflow or
# underflow).
final_glm <- function(design, power, link.power, start, dispersion, means, caller) {
    glm_call <- design$call
    family_call <- bquote(pelmora::tweedie_family(.(power), link = .(link.power)))
    environment <- new.env(parent = caller)
    # The family's AIC starts its dispersion search from the profile's.
    family <- eval(family_call)
    family$start_dispersion(dispersion)
    environment$.pelmora_family <- family
    glm_call$family <- quote(.pelmora_family)
    if (is.null(glm_call$start) && !is.null(start) && !anyNA(start)) {
        environment$.pelmora_start <- start
        glm_call$start <- quote(.pelmora_start)
    }
    # glm()'s warnings are given with its fit, not with one set aside.
    warnings <- list()
    fit <- tryCatch(withCallingHandlers(eval(glm_call, environment), warning = function(w) {
        warnings[[length(warnings) + 1]] <<- w
        invokeRestart("muffleWarning")
    }), error = function(e) e)
    # (glm() may also stop short, its weights lost to rounding, far from the
    # profile's means; means of patterns without a positive response tend
    # to 0 in both, each stopping somewhere near it.)
    astray <- function(fit) {
        kept <- fit$prior.weights > 0
        !all(is.finite(fit$fitted.values)) ||
            max(abs(fit$fitted.values - means)[kept]) > 1e-5 * max(abs(means[kept]))
    }
    if (inherits(fit, "error") || astray(fit)) {
        reason <- if (inherits(fit, "error")) sprintf(" (%s)", conditionMessage(fit)) else ""
        warning(sprintf(paste0("glm() could not fit the model in the response's own units%s:",
                               " `fit` is NULL, and the means are those of the profile's own",
                               " fit"), reason), call. = FALSE)
        return(NULL)
    }
    for (w in warnings) warning(w)
    if (identical(fit$call$start, quote(.pelmora_start))) fit$call$start <- NULL
    fit$call$family <- family_call
    fit
}

# The means of a formula's fit at the coefficients (those of aliased columns,
# NA, are 0), named by row.
design_means <- function(design, coefficients, power, link.power) {
    coefficients[is.na(coefficients)] <- 0
    eta <- drop(design$x %*% coefficients) + design$offset
    stats::setNames(tweedie_family(power, link = link.power)$linkinv(eta), rownames(design$x))
}

# A power of 2 near the geometric mean of the responses' sizes (so that
# dividing by it is exact, and responses of size near 1 are left as they
# are).
response_units <- function(y, weights) {
    sizes <- abs(y[weights > 0 & y != 0])
    if (length(sizes) == 0) return(1)
    2^round(mean(log2(sizes)))
}

# The design of a formula's fit in units of `units`: the response divided
# by it, and the offset moved so that the coefficients are those of the
# model in the response's own units (with a log link the offset takes
# -log(units); for a link mu^q it is divided by units^q, as are the
# coefficients).
in_units <- function(design, units, link.power) {
    design$y <- design$y / units
    design$offset <- if (link.power == 0) {
        design$offset - log(units)
    } else {
        design$offset / units^link.power
    }
    design
}

# The log-likelihood at the maximum-likelihood dispersion for responses and
# means in units of `units`, in the response's own units: -log(units) for
# each response with a density (the zeros of the compound laws are a point
# mass), and the dispersion c^(2-p) times the scaled one (both kept). At
# power 1 the law is not closed under scaling (dispersion 1 makes the
# lattice the counts), so it is evaluated in the response's own units.
likelihood_in_units <- function(scaled_y, scaled_means, weights, power, units, start) {
    if (power == 1) {
        at <- dispersion_mle(scaled_y * units, scaled_means * units, weights, power)
        return(c(at, list(scaled_dispersion = at$dispersion)))
    }
    at <- dispersion_mle(scaled_y, scaled_means, weights, power, start)
    with_density <- observed_parts(scaled_y, weights, power)$positive
    list(logLik = at$logLik - sum(with_density) * log(units),
         dispersion = at$dispersion * units^(2 - power), scaled_dispersion = at$dispersion,
         degenerate = at$degenerate)
}

# Where the fitted means reproduce the response, the likelihood grows without
# bound as the dispersion goes to 0, and no power maximises it: an error.
# The scaled dispersion is then the squared coefficient of variation of a
# response of typical size; below the doubles' epsilon the fit is exact to
# rounding.
stop_if_perfect <- function(at) {
    perfect <- identical(at$logLik, Inf) ||
        (is.finite(at$scaled_dispersion) && at$scaled_dispersion < .Machine$double.eps)
    if (perfect) {
        stop(paste("the fitted means reproduce the response: the likelihood grows without",
                   "bound as the dispersion goes to 0, so the power and the dispersion have",
                   "no maximum-likelihood estimate"), call. = FALSE)
    }
}

# The covariance of (dispersion, power) in the response's own units from the
# one in units of `units`: the dispersion there is c^(2-p) times the scaled
# one, whose Jacobian has c^(2-p) and -log(c) phi in its first row.
in_units_covariance <- function(covariance, dispersion, power, units) {
    jacobian <- matrix(c(units^(2 - power), 0, -log(units) * dispersion, 1), 2)
    result <- jacobian %*% covariance %*% t(jacobian)
    dimnames(result) <- dimnames(covariance)
    result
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

