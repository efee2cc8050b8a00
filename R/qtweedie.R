#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE) {
    probability <- p
    if (log.p) probability <- exp(probability)
    if (!lower.tail) probability <- 1 - probability
    quantile <- .Call(`_pelmora_tweedieInvCDF`, probability, mean, dispersion, power)
    as_result(quantile, p, mean, dispersion, power)
}
