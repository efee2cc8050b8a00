#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_tail_call(p, "p", mean, dispersion, power, lower.tail, log.p)
    .Call(`_pelmora_tweedieFamilyQuantile`, p, mean, dispersion, power, lower.tail, log.p)
}
