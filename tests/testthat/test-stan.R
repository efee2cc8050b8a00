# The Tweedie functions in Stan programs (rstan) and in brms models: values
# against dtweedie() and ptweedie(), gradients against central differences
# of the model's log density, readable rejections, the power recovered by
# sampling, and brms's post-processing. Three compiled models, about 40 s
# each.

skip_if_not_installed("rstan")
skip_if(utils::packageVersion("rstan") >= "2.26",
        "the Stan header serves rstan 2.21's generated code, not this rstan's")
skip_if(identical(Sys.getenv("PELMORA_SKIP_STAN_MODELS"), "true"),
        "PELMORA_SKIP_STAN_MODELS=true: no Stan model compiled in this run")
suppressPackageStartupMessages(library(rstan))

compile <- function(code) {
    suppressMessages(stan_model(model_code = code, allow_undefined = TRUE,
                                includes = tweedie_stan_includes()))
}
# A stanfit of the model with the data, without draws, for log_prob() and
# grad_log_prob().
fit_for <- function(model, data) {
    suppressMessages(capture.output(fit <- sampling(model, data = data, chains = 0)))
    fit
}
central_gradient <- function(fit, u, h = 1e-6) {
    sapply(seq_along(u), function(k) {
        e <- replace(numeric(length(u)), k, h)
        (log_prob(fit, u + e, adjust_transform = FALSE) -
             log_prob(fit, u - e, adjust_transform = FALSE)) / (2 * h)
    })
}

# Every argument of the density a parameter (z is a quantity modelled as
# Tweedie), and both tails at a power given as data, with the mean and the
# dispersion as parameters.
scalar_model <- compile("
functions {
  real tweedie_lpdf(real y, real mu, real phi, real p);
  real tweedie_lcdf(real y, real mu, real phi, real p);
  real tweedie_lccdf(real y, real mu, real phi, real p);
}
data {
  int N; vector[N] y; vector[N] x;
  int C; vector[C] low; vector[C] high; real tail_power;
}
parameters { real a; real b; real<lower=0> phi; real<lower=1, upper=2> p; real<lower=0> z; }
model {
  for (n in 1:N) y[n] ~ tweedie(exp(a + b * x[n]), phi, p);
  target += tweedie_lpdf(z | exp(a), phi, p);
  for (c in 1:C) {
    target += tweedie_lcdf(low[c] | exp(a + b), phi, tail_power);
    target += tweedie_lccdf(high[c] | exp(a), phi, tail_power);
  }
}")

set.seed(11)
x <- runif(40)
y <- rtweedie(40, exp(0.3 + x), 1.5, 1.4)
censored <- list(C = 3, low = c(0, 0.4, 2.5), high = c(0, 1.5, 6))
scalar_data <- function(tail_power, response = y) {
    c(list(N = length(response), y = response, x = x, tail_power = tail_power), censored)
}
scalar_log_density <- function(pars, tail_power) {
    with(pars, sum(dtweedie(y, exp(a + b * x), phi, p, log = TRUE)) +
             dtweedie(z, exp(a), phi, p, log = TRUE) +
             sum(ptweedie(censored$low, exp(a + b), phi, tail_power, log.p = TRUE)) +
             sum(ptweedie(censored$high, exp(a), phi, tail_power, lower.tail = FALSE,
                          log.p = TRUE)))
}

test_that("the density and tails are pelmora's, their gradients analytic, at every power given", {
    for (case in list(list(p = 1.2, tail_power = 1.5), list(p = 1.5, tail_power = 0),
                      list(p = 1.97, tail_power = 1.05), list(p = 1.5, tail_power = 1))) {
        fit <- fit_for(scalar_model, scalar_data(case$tail_power))
        pars <- list(a = 0.2, b = 0.9, phi = 1.3, p = case$p, z = 0.8)
        u <- unconstrain_pars(fit, pars)
        # (the sums in another order: a few units in the last place)
        expect_equal(log_prob(fit, u, adjust_transform = FALSE),
                     scalar_log_density(pars, case$tail_power), tolerance = 1e-14)
        gradient <- grad_log_prob(fit, u, adjust_transform = FALSE)
        expect_equal(as.vector(gradient), central_gradient(fit, u), tolerance = 1e-7)
    }
})

test_that("values outside the model and gradients not given are rejected with a message", {
    # (rstan's log_prob() evaluates with autodiff variables too, so the
    # gradient's checks apply to it as well)
    u <- c(0.2, 0.9, log(1.3), qlogis(0.5), log(0.8))
    rejected <- list(
        list(scalar_data(1.5, replace(y, 3, -1)),
             "tweedie_lpdf: Random variable is -1, but must be >= 0"),
        list(scalar_data(0.5), "tweedie_lcdf: Power is 0.5, but must be 0, 1 or"),
        # Above 2 the tails have no gradient in the mean.
        list(scalar_data(2.5), "tweedie_lcdf: the derivative in the mean is not available"),
        # At power 1 a tail at a point of the lattice jumps as the
        # dispersion (here 1.3) moves.
        list(modifyList(scalar_data(1), list(low = c(0, 0.4, 2.6))),
             "tweedie_lcdf: the derivative in the dispersion is not available"))
    for (case in rejected) {
        expect_error(log_prob(fit_for(scalar_model, case[[1]]), u), case[[2]])
    }
})

# The vectorised density: with `~` (propto) and with `target +=` (not).
vector_model <- compile("
functions { real tweedie_lpdf(vector y, vector mu, real phi, real p); }
data { int N; vector[N] y; vector[N] x; int sampling_form; }
parameters { real a; real b; real<lower=0> phi; real<lower=1, upper=2> p; }
model {
  if (sampling_form) y ~ tweedie(exp(a + b * x), phi, p);
  else target += tweedie_lpdf(y | exp(a + b * x), phi, p);
}")

test_that("the vector form sums, keeps every term with parameters and recovers the power", {
    for (sampling_form in 0:1) {
        fit <- fit_for(vector_model, list(N = length(y), y = y, x = x,
                                          sampling_form = sampling_form))
        pars <- list(a = 0.2, b = 0.9, phi = 1.3, p = 1.6)
        u <- unconstrain_pars(fit, pars)
        expect_equal(log_prob(fit, u, adjust_transform = FALSE),
                     sum(dtweedie(y, exp(0.2 + 0.9 * x), 1.3, 1.6, log = TRUE)),
                     tolerance = 1e-14)
        expect_equal(as.vector(grad_log_prob(fit, u, adjust_transform = FALSE)),
                     central_gradient(fit, u), tolerance = 1e-7)
    }
    for (power in c(1.2, 1.5, 1.9)) {
        set.seed(round(100 * power))
        data <- data.frame(x = runif(500))
        data$y <- rtweedie(500, exp(0.5 + data$x), 1, power)
        profile <- tweedie_profile(y ~ x, data = data, grid = 0)
        # (300 draws: rstan's warnings of a small effective sample size are
        # beside the point here)
        draws <- suppressWarnings(sampling(
            vector_model, data = list(N = 500, y = data$y, x = data$x, sampling_form = 1),
            chains = 1, iter = 600, refresh = 0, seed = 1))
        posterior <- as.matrix(draws, pars = c("a", "b", "p"))
        expect_lt(abs(mean(posterior[, "p"]) - profile$power), 2 * sd(posterior[, "p"]))
        expect_lt(max(abs(colMeans(posterior[, c("a", "b")]) -
                          coef(profile)[c("(Intercept)", "x")])), 0.1)
    }
})

test_that("a brms model fits, with log_lik, posterior_predict and posterior_epred", {
    skip_if_not_installed("brms")
    set.seed(21)
    data <- data.frame(x = runif(200))
    data$y <- rtweedie(200, exp(0.5 + data$x), 1, 1.5)
    fit <- suppressWarnings(suppressMessages(do.call(
        brms::brm, c(list(y ~ x, data), tweedie_brms(), chains = 1, iter = 500, refresh = 0,
                     seed = 4))))
    draws <- as.matrix(fit)
    log_lik <- brms::log_lik(fit)
    expect_identical(dim(log_lik), c(nrow(draws), 200L))
    mu <- exp(draws[5, "b_Intercept"] + draws[5, "b_x"] * data$x)
    expect_equal(log_lik[5, ], dtweedie(data$y, mu, draws[5, "phi"], draws[5, "p"], log = TRUE),
                 tolerance = 1e-12)
    expect_true(is.finite(brms::loo(fit)$estimates["elpd_loo", "Estimate"]))
    predicted <- brms::posterior_predict(fit)
    expect_identical(dim(predicted), c(nrow(draws), 200L))
    expect_true(all(predicted >= 0) && any(predicted == 0))
    epred <- brms::posterior_epred(fit)
    expect_equal(epred[5, ], mu, tolerance = 1e-12)
    effects <- brms::conditional_effects(fit)$x
    expect_true(all(diff(effects$estimate__) > 0))  # the mean rises with x
    expect_lt(abs(mean(draws[, "p"]) - 1.5), 4 * sd(draws[, "p"]))
})
