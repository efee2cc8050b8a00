#' @rdname Tweedie
#' @export
dtweedie <- function(x, mean, dispersion, power, log = FALSE) {
    density <- .Call(`_pelmora_tweedieDensity`, x, mean, dispersion, power, log)
    as_result(density, x, mean, dispersion, power)
}
