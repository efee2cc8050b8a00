# Computes high-precision reference values of the Tweedie log-density and
# distribution function with Rmpfr, and writes them to
# tests/testthat/reference-values.csv. The tests and bench/accuracy.R read
# that file; only this script needs Rmpfr (and the MPFR and GMP libraries,
# Debian's libmpfr-dev and libgmp-dev).
#
#   Rscript tools/reference_values.R [library]
#
# `library`, if given, is searched first for Rmpfr (and gmp), and is where
# they are installed from CRAN if missing.
#
# The method shares nothing with pelmora's code: both functions are summed
# directly over the number of events N of the compound Poisson-gamma form,
#   f(y) = sum_N P(N = n) g(y; n alpha, beta),
#   F(y) = P(N = 0) + sum_N P(N = n) G(y; n alpha, beta),
# over all the counts whose term is within exp(-80) of the largest (located
# first in double precision) plus a margin. The density's terms, the Poisson
# weights and both sums are computed in 256-bit floating point. The gamma
# distribution function G comes from R's pgamma in double precision: MPFR's
# incomplete gamma function takes minutes for the shapes of 1e7 and more that
# the grid needs. pgamma's relative error of about 1e-15 bounds the error of
# the reference F to about 1e-14, far below what the comparisons resolve.

arguments <- commandArgs(trailingOnly = TRUE)
if (length(arguments) > 0) {
    dir.create(arguments[1], showWarnings = FALSE, recursive = TRUE)
    .libPaths(c(arguments[1], .libPaths()))
}
if (!requireNamespace("Rmpfr", quietly = TRUE)) {
    install.packages(c("gmp", "Rmpfr"), lib = .libPaths()[1])
}
suppressPackageStartupMessages(library(Rmpfr))

bits <- 256
mp <- function(x) mpfr(x, precBits = bits)

# The counts worth summing: terms (on the log scale, in double precision)
# within exp(-80) of the largest, widened by 10 counts on each side.
count_range <- function(log_term) {
    n <- 1
    repeat {
        counts <- seq_len(n)
        terms <- log_term(counts)
        top <- which.max(terms)
        # The terms are unimodal in N; once the largest is well inside the
        # range and the last term is far below it, the range is wide enough.
        if (top < n && terms[n] < max(terms) - 90) break
        n <- n * 2
    }
    keep <- which(terms > max(terms) - 80)
    seq(max(1, min(keep) - 10), max(keep) + 10)
}

reference_point <- function(y, mean, dispersion, power) {
    lambda <- mean^(2 - power) / ((2 - power) * dispersion)
    alpha <- (2 - power) / (power - 1)
    beta <- 1 / ((power - 1) * dispersion * mean^(power - 1))
    log_weight_double <- function(n) dpois(n, lambda, log = TRUE)
    log_density_double <- function(n) log_weight_double(n) + dgamma(y, n * alpha, beta, log = TRUE)

    lambda_mp <- mp(mean)^(2 - mp(power)) / ((2 - mp(power)) * mp(dispersion))
    alpha_mp <- (2 - mp(power)) / (mp(power) - 1)
    beta_mp <- 1 / ((mp(power) - 1) * mp(dispersion) * mp(mean)^(mp(power) - 1))
    log_weight <- function(n) -lambda_mp + n * log(lambda_mp) - lgamma(mp(n) + 1)

    counts <- count_range(log_density_double)
    shape <- counts * alpha_mp
    log_terms <- log_weight(counts) + shape * log(beta_mp) + (shape - 1) * log(mp(y)) -
        beta_mp * y - lgamma(shape)
    top <- max(log_terms)
    log_density <- top + log(sum(exp(log_terms - top)))

    # F: the Poisson weights matter wherever they are large, not only where
    # the gamma densities at y are.
    counts <- union(count_range(log_weight_double), count_range(log_density_double))
    lower_gamma <- pgamma(y, shape = counts * alpha, rate = beta)
    cdf <- exp(-lambda_mp) + sum(exp(log_weight(counts)) * lower_gamma)
    c(log_density = asNumeric(log_density), cdf = asNumeric(cdf))
}

grid <- expand.grid(
    fraction = c(1e-3, 0.05, 0.3, 1, 2.5, 5),  # x as a multiple of the mean...
    dispersion = c(0.01, 1, 10),
    mean = c(0.01, 1, 100, 1e4),
    power = c(1.01, 1.1, 1.3, 1.5, 1.7, 1.9, 1.99)
)
# ... except the first, which is x = 1e-3 whatever the mean.
grid$x <- ifelse(grid$fraction == 1e-3, 1e-3, grid$fraction * grid$mean)
grid <- grid[, c("power", "mean", "dispersion", "x")]

started <- proc.time()[["elapsed"]]
values <- t(mapply(reference_point, grid$x, grid$mean, grid$dispersion, grid$power))
grid$log_density <- values[, "log_density"]
grid$cdf <- values[, "cdf"]

root <- normalizePath(file.path(dirname(sub("^--file=", "",
    grep("^--file=", commandArgs(FALSE), value = TRUE))), ".."))
out <- file.path(root, "tests", "testthat", "reference-values.csv")
as_text <- function(column) sprintf("%.17g", column)
write.csv(data.frame(lapply(grid, as_text)), out, row.names = FALSE, quote = FALSE)
cat(sprintf("%d reference points written to %s in %.0f s\n", nrow(grid), out,
            proc.time()[["elapsed"]] - started))
