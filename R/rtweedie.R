#' @rdname Tweedie
#' @param n number of observations. If \code{length(n) > 1}, the length is
#'   taken to be the number required.
#' @export
rtweedie <- function(n, mean, dispersion, power, mu, phi, xi) {
    resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    n <- draw_count(n)
    if (!is.numeric(mean) || !is.numeric(dispersion) || !is.numeric(power)) {
        stop("invalid arguments")
    }
    draws <- .Call(`_pelmora_tweedieFamilyDraws`, n, mean, dispersion, power)
    if (anyNA(draws)) warning("NAs produced")
    draws
}

# The number of draws, read as base R's random generators read `n`.
draw_count <- function(n) {
    if (length(n) > 1) return(length(n))
    if (length(n) == 0 || !is.numeric(n) || is.na(n) || n < 0 || n >= 2^53) {
        stop("invalid arguments: `n` must be a non-negative number of draws")
    }
    floor(n)
}
