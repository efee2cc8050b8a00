# The mean model's fit at one power, for the profile over the power.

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
    p <- family$power
    offset <- design$offset
    groups <- design$groups
    # The Tweedie deviance
    #   2 sum w (y^(2-p) / ((1-p)(2-p)) - y mu^(1-p) / (1-p) + mu^(2-p) / (2-p)):
    # element by element the family's (compiled, without cancellation); by
    # covariate pattern (below) these three sums, whose first is computed
    # once, as the patterns' sums need them apart.
    general <- p != 1 && p != 2
    constant <- if (general) sum(w * y^(2 - p)) / ((1 - p) * (2 - p)) else 0
    # An iteration's state at the linear predictor eta: the means, the
    # deviance, and the weighted least-squares problem (the working weights
    # and weighted working responses, summed over the rows of a covariate
    # pattern when the rows are grouped).
    state_at <- function(eta) {
        mu <- family$linkinv(eta)
        derivative <- family$mu.eta(eta)
        working_weight <- w * derivative^2 / family$variance(mu)
        working_response <- eta - offset + (y - mu) / derivative
        deviance <- sum(family$dev.resids(y, mu, w))
        weighted_response <- working_weight * working_response
        if (!is.null(groups)) {
            sums <- rowsum(cbind(working_weight, weighted_response), groups$id, reorder = FALSE)
            working_weight <- sums[, 1]
            weighted_response <- sums[, 2]
        }
        list(mu = function() mu, deviance = deviance, weight = working_weight,
             weighted_response = weighted_response)
    }
    # With the log link and grouped rows, a row's mean is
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
    # Where a mean might fall below the family's floor (it keeps means at or
    # above the smallest normal double) the rows are used.
    by_pattern <- identical(family$link, "log") && !is.null(groups) && general
    # The offsets enter through exp(offset - shift) and the patterns through
    # exp(x b + shift), with the offsets' midrange as the shift: an offset
    # that carries the response's units (log 1e-300 = -691) would overflow
    # or underflow either factor alone.
    if (by_pattern) {
        shift <- (min(offset) + max(offset)) / 2
        exp_offset <- exp(offset - shift)
        scaled <- w * exp((2 - p) * (offset - shift))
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
        e <- exp(linear + shift)
        if (!isTRUE(all(e * lowest_offset >= .Machine$double.xmin))) {
            return(state_at(linear[groups$id] + offset))
        }
        f <- exp((2 - p) * (linear + shift))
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

