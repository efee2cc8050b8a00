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
    expect_lt(max(abs(log_density - large$log_density)), 1e-13)
    # Between the short series and the saddle-point form (Poisson means 3 to
    # 300, powers 1.05 to 1.99): the residual's pieces.
    band <- read.csv(test_path("reference-density-band.csv"))
    log_density <- dtweedie(band$x, band$mean, band$dispersion, band$power, log = TRUE)
    expect_lt(max(abs(log_density - band$log_density) / pmax(1, abs(band$log_density))), 1e-13)
})

test_that("many events: the saddle-point form, its residual's series and their joins", {
    skip_if_not_installed("Rmpfr")
    # log f = -log(2 pi phi y^p) / 2 - d(y, mu) / (2 phi) + r(xi), xi = phi y^(p-2),
    # with r(xi) = p (p - 3) xi / 24 + O(xi^2). Where xi is below 1e-9 the
    # second-order term (|a_2| < 0.012) is below 1e-20: the saddle point's
    # first-order value in 200 bits is the reference, on both sides of the
    # deviance series' join at |log(y / mu)| = 1/2, to the rounding of log
    # f (up to 1e14 here).
    big <- function(v) Rmpfr::mpfr(v, 200)
    saddle_point <- function(y, mu, phi, p) {
        Y <- big(y); M <- big(mu); P <- big(p); phi <- big(phi)
        deviance <- Y^(2 - P) / ((1 - P) * (2 - P)) - Y * M^(1 - P) / (1 - P) + M^(2 - P) / (2 - P)
        xi <- phi * Y^(P - 2)
        as.numeric(-log(2 * Rmpfr::Const("pi", 200) * phi * Y^P) / 2 - deviance / phi +
                       P * (P - 3) * xi / 24)
    }
    for (p in c(1.001, 1.3, 1.5, 1.97)) {
        phi <- 1e-10
        y <- c(1e-3, 0.6, 0.6065306, 0.6065307, 1, 1 + 1e-9, 1.6487212, 1.6487213, 7, 1e3)
        want <- vapply(y, saddle_point, 0, mu = 1, phi = phi, p = p)
        got <- dtweedie(y, 1, phi, p, log = TRUE)
        expect_true(all(abs(got - want) <= 1e-14 * pmax(1, abs(want))),
                    label = sprintf("power %g: largest error %.3g", p, max(abs(got - want))))
    }
    # The series' reach: xi at most 0.1 and at most (p-1) / (2.2 (2-p)) (the
    # lattice's ripple near power 1). Just inside it, the series' value is
    # the line through two values of the compound sums just beyond (xi
    # steps of 1e-9: the line's own error is below 1e-16).
    for (p in c(1.02, 1.1, 1.5, 1.8, 1.99)) {
        reach <- min(0.1, (p - 1) / (2.2 * (2 - p)))
        for (x in c(0.5, 1, 2)) {
            phi <- reach * (1 + c(-1, 1, 3) * 1e-9) * x^(2 - p)
            value <- dtweedie(x, 1.1, phi, p, log = TRUE)
            expect_lt(abs(value[1] - (2 * value[2] - value[3])), 1e-13 * max(1, abs(value)))
        }
    }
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
