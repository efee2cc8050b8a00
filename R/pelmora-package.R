#' pelmora: Tweedie compound Poisson-gamma distributions
#'
#' Density, distribution function and quantile function of the Tweedie
#' distributions with power between 1 and 2, evaluated over whole vectors in
#' compiled code. See \code{\link{Tweedie}}.
#'
#' @useDynLib pelmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @keywords internal
"_PACKAGE"
