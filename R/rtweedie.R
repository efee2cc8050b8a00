#' @rdname Tweedie
#' @param n number of observations. If \code{length(n) > 1}, the length is
#'   taken to be the number required.
#' @export
rtweedie <- function(n, mean, dispersion, power, mu, phi, xi) {
    resolve_aliases(environment(), c(mean = "mu", dispersion = "phi", power = "xi"))
    n <- draw_count(n)
    # As rgamma(): numbers and logicals (NA among them) are read as doubles,
    # anything else refused.
    if (!all(vapply(list(mean, dispersion, power), draws_from, logical(1)))) {
        stop("invalid arguments")
    }
    draws <- .Call(`_pelmora_tweedieFamilyDraws`, n, mean, dispersion, power)
    if (anyNA(draws)) warning("NAs produced")
    draws
}

draws_from <- function(value) (is.numeric(value) || is.logical(value)) && !is.factor(value)

# The number of draws, read as base R's random generators read `n`.
draw_count <- function(n) {
    if (length(n) > 1) return(length(n))
    if (length(n) == 0 || !is.numeric(n) || is.na(n) || n < 0 || n >= 2^53) {
        stop("invalid arguments: `n` must be a non-negative number of draws")
    }
    floor(n)
}
