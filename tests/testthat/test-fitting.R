# Derivatives of the log-density, maximum-likelihood fitting of the power and
# dispersion, log-likelihoods of Tweedie glms and randomized quantile
# residuals.

derivative_columns <- c("mean", "dispersion", "power", "mean.mean", "mean.dispersion",
                        "mean.power", "dispersion.dispersion", "dispersion.power", "power.power")

test_that("derivatives of the log-density match 256-bit numerical derivatives", {
    # tools/reference_values.R: central differences of the compound sum in
    # 256-bit arithmetic, powers 1.01 to 1.99, means 0.01 to 100, dispersions
    # 0.01 to 10, x = 0 and 0.05 to 20 times the mean.
    reference <- read.csv(test_path("reference-derivatives.csv"))
    got <- dtweedie_derivatives(reference$x, reference$mean, reference$dispersion,
                                reference$power)
    expect_identical(colnames(got), derivative_columns)
    want <- as.matrix(reference[, paste0("d.", derivative_columns)])
    # Relative to the derivative, or to the largest of its row's order where
    # it is tiny beside the others (a score that vanishes at x = mean).
    first <- abs(want[, 1:3])
    second <- abs(want[, 4:9])
    floor <- cbind(matrix(apply(first, 1, max), nrow(want), 3),
                   matrix(apply(second, 1, max), nrow(want), 6)) * 1e-6
    # At x near the mean with small dispersions and powers near 1 or 2 a
    # second derivative in the power is the small difference of moments many
    # orders larger: these points test that the difference keeps its digits.
    relative <- abs(got - want) / pmax(abs(want), floor)
    expect_lt(max(relative), 1e-7)
})

test_that("derivatives at Poisson means 1e3 and 1e4 match 256-bit numerical derivatives", {
    # Mean 1, x at the mean and -3 and +4 standard deviations, powers 1.05,
    # 1.5 and 1.95: the saddle-point form's closed forms and its residual's
    # series. The terms' sums lost 1e-9 of the dispersion's curvature here.
    reference <- read.csv(test_path("reference-derivatives-large.csv"))
    got <- dtweedie_derivatives(reference$x, reference$mean, reference$dispersion,
                                reference$power)
    want <- as.matrix(reference[, paste0("d.", derivative_columns)])
    floor <- cbind(matrix(apply(abs(want[, 1:3]), 1, max), nrow(want), 3),
                   matrix(apply(abs(want[, 4:9]), 1, max), nrow(want), 6)) * 1e-6
    expect_lt(max(abs(got - want) / pmax(abs(want), floor)), 1e-11)
})

test_that("derivatives on the grid of powers and Poisson means match 256-bit derivatives", {
    # tools/reference_values.R derivatives-grid: powers 1.001 to 1.999 by
    # Poisson means 0.1 to 1e4 (mean 1), x at 0.01 and at -2.5 to 15
    # standard deviations. Within 1e-9 (relative, absolute below 1), power
    # 1.001 too, where the dispersion's curvature is a difference of moments
    # 1e7 times larger.
    reference <- read.csv(test_path("reference-derivatives-grid.csv"))
    got <- dtweedie_derivatives(reference$x, reference$mean, reference$dispersion,
                                reference$power)
    want <- as.matrix(reference[, paste0("d.", derivative_columns)])
    error <- apply(abs(got - want) / pmax(abs(want), 1), 1, max)
    expect_lt(max(error), 1e-9)
})

test_that("derivatives above power 2 match 256-bit references", {
    # tools/reference_values.R derivatives-stable: powers 2.01 to 200, Feller's
    # series for the log-density in MPFR, differenced at 1e-20. The mean's
    # columns are closed forms, the dispersion's the representation's own
    # derivatives in log K; the power's are differences over powers about p,
    # within 1e-9 except the second derivative near 2, whose terms of order
    # 1/(p-2)^2 cancel: within 5e-11 / (p-2)^2 there.
    reference <- read.csv(test_path("reference-derivatives-stable.csv"))
    reference <- reference[!is.na(reference$d.power), ]
    expect_gt(nrow(reference), 100)
    got <- dtweedie_derivatives(reference$x, reference$mean, reference$dispersion,
                                reference$power)
    want <- as.matrix(reference[, paste0("d.", derivative_columns)])
    error <- abs(got - want) / pmax(abs(want), 1)
    expect_lt(max(error[, c("mean", "mean.mean", "mean.dispersion", "mean.power")]), 1e-14)
    expect_lt(max(error[, c("dispersion", "dispersion.dispersion")]), 1e-10)
    expect_lt(max(error[, c("power", "dispersion.power")]), 1e-9)
    expect_true(all(error[, "power.power"] < pmax(1e-9, 5e-11 / (reference$power - 2)^2)))
})

test_that("derivatives far in the upper tail are the saddle point's", {
    # Series modes of 1e16 to 1e100 events, where the saddle-point density is
    # exact to far below double precision; its derivatives by R's symbolic
    # differentiation. The compound terms at the mean each carried the unit
    # deviance, whose rounding swamped their spread: the curvature in the
    # power came out 4e18 times too large at x = 1e50, and 0 from x = 1e100.
    saddle_point <- quote(-0.5 * log(2 * pi * phi * y^p) -
        (y^(2 - p) / ((1 - p) * (2 - p)) - y * mu^(1 - p) / (1 - p) + mu^(2 - p) / (2 - p)) / phi)
    case <- data.frame(y = c(1e35, 1e50, 1e80, 1e100, 1e40), mu = c(1, 1, 1, 1, 10),
                       phi = c(1, 1, 1, 1, 0.1), p = c(1.5, 1.5, 1.5, 1.5, 1.9))
    d_p <- D(saddle_point, "p")
    want <- with(case, cbind(power = eval(d_p), dispersion.power = eval(D(d_p, "phi")),
                             power.power = eval(D(d_p, "p"))))
    got <- with(case, dtweedie_derivatives(y, mu, phi, p))[, colnames(want)]
    expect_equal(unname(got), unname(want), tolerance = 1e-12)
})

test_that("derivatives join across the forms of the series and do not depend on the call", {
    # The residual's three forms meet where the saddle-point series begins
    # (xi = phi x^(p - 2) at min(0.1, (p - 1) / (2.2 (2 - p)))) and where two
    # terms of the series give its sum; at x = mean = 1, xi is the
    # dispersion. Each column on the two sides of a join, 1e-12 apart in xi.
    for (p in c(1.05, 1.5, 1.9, 1.99)) {
        alpha <- (2 - p) / (p - 1)
        first_edge <- -30 * log(2) + log(2) + lgamma(2 * alpha) - lgamma(alpha)
        joins <- c(min(0.1, (p - 1) / (2.2 * (2 - p))),
                   exp(-(first_edge + log(2 - p) + alpha * log(p - 1)) / (alpha + 1)))
        for (xi in joins) {
            d <- dtweedie_derivatives(1, 1, xi * (1 + c(-1e-12, 1e-12)), p)
            expect_lt(max(abs(d[1, ] - d[2, ]) / pmax(abs(d[1, ]), 1)), 1e-9)
        }
    }
    # Element by element, in one call, and with other powers between them:
    # the same values to the bit.
    x <- c(0, 0.01, 0.3, 1, 2.5, 9, 40)
    together <- dtweedie_derivatives(x, 1.2, 0.7, 1.37)
    mixed <- dtweedie_derivatives(rep(x, each = 2), 1.2, 0.7, rep(c(1.37, 1.61), length(x)))
    one_by_one <- t(vapply(x, function(v) dtweedie_derivatives(v, 1.2, 0.7, 1.37)[1, ], numeric(9)))
    expect_identical(mixed[c(TRUE, FALSE), ], together)
    expect_identical(unname(one_by_one), unname(together))
    # Zeros whose parameters change from one to the next (a zero's row is
    # kept for the zeros that repeat its parameters), beside zeros alone.
    means <- c(1.2, 1.2, 3, 3, 1.2, 1.2)
    dispersions <- c(0.7, 0.7, 0.7, 2, 2, 0.7)
    zeros <- dtweedie_derivatives(c(0, 0, 0, 0, 2, 0), means, dispersions, 1.37)
    alone <- t(vapply(1:6, function(k) {
        dtweedie_derivatives(c(0, 0, 0, 0, 2, 0)[k], means[k], dispersions[k], 1.37)[1, ]
    }, numeric(9)))
    expect_identical(unname(zeros), unname(alone))
})

test_that("derivatives are NaN where the log-density is not smooth, and recycle", {
    # (x = 0.5 is off the lattice of the power 1 with dispersion 1; power 0.5
    # has no distribution)
    got <- dtweedie_derivatives(c(-1, Inf, NA, 1, 1, 0.5, 1, 0), c(1, 1, 1, 0, 1, 1, 1, 1),
                                c(1, 1, 1, 1, 0, 1, 1, 1), c(1.5, 1.5, 1.5, 1.5, 1.5, 1, 0.5, 3))
    expect_true(all(is.nan(got) | is.na(got)))
    named <- dtweedie_derivatives(c(a = 0, b = 2), 1, c(1, 2), 1.5)
    expect_identical(rownames(named), c("a", "b"))
    expect_identical(named[2, ], dtweedie_derivatives(2, 1, 2, 1.5)[1, ])
    expect_error(dtweedie_derivatives(1:3, 1:2, 1, 1.5), "`mean` must have length 1 or length 3")
})

test_that("derivatives of the other members match differences of their log-densities", {
    # Richardson-extrapolated central differences of dtweedie(log = TRUE) in
    # one parameter, and of its first differences for the second derivatives
    # (about 10 digits).
    difference <- function(f, at, h) {
        d <- function(h) (f(at + h) - f(at - h)) / (2 * h)
        (4 * d(h / 2) - d(h)) / 3
    }
    cases <- data.frame(y = c(-0.7, 2.5, 0, 3, 0.2, 4, 0.3, 5, 1),
                        mu = c(1.2, 1, 2, 2, 1, 3, 1, 2, 1),
                        phi = c(0.8, 2, 0.5, 0.5, 0.4, 0.01, 0.7, 0.3, 1),
                        p = c(0, 0, 1, 1, 2, 2, 3, 3, 2.5))
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        label <- paste(unlist(case), collapse = " ")
        got <- with(case, dtweedie_derivatives(y, mu, phi, p))
        log_f <- function(mu, phi, p = case$p) dtweedie(case$y, mu, phi, p, log = TRUE)
        hm <- 1e-3 * abs(case$mu); hd <- 1e-3 * case$phi; hp <- 1e-3
        d_mu <- function(mu, phi) difference(function(m) log_f(m, phi), mu, hm)
        d_phi <- function(mu, phi, p = case$p) difference(function(f) log_f(mu, f, p), phi, hd)
        d_p <- function(mu, phi, p) difference(function(q) log_f(mu, phi, q), p, hp)
        want <- c(mean = d_mu(case$mu, case$phi),
                  mean.mean = difference(function(m) d_mu(m, case$phi), case$mu, hm),
                  mean.dispersion = difference(function(f) d_mu(case$mu, f), case$phi, hd),
                  dispersion = d_phi(case$mu, case$phi),
                  dispersion.dispersion = difference(function(f) d_phi(case$mu, f), case$phi, hd))
        if (case$p > 2) {
            want <- c(want, power = d_p(case$mu, case$phi, case$p),
                      mean.power = difference(function(m) d_p(m, case$phi, case$p), case$mu, hm),
                      dispersion.power = difference(function(q) d_phi(case$mu, case$phi, q),
                                                    case$p, hp),
                      power.power = difference(function(q) d_p(case$mu, case$phi, q), case$p, hp))
        }
        # Power 1 has derivatives in the dispersion at y = 0 only (elsewhere
        # the lattice moves with it); the power's columns are given above 2
        # (and for 1 < p < 2), not at 0, 1 and 2.
        given <- if (case$p == 1 && case$y > 0) 1:2 else if (case$p > 2) 1:9 else 1:5
        expect_true(all(is.nan(got[1, setdiff(colnames(got), names(want)[given])])),
                    label = label)
    }
})

# Claims-like data: about 90% zeros, a heavy right tail, factor covariates and
# exposures as an offset.
simulate_claims <- function(n, power, dispersion, seed, intercept = -3) {
    set.seed(seed)
    exposure <- runif(n, 0.1, 1)
    region <- factor(sample(c("north", "south", "east", "west"), n, replace = TRUE))
    age <- factor(sample(1:3, n, replace = TRUE))
    mu <- exposure * exp(intercept + 0.4 * (region == "south") - 0.3 * (age == "3"))
    data.frame(claims = rtweedie(n, mu, dispersion, power), exposure, region, age)
}

test_that("the fit recovers the power and dispersion of simulated claims", {
    for (case in list(c(power = 1.3, dispersion = 1.5, seed = 1, intercept = -3),
                      c(power = 1.7, dispersion = 8, seed = 2, intercept = -4))) {
        claims <- simulate_claims(20000, case[["power"]], case[["dispersion"]], case[["seed"]],
                                  case[["intercept"]])
        expect_gt(mean(claims$claims == 0), 0.85)
        fit <- tweedie_profile(claims ~ region + age + offset(log(exposure)), data = claims,
                               grid = 5)
        expect_lt(abs(fit$power - case[["power"]]), 3 * fit$se[["power"]])
        expect_lt(abs(fit$dispersion - case[["dispersion"]]), 3 * fit$se[["dispersion"]])
        expect_true(fit$ci[1] < fit$power && fit$power < fit$ci[2])
        # The interval and the information agree on the power's uncertainty.
        expect_equal(unname(diff(fit$ci)) / (2 * qnorm(0.975)), fit$se[["power"]],
                     tolerance = 0.2)
        # The maximised log-likelihood is the sum of the log-densities there.
        expect_equal(fit$logLik, sum(dtweedie(claims$claims, fitted(fit$fit), fit$dispersion,
                                              fit$power, log = TRUE)), tolerance = 1e-12)
        expect_true(all(fit$profile$logLik <= fit$logLik + 1e-8, na.rm = TRUE))
    }
})

test_that("the profile at each power is glm's fit with the dispersion maximised", {
    # The mean model's reweighted least squares works per covariate pattern
    # (log link, offsets) and the zeros enter in closed form; glm() with the
    # same family and a one-dimensional search over the dispersion must give
    # the same profile, with prior weights too.
    skip_if_not_installed("statmod")
    claims <- simulate_claims(5000, 1.5, 2, 7)
    claims$w <- sample(c(0.5, 1, 2), nrow(claims), replace = TRUE)
    powers <- c(1.2, 1.5, 1.8)
    fit <- tweedie_profile(claims ~ region + age + offset(log(exposure)), data = claims,
                           weights = w, interval = c(1.1, 1.9), grid = powers,
                           maximize = FALSE)
    for (k in seq_along(powers)) {
        glm_fit <- glm(claims ~ region + age + offset(log(exposure)), data = claims,
                       weights = w, family = statmod::tweedie(var.power = powers[k],
                                                              link.power = 0),
                       control = glm.control(epsilon = 1e-12, maxit = 100))
        log_likelihood <- function(log_phi) {
            sum(dtweedie(claims$claims, fitted(glm_fit), exp(log_phi) / claims$w, powers[k],
                         log = TRUE))
        }
        best <- optimize(log_likelihood, c(-5, 5), maximum = TRUE, tol = 1e-10)
        at <- fit$profile[abs(fit$profile$power - powers[k]) < 1e-12, ]
        expect_equal(at$logLik, best$objective, tolerance = 1e-9)
        expect_equal(at$dispersion, exp(best$maximum), tolerance = 1e-6)
    }
})

test_that("given means, weights scale the dispersion of each observation", {
    set.seed(4)
    n <- 4000
    mu <- exp(rnorm(n, 0, 0.3))
    weights <- sample(c(1, 4), n, replace = TRUE)
    y <- rtweedie(n, mu, 2 / weights, 1.45)
    fit <- tweedie_profile(y, mean = mu, weights = weights, grid = 0)
    expect_lt(abs(fit$power - 1.45), 3 * fit$se[["power"]])
    expect_lt(abs(fit$dispersion - 2), 3 * fit$se[["dispersion"]])
    expect_equal(fit$df, 2)
    # The dispersion maximises the likelihood given the power.
    at <- function(phi) sum(dtweedie(y, mu, phi / weights, fit$power, log = TRUE))
    expect_gt(fit$logLik, at(fit$dispersion * 1.001))
    expect_gt(fit$logLik, at(fit$dispersion / 1.001))
})

test_that("on a real claims data set the estimates agree with a grid search by mgcv's density", {
    skip_if_not_installed("statmod")
    skip_if_not_installed("insuranceData")
    data("dataCar", package = "insuranceData", envir = environment())
    cars <- dataCar[seq(1, nrow(dataCar), by = 4), ]  # 16964 policies, 93% without a claim
    formula <- claimcst0 ~ veh_body + agecat + area + offset(log(exposure))
    fit <- tweedie_profile(formula, data = cars, interval = c(1.3, 1.9), grid = 0)
    # The grid search: for each power, the same glm, then the dispersion by
    # maximising mgcv::ldTweedie's log-likelihood.
    search <- function(power) {
        glm_fit <- glm(formula, data = cars,
                       family = statmod::tweedie(var.power = power, link.power = 0))
        mu <- fitted(glm_fit)
        log_likelihood <- function(log_phi) {
            sum(mgcv::ldTweedie(cars$claimcst0, mu, p = power, phi = exp(log_phi))[, 1])
        }
        optimize(log_likelihood, c(-5, 15), maximum = TRUE, tol = 1e-9)$objective
    }
    powers <- seq(round(fit$power, 2) - 0.02, round(fit$power, 2) + 0.02, by = 0.005)
    grid <- vapply(powers, search, 0)
    expect_equal(fit$power, powers[which.max(grid)], tolerance = 0.005 / 1.5)
    # The continuous maximum lies at or above the grid's, by no more than
    # the profile's curvature allows between grid points.
    expect_gte(fit$logLik, max(grid) - 1e-6 * abs(max(grid)))
    expect_lt(fit$logLik - max(grid), 0.5)
})

test_that("log-likelihoods of Tweedie glms count the estimated parameters and compare by AIC", {
    skip_if_not_installed("statmod")
    claims <- simulate_claims(3000, 1.5, 2, 5)
    family <- statmod::tweedie(var.power = 1.5, link.power = 0)
    small <- glm(claims ~ offset(log(exposure)), family = family, data = claims)
    large <- glm(claims ~ region + offset(log(exposure)), family = family, data = claims)
    estimated <- tweedie_logLik(large)
    expect_s3_class(estimated, "logLik")
    expect_identical(attr(estimated, "df"), large$rank + 1L)
    expect_identical(attr(tweedie_logLik(large, power_estimated = TRUE), "df"), large$rank + 2L)
    given <- tweedie_logLik(large, dispersion = 2)
    expect_identical(attr(given, "df"), large$rank)
    expect_equal(as.numeric(given),
                 sum(dtweedie(claims$claims, fitted(large), 2, 1.5, log = TRUE)))
    # The estimated dispersion maximises the likelihood.
    expect_gt(as.numeric(estimated), as.numeric(given))
    expect_gt(as.numeric(estimated),
              as.numeric(tweedie_logLik(large, dispersion = attr(estimated, "dispersion") * 1.01)))
    expect_equal(AIC(estimated), -2 * as.numeric(estimated) + 2 * (large$rank + 1))
    aic <- tweedie_AIC(small, large)
    expect_identical(rownames(aic), c("small", "large"))
    expect_identical(aic$df, c(small$rank + 1, large$rank + 1))
    expect_equal(aic$AIC[2], AIC(estimated))
    expect_equal(tweedie_AIC(large, power_estimated = TRUE), AIC(estimated) + 2)
    # The simulated claims depend on the region: the larger model wins.
    expect_lt(aic$AIC[2], aic$AIC[1])
    expect_error(tweedie_logLik(glm(1:3 ~ 1, family = poisson)), "statmod::tweedie")
})

test_that("randomized quantile residuals are standard normal, and finite for extreme claims", {
    skip_if_not_installed("statmod")
    claims <- simulate_claims(5000, 1.6, 2, 6)
    fit <- glm(claims ~ region + age + offset(log(exposure)), data = claims,
               family = statmod::tweedie(var.power = 1.6, link.power = 0))
    set.seed(7)
    residuals <- tweedie_residuals(fit, dispersion = 2)
    expect_length(residuals, nrow(claims))
    expect_gt(ks.test(residuals, "pnorm")$p.value, 1e-3)
    # An observation 1e4 times its mean: an upper tail far below 1e-300.
    extreme <- fit
    extreme$y[1] <- 1e4 * fitted(fit)[1] + 50
    r <- tweedie_residuals(extreme, dispersion = 2)[1]
    expect_true(is.finite(r) && r > 8)
    log_upper <- ptweedie(extreme$y[1], fitted(fit)[1], 2, 1.6, lower.tail = FALSE, log.p = TRUE)
    expect_equal(pnorm(r, lower.tail = FALSE, log.p = TRUE), log_upper, tolerance = 1e-8)
})

test_that("glms at powers 1 and 2 get the Poisson and gamma likelihoods and residuals", {
    skip_if_not_installed("statmod")
    set.seed(11)
    x <- runif(2000)
    counts <- rpois(2000, exp(1 + x))
    poisson_fit <- glm(counts ~ x, family = statmod::tweedie(var.power = 1, link.power = 0))
    # The Poisson law's dispersion 1, not estimated: the Poisson glm's logLik.
    expect_equal(as.numeric(tweedie_logLik(poisson_fit)),
                 as.numeric(logLik(glm(counts ~ x, family = poisson))))
    expect_identical(attr(tweedie_logLik(poisson_fit), "df"), poisson_fit$rank)
    # Randomized within each count's jump of F: standard normal.
    residuals <- tweedie_residuals(poisson_fit)
    expect_gt(ks.test(residuals, "pnorm")$p.value, 1e-3)

    amounts <- rgamma(2000, shape = 2, rate = 2 / exp(1 + x))
    gamma_fit <- glm(amounts ~ x, family = statmod::tweedie(var.power = 2, link.power = 0))
    mu <- fitted(gamma_fit)
    profile <- optimize(function(phi) sum(dgamma(amounts, 1 / phi, scale = mu * phi, log = TRUE)),
                        c(0.01, 10), maximum = TRUE, tol = 1e-10)
    expect_equal(as.numeric(tweedie_logLik(gamma_fit)), profile$objective, tolerance = 1e-8)
    expect_gt(ks.test(tweedie_residuals(gamma_fit), "pnorm")$p.value, 1e-3)
})

test_that("the family's unit deviance is the log-likelihood ratio, without cancellation", {
    # d(y, mu) = 2 phi (log f(y; y) - log f(y; mu)) for every member.
    y <- c(0.3, 1, 2.5, 7)
    for (p in c(0, 1.2, 1.5, 1.9, 2, 2.5, 3, 5)) {
        family <- tweedie_family(p)
        mu <- c(1.4, 0.6, 3, 2)
        via_density <- 2 * 0.8 * (dtweedie(y, y, 0.8, p, log = TRUE) - dtweedie(y, mu, 0.8, p, log = TRUE))
        expect_equal(family$dev.resids(y, mu, rep(1, 4)), via_density, tolerance = 1e-11,
                     label = p)
        # Next to the mean, d ~ (y - mu)^2 / mu^p to relative order (y - mu) / mu,
        # where the three terms of the textbook form cancel to nothing.
        near <- family$dev.resids(2 * (1 + 1e-8), 2, 1)
        expect_equal(near, (2e-8)^2 / 2^p, tolerance = 1e-7, label = p)
    }
    # The Poisson member on its lattice, and zeros below power 2.
    expect_equal(tweedie_family(1)$dev.resids(c(0, 3), c(2, 2), c(1, 1)),
                 2 * c(2, 3 * log(3 / 2) - 1), tolerance = 1e-15)
    expect_equal(tweedie_family(1.5)$dev.resids(0, 4, 1), 2 * 4^0.5 / 0.5, tolerance = 1e-15)
})
