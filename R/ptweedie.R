#' @rdname Tweedie
#' @export
ptweedie <- function(q, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE) {
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    probability <- .Call(`_pelmora_tweedieProbability`, q, mean, dispersion, power,
                         lower.tail, log.p)
    if (needs_regimes(power)) {
        probability <- with_closed_forms(probability, q, mean, dispersion, power,
                                         function(p, q, m, d) {
                                             probability_closed(p, q, m, d, lower.tail, log.p)
                                         },
                                         function(q, m, d, p) {
                                             stable_probability(q, m, d, p, lower.tail, log.p)
                                         })
    }
    as_result(probability, q, mean, dispersion, power)
}
