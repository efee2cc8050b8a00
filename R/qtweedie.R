#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    # The usual call passes four double vectors straight to the routine,
    # which reads other numeric types (and logical ones) itself, keeps the
    # first full argument's attributes and base R's missing values.
    if (!(is.double(p) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        refuse_factors(list(p = p, mean = mean, dispersion = dispersion, power = power))
    }
    .Call(`_pelmora_tweedieFamilyQuantile`, p, mean, dispersion, power, lower.tail, log.p)
}
