#' @rdname Tweedie
#' @export
dtweedie <- function(x, mean, dispersion, power, log = FALSE, y, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(y) && missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(x = "y", mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(log, "log")
    a <- numeric_arguments(list(x = x, mean = mean, dispersion = dispersion, power = power))
    if (is.null(a)) return(numeric(0))
    density <- .Call(`_pelmora_tweedieDensity`, a$x, a$mean, a$dispersion, a$power, log)
    if (needs_regimes(a$power)) {
        density <- with_closed_forms(density, a$x, a$mean, a$dispersion, a$power,
                                     function(p, x, m, d) density_closed(p, x, m, d, log),
                                     function(x, m, d, p) stable_density(x, m, d, p, log))
    }
    as_result(density, a$x, a$mean, a$dispersion, a$power)
}
