#' @rdname Tweedie
#' @export
dtweedie <- function(x, mean, dispersion, power, log = FALSE, y, mu, phi, xi) {
    # (missing() is cheap; the aliases are looked at only when given)
    if (!(missing(y) && missing(mu) && missing(phi) && missing(xi))) {
        resolve_aliases(environment(), c(x = "y", mean = "mu", dispersion = "phi", power = "xi"))
    }
    check_flag(log, "log")
    # The usual call passes four double vectors straight to the routine,
    # which reads other numeric types (and logical ones) itself, keeps the
    # first full argument's attributes and base R's missing values.
    if (!(is.double(x) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        refuse_factors(list(x = x, mean = mean, dispersion = dispersion, power = power))
    }
    .Call(`_pelmora_tweedieFamilyDensity`, x, mean, dispersion, power, log)
}
