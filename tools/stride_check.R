# Checks the stride rule of the long series against full sums: for each
# point, both sums are taken over the same terms, evaluated in 128-bit
# arithmetic from the same double-precision parameters, so that their
# difference is the aliasing error of the stride alone. Prints the largest
# relative difference for the density and the distribution function.
#
#   Rscript tools/stride_check.R [library]
#
# Needs Rmpfr (see tools/reference_values.R).

arguments <- commandArgs(trailingOnly = TRUE)
if (length(arguments) > 0) .libPaths(c(arguments[1], .libPaths()))
suppressPackageStartupMessages(library(Rmpfr))
bits <- 128
mq <- function(x) mpfr(x, precBits = bits)

# The package's rule: stride floor(width / 2) where the bell is 10 widths
# from j = 1, and 1 otherwise.
stride_for <- function(centre, spread, width) {
    if (centre - 10 * spread < 1 || width < 4) 1 else floor(width / 2)
}

strided_and_full <- function(log_term, centre, spread, width) {
    counts <- seq(max(1, floor(centre - 12 * spread)), ceiling(centre + 12 * spread))
    terms <- exp(log_term(counts))
    h <- stride_for(centre, spread, width)
    anchor <- round(centre)
    on_grid <- (counts - anchor) %% h == 0
    list(full = sum(terms), strided = h * sum(terms[on_grid]), stride = h)
}

check_point <- function(y, mean, dispersion, power) {
    lambda <- mean^(2 - power) / ((2 - power) * dispersion)
    alpha <- (2 - power) / (power - 1)
    scale <- dispersion * (power - 1) * mean^(power - 1)
    log_weight <- function(n) -mq(lambda) + n * log(mq(lambda)) - lgamma(mq(n) + 1)
    mode <- y^(2 - power) / (dispersion * (2 - power))
    width <- sqrt(mode / (alpha + 1))
    density <- strided_and_full(function(n) {
        shape <- mq(n) * alpha
        log_weight(n) - shape * log(mq(scale)) + (shape - 1) * log(mq(y)) - y / mq(scale) -
            lgamma(shape)
    }, mode, width, width)
    spread <- sqrt(lambda)
    lowest <- max(1, lambda - 10 * spread)
    cdf <- strided_and_full(function(n) {
        log_weight(n) + log(mq(pgamma(y, n * alpha, scale = scale)))
    }, lambda, spread, 1 / sqrt(1 / lambda + alpha / lowest))
    relative <- function(s) asNumeric(abs(s$strided - s$full) / s$full)
    c(density = relative(density), density_stride = density$stride,
      cdf = relative(cdf), cdf_stride = cdf$stride)
}

grid <- expand.grid(position = c(-3, 0, 4), lambda = c(100, 1e3, 1e4, 1e5),
                    power = c(1.05, 1.3, 1.5, 1.8, 1.95))
grid$dispersion <- 1 / ((2 - grid$power) * grid$lambda)
grid$x <- 1 + grid$position * sqrt(grid$dispersion)
grid <- grid[grid$x > 0, ]
results <- t(mapply(check_point, grid$x, 1, grid$dispersion, grid$power))
out <- cbind(grid[, c("power", "lambda", "position")], signif(results, 3))
print(out, row.names = FALSE)
strided <- out$density_stride > 1 | out$cdf_stride > 1
cat(sprintf("largest relative difference, strided against full sums: density %.3g, distribution function %.3g (%d of %d points strided)\n",
            max(out$density[out$density_stride > 1]), max(out$cdf[out$cdf_stride > 1]),
            sum(strided), nrow(out)))
