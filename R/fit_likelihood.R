# The log-likelihood of responses y with given means, prior weights w (each
# observation's dispersion is phi / w) and power, as a function of the
# dispersion and the power: the maximum-likelihood dispersion, the slope in
# the power and the observed information. Every member of the family:
# closed forms for the zeros of the compound laws, the series' analytic
# derivatives for 1 < p < 2, one-dimensional searches and differences of the
# density elsewhere.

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

# The log-likelihood at dispersion phi.
log_likelihood_at <- function(y, mean, weights, phi, power) {
    keep <- weights > 0
    sum(dtweedie(y[keep], mean[keep], phi / weights[keep], power, log = TRUE))
}

# The maximum-likelihood dispersion phi given the means, and the
# log-likelihood there. At power 1 the likelihood is positive only where
# every y w / phi is a whole count, so it has no maximum in a continuous
# dispersion: the Poisson law's phi = 1 is taken (see default_dispersion()).
dispersion_mle <- function(y, mean, weights, power, start = NULL) {
    if (power == 1) {
        return(list(logLik = log_likelihood_at(y, mean, weights, 1, power), dispersion = 1))
    }
    keep <- weights > 0
    limit <- if (all(keep)) {
        dispersion_limit(y, mean, power)
    } else {
        dispersion_limit(y[keep], mean[keep], power)
    }
    if (!is.null(limit)) return(limit)
    if (power == 0) {
        # The normal law's: phi the weighted mean square, and the
        # log-likelihood there in closed form, from log phi taken with the
        # residuals scaled by the largest (their squares can overflow where
        # log phi cannot).
        residuals <- y[keep] - mean[keep]
        w <- weights[keep]
        n <- sum(keep)
        largest <- max(abs(residuals))
        log_phi <- if (largest == 0) -Inf else
            2 * log(largest) + log(sum(w * (residuals / largest)^2) / n)
        log_likelihood <- -n / 2 * (log(2 * pi) + log_phi + 1) + sum(log(w)) / 2
        return(list(logLik = log_likelihood, dispersion = exp(log_phi)))
    }
    if (!is.null(start) && is.finite(start) && start > 0) {
        log_phi <- log(start)
    } else {
        pearson <- sum(weights[keep] * (y[keep] - mean[keep])^2 / mean[keep]^power) / sum(keep)
        log_phi <- log(if (is.finite(pearson) && pearson > 0) pearson else 1)
    }
    if (power > 1 && power < 2) return(compound_dispersion_mle(y, mean, weights, power, log_phi))
    # The gamma and stable members: the log-likelihood is concave in log phi
    # near its maximum; a golden-section search over a bracket that is
    # widened until the maximum is inside.
    objective <- function(log_phi) {
        value <- log_likelihood_at(y, mean, weights, exp(log_phi), power)
        if (is.finite(value)) value else -Inf
    }
    bracket <- log_phi + c(-4, 4)
    for (widening in 1:20) {
        best <- stats::optimize(objective, bracket, maximum = TRUE, tol = 1e-9)
        near_end <- min(best$maximum - bracket[1], bracket[2] - best$maximum) < 1e-3
        if (!near_end) break
        bracket <- best$maximum + c(-8, 8)
    }
    list(logLik = best$objective, dispersion = exp(best$maximum))
}

# Responses whose likelihood has no maximum in the dispersion, as the limit
# it tends to (and why, in `degenerate`, for the callers that warn); NULL
# for the others. Zeros from power 2 on are an error: the model gives them
# probability zero, and the density there (0, or the gamma law's 1 / mu or
# infinity as its shape 1 / phi is above, at or below 1) has no maximum to
# offer.
dispersion_limit <- function(y, mean, power) {
    # (Passes without a logical vector: this runs at every dispersion
    # search of a profile, over every response; y >= 0 from power 1 on.)
    if (length(y) == 0) return(NULL)
    if (power >= 2 && min(y) == 0) {
        stop(sprintf(paste("the response has %s, which powers of 2 and above give probability",
                           "zero: the dispersion has no maximum-likelihood estimate"),
                     counted(sum(y == 0), "zero")), call. = FALSE)
    }
    if (power > 1 && power < 2 && max(y) == 0) {
        return(list(logLik = 0, dispersion = Inf, degenerate = paste(
            "the response is zero everywhere: the likelihood rises to 1 as the dispersion",
            "grows without bound")))
    }
    if (y[1] == mean[1] && all(y == mean)) {
        return(list(logLik = Inf, dispersion = 0, degenerate = paste(
            "the responses equal their means: the likelihood grows without bound as the",
            "dispersion goes to 0")))
    }
    NULL
}

# 1 < p < 2: Newton steps in log phi with the series' derivatives, the zeros
# in closed form; a bracketing search where they fail.
compound_dispersion_mle <- function(y, mean, weights, power, log_phi) {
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

# The analytic derivatives serve 1 < p < 2 and the powers above 2 (to 1e-9,
# the power's curvature to about 5e-11 / (p-2)^2 near 2: see
# ?dtweedie_derivatives); central differences of the log-likelihood serve
# the points 0, 1 and 2 of the family.
analytic_in_power <- function(power) (power > 1 && power < 2) || (power > 2 && power <= 1e6)

# Step of the central differences in the power: the truncation error is
# about h^2 times the third derivative, the rounding error eps |logLik| / h;
# h = eps^(1/3) balances them for a log-likelihood whose derivatives in the
# power are of the order of the log-likelihood itself.
power_step <- .Machine$double.eps^(1 / 3)

# The partial derivative of the log-likelihood in the power at dispersion
# phi: the analytic derivatives for the positive observations, the closed
# form for the zeros (d/dp of -w mu^u / (phi u), u = 2 - p, is
# w mu^u (u log mu - 1) / (phi u^2)).
power_score <- function(y, mean, weights, dispersion, power) {
    parts <- observed_parts(y, weights, power)
    positive <- parts$positive
    if (!analytic_in_power(power)) {
        at <- function(p) log_likelihood_at(y, mean, weights, dispersion, p)
        h <- power_step * max(1, abs(power))
        # One-sided next to the ends of the compound range, where the law
        # changes (zeros have probability 0 from power 2 on).
        if (power > 1 && power - h <= 1) return((at(power + h) - at(power)) / h)
        if (any(parts$zero) && power + h >= 2) return((at(power) - at(power - h)) / h)
        return((at(power + h) - at(power - h)) / (2 * h))
    }
    zero <- parts$zero
    u <- 2 - power
    m <- mean[zero]
    zeros <- sum(weights[zero] * m^u * (u * log(m) - 1)) / (dispersion * u^2)
    d <- dtweedie_derivatives(y[positive], mean[positive], dispersion / weights[positive], power)
    sum(d[, "power"]) + zeros
}

# The covariance of the estimates of (dispersion, power) from the observed
# information with the means held fixed. Where analytic_in_power(), the
# derivatives of the positive observations and the zeros' closed forms
# (zeros have probability 0 above 2): their log-density
# -w mu^u / (phi u), u = 2 - p, has second derivatives -2 w mu^u / (u phi^3)
# in phi, -w mu^u (u L - 1) / (phi^2 u^2) in phi and p, and
# -w mu^u (u^2 L^2 - 2 u L + 2) / (phi u^3) in p, L = log mu. Elsewhere,
# central differences of the log-likelihood.
information_covariance <- function(y, mean, weights, dispersion, power) {
    names <- c("dispersion", "power")
    information <- if (analytic_in_power(power)) {
        compound_information(y, mean, weights, dispersion, power)
    } else if (power == 1 || power == 0) {
        # The dispersion is not a smooth parameter at power 1, and the power
        # 0 is an isolated point of the family.
        matrix(NA_real_, 2, 2)
    } else {
        difference_information(y, mean, weights, dispersion, power)
    }
    covariance <- tryCatch(solve(information), error = function(e) matrix(NA_real_, 2, 2))
    dimnames(covariance) <- list(names, names)
    covariance
}

compound_information <- function(y, mean, weights, dispersion, power) {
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
    -matrix(c(dispersion_dispersion, dispersion_power, dispersion_power, power_power), 2)
}

# The Hessian in (log phi, p) by central differences, with steps of
# eps^(1/4) (second differences: truncation h^2, rounding eps / h^2),
# mapped back to (phi, p) (at the maximum the gradient in log phi is 0, so
# d2/dphi2 = d2/dlogphi2 / phi^2).
difference_information <- function(y, mean, weights, dispersion, power) {
    at <- function(log_phi, p) log_likelihood_at(y, mean, weights, exp(log_phi), p)
    h <- .Machine$double.eps^(1 / 4)
    s <- log(dispersion)
    # Centred on the power, or a step below it where a step above would
    # reach 2 with zeros in the response (which have probability 0 there).
    # At power 2 or 3 exactly the differences straddle the member; the law
    # is smooth in the power there for positive responses.
    zeros <- any(observed_parts(y, weights, power)$zero)
    p <- if (zeros && power + h >= 2) power - h else power
    centre <- at(s, p)
    ss <- (at(s + h, p) - 2 * centre + at(s - h, p)) / h^2
    pp <- (at(s, p + h) - 2 * centre + at(s, p - h)) / h^2
    sp <- (at(s + h, p + h) - at(s + h, p - h) - at(s - h, p + h) + at(s - h, p - h)) / (4 * h^2)
    -matrix(c(ss / dispersion^2, sp / dispersion, sp / dispersion, pp), 2)
}
