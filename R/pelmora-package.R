#' pelmora: Tweedie distributions of every power
#'
#' Density, both tails, quantiles, draws and derivatives of the log-density
#' of the Tweedie distributions of every power (normal, Poisson, compound
#' Poisson-gamma, gamma, inverse Gaussian and positive stable members), by
#' mean, dispersion and power, computed in compiled code; with tools to fit
#' Tweedie models (\code{\link{tweedie_family}}, \code{\link{tweedie_profile}}),
#' Stan and brms support (\code{\link{tweedie_stan_includes}},
#' \code{\link{tweedie_brms}}) and a C interface for other packages. Start
#' with \code{\link{Tweedie}}.
#'
#' @useDynLib pelmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @keywords internal
"_PACKAGE"
