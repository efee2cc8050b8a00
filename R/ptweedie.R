#' @rdname Tweedie
#' @export
ptweedie <- function(q, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    a <- numeric_arguments(list(q = q, mean = mean, dispersion = dispersion, power = power))
    if (is.null(a)) return(numeric(0))
    probability <- .Call(`_pelmora_tweedieProbability`, a$q, a$mean, a$dispersion, a$power,
                         lower.tail, log.p)
    if (needs_regimes(a$power)) {
        probability <- with_closed_forms(probability, a$q, a$mean, a$dispersion, a$power,
                                         function(p, q, m, d) {
                                             probability_closed(p, q, m, d, lower.tail, log.p)
                                         },
                                         function(q, m, d, p) {
                                             stable_probability(q, m, d, p, lower.tail, log.p)
                                         })
    }
    as_result(probability, a$q, a$mean, a$dispersion, a$power)
}
