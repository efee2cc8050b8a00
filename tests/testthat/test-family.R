# The members of the family with closed forms (power 0, 1, 2 and 3), mixed
# with the compound Poisson-gamma members in one call, and powers without a
# distribution here.

test_that("powers 0, 1 and 2 give base R's normal, Poisson and gamma distributions", {
    x <- c(-1, 0, 0.3, 1, 2.5, 7)
    expect_equal(dtweedie(x, 1, 2, 0), dnorm(x, 1, sqrt(2)))
    expect_equal(ptweedie(x, 1, 2, 0, lower.tail = FALSE, log.p = TRUE),
                 pnorm(x, 1, sqrt(2), lower.tail = FALSE, log.p = TRUE))
    expect_equal(qtweedie(c(0.01, 0.5, 0.99), 1, 2, 0), qnorm(c(0.01, 0.5, 0.99), 1, sqrt(2)))
    expect_equal(dtweedie(x, 1.5, 0.5, 2, log = TRUE), dgamma(x, 2, scale = 0.75, log = TRUE))
    expect_equal(ptweedie(x, 1.5, 0.5, 2), pgamma(x, 2, scale = 0.75))
    expect_equal(qtweedie(-50, 1.5, 0.5, 2, lower.tail = FALSE, log.p = TRUE),
                 qgamma(-50, 2, scale = 0.75, lower.tail = FALSE, log.p = TRUE))
    # Power 1: phi times a Poisson count, on the lattice {0, phi, 2 phi, ...};
    # lattice points computed as k * phi count as the point.
    phi <- 0.1
    lattice <- (0:6) * phi
    expect_equal(dtweedie(lattice, 0.3, phi, 1), dpois(0:6, 3))
    expect_identical(dtweedie(c(0.05, 0.25, -0.1), 0.3, phi, 1), c(0, 0, 0))
    expect_equal(ptweedie(c(lattice, 0.25), 0.3, phi, 1), ppois(c(0:6, 2), 3))
    expect_equal(qtweedie(c(0.2, 0.5, 0.9), 0.3, phi, 1), phi * qpois(c(0.2, 0.5, 0.9), 3))
})

test_that("power 1 quantiles are the exact counts at subnormal and near-one probabilities", {
    skip_if_not_installed("Rmpfr")
    # The reference: log P(N > k) and log P(N <= k) summed term by term in
    # 200 bits (the terms fall by a factor m / j at least 0.8 per step here).
    log_tails <- function(k, m) {
        j <- Rmpfr::mpfr(0:(k + 4000), 200)
        terms <- exp(j * log(Rmpfr::mpfr(m, 200)) - m - lgamma(j + 1))
        lower <- sum(terms[1:(k + 1)])
        upper <- sum(terms[-(1:(k + 1))])
        # (each from the smaller tail: the other is within 2^-200 of 1)
        c(lower = as.numeric(if (lower < upper) log(lower) else log1p(-upper)),
          upper = as.numeric(if (upper < lower) log(upper) else log1p(-lower)))
    }
    cases <- list(
        list(p = 5e-324, m = 3000, lower = FALSE, log = FALSE),
        list(p = 1e-310, m = 40, lower = FALSE, log = FALSE),
        list(p = 5e-324, m = 3000, lower = TRUE, log = FALSE),
        list(p = -1e-20, m = 10, lower = TRUE, log = TRUE),
        list(p = -1e-300, m = 500, lower = TRUE, log = TRUE),
        list(p = 1 - 2^-52, m = 2, lower = TRUE, log = FALSE),
        list(p = -700, m = 0.001, lower = FALSE, log = TRUE))
    phi <- 0.5
    for (case in cases) {
        q <- qtweedie(case$p, case$m * phi, phi, 1, lower.tail = case$lower, log.p = case$log)
        k <- q / phi
        expect_equal(k, round(k))
        target <- if (case$log) case$p else log(case$p)
        tail <- if (case$lower) "lower" else "upper"
        # The smallest count whose tail reaches the target.
        at <- log_tails(k, case$m)[[tail]]
        before <- log_tails(k - 1, case$m)[[tail]]
        if (case$lower) {
            expect_true(at >= target && before < target, label = deparse(case))
        } else {
            expect_true(at <= target && before > target, label = deparse(case))
        }
    }
    # Counts beyond 2^53 are doubles: the quantile is the first double
    # count whose tail reaches the target, at any Poisson mean.
    m <- 1e20
    q <- qtweedie(1e-300, m, 1, 1, lower.tail = FALSE)
    expect_lte(ppois(q, m, lower.tail = FALSE), 1e-300)
    expect_gt(ppois(q * (1 - 2^-53), m, lower.tail = FALSE), 1e-300)
    expect_equal(qtweedie(c(0.3, 0.5), 1e300, 1, 1), c(1e300, 1e300))
    # From Poisson means of 2^1023, where ppois() gives NaN (and qpois() a
    # count 2% off), NaN at once, as the distribution function there.
    expect_identical_na(qtweedie(c(0.3, 0.8), 0.0099, 1e-310, 1), c(NaN, NaN))
    expect_identical_na(ptweedie(0.0099, 0.0099, 1e-310, 1), NaN)
})

test_that("power 3 is the inverse Gaussian distribution, in its far tails too", {
    # Served by the stable routines through every one of their methods
    # (Feller's series at large y, the tabulated trapezoid, Gauss-Legendre at
    # small y or dispersion): the closed-form density on a grid.
    grid <- expand.grid(y = 10^seq(-3, 4, by = 0.5), mean = c(0.01, 1, 100, 1e4),
                        dispersion = c(0.001, 0.01, 1, 10))
    density <- dtweedie(grid$y, grid$mean, grid$dispersion, 3, log = TRUE)
    exact <- with(grid, -0.5 * log(2 * pi * dispersion * y^3) -
                            (y - mean)^2 / (2 * dispersion * mean^2 * y))
    expect_lt(max(abs(density - exact) / pmax(1, abs(exact))), 1e-13)
    expect_identical(dtweedie(c(-1, 0, Inf, 1e-110), 1, 1, 3), c(0, 0, 0, 0))
    expect_identical(ptweedie(c(-1, 0, Inf), 1, 1, 3), c(0, 0, 1))

    # Both tails on the log scale against statmod's inverse Gaussian (Giner
    # and Smyth 2016), deep into them and far out (y up to 1e12 means).
    skip_if_not_installed("statmod")
    far <- data.frame(y = c(1e6, 1e9, 1e12, 1e12, 0.3, 30), mean = c(0.01, 1, 1, 100, 2, 2),
                      dispersion = c(0.01, 1, 1, 10, 3, 3))
    cases <- rbind(grid, far)
    for (lower in c(TRUE, FALSE)) {
        got <- ptweedie(cases$y, cases$mean, cases$dispersion, 3, lower.tail = lower, log.p = TRUE)
        # (statmod warns of NaNs inside while its results are finite.)
        want <- suppressWarnings(statmod::pinvgauss(cases$y, cases$mean, 1 / cases$dispersion,
                                                    lower.tail = lower, log.p = TRUE))
        deep <- want > -700 | seq_along(want) > nrow(grid)
        expect_lt(max(abs(got[deep] - want[deep]) / pmax(1, abs(want[deep]))), 1e-12,
                  label = paste("lower tail", lower))
        expect_lt(max(abs(exp(got) - exp(want))), 1e-14, label = paste("lower tail", lower))
        u <- c(1e-12, 0.1, 0.5, 0.9, 1 - 1e-9)
        for (case in list(c(2, 0.5), c(0.1, 3), c(10, 0.01), c(100, 10))) {
            expect_equal(qtweedie(u, case[1], case[2], 3, lower.tail = lower),
                         statmod::qinvgauss(u, case[1], dispersion = case[2], lower.tail = lower),
                         tolerance = 1e-10, label = paste(case, collapse = " "))
        }
    }
    expect_equal(dtweedie(1e-110, 1, 1, 3, log = TRUE),
                 statmod::dinvgauss(1e-110, 1, 1, log = TRUE), tolerance = 1e-14)
    # statmod's pinvgauss is not the oracle everywhere far out: at y = 1e6,
    # mean 1, dispersion 1 its log upper tail is 2e-5 from the integral of
    # its own density, which is the reference here.
    log_top <- log(1e6) + statmod::dinvgauss(1e6, 1, 1, log = TRUE)
    scaled <- function(s) {
        exp(log(1e6) + s + statmod::dinvgauss(1e6 * exp(s), 1, 1, log = TRUE) - log_top)
    }
    integral <- integrate(scaled, 0, 1e-3, rel.tol = 1e-14, subdivisions = 2000L)$value
    expect_equal(ptweedie(1e6, 1, 1, 3, lower.tail = FALSE, log.p = TRUE),
                 log_top + log(integral), tolerance = 1e-14)
})

test_that("one call mixes regimes elementwise, and other powers give NaN silently", {
    x <- c(0.5, 1.5, 2, 0.7, 1, 3, 1, 1, 2.2)
    power <- c(0, 1, 1.5, 2, 3, 1.7, 0.5, -1, 4.5)
    expect_silent(mixed <- dtweedie(x, 1.2, 0.5, power, log = TRUE))
    one_by_one <- mapply(function(x, p) dtweedie(x, 1.2, 0.5, p, log = TRUE), x, power)
    expect_identical(mixed, one_by_one)
    expect_true(all(is.nan(mixed[7:8])))
    expect_identical(ptweedie(x, 1.2, 0.5, power),
                     mapply(function(x, p) ptweedie(x, 1.2, 0.5, p), x, power))
    u <- c(0.1, 0.5, 0.9, 0.3, 0.6, 0.99, 0.5, 0.5, 0.2)
    expect_identical(qtweedie(u, 1.2, 0.5, power),
                     mapply(function(u, p) qtweedie(u, 1.2, 0.5, p), u, power))
    # Below 1 there is no Tweedie distribution with positive powers; the
    # members with negative powers are not provided.
    expect_silent(other <- dtweedie(1, 1, 1, c(0.2, 0.999, -0.5)))
    expect_true(all(is.nan(other)))
    expect_true(all(is.nan(ptweedie(1, 1, 1, c(0.5, -2)))))
    expect_true(all(is.nan(qtweedie(0.5, 1, 1, c(0.5, -2)))))
    # Invalid parameters of the closed forms give NaN; missing values NA.
    expect_true(all(is.nan(dtweedie(1, c(1, 0, -1), c(0, 1, 1), c(0, 2, 3)))))
    expect_identical(is.na(dtweedie(c(NA, 1), c(1, NA), 1, 2)), c(TRUE, TRUE))
    named <- c(a = 1, b = 2)
    expect_identical(names(dtweedie(named, 1, 1, c(0, 1.5))), c("a", "b"))
    expect_error(dtweedie(1:3, 1:2, 1, c(0, 1.5, 2)), "`mean` must have length 1 or length 3")
})

test_that("values are continuous across the regimes' edges", {
    # At 1e-10 from each edge of the power the values are within 1e-8 of
    # the member's at the edge: the gamma below and above 2, the inverse
    # Gaussian either side of 3, and the Poisson member's distribution
    # function between its lattice points above 1.
    x <- c(0.05, 0.4, 1.5, 6)
    values <- function(p, phi) {
        c(dtweedie(x, 1.5, phi, p, log = TRUE), ptweedie(x, 1.5, phi, p),
          ptweedie(x, 1.5, phi, p, lower.tail = FALSE), qtweedie(c(0.05, 0.5, 0.95), 1.5, phi, p))
    }
    sides <- list(`2` = c(-1, 1), `3` = c(-1, 1))
    for (edge in names(sides)) for (side in sides[[edge]]) for (phi in c(0.1, 0.7, 2)) {
        near <- values(as.numeric(edge) + side * 1e-10, phi)
        expect_false(anyNA(near))
        expect_equal(near, values(as.numeric(edge), phi), tolerance = 1e-8,
                     label = paste(edge, side, phi))
    }
    between <- c(0.25, 0.75, 1.25, 2.25)
    expect_equal(ptweedie(between, 1, 0.5, 1 + 1e-10), ptweedie(between, 1, 0.5, 1),
                 tolerance = 1e-8)
    expect_false(anyNA(ptweedie(between, 1, 0.5, 1 + 1e-10)))
})

test_that("draws of the closed-form members have the right distribution", {
    set.seed(12)
    n <- 20000
    for (case in list(c(power = 0, mean = -1, dispersion = 2),
                      c(power = 2, mean = 3, dispersion = 0.4),
                      c(power = 3, mean = 2, dispersion = 0.5))) {
        draws <- rtweedie(n, case[["mean"]], case[["dispersion"]], case[["power"]])
        expect_gt(ks.test(ptweedie(draws, case[["mean"]], case[["dispersion"]],
                                   case[["power"]]), "punif")$p.value, 1e-3)
        expect_equal(mean(draws), case[["mean"]],
                     tolerance = 5 * sqrt(case[["dispersion"]] *
                                              abs(case[["mean"]])^case[["power"]] / n) /
                         abs(case[["mean"]]))
    }
    counts <- rtweedie(n, 0.3, 0.1, 1) / 0.1
    expect_equal(counts, round(counts))
    expect_gt(chisq.test(table(factor(pmin(counts, 8), levels = 0:8)),
                         p = c(dpois(0:7, 3), ppois(7, 3, lower.tail = FALSE)))$p.value, 1e-3)
})

test_that("parameters give the same kind of answer in every function at every power", {
    # Each law: its density at x = (-1, 0, 1), its lower tail at the same
    # points and at Inf, its quantiles at (0, 0.5, 1), a draw. NaN: no law.
    laws <- list(
        list(mean = -1, dispersion = 1, powers = c(1, 1.5, 2, 3, 4.5), density = NaN,
             tail = NaN, quantile = NaN, draw = NaN),
        list(mean = -Inf, dispersion = 1, powers = c(1, 1.5, 2, 3, 4.5), density = NaN,
             tail = NaN, quantile = NaN, draw = NaN),
        list(mean = 1, dispersion = -1, powers = c(0, 1, 1.5, 2, 3, 4.5), density = NaN,
             tail = NaN, quantile = NaN, draw = NaN),
        list(mean = 1, dispersion = 0, powers = c(0, 1, 1.5, 2, 3, 4.5), density = NaN,
             tail = NaN, quantile = NaN, draw = NaN),
        list(mean = 1, dispersion = 1, powers = c(0.5, -1, 2e6, Inf), density = NaN,
             tail = NaN, quantile = NaN, draw = NaN),
        list(mean = Inf, dispersion = Inf, powers = c(0, 1, 1.5, 2, 3, 4.5), density = NaN,
             tail = NaN, quantile = NaN, draw = NaN),
        list(mean = 1, dispersion = Inf, powers = 0, density = NaN, tail = NaN,
             quantile = NaN, draw = NaN),
        # All the mass escaped to infinity (base R's dnorm(x, Inf), pgamma(x, 1,
        # scale = Inf), qgamma(u, 1, scale = Inf)).
        list(mean = Inf, dispersion = 1, powers = c(1, 1.5, 2, 3, 4.5), density = c(0, 0, 0),
             tail = c(0, 0, 0, 1), quantile = c(0, Inf, Inf), draw = Inf),
        list(mean = Inf, dispersion = 1, powers = 0, density = c(0, 0, 0),
             tail = c(0, 0, 0, 1), quantile = c(-Inf, Inf, Inf), draw = Inf),
        list(mean = -Inf, dispersion = 1, powers = 0, density = c(0, 0, 0),
             tail = c(1, 1, 1, 1), quantile = c(-Inf, -Inf, Inf), draw = -Inf),
        # All the mass at 0: lambda = 0 (a zero mean or an infinite dispersion);
        # above 2 the laws' limit as the dispersion grows, with base R's
        # dgamma(0, shape = 0) at 0.
        list(mean = 0, dispersion = 1, powers = c(1, 1.5), density = c(0, 1, 0),
             tail = c(0, 1, 1, 1), quantile = c(0, 0, 0), draw = 0),
        list(mean = 1, dispersion = Inf, powers = c(1, 1.5, 1.99), density = c(0, 1, 0),
             tail = c(0, 1, 1, 1), quantile = c(0, 0, 0), draw = 0),
        list(mean = 1, dispersion = Inf, powers = c(2, 3, 4.5), density = c(0, Inf, 0),
             tail = c(0, 1, 1, 1), quantile = c(0, 0, 0), draw = 0),
        list(mean = 0, dispersion = 1, powers = c(2, 3), density = NaN, tail = NaN,
             quantile = NaN, draw = NaN))
    same <- function(got, want, label) {
        want <- rep_len(want, length(got))
        expect_identical(is.nan(got), is.nan(want), label = label)
        expect_identical(got[!is.nan(want)], want[!is.nan(want)], label = label)
    }
    for (law in laws) for (p in law$powers) {
        label <- sprintf("mean %g, dispersion %g, power %g", law$mean, law$dispersion, p)
        expect_silent(density <- dtweedie(c(-1, 0, 1), law$mean, law$dispersion, p))
        same(density, law$density, paste(label, "density"))
        same(dtweedie(c(-1, 0, 1), law$mean, law$dispersion, p, log = TRUE), log(law$density),
             paste(label, "log density"))
        same(ptweedie(c(-1, 0, 1, Inf), law$mean, law$dispersion, p), law$tail,
             paste(label, "lower tail"))
        same(ptweedie(c(-1, 0, 1, Inf), law$mean, law$dispersion, p, lower.tail = FALSE,
                      log.p = TRUE), log1p(-law$tail), paste(label, "upper log tail"))
        same(qtweedie(c(0, 0.5, 1), law$mean, law$dispersion, p), law$quantile,
             paste(label, "quantiles"))
        same(qtweedie(log(c(1, 0.5, 0)), law$mean, law$dispersion, p, lower.tail = FALSE,
                      log.p = TRUE), law$quantile, paste(label, "upper log quantiles"))
        if (is.nan(law$draw)) {
            expect_warning(draw <- rtweedie(1, law$mean, law$dispersion, p), "NAs produced")
        } else {
            expect_silent(draw <- rtweedie(1, law$mean, law$dispersion, p))
        }
        same(draw, law$draw, paste(label, "draw"))
        # No derivatives at a limit or where there is no law.
        derivatives <- dtweedie_derivatives(c(-1, 0, 1), law$mean, law$dispersion, p)
        expect_true(all(is.nan(derivatives)), label = paste(label, "derivatives"))
    }
    # Invalid parameters are checked before the support, at every power.
    for (p in c(1, 1.5, 2, 2.5)) expect_true(is.nan(dtweedie(-1, 1, -1, p)), label = p)
})
