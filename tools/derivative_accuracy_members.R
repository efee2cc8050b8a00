# Measures dtweedie_derivatives() for the members with closed forms (powers
# 0, 2 and 3) against central differences of their log-densities in 256-bit
# arithmetic (Rmpfr), and prints the largest relative error of each column
# (relative to the largest derivative of the same order where the
# derivative itself vanishes).
#   Rscript tools/derivative_accuracy_members.R
suppressMessages(library(Rmpfr))
library(pelmora)
bits <- 256
log_density <- function(y, mu, phi, p) {
    y <- mpfr(y, bits); mu <- mpfr(mu, bits); phi <- mpfr(phi, bits)
    switch(as.character(p),
        "0" = -log(2 * Const("pi", bits) * phi) / 2 - (y - mu)^2 / (2 * phi),
        "2" = { nu <- 1 / phi; nu * log(nu * y / mu) - nu * y / mu - log(y) - lgamma(nu) },
        "3" = -log(2 * Const("pi", bits) * phi * y^3) / 2 - (y - mu)^2 / (2 * phi * y * mu^2))
}
central <- function(f, at, h) (f(at + h) - f(at - h)) / (2 * h)

# (Not y = mu / 2, where the gamma's mean.mean vanishes exactly and the
# reference is its rounding noise.)
grid <- expand.grid(ratio = c(0.01, 0.4, 0.6, 0.9, 1.1, 2, 10, 100), mu = c(0.01, 1, 100),
                    phi = c(0.001, 0.1, 1, 10), p = c(0, 2, 3))
first_order <- c("mean", "dispersion")
second_order <- c("mean.mean", "mean.dispersion", "dispersion.dispersion")
worst <- setNames(numeric(5), c(first_order, second_order))
for (i in seq_len(nrow(grid))) {
    y <- grid$ratio[i] * grid$mu[i]; p <- grid$p[i]
    mu <- mpfr(grid$mu[i], bits); phi <- mpfr(grid$phi[i], bits)
    hm <- mu * 1e-25; hd <- phi * 1e-25
    f <- function(m, d) log_density(y, m, d, p)
    d_mean <- function(m, d) central(function(t) f(t, d), m, hm)
    d_dispersion <- function(m, d) central(function(t) f(m, t), d, hd)
    want <- sapply(list(mean = d_mean(mu, phi), dispersion = d_dispersion(mu, phi),
                        mean.mean = central(function(t) d_mean(t, phi), mu, hm),
                        mean.dispersion = central(function(t) d_mean(mu, t), phi, hd),
                        dispersion.dispersion = central(function(t) d_dispersion(mu, t), phi, hd)),
                   asNumeric)
    got <- dtweedie_derivatives(y, grid$mu[i], grid$phi[i], p)[1, names(want)]
    for (order in list(first_order, second_order)) {
        floor <- 1e-14 * max(abs(want[order]))
        worst[order] <- pmax(worst[order], abs(got[order] - want[order]) /
                                               pmax(abs(want[order]), floor))
    }
}
cat("largest relative error over", nrow(grid), "points:\n")
print(signif(worst, 2))
