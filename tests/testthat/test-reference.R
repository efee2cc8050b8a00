# High-precision reference values (tools/reference_values.R): the compound
# Poisson-gamma sums over every count, in 256-bit arithmetic over powers 1.01
# to 1.99, means 0.01 to 1e4, dispersions 0.01 to 10 and x from 1e-3 to 5
# times the mean; and in 128-bit arithmetic at Poisson means 1e5 to 1e9 for
# powers 1.05, 1.5 and 1.95, x at the mean and 3 and 4 standard deviations
# away.
reference <- read.csv(test_path("reference-values.csv"))
large <- read.csv(test_path("reference-large-lambda.csv"))

poisson_mean <- function(set) set$mean^(2 - set$power) / ((2 - set$power) * set$dispersion)

test_that("the log-density matches the high-precision values", {
    log_density <- dtweedie(reference$x, reference$mean, reference$dispersion,
                            reference$power, log = TRUE)
    error <- abs(log_density - reference$log_density)
    expect_true(all(error <= pmax(1e-12, 1e-13 * abs(reference$log_density))),
                label = sprintf("largest error %.3g", max(error)))
    # At Poisson means up to 1e9 the rounding of the parameters alone moves
    # the log-density by about 1e-11 four standard deviations out.
    log_density <- dtweedie(large$x, large$mean, large$dispersion, large$power, log = TRUE)
    expect_lt(max(abs(log_density - large$log_density)), 1e-10)
})

test_that("the distribution function matches the high-precision values", {
    # One rounding of lambda moves F by up to about sqrt(lambda) 1e-16 (its
    # derivative in log lambda is sqrt(lambda) times a normal density), so
    # beyond lambda = 1e4 no double-precision computation can do better.
    for (set in list(reference, large)) {
        cdf <- ptweedie(set$x, set$mean, set$dispersion, set$power)
        bound <- pmax(1e-14, 1e-16 * sqrt(poisson_mean(set)))
        expect_true(all(abs(cdf - set$cdf) <= bound),
                    label = sprintf("largest error %.3g", max(abs(cdf - set$cdf))))
    }
})

test_that("quantiles at large Poisson means invert the distribution function", {
    p <- large$cdf
    q <- qtweedie(p, large$mean, large$dispersion, large$power)
    expect_lt(max(abs(ptweedie(q, large$mean, large$dispersion, large$power) - p)), 1e-8)
    # Against the reference points themselves: within 1e-8 in probability is
    # within 1e-8 / density of x.
    density <- dtweedie(large$x, large$mean, large$dispersion, large$power)
    expect_true(all(abs(q - large$x) <= 2e-8 / density + 1e-12 * large$x))
})
