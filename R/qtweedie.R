#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE) {
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    quantile <- .Call(`_pelmora_tweedieQuantile`, p, mean, dispersion, power, lower.tail, log.p)
    as_result(quantile, p, mean, dispersion, power)
}
