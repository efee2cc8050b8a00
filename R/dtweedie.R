#' @rdname Tweedie
#' @export
dtweedie <- function(x, mean, dispersion, power, log = FALSE, y, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(y) && missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(x = "y", mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(log, "log")
    # The usual call passes four double vectors straight to the routine,
    # which keeps the first argument's attributes and base R's missing values.
    if (!(is.double(x) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        a <- numeric_arguments(list(x = x, mean = mean, dispersion = dispersion, power = power))
        if (is.null(a)) return(numeric(0))
        x <- a$x
        mean <- a$mean
        dispersion <- a$dispersion
        power <- a$power
    }
    .Call(`_pelmora_tweedieFamilyDensity`, x, mean, dispersion, power, log)
}
