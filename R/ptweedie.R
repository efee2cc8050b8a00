#' @rdname Tweedie
#' @export
ptweedie <- function(q, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_tail_call(q, "q", mean, dispersion, power, lower.tail, log.p)
    .Call(`_pelmora_tweedieFamilyProbability`, q, mean, dispersion, power, lower.tail, log.p)
}
