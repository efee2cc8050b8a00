# The gradient of a Stan model's log density written with pelmora's Tweedie
# functions against the same model written with the Dunn and Smyth series in
# the Stan language (terms walked from the largest until they fall below
# exp(-37) of it, the usual cut-off), in one run: a log-linear regression,
# y ~ Tweedie(exp(a + b x), phi, p), at powers 1.2, 1.5 and 1.9, with the
# power a parameter and with it given as data; then the time to sample a
# brms model of the same shape with an estimated power (one chain, 1000
# iterations).
#   Rscript bench/stan.R [observations]
suppressPackageStartupMessages({
    library(pelmora)
    library(rstan)
})
n <- if (length(commandArgs(TRUE)) > 0) as.integer(commandArgs(TRUE)[1]) else 1000

body_with_power <- "
data { int N; vector[N] y; vector[N] x; }
parameters { real a; real b; real<lower=0> phi; real<lower=1, upper=2> p; }
"
body_power_given <- "
data { int N; vector[N] y; vector[N] x; real p; }
parameters { real a; real b; real<lower=0> phi; }
"
series_functions <- "
functions {
  real tweedie_series_lpdf(real y, real mu, real phi, real p) {
    real a = (2 - p) / (p - 1);
    real exponent = (y * pow(mu, 1 - p) / (1 - p) - pow(mu, 2 - p) / (2 - p)) / phi;
    real log_z;
    real jmax_real;
    real top;
    real total;
    real term;
    int jmax;
    int j;
    if (y == 0) return exponent;
    log_z = a * log(y) - a * log(p - 1) - (1 + a) * log(phi) - log(2 - p);
    jmax_real = fmax(1, pow(y, 2 - p) / (phi * (2 - p)));
    jmax = 1;
    while (jmax + 1 <= jmax_real) jmax += 1;
    top = jmax * log_z - lgamma(jmax + 1) - lgamma(jmax * a);
    total = top;
    j = jmax + 1;
    while (1) {
      term = j * log_z - lgamma(j + 1) - lgamma(j * a);
      if (term < top - 37) break;
      total = log_sum_exp(total, term);
      j += 1;
    }
    j = jmax - 1;
    while (j >= 1) {
      term = j * log_z - lgamma(j + 1) - lgamma(j * a);
      if (term < top - 37) break;
      total = log_sum_exp(total, term);
      j -= 1;
    }
    return total - log(y) + exponent;
  }
}"
series_model <- "
model { for (n in 1:N) y[n] ~ tweedie_series(exp(a + b * x[n]), phi, p); }"
pelmora_functions <- "
functions { real tweedie_lpdf(vector y, vector mu, real phi, real p); }"
pelmora_model <- "
model { y ~ tweedie(exp(a + b * x), phi, p); }"

compile_seconds <- c(series = 0, pelmora = 0)
models <- list()
for (body in c("with_power", "power_given")) {
    model_body <- if (body == "with_power") body_with_power else body_power_given
    compile_seconds["series"] <- system.time(models[[paste0("series_", body)]] <- stan_model(
        model_code = paste0(series_functions, model_body, series_model)))[["elapsed"]]
    compile_seconds["pelmora"] <- system.time(models[[paste0("pelmora_", body)]] <- stan_model(
        model_code = paste0(pelmora_functions, model_body, pelmora_model), allow_undefined = TRUE,
        includes = tweedie_stan_includes()))[["elapsed"]]
}

# us per gradient, best of 3 rounds of `times` calls at u, or (moving) at
# points whose power (the last coordinate, on the unconstrained scale) is
# new at every call, as in a sampler, where pelmora's per-power tables are
# made again for each.
gradient_us <- function(fit, u, times = 200, moving = FALSE) {
    best <- Inf
    for (round in 1:3) {
        points <- lapply(seq_len(times), function(k) {
            if (moving) u[length(u)] <- u[length(u)] + (round * times + k) * 1e-7
            u
        })
        best <- min(best, system.time(for (v in points) grad_log_prob(fit, v))[["elapsed"]])
    }
    1e6 * best / times
}

set.seed(1)
x <- runif(n)
rows <- list()
for (body in c("with_power", "power_given")) for (p in c(1.2, 1.5, 1.9)) {
    y <- rtweedie(n, exp(0.5 + x), 1, p)
    data <- list(N = n, y = y, x = x, p = p)
    fits <- lapply(models[paste0(c("series_", "pelmora_"), body)], function(model) {
        suppressMessages(capture.output(fit <- sampling(model, data = data, chains = 0)))
        fit
    })
    names(fits) <- c("series", "pelmora")
    pars <- list(a = 0.5, b = 1, phi = 1)
    if (body == "with_power") pars$p <- p
    u <- unconstrain_pars(fits$pelmora, pars)
    lp <- sapply(fits, function(fit) log_prob(fit, u))
    us <- sapply(fits, gradient_us, u = u)
    moving <- if (body == "with_power") gradient_us(fits$pelmora, u, moving = TRUE) else NA
    rows[[length(rows) + 1]] <- data.frame(
        power = p, power_is = if (body == "with_power") "parameter" else "data",
        zeros = mean(y == 0), series_us = round(us[["series"]]),
        pelmora_us = round(us[["pelmora"]]), ratio = round(us[["series"]] / us[["pelmora"]], 1),
        pelmora_new_power_us = round(moving),
        log_prob_difference = signif(lp[["series"]] - lp[["pelmora"]], 2))
}
cat(sprintf(paste("## Gradient of the log density, %d observations (us per grad_log_prob(),",
                  "best of 3 x 200; new_power: a new power at every call)\n\n"), n))
print(do.call(rbind, rows), row.names = FALSE)
cat(sprintf("\ncompilation of one model (s): series %.0f, pelmora %.0f\n",
            compile_seconds["series"], compile_seconds["pelmora"]))

if (requireNamespace("brms", quietly = TRUE)) {
    set.seed(2)
    data <- data.frame(x = runif(n))
    data$y <- rtweedie(n, exp(0.5 + data$x), 1, 1.5)
    timing <- system.time(fit <- do.call(brms::brm, c(
        list(y ~ x, data), tweedie_brms(), chains = 1, iter = 1000, refresh = 0, seed = 3)))
    sampling_seconds <- sum(rstan::get_elapsed_time(fit$fit))
    cat(sprintf("\nbrms, %d observations, power estimated, 1 chain x 1000 iterations: %.1f s sampling, %.0f s in all (compilation included)\n",
                n, sampling_seconds, timing[["elapsed"]]))
    print(brms::fixef(fit))
    print(summary(fit)$spec_pars)
}
