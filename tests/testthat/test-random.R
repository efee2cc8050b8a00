# Randomized probability integral transform: F(y) for y > 0, and a uniform
# draw below the point mass for y = 0, is uniform on (0, 1) exactly when the
# draws follow the distribution function.
randomized_pit <- function(y, mean, dispersion, power) {
    u <- ptweedie(y, mean, dispersion, power)
    zeros <- y == 0
    u[zeros] <- runif(sum(zeros), 0, u[zeros])
    u
}

test_that("draws follow the distribution function, its mean and its variance", {
    cases <- data.frame(
        power      = c(1.01, 1.2, 1.5, 1.5, 1.7, 1.99),
        mean       = c(1,    50,  1,   1e3, 0.01, 1),
        dispersion = c(1,    0.5, 1,   0.1, 10,  1)
    )
    n <- 20000
    set.seed(20261216)
    for (i in seq_len(nrow(cases))) {
        with(cases[i, ], {
            y <- rtweedie(n, mean, dispersion, power)
            label <- sprintf("power %g, mean %g, dispersion %g", power, mean, dispersion)
            expect_true(all(y >= 0), label = label)

            u <- randomized_pit(y, mean, dispersion, power)
            # 1.95 / sqrt(n) is the Kolmogorov-Smirnov critical value at 0.1%
            expect_lt(ks.test(u, "punif")$statistic, 1.95 / sqrt(n), label = label)

            # Cumulants of the model: k2 = phi mu^p, k4 = p (2p - 1) phi^3 mu^(3p - 2)
            k2 <- dispersion * mean^power
            k4 <- power * (2 * power - 1) * dispersion^3 * mean^(3 * power - 2)
            expect_lt(abs(mean(y) - mean) / sqrt(k2 / n), 5, label = label)
            expect_lt(abs(var(y) - k2) / sqrt((k4 + 2 * k2^2) / n), 5, label = label)
        })
    }
})

test_that("draws use R's random number generator and recycle like rgamma", {
    set.seed(1)
    first <- rtweedie(10, mean = c(1, 2), dispersion = 1, power = 1.5)
    set.seed(1)
    expect_identical(rtweedie(10, mean = c(1, 2), dispersion = 1, power = 1.5), first)

    expect_length(rtweedie(c(7, 7, 7), 1, 1, 1.5), 3)
    expect_identical(rtweedie(0, 1, 1, 1.5), numeric(0))
    expect_length(rtweedie(2.9, 1, 1, 1.5), 2)

    # a zero mean has no events; a huge mean has no zeros
    y <- rtweedie(6, mean = c(0, 1e6), dispersion = 1, power = 1.5)
    expect_identical(y[c(1, 3, 5)], c(0, 0, 0))
    expect_true(all(y[c(2, 4, 6)] > 0))
})

test_that("bad n is an error and out-of-domain parameters give NaN with a warning", {
    for (n in list(-1, NA, NA_real_, numeric(0), "3", Inf)) {
        expect_error(rtweedie(n, 1, 1, 1.5), "invalid arguments", label = deparse(n))
    }
    expect_error(rtweedie(2, "1", 1, 1.5), "invalid arguments")
    expect_error(rtweedie(2, factor(1), 1, 1.5), "invalid arguments")
    # Logical arguments are read as numbers, NA among them, as rgamma() reads them.
    set.seed(3)
    logical_draws <- rtweedie(5, TRUE, 1, 1.5)
    set.seed(3)
    expect_identical(logical_draws, rtweedie(5, 1, 1, 1.5))
    expect_warning(missing_draws <- rtweedie(2, NA, 1, 1.5), "NAs produced")
    expect_true(all(is.na(missing_draws)))

    bad <- list(mean = c(-1, -Inf, NA), dispersion = c(0, -1, NA),
                power = c(0.5, 0.7, -1, NaN))
    for (parameter in names(bad)) {
        arguments <- list(n = length(bad[[parameter]]) + 1, mean = 1, dispersion = 1, power = 1.5)
        arguments[[parameter]] <- c(bad[[parameter]], 1.5)
        expect_warning(y <- do.call(rtweedie, arguments), "NAs produced")
        expect_true(all(is.nan(head(y, -1))), label = parameter)
        expect_false(is.na(tail(y, 1)), label = parameter)
    }
    expect_warning(y <- rtweedie(3, numeric(0), 1, 1.5), "NAs produced")
    expect_identical_na(y, rep(NA_real_, 3))
})

test_that("compound laws with more events than can be counted are drawn about their mean", {
    # Poisson mean 2e32 at power 1.99: the relative spread is 7e-16, so every
    # draw lies within a few doubles of the mean (not at zero, where a count
    # that could not be drawn would leave it).
    set.seed(3)
    y <- rtweedie(50, mean = c(1, 1e3), dispersion = 5e-31 * c(1, 1e3^-0.01), power = 1.99)
    expect_lt(max(abs(y / rep_len(c(1, 1e3), 50) - 1)), 1e-14)
    expect_gt(sd(y[c(TRUE, FALSE)]), 0)
})
