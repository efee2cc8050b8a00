test_that("closed forms and the series give the reference values", {
    x <- c(-1, 0, 1, NaN, Inf)
    expect_digits(dtweedie(x, 1, 1, 1.5, log = TRUE), c(-Inf, -2, -1.028615220, NaN, -Inf))
    expect_digits(dtweedie(x, 1, 1, 1.5), c(0, 0.1353352832, 0.3575016790, NaN, 0))
    expect_digits(
        density_routine(c(0.5, 3, 100, 0.001), c(2, 2, 50, 1), c(0.7, 0.5, 2, 1),
                        c(1.3, 1.8, 1.1, 1.5), TRUE)[, 1],
        c(-1.466474035, -1.821317283, -10.17546798, -0.6137063051))
})

test_that("the normalising term matches its reference values", {
    # log a(y, phi, p) is the log-density minus the closed exponential factor.
    log_a <- function(y, phi, p, mu = 1) {
        dtweedie(y, mu, phi, p, log = TRUE) -
            (y * mu^(1 - p) / (1 - p) - mu^(2 - p) / (2 - p)) / phi
    }
    expect_digits(log_a(c(1, 2, 3, 50), 1, 1.5),
                  c(2.971384780, 4.144669211, 5.126649877, 24.41781523))
    expect_digits(log_a(c(0.001, 1, 10000), c(1, 2, 0.3), 1.5),
                  c(1.388293695, 0.4641344735, 1326.108345))
    # The same elements alone: sharing a power does not change a value.
    expect_digits(c(log_a(0.001, 1, 1.5), log_a(1, 2, 1.5), log_a(10000, 0.3, 1.5)),
                  c(1.388293695, 0.4641344735, 1326.108345))
})

test_that("the density agrees with the compound Poisson-gamma sum", {
    grid <- expand.grid(y = c(0.01, 0.3, 1, 2.5, 7), mean = c(0.2, 1, 4),
                        dispersion = c(0.3, 1, 3), power = c(1.05, 1.3, 1.5, 1.8, 1.95))
    ours <- with(grid, dtweedie(y, mean, dispersion, power, log = TRUE))
    oracle <- with(grid, log(mapply(compound_density, y, mean, dispersion, power)))
    usable <- is.finite(oracle) & oracle > -600
    expect_gt(mean(usable), 0.95)
    expect_equal(ours[usable], oracle[usable], tolerance = 1e-11)
})

test_that("the density is exact over a fine scan of y, across the pieces of its interpolant", {
    # log a(y) summed term by term over every j in R: a fine scan crosses
    # many pieces (and their edges) of the interpolant in log z, and the
    # boundary where the compound form takes over.
    direct_log_density <- function(y, mean, dispersion, power) {
        alpha <- (2 - power) / (power - 1)
        log_z <- alpha * log(y) - alpha * log(power - 1) - log(2 - power) -
            (alpha + 1) * log(dispersion)
        j <- 1:2000
        log_sum <- vapply(log_z, function(t) {
            terms <- j * t - lgamma(j + 1) - lgamma(j * alpha)
            top <- max(terms)
            top + log(sum(exp(terms - top)))
        }, numeric(1))
        log_sum - log(y) + (y * mean^(1 - power) / (1 - power) - mean^(2 - power) / (2 - power)) /
            dispersion
    }
    # Near power 2 log z moves little with y (alpha = 1/39): there the scan
    # is over the dispersion.
    scan <- seq(0, 1, length.out = 1501)
    cases <- list(list(y = exp(-9 + 10 * scan), dispersion = 0.5, power = 1.03),
                  list(y = exp(-9 + 13 * scan), dispersion = 0.5, power = 1.5),
                  list(y = 0.7, dispersion = exp(-2.5 + 5 * scan), power = 1.975))
    for (case in cases) {
        ours <- with(case, dtweedie(y, 1, dispersion, power, log = TRUE))
        oracle <- with(case, direct_log_density(y, 1, dispersion, power))
        expect_lt(max(abs(ours - oracle) / pmax(1, abs(oracle))), 1e-12, label = case$power)
    }
})

test_that("large event counts keep the log-density accurate", {
    # Near a mode of 9e5 events the log-form series terms reach 1e9 while the
    # log-density is about -4: summed in that form, double precision would
    # leave 2e-7 of rounding in the result.
    mean <- 1e4; dispersion <- 0.01; power <- 1.01
    y <- mean + sqrt(dispersion * mean^power) * c(-3, -1, 0, 1, 3)
    expect_equal(dtweedie(y, mean, dispersion, power, log = TRUE),
                 log(compound_density(y, mean, dispersion, power)), tolerance = 1e-10)
})

test_that("the log-density far in the upper tail is finite and ends", {
    # The series' mode reaches 1e16 to 1e30 events, where the saddle-point
    # density is exact to far below double precision (its relative error is
    # of the order of one over the mode). Summed term by term in the form at
    # the mean, each term is of the order of the deviance and its rounding
    # exceeds the walk's cut-off: the sum never ended.
    case <- data.frame(x = c(1e35, 1e40, 1e60, 1e25), mean = c(1, 1, 1, 1e-5),
                       dispersion = c(1, 1, 1, 0.1), power = c(1.5, 1.5, 1.9, 1.2))
    deviance <- with(case, 2 * (x^(2 - power) / ((1 - power) * (2 - power)) -
                                x * mean^(1 - power) / (1 - power) + mean^(2 - power) / (2 - power)))
    saddle_point <- with(case, -0.5 * log(2 * pi * dispersion * x^power) - deviance / (2 * dispersion))
    expect_equal(with(case, dtweedie(x, mean, dispersion, power, log = TRUE)), saddle_point,
                 tolerance = 1e-14)
})

test_that("point mass and density together carry probability one", {
    for (parameters in list(c(1, 1, 1.5), c(0.3, 2, 1.2), c(5, 0.5, 1.8), c(2, 0.05, 1.02))) {
        mu <- parameters[1]; phi <- parameters[2]; p <- parameters[3]
        upper <- mu + 60 * sqrt(phi * mu^p)
        continuous <- integrate(dtweedie, 0, upper, mean = mu, dispersion = phi, power = p,
                                subdivisions = 1000L, rel.tol = 1e-12)$value
        expect_equal(continuous + dtweedie(0, mu, phi, p), 1, tolerance = 1e-9)
    }
})

test_that("special values give the values of the model or NaN, without warnings", {
    # The routine's values outside the support whatever the parameters; the
    # function's missing values as base R's (dnorm(-1, NaN) is NaN).
    expect_identical_na(as.vector(density_routine(c(-Inf, -1, Inf), NaN, NaN, NaN, TRUE)),
                        rep(-Inf, 3))
    expect_identical_na(dtweedie(c(-Inf, -1, Inf), NaN, NaN, NaN, log = TRUE), rep(NaN, 3))
    x <- c(NA, NaN, 1, 1, 0, -1)
    mean <- c(1, 1, NA, NaN, NA, NA)
    want <- c(NA, NaN, NA, NaN, NA, NA)
    for (p in c(1.5, 0, 1, 2, 2.5)) {
        expect_identical(dtweedie(x, mean, 1, p), want)
        expect_identical(ptweedie(x, mean, 1, p, log.p = TRUE), want)
        expect_identical(qtweedie(replace(x, x > 0 | x < 0, 0.5), mean, 1, p), want)
    }
    expect_identical_na(dtweedie(1, 1, 1, c(NA, NaN)), c(NA, NaN))
    expect_identical_na(ptweedie(1, 1, c(NA, NaN), 3), c(NA, NaN))
    expect_identical_na(dtweedie(NaN, 1, 1, 1.5), NaN)
    expect_identical_na(dtweedie(NA_real_, 1, 1, 1.5), NA_real_)
    expect_identical(dtweedie(-0, 1, 1, 1.5), exp(-2))
    expect_identical(dtweedie(0, 0, 1, 1.5, log = TRUE), -0)
    expect_identical(dtweedie(0, 0, 1, 1.5), 1)
    # Zero and infinite means leave no density at positive x, short series
    # and long alike.
    x <- c(0.5, 3, 1e4)
    expect_identical(dtweedie(c(x, x), rep(c(0, Inf), each = 3), 1, 1.5), rep(0, 6))
    expect_identical(dtweedie(x, 0, 1, 1.5, log = TRUE), rep(-Inf, 3))
    # The routine's point mass at power 2 (where the function gives the
    # gamma density's value at 0).
    expect_identical(as.vector(density_routine(0, 1, 1, 2, FALSE)), 0)
    expect_identical(dtweedie(0, 1, 1, 2), dgamma(0, 1, 1))
    # The series needs a positive dispersion (an infinite one is the law's
    # limit, all the mass at 0), and powers without a closed form 1 < power < 2.
    bad <- list(dispersion = c(0, -1, NaN, NA), power = c(0.5, 0.7, Inf, -Inf, NaN, NA))
    expect_silent(d1 <- dtweedie(1, 1, bad$dispersion, 1.5))
    expect_silent(d2 <- dtweedie(1, 1, 1, bad$power))
    expect_identical(is.nan(d1), c(TRUE, TRUE, TRUE, FALSE))
    expect_identical(is.na(d1), rep(TRUE, 4))
    expect_identical(is.nan(d2), c(rep(TRUE, 5), FALSE))
    expect_identical(is.na(d2), rep(TRUE, 6))
    # A NaN power spoils only its own element.
    expect_identical(dtweedie(c(1, 2), 1, 1, c(NaN, 1.5))[2], dtweedie(2, 1, 1, 1.5))
    # Series too wide for any grid of doubles (modes beyond about 1e31) have
    # the saddle-point density's value, exact there; so has a mode of 1e18.
    expect_identical(dtweedie(1e300, 1, 1e-300, 1.5), 0)
    for (phi in c(1e-18, 1e-33, 1e-300)) {
        expect_equal(dtweedie(1, 1, phi, 1.5, log = TRUE), -0.5 * log(2 * pi * phi),
                     tolerance = 1e-15)
    }
    expect_identical(dtweedie(numeric(0), numeric(0), numeric(0), numeric(0)), numeric(0))
})

test_that("elements never influence each other", {
    set.seed(1)
    n <- 2000
    x <- c(rgamma(n, 0.5), 10^runif(200, -3, 9), 0, -1, NaN, Inf)
    mean <- rep_len(c(0.5, 1, 3, 1e4), length(x))
    dispersion <- rep_len(c(1, 0.01, 2), length(x))
    power <- rep_len(c(1.5, 1.5, 1.5, 1.1, 1.93, runif(7, 1, 2)), length(x))
    together <- dtweedie(x, mean, dispersion, power, log = TRUE)
    picks <- c(1:5, sample(length(x), 60), length(x) - 0:3)
    alone <- vapply(picks, function(i) dtweedie(x[i], mean[i], dispersion[i], power[i], log = TRUE),
                    numeric(1))
    expect_identical(together[picks], alone)
    # One power with modes spread over many orders of magnitude.
    y <- 10^seq(-3, 10, length.out = 400)
    spread <- dtweedie(y, 1, 0.05, 1.4, log = TRUE)
    expect_identical(spread[c(1, 137, 311, 400)],
                     vapply(y[c(1, 137, 311, 400)], dtweedie, numeric(1),
                            mean = 1, dispersion = 0.05, power = 1.4, log = TRUE))
    # The tables kept per power (64 powers in 1 < p < 2, 16 above 2) are
    # rebuilt the same way once others have pushed them out.
    z <- 10^seq(-4, 3, length.out = 300)
    powers <- rep_len(c(1.37, 2.7), length(z))
    first <- dtweedie(z, 1.3, 0.7, powers, log = TRUE)
    invisible(dtweedie(rep(0.5, 200), 1, 1, seq(1.01, 1.99, length.out = 200)))
    invisible(dtweedie(rep(0.5, 20), 1, 1, seq(2.1, 4, length.out = 20)))
    expect_identical(dtweedie(z, 1.3, 0.7, powers, log = TRUE), first)
})

test_that("dtweedie returns a plain vector with the attributes of its first full argument", {
    expect_identical(names(dtweedie(c(a = 1, b = 2), 1, 1, 1.5)), c("a", "b"))
    m <- matrix(c(0.5, 1, 2, 3), 2, dimnames = list(c("r1", "r2"), c("c1", "c2")))
    d <- dtweedie(m, 1, 1, 1.5)
    expect_identical(dimnames(d), dimnames(m))
    expect_identical(d[2, 2], dtweedie(3, 1, 1, 1.5))
    expect_identical(names(dtweedie(1, c(u = 1, v = 2), 1, 1.5)), c("u", "v"))
    expect_null(attributes(dtweedie(1:2, 1, 1, 1.5)))
    # The natural scale is exp(exponent) times the series' sum, the log scale
    # the exponent plus the sum's log: the two roundings may differ in the
    # last place.
    expect_equal(dtweedie(1:3, 1, 1, 1.5, log = TRUE), log(dtweedie(1:3, 1, 1, 1.5)),
                 tolerance = 1e-15)
    expect_null(attributes(dtweedie(1:3, 1, 1, 1.5, log = TRUE)))
})
