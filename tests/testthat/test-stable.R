# Powers above 2: the tilted positive stable members, continuous on (0, Inf).

stable_reference <- utils::read.csv(test_path("reference-stable.csv"))

test_that("log-density and tails match the high-precision series", {
    ref <- stable_reference
    density <- ref[!is.na(ref$log_density), ]
    expect_gt(nrow(density), 100)
    got <- dtweedie(density$x, density$mean, density$dispersion, density$power, log = TRUE)
    error <- abs(got - density$log_density) / pmax(1, abs(density$log_density))
    expect_lt(max(error), 1e-12)

    tails <- ref[!is.na(ref$log_upper), ]
    upper <- ptweedie(tails$x, tails$mean, tails$dispersion, tails$power, lower.tail = FALSE,
                      log.p = TRUE)
    lower <- ptweedie(tails$x, tails$mean, tails$dispersion, tails$power)
    # The distribution function within 1e-13 absolute, and the upper tail's
    # log within 1e-12 relative (the skewed laws hold it on both sides of the
    # mean).
    expect_lt(max(abs(lower - -expm1(tails$log_upper))), 1e-13)
    expect_lt(max(abs(upper - tails$log_upper) / pmax(1, abs(tails$log_upper))), 1e-12)
    expect_true(any(tails$x <= tails$mean & tails$log_upper < log(1e-3)))
})

test_that("concentrated laws' log-density matches Zolotarev's integral in 192 bits", {
    ref <- utils::read.csv(test_path("reference-stable-concentrated.csv"))
    got <- dtweedie(ref$x, ref$mean, ref$dispersion, ref$power, log = TRUE)
    expect_lt(max(abs(got - ref$log_density) / pmax(1, abs(ref$log_density))), 1e-13)
    # The dispersion's derivatives (through the same expansion's slope and
    # curvature in log K) against central differences of the log-density.
    d <- dtweedie_derivatives(ref$x, ref$mean, ref$dispersion, ref$power)
    h <- 1e-4
    at <- function(scale) dtweedie(ref$x, ref$mean, ref$dispersion * scale, ref$power, log = TRUE)
    first <- (at(1 + h) - at(1 - h)) / (2 * h * ref$dispersion)
    second <- (at(1 + h) - 2 * got + at(1 - h)) / (h * ref$dispersion)^2
    scale <- 1 / ref$dispersion
    expect_lt(max(abs(d[, "dispersion"] - first) / pmax(scale, abs(first))), 1e-6)
    expect_lt(max(abs(d[, "dispersion.dispersion"] - second) / pmax(scale^2, abs(second))), 1e-4)
})

test_that("the tails of concentrated laws agree with their density's integral, far out too", {
    # Small dispersions, where the law tilted to x is concentrated: each tail
    # against the integral of the density over the 40 hazard lengths beyond
    # x (scaled by f(x), so that tails of exp(-1000) stay in range), at
    # quantiles that only place the points.
    for (case in list(c(power = 2.01, mean = 1, dispersion = 1e-4),
                      c(power = 2.5, mean = 1, dispersion = 1e-4),
                      c(power = 3, mean = 100, dispersion = 1e-3),
                      c(power = 10, mean = 1, dispersion = 1e-6))) {
        p <- case[["power"]]
        mu <- case[["mean"]]
        phi <- case[["dispersion"]]
        for (lower in c(TRUE, FALSE)) {
            for (log_level in c(-1000, -30, -2)) {
                x <- qtweedie(log_level, mu, phi, p, lower.tail = lower, log.p = TRUE)
                log_tail <- ptweedie(x, mu, phi, p, lower.tail = lower, log.p = TRUE)
                log_f <- dtweedie(x, mu, phi, p, log = TRUE)
                scaled <- function(t) exp(dtweedie(t, mu, phi, p, log = TRUE) - log_f)
                reach <- 40 * exp(log_tail - log_f)
                ends <- if (lower) c(max(0, x - reach), x) else c(x, x + reach)
                integral <- integrate(scaled, ends[1], ends[2], rel.tol = 1e-13)$value
                label <- paste(c(case, lower, log_level), collapse = " ")
                expect_lt(abs(log_tail - (log_f + log(integral))), 1e-11, label = label)
                expect_equal(log_tail, log_level, tolerance = 1e-10, label = label)
            }
        }
    }
})

test_that("across the join of the tilted expansion and the density's integral the tails stay monotone", {
    # Concentrated laws: the expansion serves up to x where the tilted law
    # has too few units of its convolution parameter, and the integral
    # beyond; on a fine grid across both, either tail moves one way.
    for (case in list(c(power = 2.5, dispersion = 0.01), c(power = 3.5, dispersion = 1e-3),
                      c(power = 10, dispersion = 1e-5))) {
        x <- exp(seq(-3, 6, length.out = 4001))
        p <- case[["power"]]
        phi <- case[["dispersion"]]
        upper <- ptweedie(x, 1, phi, p, lower.tail = FALSE, log.p = TRUE)
        lower <- ptweedie(x, 1, phi, p, log.p = TRUE)
        label <- paste(case, collapse = " ")
        expect_true(all(diff(upper) <= 0), label = label)
        expect_true(all(diff(lower) >= 0), label = label)
        # (Both forms are on the grid.)
        tilted <- x^(2 - p) / ((p - 2) * phi)
        expect_true(any(tilted > 300) && any(tilted < 20), label = label)
    }
})

test_that("the density integrates to the distribution function, the mean and the variance", {
    for (case in list(c(power = 2.2, mean = 1.5, dispersion = 2),
                      c(power = 4, mean = 0.3, dispersion = 0.5),
                      c(power = 8, mean = 2, dispersion = 0.05))) {
        p <- case[["power"]]
        mu <- case[["mean"]]
        phi <- case[["dispersion"]]
        f <- function(y) dtweedie(y, mu, phi, p)
        q <- qtweedie(c(0.2, 0.7), mu, phi, p)
        label <- paste("power", p)
        expect_equal(integrate(f, 0, q[1], rel.tol = 1e-12)$value, 0.2, tolerance = 1e-9,
                     label = label)
        expect_equal(integrate(f, q[1], q[2], rel.tol = 1e-12)$value, 0.5, tolerance = 1e-9,
                     label = label)
        expect_equal(integrate(function(y) y * f(y), 0, Inf, rel.tol = 1e-12)$value, mu,
                     tolerance = 1e-8, label = label)
        expect_equal(integrate(function(y) (y - mu)^2 * f(y), 0, Inf, rel.tol = 1e-12)$value,
                     phi * mu^p, tolerance = 1e-7, label = label)
    }
})

test_that("quantiles invert the distribution function in both tails and on the log scale", {
    for (p in c(2.05, 3.5, 10)) {
        for (phi in c(0.01, 1, 20)) {
            u <- c(1e-300, 1e-10, 0.01, 0.5, 0.99)
            q <- qtweedie(u, 2, phi, p)
            expect_equal(ptweedie(q, 2, phi, p), u, tolerance = 1e-10)
            far <- c(-700, -40, -1)
            q <- qtweedie(far, 2, phi, p, lower.tail = FALSE, log.p = TRUE)
            expect_equal(ptweedie(q, 2, phi, p, lower.tail = FALSE, log.p = TRUE), far,
                         tolerance = 1e-10)
        }
    }
    expect_identical(qtweedie(c(0, 1), 1, 1, 2.5), c(0, Inf))
    expect_identical(qtweedie(c(0, -Inf), 1, 1, 2.5, lower.tail = FALSE, log.p = TRUE), c(0, Inf))
    expect_true(is.nan(qtweedie(1.5, 1, 1, 2.5)))
})

test_that("a start deep in the lower tail, where the hazard is lost to rounding, is not taken for the root", {
    # Skewed laws whose moment-matched gamma start lies near 1e-23, where
    # log F is about -5e17 (cases a fuzz run found).
    cases <- list(list(lp = -0.0246879753216485, mu = 8.82345808161634, phi = 2.54053949616682,
                       p = 2.81709387013689),
                  list(lp = log(0.903408827027306), mu = 0.000740231455880182,
                       phi = 64312.8745740819, p = 2.9999999999))
    for (case in cases) {
        q <- with(case, qtweedie(lp, mu, phi, p, lower.tail = FALSE, log.p = TRUE))
        expect_equal(with(case, ptweedie(q, mu, phi, p, lower.tail = FALSE, log.p = TRUE)),
                     case$lp, tolerance = 1e-10)
        expect_equal(with(case, ptweedie(q, mu, phi, p, lower.tail = FALSE)), exp(case$lp),
                     tolerance = 1e-10)
    }
})

test_that("the support, special values and invalid parameters", {
    x <- c(-1, 0, 1, Inf)
    expect_identical(dtweedie(x, 1, 1, 2.5), c(0, 0, dtweedie(1, 1, 1, 2.5), 0))
    expect_identical(ptweedie(x, 1, 1, 4.5), c(0, 0, ptweedie(1, 1, 1, 4.5), 1))
    expect_identical(ptweedie(x, 1, 1, 4.5, lower.tail = FALSE, log.p = TRUE),
                     c(0, 0, ptweedie(1, 1, 1, 4.5, lower.tail = FALSE, log.p = TRUE), -Inf))
    # (An infinite mean or dispersion is a limit of the law: test-family.R.)
    expect_silent(bad <- dtweedie(1, c(0, -1, -Inf, 1, 1), c(1, 1, 1, 0, -1), 2.5))
    expect_true(all(is.nan(bad)))
    expect_true(all(is.nan(ptweedie(1, c(0, 1), c(1, -1), 5))))
    # Missing parameters give NA, not NaN, as in base R.
    missing <- c(dtweedie(1, NA, 1, 2.5), ptweedie(1, 1, NA, 4), qtweedie(0.5, NA, 1, 6),
                 ptweedie(1, 1, 1, NA), dtweedie(c(1, 2), c(NA, 1), 1, 2.5)[1])
    expect_true(all(is.na(missing) & !is.nan(missing)))
    # Extreme arguments stay finite on the log scale or give the limits.
    expect_identical(dtweedie(c(1e-300, 1e300), 1, 1, 2.5), c(0, 0))
    expect_true(all(is.finite(dtweedie(c(1e-8, 1e8), 1, 1, 2.5, log = TRUE))))
    expect_true(is.finite(ptweedie(1e6, 1, 1, 2.5, lower.tail = FALSE, log.p = TRUE)))
    expect_true(is.finite(ptweedie(1e-4, 1, 0.1, 2.5, log.p = TRUE)))
})

test_that("draws follow the distribution function, the mean and the variance", {
    set.seed(20261217)
    n <- 20000
    for (case in list(c(power = 2.01, mean = 3, dispersion = 0.5),
                      c(power = 2.5, mean = 1, dispersion = 1),
                      c(power = 3.5, mean = 0.2, dispersion = 4),
                      c(power = 7, mean = 5, dispersion = 0.01))) {
        p <- case[["power"]]
        mu <- case[["mean"]]
        phi <- case[["dispersion"]]
        label <- paste("power", p)
        draws <- rtweedie(n, mu, phi, p)
        expect_true(all(draws > 0), label = label)
        u <- ptweedie(draws, mu, phi, p)
        expect_lt(ks.test(u, "punif")$statistic, 1.95 / sqrt(n), label = label)
        expect_lt(abs(mean(draws) - mu), 5 * sqrt(phi * mu^p / n), label = label)
    }
    # Mixed with other powers, through R's generator.
    set.seed(3)
    first <- rtweedie(4, 1, 1, c(1.5, 2.5, 3, 6))
    set.seed(3)
    expect_identical(rtweedie(4, 1, 1, c(1.5, 2.5, 3, 6)), first)
    expect_true(all(first[2:4] > 0))
})

test_that("next to power 2 at large dispersions the lower tail reaches its end", {
    # A gamma law of shape 1/5610: 88% of its mass lies below 1e-308, and the
    # lower tail falls as t^shape over some 2e5 units of log t. The law at
    # power 2 + 1e-10 differs from it by about 1e-9.
    gamma_F <- pgamma(1.33e-5, shape = 1 / 5610, scale = 1.6e-4 * 5610)
    F <- ptweedie(1.33e-5, 1.6e-4, 5610, 2 + 1e-10)
    S <- ptweedie(1.33e-5, 1.6e-4, 5610, 2 + 1e-10, lower.tail = FALSE)
    expect_lt(abs(F - gamma_F), 5e-9)
    expect_lt(abs(F + S - 1), 5e-9)
})

test_that("very large powers: the density integrates to 1, and laws narrower than the doubles", {
    # The integral of t f(t) over log t by adaptive quadrature on pieces that
    # widen geometrically away from x, on each side of x: together 1, and
    # each the distribution function's tail.
    side <- function(x, mean, dispersion, power, direction) {
        f <- function(s) exp(dtweedie(exp(s), mean, dispersion, power, log = TRUE) + s)
        ends <- log(x) + direction * (1 / (power - 1) / 20) * (2^(0:80) - 1)
        ends <- ends[abs(ends - log(x)) < 700]
        sum(vapply(seq_len(length(ends) - 1), function(i) {
            integrate(f, min(ends[i:(i + 1)]), max(ends[i:(i + 1)]), rel.tol = 1e-13,
                      abs.tol = 0, subdivisions = 2000, stop.on.error = FALSE)$value
        }, 0))
    }
    cases <- list(c(x = 0.999, mean = 1, dispersion = 1, power = 1e4),
                  c(x = 1.2, mean = 1, dispersion = 0.01, power = 2000),
                  c(x = 1, mean = 1e10, dispersion = 1e10, power = 1e6))
    for (case in cases) {
        args <- as.list(case)
        upper <- side(case[["x"]], case[["mean"]], case[["dispersion"]], case[["power"]], 1)
        lower <- side(case[["x"]], case[["mean"]], case[["dispersion"]], case[["power"]], -1)
        expect_lt(abs(upper + lower - 1), 5e-12)
        expect_equal(do.call(ptweedie, c(list(q = args$x, lower.tail = FALSE), args[-1])), upper,
                     tolerance = 1e-12)
        expect_equal(do.call(ptweedie, c(list(q = args$x), args[-1])), lower, tolerance = 1e-11)
    }
    # A law whose spread sqrt(phi mu^(p-2)) is below the doubles' spacing
    # (1e-199 of the mean here, 1e-22870 at power 1e5): the normal limit's
    # density at the mean, half the probability on each side, and the
    # quantiles are the mean and the double above it.
    for (case in list(c(mean = 0.4, power = 1000), c(mean = 0.9, power = 1e5))) {
        mu <- case[["mean"]]
        p <- case[["power"]]
        expect_equal(dtweedie(mu, mu, 1, p, log = TRUE), -0.5 * (log(2 * pi) + p * log(mu)),
                     tolerance = 1e-13)
        expect_equal(ptweedie(mu, mu, 1, p), 0.5, tolerance = 1e-13)
        expect_identical(ptweedie(mu * (1 - 2^-52), mu, 1, p), 0)
        expect_identical(qtweedie(0.3, mu, 1, p), mu)
        expect_identical(qtweedie(0.7, mu, 1, p), mu + 2^(floor(log2(mu)) - 52))
    }
    # The quantile far in the lower tail at power 1e6: the double where the
    # log tail crosses -700 (it changes by about 1e-7 between doubles there).
    q <- qtweedie(-700, 1e10, 1e10, 1e6, log.p = TRUE)
    tail_at <- function(y) ptweedie(y, 1e10, 1e10, 1e6, log.p = TRUE)
    expect_lt(abs(tail_at(q) + 700), 1e-6)
    expect_true(tail_at(q * (1 - 1e-14)) < -700 && tail_at(q * (1 + 1e-14)) > -700)
    # Beyond power 1e6 the rounding of the doubles moves log f by more than
    # 1e-11: those powers are not provided.
    expect_true(all(is.nan(c(dtweedie(1, 1, 1, 1.1e6), ptweedie(1, 1, 1, 1e8),
                             qtweedie(0.5, 1, 1, 1e300)))))
    expect_warning(draws <- rtweedie(2, 1, 1, 1e7), "NAs produced")
    expect_true(all(is.nan(draws)))
})
