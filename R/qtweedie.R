#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    a <- numeric_arguments(list(p = p, mean = mean, dispersion = dispersion, power = power))
    if (is.null(a)) return(numeric(0))
    quantile <- .Call(`_pelmora_tweedieQuantile`, a$p, a$mean, a$dispersion, a$power,
                      lower.tail, log.p)
    if (needs_regimes(a$power)) {
        quantile <- with_closed_forms(quantile, a$p, a$mean, a$dispersion, a$power,
                                      function(power, p, m, d) {
                                          quantile_closed(power, p, m, d, lower.tail, log.p)
                                      },
                                      function(prob, m, d, p) {
                                          stable_quantile(prob, m, d, p, lower.tail, log.p)
                                      })
    }
    # A value that is not a probability has no quantile: NaN, as in qnorm(),
    # for every power (the compound routine marks it NA), unless a missing
    # parameter makes the element missing.
    prob <- suppressWarnings(as.double(a$p))
    beyond <- !is.na(prob) & (if (log.p) prob > 0 else prob < 0 | prob > 1)
    if (any(beyond)) {
        n <- length(quantile)
        given <- function(v) !is.na(rep_len(suppressWarnings(as.double(v)), n))
        at <- rep_len(beyond, n) & given(a$mean) & given(a$dispersion) & given(a$power)
        quantile[at] <- NaN
    }
    as_result(quantile, a$p, a$mean, a$dispersion, a$power)
}
