#' @rdname Tweedie
#' @export
ptweedie <- function(q, mean, dispersion, power, lower.tail = TRUE, log.p = FALSE) {
    probability <- .Call(`_pelmora_tweedieCDF`, q, mean, dispersion, power)
    if (!lower.tail) probability <- 1 - probability
    if (log.p) probability <- log(probability)
    as_result(probability, q, mean, dispersion, power)
}
