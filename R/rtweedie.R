#' @rdname Tweedie
#' @param n number of observations. If \code{length(n) > 1}, the length is
#'   taken to be the number required.
#' @importFrom stats rgamma rpois
#' @export
rtweedie <- function(n, mean, dispersion, power, mu, phi, xi) {
    resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    n <- draw_count(n)
    if (!is.numeric(mean) || !is.numeric(dispersion) || !is.numeric(power)) {
        stop("invalid arguments")
    }
    if (n == 0) return(numeric(0))
    if (length(mean) == 0 || length(dispersion) == 0 || length(power) == 0) {
        warning("NAs produced")
        return(rep(NA_real_, n))
    }
    mean <- rep_len(as.double(mean), n)
    dispersion <- rep_len(as.double(dispersion), n)
    power <- rep_len(as.double(power), n)

    # The compound form: N ~ Poisson(lambda) events, each a gamma amount with
    # shape alpha and rate beta, so that given N the total is gamma with shape
    # N * alpha (a zero total when N = 0).
    valid <- !is.na(mean) & !is.na(dispersion) & !is.na(power) &
        mean >= 0 & mean < Inf & dispersion > 0 & dispersion < Inf &
        power > 1 & power < 2
    draws <- rep(NaN, n)
    if (any(valid)) {
        mu <- mean[valid]
        phi <- dispersion[valid]
        p <- power[valid]
        lambda <- mu^(2 - p) / ((2 - p) * phi)
        alpha <- (2 - p) / (p - 1)
        beta <- 1 / ((p - 1) * phi * mu^(p - 1))
        # (Poisson means beyond 1e32, which rpois() cannot draw, are
        # concentrated laws, drawn below.)
        events <- rep(0, length(mu))
        drawn <- lambda <= 1e32
        events[drawn] <- rpois(sum(drawn), lambda[drawn])
        positive <- events > 0
        amounts <- numeric(length(mu))
        amounts[positive] <- rgamma(sum(positive), shape = events[positive] * alpha[positive],
                                    rate = beta[positive])
        draws[valid] <- amounts
    }
    # The members with closed forms, after the compound draws.
    # (The inverse Gaussian, p = 3, among them: its draws are exact in closed
    # form at any Poisson mean.)
    for (p in c(closed_form_powers, 3)) {
        at <- which(!is.na(power) & power == p & !is.na(mean) & !is.na(dispersion) &
                        closed_form_valid(p, mean, dispersion))
        if (length(at) > 0) {
            draws[at] <- draws_closed(p, mean[at], dispersion[at])
            valid[at] <- TRUE
        }
    }
    # The tilted positive stable members.
    at <- which(stable_member(power) & power != 3 & !is.na(mean) & !is.na(dispersion) &
                    closed_form_valid(2.5, mean, dispersion))
    if (length(at) > 0) {
        draws[at] <- .Call(`_pelmora_tweedieStableDraws`, mean[at], dispersion[at], power[at])
        valid[at] <- TRUE
    }
    # Laws whose relative spread sqrt(phi mu^(p - 2)) is below 1e-16 (their
    # skewness p times that): the normal law with their mean and variance is
    # the same to double precision, and the members' own generators cannot
    # draw them (shapes or counts beyond the doubles).
    concentrated <- which(valid & !is.na(power) & power >= 1 & power < Inf &
                              dispersion * mean^(power - 2) < 1e-32)
    if (length(concentrated) > 0) {
        at <- concentrated
        spread <- sqrt(dispersion[at] * mean[at]^(power[at] - 2))
        draws[at] <- mean[at] * (1 + spread * stats::rnorm(length(at)))
    }
    if (!all(valid)) warning("NAs produced")
    draws
}

# The number of draws, read as base R's random generators read `n`.
draw_count <- function(n) {
    if (length(n) > 1) return(length(n))
    if (length(n) == 0 || !is.numeric(n) || is.na(n) || n < 0 || n >= 2^53) {
        stop("invalid arguments: `n` must be a non-negative number of draws")
    }
    floor(n)
}
