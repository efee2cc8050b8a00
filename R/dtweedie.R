#' @rdname Tweedie
#' @export
dtweedie <- function(x, mean, dispersion, power, log = FALSE) {
    density <- .Call(`_pelmora_tweedieDensity`, x, mean, dispersion, power, log)
    if (needs_regimes(power)) {
        # The routine reads the flag as true when non-zero or NA.
        give_log <- is.na(as.logical(log)[1]) || as.logical(log)[1]
        density <- with_closed_forms(density, x, mean, dispersion, power,
                                     function(p, x, m, d) density_closed(p, x, m, d, give_log),
                                     function(x, m, d, p) stable_density(x, m, d, p, give_log))
    }
    as_result(density, x, mean, dispersion, power)
}
