# High-precision reference values (tools/reference_values.R: the compound
# Poisson-gamma sums in 256-bit arithmetic) over powers 1.01 to 1.99, means
# 0.01 to 1e4, dispersions 0.01 to 10 and x from 1e-3 to 5 times the mean.
reference <- read.csv(test_path("reference-values.csv"))

test_that("the log-density matches the high-precision values", {
    log_density <- dtweedie(reference$x, reference$mean, reference$dispersion,
                            reference$power, log = TRUE)
    error <- abs(log_density - reference$log_density)
    relative <- error / abs(reference$log_density)
    # With a Poisson mean below 1000 the terms stay moderate and the
    # log-density is accurate to near double precision (to 1e-11 with the
    # extended-precision sums that some of these points use).
    lambda <- reference$mean^(2 - reference$power) /
        ((2 - reference$power) * reference$dispersion)
    expect_lt(max(relative[lambda < 1e3]), 1e-10)
    # The largest errors come where the series' terms reach 1e9 and more
    # (mean 1e4 at power 1.01, a Poisson mean near 1e6): about 1e-8 in the
    # log-density even in extended precision.
    skip_without_extended_precision()
    expect_lt(max(relative[lambda < 1e3]), 1e-11)
    expect_lt(max(error), 1e-7)
    expect_lt(max(relative), 1e-8)
})

test_that("the distribution function matches the high-precision values", {
    cdf <- ptweedie(reference$x, reference$mean, reference$dispersion, reference$power)
    expect_lt(max(abs(cdf - reference$cdf)), 1e-11)
})
