#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    if (!(is.double(p) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        a <- numeric_arguments(list(p = p, mean = mean, dispersion = dispersion, power = power))
        if (is.null(a)) return(numeric(0))
        p <- a$p
        mean <- a$mean
        dispersion <- a$dispersion
        power <- a$power
    }
    .Call(`_pelmora_tweedieFamilyQuantile`, p, mean, dispersion, power, lower.tail, log.p)
}
