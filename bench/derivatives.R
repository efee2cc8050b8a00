# Times the nine derivatives of the log-density (dtweedie_derivatives())
# beside the log-density itself and mgcv::ldTweedie(all.derivs = TRUE), on a
# grid of powers and Poisson means: mean 1, the dispersion set by lambda,
# x drawn from the law (zeros included), n elements a cell. Prints ns per
# element and the ratios to the typical density element (power 1.5, mean 1,
# dispersion 1) and to mgcv, all in one run. Pieces are built by the first
# call of a power; the times are those of later calls (the first call's
# extra cost is printed separately as "build ms").
#   Rscript bench/derivatives.R [n]
suppressPackageStartupMessages(library(pelmora))
options(width = 200)
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 2000L
powers <- c(1.05, 1.3, 1.5, 1.7, 1.9, 1.97, 1.99)
lambdas <- c(0.1, 2, 10, 100, 1e3, 1e4)

# Median seconds of one call of f, repeated to at least 0.05 s a batch.
median_seconds <- function(f) {
    first <- system.time(f())[["elapsed"]]
    repeats <- if (first < 0.05) ceiling(0.05 / max(first, 1e-4)) else 1
    batch <- function(i) system.time(for (r in seq_len(repeats)) f())[["elapsed"]] / repeats
    median(vapply(1:5, batch, numeric(1)))
}
ns <- function(seconds) 1e9 * seconds / n

# The typical element, timed before and after the grid; the faster of the
# two is the reference (the stricter ratio).
set.seed(1)
x_typical <- rtweedie(n, 1, 1, 1.5)
typical_time <- function() ns(median_seconds(function() dtweedie(x_typical, 1, 1, 1.5, log = TRUE)))
typical_before <- typical_time()
rows <- list()
for (p in powers) for (lambda in lambdas) {
    phi <- 1 / (lambda * (2 - p))
    x <- rtweedie(n, 1, phi, p)
    build <- system.time(dtweedie_derivatives(x, 1, phi, p))[["elapsed"]]
    density <- ns(median_seconds(function() dtweedie(x, 1, phi, p, log = TRUE)))
    derivatives <- ns(median_seconds(function() dtweedie_derivatives(x, 1, phi, p)))
    mgcv <- ns(median_seconds(function() mgcv::ldTweedie(x, 1, p = p, phi = phi, all.derivs = TRUE)))
    rows[[length(rows) + 1]] <- data.frame(
        power = p, lambda = lambda, density_ns = round(density), derivatives_ns = round(derivatives),
        mgcv_ns = round(mgcv), mgcv_per_derivatives = round(mgcv / derivatives, 1),
        build_ms = round(1e3 * build, 1))
}
typical_after <- typical_time()
typical <- min(typical_before, typical_after)
table <- do.call(rbind, rows)
table$derivatives_per_typical <- round(table$derivatives_ns / typical, 2)
table$density_per_typical <- round(table$density_ns / typical, 2)
cat(sprintf(paste("typical density element (power 1.5, mean 1, dispersion 1): %.0f ns",
                  "(%.0f before the grid, %.0f after); n = %d\n"),
            typical, typical_before, typical_after, n))
print(table, row.names = FALSE)
