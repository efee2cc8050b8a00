# Time per element of pelmora's density, distribution and quantile functions.
# Run from the source tree after installing the package:
#   Rscript bench/timings.R
library(pelmora)

median_seconds <- function(expr, times = 5) {
    expr <- substitute(expr)
    frame <- parent.frame()
    median(vapply(seq_len(times), function(i) system.time(eval(expr, frame))[["elapsed"]],
                  numeric(1)))
}

set.seed(42)
typical_x <- rgamma(1e6, shape = 1)        # mean 1, many near zero
typical_p <- runif(1e5, exp(-2), 1 - 1e-6)  # above the point mass exp(-2)
# lambda = mean^(2 - p) / ((2 - p) phi) near 1e6: mean 1e6 at p = 1 + 1e-6 ... a handful
large_mean <- 1e6
large_power <- 1.000001
large_x <- large_mean + c(-3000, -1000, 0, 1000, 3000)

rows <- list(
    list("dtweedie, typical (p 1.5, mean 1, phi 1)", 1e6,
         median_seconds(dtweedie(typical_x, 1, 1, 1.5))),
    list("ptweedie, typical (p 1.5, mean 1, phi 1)", 1e6,
         median_seconds(ptweedie(typical_x, 1, 1, 1.5), times = 3)),
    list("ptweedie, lambda near 1e6", length(large_x),
         median_seconds(ptweedie(large_x, large_mean, 1, large_power))),
    list("qtweedie, typical (p 1.5, mean 1, phi 1)", 1e5,
         median_seconds(qtweedie(typical_p, 1, 1, 1.5), times = 3))
)
table <- do.call(rbind, lapply(rows, function(r) {
    data.frame(workload = r[[1]], n = r[[2]], seconds = r[[3]],
               us_per_element = 1e6 * r[[3]] / r[[2]])
}))
cat(sprintf("lambda of the large case: %.4g\n",
            large_mean^(2 - large_power) / ((2 - large_power) * 1)))
print(table, row.names = FALSE, digits = 3)
