#' Tweedie distributions in Stan programs and brms models
#'
#' \code{tweedie_stan_includes()} gives what rstan's \code{stan_model()}
#' needs to compile a Stan program that declares the Tweedie log density
#' or its log tails; \code{tweedie_brms()} gives a brms family with the
#' mean, the dispersion and the power as parameters.
#'
#' A Stan program declares, in its \code{functions} block, any of
#' \preformatted{
#' real tweedie_lpdf(real y, real mu, real phi, real p);
#' real tweedie_lpdf(vector y, vector mu, real phi, real p);  // or real mu
#' real tweedie_lcdf(real y, real mu, real phi, real p);
#' real tweedie_lccdf(real y, real mu, real phi, real p);
#' }
#' (one signature for each name: the Stan language of rstan 2.21 has no
#' overloading; the vector form sums over the elements) and is compiled with
#' \code{rstan::stan_model(model_code = code, allow_undefined = TRUE,
#' includes = tweedie_stan_includes())}. No other setting is needed: the
#' functions call pelmora's compiled code in the R process that samples,
#' and load pelmora's namespace there if it is not loaded (as in the
#' worker processes of a parallel run). A model compiled this way runs only
#' inside R, with pelmora installed. The header is written for the code
#' that rstan 2.21 generates (Debian 12's \code{r-cran-rstan}); later
#' versions of rstan declare such functions differently, and
#' \code{tweedie_stan_includes()} stops with a message under them.
#'
#' The values are those of \code{dtweedie(log = TRUE)} and
#' \code{ptweedie(log.p = TRUE)} to the last bit, at every power these
#' serve; \code{propto} drops nothing unless no argument is a parameter.
#' The gradients are analytic (no finite differences, except that above
#' power 2 the power's is a difference of the stable laws' representation
#' over nearby powers: see \code{\link{dtweedie_derivatives}}):
#' \itemize{
#'   \item \code{tweedie_lpdf}: in the mean at every power; in the
#'     dispersion at powers 0, 2 and every power between 1 and 2 or above
#'     2; in the power for \eqn{1 < p < 2} and above 2; in \code{y} (a parameter that is a quantity
#'     modelled as Tweedie) where the dispersion's is given and \code{y >
#'     0}, from the scaling identity \eqn{y \partial_y + \mu \partial_\mu +
#'     (2-p) \phi \partial_\phi = -1} of the log density. They are the
#'     first columns of \code{\link{dtweedie_derivatives}}, with its
#'     accuracy (the C interface's \code{pelmora_dtweedie_gradient()}).
#'   \item \code{tweedie_lcdf}, \code{tweedie_lccdf}: in the mean at powers
#'     0, 1, 2 and \eqn{1 < p < 2}; in the dispersion at power 0, at
#'     \eqn{1 < p < 2}, and at power 1 where \code{y} is not a point of the
#'     lattice other than 0 (there the tail jumps as the dispersion moves);
#'     in \code{y} (the density over the tail); none in the power. For
#'     \eqn{1 < p < 2} the derivative in the Poisson mean \eqn{\lambda}
#'     is the difference between the tail of the law with one more gamma
#'     amount and the law's own (a second sum over counts, so a tail's
#'     gradient costs about three tails), and the one in the gamma rate is
#'     the density times a closed form; laws so concentrated that their
#'     tails come from the saddle-point approximation (\eqn{\phi y^{p-2}}
#'     below \eqn{2^{-40}}) have none. Checked against central differences
#'     of \code{ptweedie()} to their own accuracy, 1e-10.
#' }
#' A power, dispersion, mean or \code{y} that is a parameter where its
#' gradient is not given, and an argument outside the model (a power other
#' than 0, 1 or from 1 to 1e6, a dispersion that is not positive and
#' finite, a mean that is not positive, a negative \code{y}), raise
#' \code{std::domain_error}: Stan rejects the draw and prints the message,
#' as for its own distributions. When the power is estimated, bound it
#' within (1, 2) (\code{tweedie_brms()} does).
#'
#' A program compiled without \code{allow_undefined = TRUE} stops in
#' rstan's translator, which names the function declared but not defined;
#' one compiled without \code{includes = tweedie_stan_includes()} compiles
#' but fails to load, with an undefined symbol whose name contains the
#' function's.
#'
#' Speed (1000 observations, against the Dunn and Smyth series written in
#' the Stan language; \code{bench/stan.R} in the source): where the power is
#' data, an observation's density and gradient cost 0.2 to 0.3 us (the
#' gradient 8 to 25 times faster than the series'); where it is a
#' parameter, measured when the power's derivative walked the series for
#' each observation, 1 to 4 us (2.2 to 2.5 times faster), now at the cost
#' of the gradient in the power of \code{\link{dtweedie_derivatives}}.
#'
#' Random draws: rstan 2.21 places the included code where a program with a
#' \code{_rng} function of its own cannot take a definition, so there is no
#' \code{tweedie_rng}; draw with \code{\link{rtweedie}} from the posterior
#' draws, or with brms's \code{posterior_predict()}.
#'
#' @return \code{tweedie_stan_includes()}: a character string, an
#'   \code{#include} directive for the header installed with pelmora
#'   (\code{include/pelmora/stan.hpp}).
#' @seealso \code{\link{dtweedie_derivatives}}, \code{\link{tweedie_profile}}
#'   (maximum likelihood).
#' @examples
#' tweedie_stan_includes()
#' \dontrun{
#' code <- "
#' functions { real tweedie_lpdf(vector y, vector mu, real phi, real p); }
#' data { int N; vector[N] y; vector[N] x; }
#' parameters { real a; real b; real<lower=0> phi; real<lower=1, upper=2> p; }
#' model { y ~ tweedie(exp(a + b * x), phi, p); }"
#' model <- rstan::stan_model(model_code = code, allow_undefined = TRUE,
#'                            includes = tweedie_stan_includes())
#' x <- runif(200)
#' y <- rtweedie(200, exp(1 + x), 1, 1.6)
#' fit <- rstan::sampling(model, data = list(N = 200, y = y, x = x))
#' }
#' @export
tweedie_stan_includes <- function() {
    if (requireNamespace("rstan", quietly = TRUE) && utils::packageVersion("rstan") >= "2.26") {
        stop("pelmora's Stan functions serve rstan 2.21 (Debian's r-cran-rstan), whose generated ",
             "code declares them as they are defined; this is rstan ",
             utils::packageVersion("rstan"), ", which declares them otherwise")
    }
    header <- system.file("include", "pelmora", "stan.hpp", package = "pelmora", mustWork = TRUE)
    paste0("\n#include \"", normalizePath(header, winslash = "/"), "\"\n")
}

#' @rdname tweedie_stan_includes
#' @param power_bounds the bounds of the power when it is estimated; within
#'   (1, 2), where the power's gradient is given.
#' @return \code{tweedie_brms()}: a list with \code{family} (a
#'   \code{brms::custom_family()} named \code{"tweedie"} with parameters
#'   \code{mu} (log link), \code{phi} (log link) and \code{p} (identity
#'   link, bounded by \code{power_bounds}), whose \code{log_lik},
#'   \code{posterior_predict} and \code{posterior_epred} functions serve
#'   \code{loo()}, \code{pp_check()} and \code{conditional_effects()}),
#'   \code{stanvars} (the declarations of the three functions) and
#'   \code{stan_model_args}, ready for \code{do.call(brms::brm, c(list(formula,
#'   data), tweedie_brms()))}. Censored responses (\code{y | cens(...)})
#'   use the tails.
#' @examples
#' \dontrun{
#' data <- data.frame(x = runif(300))
#' data$y <- rtweedie(300, exp(1 + data$x), 1, 1.6)
#' fit <- do.call(brms::brm, c(list(y ~ x, data), tweedie_brms(), chains = 1))
#' brms::loo(fit)
#' }
#' @export
tweedie_brms <- function(power_bounds = c(1, 2)) {
    if (!requireNamespace("brms", quietly = TRUE)) stop("tweedie_brms() needs the brms package")
    if (!(is.numeric(power_bounds) && length(power_bounds) == 2 &&
          power_bounds[1] >= 1 && power_bounds[2] <= 2 && power_bounds[1] < power_bounds[2])) {
        stop("`power_bounds` must be two increasing numbers within [1, 2]")
    }
    family <- brms::custom_family(
        "tweedie", dpars = c("mu", "phi", "p"), links = c("log", "log", "identity"),
        lb = c(NA, 0, power_bounds[1]), ub = c(NA, NA, power_bounds[2]), type = "real",
        log_lik = brms_log_lik, posterior_predict = brms_posterior_predict,
        posterior_epred = brms_posterior_epred)
    declarations <- paste(
        "real tweedie_lpdf(real y, real mu, real phi, real p);",
        "real tweedie_lcdf(real y, real mu, real phi, real p);",
        "real tweedie_lccdf(real y, real mu, real phi, real p);", sep = "\n")
    list(family = family, stanvars = brms::stanvar(scode = declarations, block = "functions"),
         stan_model_args = list(allow_undefined = TRUE, includes = tweedie_stan_includes()))
}

# The family's functions for brms's post-processing: draws by observation.
brms_log_lik <- function(i, prep) {
    mu <- brms::get_dpar(prep, "mu", i = i)
    phi <- brms::get_dpar(prep, "phi", i = i)
    p <- brms::get_dpar(prep, "p", i = i)
    dtweedie(prep$data$Y[i], mu, phi, p, log = TRUE)
}

brms_posterior_predict <- function(i, prep, ...) {
    mu <- brms::get_dpar(prep, "mu", i = i)
    phi <- brms::get_dpar(prep, "phi", i = i)
    p <- brms::get_dpar(prep, "p", i = i)
    rtweedie(prep$ndraws, mu, phi, p)
}

brms_posterior_epred <- function(prep) brms::get_dpar(prep, "mu")
