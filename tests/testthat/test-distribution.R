test_that("the distribution routine has the model's values at the edges of its support", {
    expect_identical_na(as.vector(cdf_routine(c(-Inf, -1, NaN, NA, -0, 0), 1, 1, 1.5)),
                        c(0, 0, 0, 0, exp(-2), exp(-2)))
    # Below zero and at NaN the value is 0 whatever the parameters.
    expect_identical(as.vector(cdf_routine(c(-1, NaN), NaN, -1, 7)), c(0, 0))
    expect_identical(as.vector(cdf_routine(Inf, c(0.5, 1, 100), c(0.1, 1, 10), c(1.1, 1.5, 1.9))),
                     c(1, 1, 1))
    # The point mass exp(-lambda) is not clamped outside the domain: lambda = -1.
    expect_identical(as.vector(cdf_routine(0, 1, 1, 3)), exp(1))
    expect_identical(as.vector(cdf_routine(0, 1, 1, 2)), 0)
    # A zero mean puts all the probability at zero (lambda = 0, beta infinite).
    expect_identical(as.vector(cdf_routine(c(0, 1e-300, 0.5, Inf), 0, c(0.01, 1, 100, 1), 1.5)),
                     c(1, 1, 1, 1))
    # So does an infinite dispersion (lambda = 0, beta = 0).
    expect_identical(as.vector(cdf_routine(c(0, 1e-300, 0.5, Inf), c(0.5, 1, 1, 100), Inf,
                                           c(1.1, 1.5, 1.5, 1.9))), c(1, 1, 1, 1))
})

test_that("ptweedie treats missing values and parameters outside the model as base R does", {
    x <- c(-Inf, -1, NaN, NA, -0, 0, Inf)
    expect_identical_na(ptweedie(x, 1, 1, 1.5), c(0, 0, NaN, NA, exp(-2), exp(-2), 1))
    expect_identical_na(ptweedie(x, 1, 1, 1.5, lower.tail = FALSE, log.p = TRUE),
                        c(0, 0, NaN, NA, log(-expm1(-2)), log(-expm1(-2)), -Inf))
    expect_identical_na(ptweedie(x, 1, 1, 1.5, lower.tail = FALSE),
                        c(1, 1, NaN, NA, -expm1(-2), -expm1(-2), 0))
    expect_identical_na(ptweedie(x, 1, 1, 1.5, log.p = TRUE), c(-Inf, -Inf, NaN, NA, -2, -2, 0))
    P <- ptweedie(1, c(NA, 1, 1, 1, -1, 1), c(1, NA, 1, 0, 1, 1), c(1.5, 1.5, NA, 1.5, 1.5, 0.7))
    expect_identical(is.na(P), rep(TRUE, 6))
    expect_identical(is.nan(P), c(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE))
    expect_true(all(is.nan(ptweedie(c(-1, NaN), NaN, -1, 7))))
    # A zero mean puts all the probability at zero.
    expect_identical(ptweedie(c(0, 1e-300, 0.5, Inf), 0, c(0.01, 1, 100, 1), 1.5), c(1, 1, 1, 1))
    expect_identical(ptweedie(c(0, 0.5), 0, 1, 1.5, lower.tail = FALSE), c(0, 0))
    expect_identical(ptweedie(numeric(0), numeric(0), numeric(0), numeric(0)), numeric(0))
})

test_that("the distribution function is the point mass plus the integrated density", {
    grid <- expand.grid(power = c(1.01, 1.1, 1.3, 1.5, 1.7, 1.9, 1.99),
                        mean = c(0.01, 1, 100, 1e4), dispersion = c(0.01, 1, 10))
    errors <- mapply(cdf_error_against_density, grid$mean, grid$dispersion, grid$power)
    expect_lt(max(errors), 1e-7)
})

test_that("the distribution function rises to 1 without decreasing", {
    for (power in c(1.01, 1.2, 1.5, 1.8, 1.99)) {
        for (mean in c(0.01, 1, 1e4)) {
            sd <- sqrt(mean^power)
            x <- c(0, mean * 10^seq(-6, 0, length.out = 200), mean + sd * seq(0, 300, length.out = 300))
            cdf <- ptweedie(x, mean, 1, power)
            expect_true(all(diff(cdf) >= 0))
            expect_gt(cdf[length(cdf)], 1 - 1e-12)
        }
    }
})

test_that("the distribution function matches simulated compound Poisson-gamma sums", {
    set.seed(20261216)
    for (case in list(c(1, 1, 1.5), c(3, 0.4, 1.2), c(0.5, 2, 1.8))) {
        mean <- case[1]; dispersion <- case[2]; power <- case[3]
        lambda <- mean^(2 - power) / ((2 - power) * dispersion)
        alpha <- (2 - power) / (power - 1)
        scale <- dispersion * (power - 1) * mean^(power - 1)
        events <- rpois(20000, lambda)
        y <- rgamma(length(events), shape = events * alpha, scale = scale)
        x <- quantile(y, seq(0.05, 0.95, by = 0.05), names = FALSE)
        # Kolmogorov-Smirnov bound at the 1e-4 level for 20000 draws.
        expect_lt(max(abs(ecdf(y)(x) - ptweedie(x, mean, dispersion, power))), 0.0146)
    }
})

test_that("the two tails add to 1 and keep names, on both scales", {
    x <- c(a = 0, b = 0.5, c = 2, d = 30)
    lower <- ptweedie(x, 1, 1, 1.5)
    upper <- ptweedie(x, 1, 1, 1.5, lower.tail = FALSE)
    expect_equal(lower + upper, rep(1, 4), tolerance = 1e-15, ignore_attr = TRUE)
    expect_equal(ptweedie(x, 1, 1, 1.5, log.p = TRUE), log(lower), tolerance = 1e-14)
    expect_equal(ptweedie(x, 1, 1, 1.5, lower.tail = FALSE, log.p = TRUE), log(upper),
                 tolerance = 1e-14)
    expect_identical(names(upper), names(x))
    expect_flags_checked(function(...) ptweedie(1, 1, 1, 1.5, ...))
})

test_that("concentrated laws have Edgeworth's tails, up to Poisson means beyond the doubles", {
    # F(mean + z sd) = Phi(z) - gamma (z^2 - 1) phi(z) / 6 + O(gamma^2), with
    # the skewness gamma = p sqrt(phi mean^(p - 2)) from 1.5e-10 down to
    # 3e-16 here, so that the next term is below 1e-17. Poisson means 2e20,
    # 1e18 (near power 1, with counts beyond 2^53) and 1e31 to 5e31 (beyond
    # any grid of counts, with x still resolving the law).
    edgeworth <- function(z, mean, phi, p, lower) {
        gamma <- p * sqrt(phi * mean^(p - 2))
        pnorm(z, lower.tail = lower) - (if (lower) 1 else -1) * gamma * (z^2 - 1) * dnorm(z) / 6
    }
    # (z is taken back from x as rounded: at a relative spread of 1e-10 the
    # rounding of x alone moves z by 1e-6.)
    cases <- list(c(1, 1e-20, 1.5), c(1e18, 1, 1 + 1e-6), c(1, 4e-32, 1.5),
                  c(1e100, 4e18, 1.5), c(1e300, 1, 1.9))
    for (case in cases) {
        mean <- case[1]; phi <- case[2]; p <- case[3]
        sd <- mean * sqrt(phi * mean^(p - 2))
        x <- mean + c(-8, -2, 0, 0.5, 2, 8) * sd
        z <- (x - mean) / sd
        for (lower in c(TRUE, FALSE)) {
            expected <- edgeworth(z, mean, phi, p, lower)
            value <- ptweedie(x, mean, phi, p, lower.tail = lower)
            expect_true(all(abs(value - expected) <= 1e-12 * expected),
                        label = paste(c(case, lower), collapse = " "))
        }
    }
})

test_that("out-of-domain parameters give NaN or the formulas' values, silently", {
    expect_silent(p <- ptweedie(1, c(1, -1, NaN, 1, 1, 1, 1), c(1, 1, 1, -1, 0, NaN, 1),
                                c(1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 0.5)))
    expect_identical(p[1], ptweedie(1, 1, 1, 1.5))
    expect_true(all(is.nan(p[c(2, 3, 6, 7)])))
    expect_true(all(p >= 0 & p <= 1, na.rm = TRUE))
})

test_that("the distribution routine reads its arguments and reports errors like the density", {
    expect_identical(cdf_routine(1L, TRUE, as.raw(1), 1.5), cdf_routine(1, 1, 1, 1.5))
    condition <- tryCatch(ptweedie(1:3, 1, c(1, 2), 1.5), error = identity)
    expect_identical(class(condition), c("Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(condition), "`dispersion` must have length 1 or length 3.")
    expect_identical(conditionCall(condition), quote(ptweedie(1:3, 1, c(1, 2), 1.5)))
    condition <- tryCatch(ptweedie(1, 1, 1, "1.5"), error = identity)
    expect_identical(conditionMessage(condition),
                     "Not compatible with requested type: [type=character; target=double].")
})

test_that("an interrupted long call ends cleanly and R carries on", {
    # Ten million elements take tens of seconds; a time limit stops them.
    long_call <- function() {
        setTimeLimit(elapsed = 0.5, transient = TRUE)
        on.exit(setTimeLimit())
        ptweedie(seq(0.1, 10, length.out = 1e7), 1, 1, 1.5)
    }
    expect_error(long_call(), "reached elapsed time limit")
    expect_identical(ptweedie(0, 1, 1, 1.5), exp(-2))
})

test_that("the distribution function does not decrease in x, nor the upper tail increase, for regular parameters", {
    set.seed(8)
    regular_values <- c(0.01, 0.5, 1, 2, 10, 1.2, 1.5, 1.8)
    for (call in seq_len(100)) {
        n <- sample(1:50, 1)
        mean <- sample(c(0, regular_values), n, replace = TRUE)
        dispersion <- sample(c(regular_values, 1e-10, 1e-15), n, replace = TRUE)
        power <- sample(c(1.05, 1.2, 1.5, 1.8, 1 + 1e-7, 1.99, 2 - 1e-7), n, replace = TRUE)
        x <- sample(c(-Inf, -1, 0, 1e-300, regular_values, 1e300, Inf), n, replace = TRUE)
        step <- sample(c(1e-12, 1e-3, 1, 1e3), n, replace = TRUE)
        above <- ifelse(is.finite(x), x + step * pmax(abs(x), 1), x)
        label <- deparse1(list(x, mean, dispersion, power))
        # (Steps from 0 cross the point mass's bound; steps in a flat
        # stretch of a nearly lattice law cross the median and the mean.)
        for (lower_tail in c(TRUE, FALSE)) {
            at_x <- ptweedie(x, mean, dispersion, power, lower.tail = lower_tail)
            beyond <- ptweedie(above, mean, dispersion, power, lower.tail = lower_tail)
            rises <- if (lower_tail) beyond >= at_x else beyond <= at_x
            expect_true(all(at_x >= 0 & at_x <= 1 & rises), label = label)
        }
    }
})
