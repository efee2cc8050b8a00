# Times the distribution function and the quantiles of the compound laws
# (1 < p < 2) on a grid of powers and Poisson means, beside the typical
# density element and the CRAN package tweedie's ptweedie, in one run:
# mean 1, the dispersion set by lambda, points at the quantiles of levels
# from 1e-10 to 1 - 1e-3 (log-uniform within each tail). ns per element.
# Columns: the lower tail, the upper tail and the lower tail's log
# (ptweedie), the quantiles of the same levels (qtweedie), tweedie's
# ptweedie on the first points, and the ratios: the lower tail to the
# typical density element (power 1.5, mean 1, dispersion 1), the quantiles
# to the lower tail, tweedie to pelmora. tweedie is installed into
# bench/.peer-library on the first run (peers.R).
#   Rscript bench/tails.R
args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)])
bench_dir <- dirname(normalizePath(script))
source(file.path(bench_dir, "peers.R"))
suppressPackageStartupMessages(library(pelmora))
options(width = 200)
peers <- load_peers()
powers <- c(1.05, 1.3, 1.5, 1.9, 1.97)
lambdas <- c(0.1, 2, 10, 100, 1e3, 1e4)

# Median seconds of one call of f over 5 batches of about `budget` seconds.
median_seconds <- function(f, budget = 0.2) {
    f()
    first <- system.time(f())[["elapsed"]]
    repeats <- if (first < budget) ceiling(budget / max(first, 1e-4)) else 1
    median(vapply(1:5, function(i) {
        system.time(for (r in seq_len(repeats)) f())[["elapsed"]] / repeats
    }, numeric(1)))
}
ns <- function(seconds, n) 1e9 * seconds / n

set.seed(1)
x_typical <- rtweedie(2000, 1, 1, 1.5)
typical <- ns(median_seconds(function() dtweedie(x_typical, 1, 1, 1.5)), 2000)
rows <- list()
for (p in powers) for (lambda in lambdas) {
    phi <- 1 / (lambda * (2 - p))
    levels <- exp(runif(500, log(1e-10), log(0.5)))
    levels <- c(levels, 1 - exp(runif(500, log(1e-3), log(0.5))))
    x <- qtweedie(levels, 1, phi, p)
    keep <- x > 0
    x <- x[keep]
    levels <- levels[keep]
    n <- length(x)
    lower <- ns(median_seconds(function() ptweedie(x, 1, phi, p)), n)
    upper <- ns(median_seconds(function() ptweedie(x, 1, phi, p, lower.tail = FALSE)), n)
    log_lower <- ns(median_seconds(function() ptweedie(x, 1, phi, p, log.p = TRUE)), n)
    quantile <- ns(median_seconds(function() qtweedie(levels, 1, phi, p)), n)
    peer <- NA
    if (peers[["tweedie"]]) {
        few <- x[seq(1, n, length.out = 40)]
        peer <- ns(median_seconds(function() {
            tweedie::ptweedie(few, mu = 1, phi = phi, power = p)
        }, budget = 0.5), length(few))
    }
    rows[[length(rows) + 1]] <- data.frame(
        power = p, lambda = lambda, lower_ns = round(lower), upper_ns = round(upper),
        log_lower_ns = round(log_lower), quantile_ns = round(quantile),
        tweedie_ns = round(peer), lower_per_typical = round(lower / typical, 1),
        quantile_per_lower = round(quantile / lower, 1), tweedie_per_lower = round(peer / lower))
}
cat(sprintf("typical density element (power 1.5, mean 1, dispersion 1): %.1f ns; tweedie %s\n",
            typical, peer_version("tweedie")))
print(do.call(rbind, rows), row.names = FALSE)
