#' @rdname Tweedie
#' @export
qtweedie <- function(p, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE) {
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    quantile <- .Call(`_pelmora_tweedieQuantile`, p, mean, dispersion, power, lower.tail, log.p)
    if (needs_regimes(power)) {
        quantile <- with_closed_forms(quantile, p, mean, dispersion, power,
                                      function(power, p, m, d) {
                                          quantile_closed(power, p, m, d, lower.tail, log.p)
                                      },
                                      function(prob, m, d, p) {
                                          stable_quantile(prob, m, d, p, lower.tail, log.p)
                                      })
    }
    as_result(quantile, p, mean, dispersion, power)
}
