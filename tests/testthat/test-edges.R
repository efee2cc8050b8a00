# Arguments at the edges of double precision: calls that once never returned
# or gave plainly wrong values, with independent expected values.

# log f(y) summed over event counts j in R, each term the Poisson weight
# times the gamma density written with lgamma(), on a strided grid of counts
# about the terms' peak (the terms form a smooth bell in j, so every h-th
# term times h gives the sum once h is well within the bell's width).
compound_log_density <- function(y, mu, phi, p) {
    # (From logs: at a subnormal mean, mu^(2 - p) rounds to a neighbouring
    # subnormal, 7% off at mu = 5e-324 and p = 1.0001.)
    log_lambda <- (2 - p) * log(mu) - log((2 - p) * phi)
    lambda <- exp(log_lambda)
    alpha <- (2 - p) / (p - 1)
    log_scale <- log((p - 1) * phi) + (p - 1) * log(mu)
    log_y_in_scales <- log(y) - log_scale
    term <- function(j) {
        shape <- j * alpha
        j * log_lambda - lambda - lgamma(j + 1) +
            (shape - 1) * log_y_in_scales - exp(log_y_in_scales) - lgamma(shape) - log_scale
    }
    mode <- exp(((2 - p) * log(y) - log(phi * (2 - p))))
    width <- sqrt(max(mode, 1) / (alpha + 1))
    stride <- max(1, floor(width / 4))
    j <- unique(pmax(1, round(mode) + stride * (-60:60)))
    j <- j[j >= 1]
    t <- term(j)
    top <- max(t)
    top + log(sum(exp(t - top)) * stride)
}

test_that("densities at subnormal and extreme arguments answer with the compound sum's value", {
    cases <- data.frame(
        x = c(1e-320, 5e-324, 1e-300, 1e-10, 1e-300, 1e-6, 1e-3, 5e-324),
        mean = c(1, 8.66, 1, 1, 1, 5e-324, 5e-324, 1),
        dispersion = c(1, 0.319, 1e10, 1e300, 1e10, 1e-10, 1e-10, 1e-10),
        power = c(1.01, 1.0159, 1.01, 1.01, 1 + 1e-13, 1.0001, 1.0001, 1.99))
    for (k in seq_len(nrow(cases))) {
        with(cases[k, ], {
            expected <- compound_log_density(x, mean, dispersion, power)
            value <- dtweedie(x, mean, dispersion, power, log = TRUE)
            expect_equal(value, expected, tolerance = 1e-12, info = paste("case", k))
            expect_identical(dtweedie(x, mean, dispersion, power), exp(value))
        })
    }
    # At a subnormal x next to power 2 the series' mode is about 1e12, and the
    # reference's lgamma(j + 1) and j log(lambda), near 2.6e13, cancel: it is
    # good to about 2.6e13 * 2^-52 = 6e-3 only.
    near_two <- dtweedie(5e-324, 0.01, 0.01, 2 - 1e-10, log = TRUE)
    expect_equal(near_two, compound_log_density(5e-324, 0.01, 0.01, 2 - 1e-10), tolerance = 1e-7)
})

test_that("the mean's score stays exact where the series' terms leave the doubles", {
    cases <- list(c(1e30, 1, 1e300, 1.3), c(5e-324, 1, 1, 1.01), c(1e-300, 1e300, 7.9e-35, 1.964))
    for (case in cases) {
        d <- dtweedie_derivatives(case[1], case[2], case[3], case[4])
        expect_equal(unname(d[, "mean"]), (case[1] - case[2]) / (case[3] * case[2]^case[4]))
        expect_true(is.finite(d[, "dispersion"]))
    }
})

test_that("near power 1 the distribution function sums the gamma factor's sigmoid", {
    # Against the whole sum over the event counts, term by term (Poisson mean
    # 1e6, amounts with shape 1e4 and 1e5): the sigmoid in the count is one
    # to three counts wide, the Poisson bell a thousand.
    whole_sum <- function(y, mu, phi, p, lower) {
        lambda <- mu^(2 - p) / ((2 - p) * phi)
        alpha <- (2 - p) / (p - 1)
        beta <- 1 / ((p - 1) * phi * mu^(p - 1))
        n <- seq(floor(lambda - 40 * sqrt(lambda)), ceiling(lambda + 40 * sqrt(lambda)))
        t <- dpois(n, lambda) * pgamma(y, n * alpha, rate = beta, lower.tail = lower)
        sum(t)
    }
    for (p in c(1.0001, 1.00001)) {
        y <- c(0.997, 0.999, 1, 1 + 1e-6, 1.0005, 1.003)
        for (lower in c(TRUE, FALSE)) {
            expected <- vapply(y, whole_sum, 0, mu = 1, phi = 1e-6, p = p, lower = lower)
            # The whole sum's own rounding (8e4 terms) is about 1e-12.
            expect_equal(ptweedie(y, 1, 1e-6, p, lower.tail = lower), expected,
                         tolerance = 1e-11)
        }
    }
    # Powers within 1e-15 of 1: the tails add to 1 and F rises across the
    # lattice point, in bounded time (this took hours before).
    q <- 1 + c(-3, -1, 0, 1, 3) * 1e-15
    lower <- ptweedie(q, 1, 1e-15, 1 + 1.1e-15)
    upper <- ptweedie(q, 1, 1e-15, 1 + 1.1e-15, lower.tail = FALSE)
    expect_equal(lower + upper, rep(1, 5), tolerance = 1e-14)
    expect_true(all(diff(lower) >= 0) && lower[1] < 0.5 && lower[5] > 0.5)
    x <- qtweedie(c(1e-16, 0.5), 1, 1e-15, 1 + 1.1e-15, lower.tail = FALSE)
    expect_true(all(is.finite(x)))
})

test_that("quantiles above power 2 give their probabilities back", {
    cases <- data.frame(
        prob = c(0.96, 0.965, 0.97, 0.98, 0.985, 0.7, 0.5, -0.027552655242073253,
                 -0.02764141747186866, 0.55),
        mean = c(100, 100, 100, 100, 100, 100, 100, 100, 100, 8.7),
        dispersion = c(10, 10, 10, 10, 10, 1, 1, 10, 0.01, 0.059),
        power = c(3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 5, 5.9),
        lower = c(TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE),
        log = c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE))
    for (k in seq_len(nrow(cases))) {
        with(cases[k, ], {
            x <- qtweedie(prob, mean, dispersion, power, lower.tail = lower, log.p = log)
            # F(30) = 0.97282 at power 3.5, mean 100, dispersion 10.
            if (k <= 7) expect_lt(x, 100)
            back <- ptweedie(x, mean, dispersion, power, lower.tail = lower, log.p = log)
            expect_equal(back, prob, tolerance = 1e-10, info = paste("case", k))
        })
    }
    expect_equal(qtweedie(-0.027552655242073253, 100, 10, 3.5, log.p = TRUE), 30,
                 tolerance = 1e-10)
    expect_equal(qtweedie(-0.02764141747186866, 100, 0.01, 5, log.p = TRUE), 100,
                 tolerance = 1e-10)
})

test_that("concentrated and spread laws above power 2 keep their tails", {
    # At the mean of a law whose spread is a tiny fraction k = dispersion
    # mean^(p - 2) of it, Edgeworth's expansion gives F = 1/2 + gamma / (6
    # sqrt(2 pi)) with the skewness gamma = p sqrt(k), up to O(k^(3/2)).
    cases <- data.frame(mean = c(1, 1, 1, 0.01, 1, 1e-10, 1e10),
                        dispersion = c(1e-18, 1e-17, 1e-20, 0.01, 1e-40, 1e-300, 1e-300),
                        power = c(3, 2.5, 2.5, 10, 2.5, 2.5, 2.5))
    with(cases, {
        k <- dispersion * mean^(power - 2)
        expected <- 0.5 + power * sqrt(k) / (6 * sqrt(2 * pi))
        expect_equal(ptweedie(mean, mean, dispersion, power), expected, tolerance = 1e-13)
        expect_equal(ptweedie(mean, mean, dispersion, power, lower.tail = FALSE), 1 - expected,
                     tolerance = 1e-13)
    })
    # Spread far beyond the mean (power 100, dispersion 5e-324): against the
    # density integrated over log y.
    integrand <- function(w) exp(w + dtweedie(exp(w), 1e10, 5e-324, 100, log = TRUE))
    upper <- integrate(integrand, log(1e10), Inf, rel.tol = 1e-12)$value
    expect_equal(ptweedie(1e10, 1e10, 5e-324, 100, lower.tail = FALSE), upper, tolerance = 1e-9)
    expect_lte(ptweedie(1e300, 1e300, 1, 5), 1)
})

test_that("draws above power 2 come at a bounded cost at any Poisson mean", {
    set.seed(7)
    # Sums of tilted copies below lambda = 3, the double rejection from there
    # on: 2e5 draws against 40 equiprobable bins of the distribution
    # function (their edges by qtweedie()), and the moments.
    for (case in list(c(2.5, 2), c(2.5, 3), c(2.5, 1e6), c(10, 1e12), c(2.01, 40))) {
        p <- case[1]
        phi <- 1 / (case[2] * (p - 2))
        n <- 2e5
        draws <- rtweedie(n, 1, phi, p)
        bins <- tabulate(findInterval(draws, qtweedie((1:39) / 40, 1, phi, p)) + 1, 40)
        statistic <- sum((bins - n / 40)^2 / (n / 40))
        expect_gt(pchisq(statistic, 39, lower.tail = FALSE), 1e-3)
        expect_lt(abs(mean(draws) - 1), 4.5 * sqrt(phi / n))
        expect_lt(abs(var(draws) / phi - 1), 0.05)
    }
    # lambda beyond the doubles: a value all the same.
    expect_true(is.finite(rtweedie(1, 1e10, 2.3e-308, 2 + 1e-10)))
    # The inverse Gaussian's smaller root without cancellation at dispersion
    # times mean 1e8 (draws <= 0 before).
    draws <- rtweedie(1e4, 1, 1e8, 3)
    expect_true(all(draws > 0))
    expect_gt(ks.test(draws, function(q) ptweedie(q, 1, 1e8, 3))$p.value, 1e-3)
    # Concentrated within 1e-26 of their mean: the normal law in doubles,
    # also where the standard deviation alone would overflow.
    expect_equal(rtweedie(3, 1e300, 1e-310, 2.86), rep(1e300, 3))
    expect_equal(rtweedie(3, 5704, 1e-310, 1.3), rep(5704, 3))
})

test_that("densities at Poisson means beyond the counts' reach have the saddle-point value", {
    # log f = -log(2 pi phi y^p) / 2 - d(y, mu) / (2 phi) + r(xi), r(xi) of
    # the order of xi = phi y^(p - 2), 1e-28 to 1e-33 here: the deviance in
    # 256-bit arithmetic is the reference.
    skip_if_not_installed("Rmpfr")
    saddle <- function(y, mu, phi, p) {
        big <- function(v) Rmpfr::mpfr(v, 256)
        Y <- big(y); M <- big(mu); P <- big(p)
        d <- 2 * (Y^(2 - P) / ((1 - P) * (2 - P)) - Y * M^(1 - P) / (1 - P) + M^(2 - P) / (2 - P))
        as.numeric(-log(2 * Rmpfr::Const("pi", 256) * phi * Y^P) / 2 - d / (2 * phi))
    }
    cases <- list(c(1e30, 1, 1, 1.01), c(1e5, 1e5, 6.3e-26, 1.5), c(1e5, 2e5, 6.3e-26, 1.5),
                  c(3e28, 3e28, 1, 1.01), c(1e100, 1e100 * (1 + 1e-40), 1, 1.5))
    for (case in cases) {
        expected <- saddle(case[1], case[2], case[3], case[4])
        expect_equal(dtweedie(case[1], case[2], case[3], case[4], log = TRUE), expected,
                     tolerance = 1e-14, info = paste(case, collapse = " "))
    }
})

test_that("near power 1 the density keeps the digits that the shapes' rounding took", {
    # Shapes j alpha near 1e30 (power 1 + 1e-15, Poisson mean 1e15): the
    # compound sum over counts in 256-bit arithmetic.
    skip_if_not_installed("Rmpfr")
    exact_sum <- function(y, mu, phi, p) {
        big <- function(v) Rmpfr::mpfr(v, 256)
        y <- big(y); mu <- big(mu); phi <- big(phi); p <- big(p)
        lambda <- mu^(2 - p) / ((2 - p) * phi)
        alpha <- (2 - p) / (p - 1)
        beta <- 1 / ((p - 1) * phi * mu^(p - 1))
        # The terms form a bell of width w in j; every h-th term times h
        # (h <= w / 4) over 12 widths gives the sum (see count_grid()).
        mode <- y^(2 - p) / (phi * (2 - p))
        w <- as.numeric(sqrt(mode / (alpha + 1)))
        h <- max(1, floor(w / 4))
        j <- round(mode) + h * (-ceiling(12 * w / h):ceiling(12 * w / h))
        t <- j * log(lambda) - lambda - lgamma(j + 1) + j * alpha * log(beta) +
            (j * alpha - 1) * log(y) - beta * y - lgamma(j * alpha)
        top <- max(t)
        as.numeric(top + log(h * sum(exp(t - top))))
    }
    for (p in c(1 + 1e-15, 1 + 1e-12)) {
        expect_equal(dtweedie(1, 1, 1e-15, p, log = TRUE), exact_sum(1, 1, 1e-15, p),
                     tolerance = 2e-11, info = p)
    }
})

test_that("quantiles of laws concentrated within 1e-14 are resolved to the doubles' spacing", {
    # Poisson mean 1e28 (relative spread 1.4e-14): the tail at the quantile
    # is the one asked for within what one spacing of doubles there moves it.
    mean <- 1e28
    for (lower in c(TRUE, FALSE)) {
        prob <- c(0.025, 0.5, 0.975)
        q <- qtweedie(prob, mean, 1, 1.01, lower.tail = lower)
        spacing_effect <- q * .Machine$double.eps * dtweedie(q, mean, 1, 1.01)
        expect_true(all(abs(ptweedie(q, mean, 1, 1.01, lower.tail = lower) - prob) <=
                            2 * spacing_effect), label = paste("lower", lower))
    }
    expect_identical(qtweedie(0.5, 1, 1e-33, 1.5), 1)
    # P(Y = 0) needs only the Poisson mean, also where the events' rate
    # underflows.
    expect_equal(ptweedie(0, 1e300, 1e300, 1.5), dtweedie(0, 1e300, 1e300, 1.5))
})

test_that("the functions take their arguments as base R's distribution functions do", {
    # Empty arguments give empty results; logical values are numbers (power
    # TRUE is the Poisson member); a factor is refused, not read as codes;
    # flags are TRUE or FALSE.
    for (f in list(dtweedie, ptweedie, qtweedie)) {
        expect_identical(f(numeric(0), 1, 1, 1.5), numeric(0))
        expect_identical(f(0.5, 1, numeric(0), 1.5), numeric(0))
    }
    expect_identical(dtweedie(1, 1, 1, power = TRUE), dpois(1, 1))
    expect_identical(ptweedie(2, TRUE, 1, 1.5), ptweedie(2, 1, 1, 1.5))
    expect_error(dtweedie(factor("3"), 1, 1, 1.5), "`x` must be numeric, not a factor.")
    expect_error(qtweedie(0.5, factor("3"), 1, 1.5), "`mean` must be numeric, not a factor.")
    expect_error(dtweedie_derivatives(1, 1, factor("1"), 1.5),
                 "`dispersion` must be numeric, not a factor.")
    expect_identical(dtweedie_derivatives(TRUE, 1L, 1, 1.5), dtweedie_derivatives(1, 1, 1, 1.5))
    expect_error(dtweedie(1, 1, 1, 1.5, log = NA), "`log` must be TRUE or FALSE.")
    # The Poisson member at an infinite x; P(Y = 0) where the events' rate
    # underflows.
    expect_identical(dtweedie(Inf, 1, 1, 1), 0)
    expect_identical(ptweedie(Inf, 1, 1, 1), 1)
    expect_identical(ptweedie(Inf, 1, 1, 1, lower.tail = FALSE), 0)
    expect_identical(ptweedie(0, 1e300, 1e300, 1.5), dtweedie(0, 1e300, 1e300, 1.5))
})

test_that("a subnormal mean keeps its digits in the tails and the derivatives", {
    # mean^(2 - p) of a subnormal mean rounds 7% off (log lambda by 0.07,
    # the log tail by 740 here). Reference: log f(y) plus the log of the
    # integral of f(t) / f(y) over the upper tail.
    y <- 1e-6
    args <- list(mean = 5e-324, dispersion = 1e-10, power = 1.0001)
    log_f <- function(t) do.call(dtweedie, c(list(t), args, log = TRUE))
    decay <- -(log_f(y * (1 + 1e-6)) - log_f(y)) / (y * 1e-6)
    integral <- integrate(function(t) exp(log_f(t) - log_f(y)), y, y + 60 / decay,
                          rel.tol = 1e-12)$value
    expect_equal(do.call(ptweedie, c(list(y), args, lower.tail = FALSE, log.p = TRUE)),
                 log_f(y) + log(integral), tolerance = 1e-13)
    # The derivatives in the power at a subnormal x: finite, and those of
    # the log-density (central differences).
    for (p in c(1.01, 1.3)) {
        d <- dtweedie_derivatives(5e-324, 1, 1, p)
        expect_true(all(is.finite(d)))
        h <- 1e-6
        f <- function(q) dtweedie(5e-324, 1, 1, q, log = TRUE)
        expect_equal(unname(d[, "power"]), (f(p + h) - f(p - h)) / (2 * h), tolerance = 1e-6)
    }
})

test_that("the gamma member keeps its tails and quantiles at tiny shapes and huge scales", {
    # Shape 1e-300 (dispersion 1e300): nearly all the mass lies below 1e-300
    # of the scale, where R's pgamma() sees 0 and F = z^k / Gamma(k + 1),
    # z = x / scale, to the doubles.
    mean <- 0.0164477216573421
    log_S <- ptweedie(5e-324, mean, 1e300, 2, lower.tail = FALSE, log.p = TRUE)
    expect_equal(log_S, log(-expm1(1e-300 * (log(5e-324) - log(mean * 1e300)))),
                 tolerance = 1e-12)
    # The upper quantile at probability 0.83 lies below the smallest double.
    expect_identical(qtweedie(0.832706445362419, mean, 1e300, 2, lower.tail = FALSE), 5e-324)
    # Far upper tails: quantiles give their log probabilities back, where
    # qgamma() stopped 2e-5 short.
    for (case in list(c(-700, 0.100562319937303, 1e300), c(-1e300, 2.3e-308, 1e10))) {
        q <- qtweedie(case[1], case[2], case[3], 2, lower.tail = FALSE, log.p = TRUE)
        expect_equal(ptweedie(q, case[2], case[3], 2, lower.tail = FALSE, log.p = TRUE), case[1],
                     tolerance = 1e-12)
    }
    # Saddle-point lower tail at x = 2.3e-308 for a law concentrated at 1e5
    # (power 2 - 1e-10): the log tail, not 0.
    expect_lt(ptweedie(2.3e-308, 108751.731930363, 1e-30, 2 - 1e-10, log.p = TRUE), -7e32)
})

test_that("a subnormal gamma scale keeps the density's digits (from the long fuzz)", {
    # Power 2 with mean * dispersion = 1.4e-310: dgamma() divides by the
    # subnormal scale and loses 1e-7 of the density. 200-bit value of the
    # log-density at these doubles: -16.5064715374924 (the scale's own
    # rounding moves it by 2e-12).
    x <- 9.99999999999997e-311
    log_density <- dtweedie(x, 2.3e-308, 0.00606938158531551, 2, log = TRUE)
    expect_equal(log_density, -16.5064715374924, tolerance = 1e-12)
    expect_equal(log(dtweedie(x, 2.3e-308, 0.00606938158531551, 2)), log_density,
                 tolerance = 1e-13)
})

test_that("the short fuzz of the public functions finds no hang, crash or broken invariant", {
    # (tools/ is not in the built package: this runs from the source tree.)
    # About 300 calls at the edges of the doubles and 1200 with hostile
    # arguments.
    skip_if_not_installed("processx")
    fuzz <- file.path(test_path("..", ".."), "tools", "fuzz.R")
    skip_if_not(file.exists(fuzz), "needs the source tree's tools/fuzz.R")
    source(fuzz, local = TRUE)
    summary <- fuzz_run(1500, seed = 20261217, limit = 60, allow_long = FALSE,
                        this_file = normalizePath(fuzz), hostile_share = 0.8)
    expect_equal(summary$evaluated, 1500 - summary$hangs - summary$crashes)
    expect(length(summary$failures) == 0, paste(summary$failures, collapse = "\n"))
})
