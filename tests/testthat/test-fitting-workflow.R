# The fitting tools in an analysis: missing rows, every power of the family,
# model selection with glm, models from mgcv and plain mean vectors, the
# profile's methods, and one clear error for each kind of bad input.

# The error of `code`, which must raise no warning before it.
expect_only_error <- function(code, pattern) {
    warnings <- character(0)
    withCallingHandlers(expect_error(code, pattern),
                        warning = function(w) {
                            warnings <<- c(warnings, conditionMessage(w))
                            invokeRestart("muffleWarning")
                        })
    expect_identical(warnings, character(0))
}

claims_with_gaps <- function(n = 3000, seed = 5) {
    set.seed(seed)
    data <- data.frame(x = runif(n), group = factor(sample(letters[1:3], n, TRUE)),
                       exposure = runif(n, 0.2, 1))
    data$y <- rtweedie(n, data$exposure * exp(1 + data$x), 2, 1.5)
    data$x[c(3, 10, 50)] <- NA
    data$y[7] <- NA
    data
}

test_that("rows dropped by na.exclude are left out of the likelihood and padded in residuals", {
    data <- claims_with_gaps()
    complete <- data[stats::complete.cases(data), ]
    formula <- y ~ x + group + offset(log(exposure))
    excluded <- tweedie_profile(formula, data = data, na.action = na.exclude, grid = 0)
    omitted <- tweedie_profile(formula, data = complete, grid = 0)
    expect_equal(excluded$power, omitted$power, tolerance = 1e-10)
    expect_equal(excluded$logLik, omitted$logLik, tolerance = 1e-12)
    gaps <- c(3L, 7L, 10L, 50L)
    for (values in list(residuals(excluded), fitted(excluded),
                        residuals(excluded, type = "pearson"))) {
        expect_length(values, nrow(data))
        expect_identical(unname(which(is.na(values))), gaps)
    }
    fit <- glm(formula, data = data, na.action = na.exclude, family = tweedie_family(1.5))
    expect_equal(as.numeric(tweedie_logLik(fit)),
                 as.numeric(tweedie_logLik(update(fit, data = complete))), tolerance = 1e-12)
    expect_identical(unname(which(is.na(tweedie_residuals(fit)))), gaps)
})

test_that("glms of every power get their law's likelihood at the maximum-likelihood dispersion", {
    set.seed(11)
    n <- 1500
    x <- runif(n)
    mu <- exp(1 + x)
    positive <- rgamma(n, shape = 2, rate = 2 / mu)
    # The gamma law's log-likelihood maximised over its shape by a search.
    gamma_best <- function(fit) {
        optimize(function(phi) sum(dgamma(positive, 1 / phi, scale = fitted(fit) * phi,
                                          log = TRUE)), c(0.01, 10), maximum = TRUE,
                 tol = 1e-12)$objective
    }
    # The inverse Gaussian's, whose maximum-likelihood dispersion is closed.
    inverse_gaussian_best <- function(fit) {
        m <- fitted(fit)
        phi <- mean((positive - m)^2 / (m^2 * positive))
        sum(-0.5 * log(2 * pi * phi * positive^3) - (positive - m)^2 / (2 * phi * m^2 * positive))
    }
    family_fits <- list(
        list(fit = glm(positive ~ x, family = tweedie_family(2)), best = gamma_best),
        list(fit = glm(positive ~ x, family = tweedie_family(3)), best = inverse_gaussian_best))
    if (requireNamespace("statmod", quietly = TRUE)) {
        # statmod's family by number and by name.
        family_fits <- c(family_fits, list(
            list(fit = glm(positive ~ x, family = statmod::tweedie(var.power = 2, link.power = 0)),
                 best = gamma_best),
            list(fit = suppressMessages(glm(positive ~ x, family = statmod::tweedie(
                var.power = "gamma", link.power = 0))), best = gamma_best)))
    }
    for (case in family_fits) {
        value <- tweedie_logLik(case$fit)
        expect_equal(as.numeric(value), case$best(case$fit), tolerance = 1e-9)
        expect_equal(attr(value, "df"), case$fit$rank + 1)
        # The family's own AIC is the same likelihood's.
        if (!is.null(case$fit$family$power)) {
            expect_equal(AIC(case$fit), -2 * as.numeric(value) + 2 * (case$fit$rank + 1))
        }
    }
    # At powers 0 and 1 the normal and Poisson glms' own AICs.
    normal <- rnorm(n, 1 + x)
    counts <- rpois(n, mu)
    expect_equal(AIC(glm(normal ~ x, family = tweedie_family(0, link = "identity"))),
                 AIC(glm(normal ~ x)), tolerance = 1e-12)
    expect_equal(AIC(glm(counts ~ x, family = tweedie_family(1))),
                 AIC(glm(counts ~ x, family = poisson)), tolerance = 1e-12)
})

test_that("glms with tweedie_family() compare by AIC: step(), drop1() and anova() work", {
    set.seed(4)
    n <- 2000
    data <- data.frame(region = factor(sample(c("north", "south", "east"), n, TRUE)),
                       age = runif(n), noise = runif(n))
    data$y <- rtweedie(n, exp(0.5 + (data$region == "south") + data$age), 2, 1.6)
    full <- glm(y ~ region + age + noise, data = data, family = tweedie_family(1.6))
    expect_equal(AIC(full), tweedie_AIC(full))
    expect_equal(BIC(full) - AIC(full), (log(n) - 2) * full$rank)
    dispersion <- attr(tweedie_logLik(full), "dispersion")
    chosen <- step(full, scale = dispersion, trace = 0)
    expect_identical(attr(terms(chosen), "term.labels"), c("region", "age"))
    # At the full model's maximum-likelihood dispersion drop1()'s AICs are
    # the refitted models' at that dispersion: never below their AICs at
    # their own, and equal to them where dropping the term hardly moves it.
    dropped <- drop1(full, scale = dispersion)
    refitted <- vapply(c("region", "age", "noise"), function(term) {
        AIC(update(full, as.formula(paste(". ~ . -", term))))
    }, 0)
    expect_true(all(dropped[names(refitted), "AIC"] >= refitted - 1e-6))
    expect_equal(dropped["noise", "AIC"], refitted[["noise"]], tolerance = 1e-8)
    expect_equal(dropped["<none>", "AIC"], AIC(full))
    expect_s3_class(anova(update(full, . ~ . - noise), full, test = "F"), "anova")
    # A fit stopped before convergence is flagged where its likelihood is used.
    short <- suppressWarnings(glm(y ~ region + age, data = data, family = tweedie_family(1.6),
                                  control = glm.control(maxit = 1)))
    expect_warning(tweedie_logLik(short), "did not converge")
    expect_error(tweedie_family(0.5), "`power`")
    expect_error(glm(c(0, 1, 2) ~ 1, family = tweedie_family(2)), "positive")
})

test_that("gams with tw() or Tweedie(), and plain mean vectors, get the same likelihood", {
    skip_if_not_installed("mgcv")
    # mgcv's extended families find their helpers only with mgcv attached.
    if (!"package:mgcv" %in% search()) {
        suppressPackageStartupMessages(library(mgcv))
        on.exit(detach("package:mgcv"))
    }
    set.seed(8)
    n <- 1500
    data <- data.frame(x = runif(n))
    data$y <- rtweedie(n, exp(sin(3 * data$x)), 1, 1.4)
    estimated <- mgcv::gam(y ~ s(x), family = mgcv::tw(), data = data)
    power <- estimated$family$getTheta(TRUE)
    fixed <- mgcv::gam(y ~ s(x), family = mgcv::Tweedie(1.4), data = data)
    for (case in list(list(fit = estimated, power = power, power_df = 1),
                      list(fit = fixed, power = 1.4, power_df = 0))) {
        value <- tweedie_logLik(case$fit)
        means <- fitted(case$fit)
        expect_equal(attr(value, "df"), sum(case$fit$edf) + 1 + case$power_df)
        by_vector <- tweedie_logLik(data$y, mean = means, power = case$power,
                                    df = sum(case$fit$edf))
        expect_equal(as.numeric(value), as.numeric(by_vector))
        # The dispersion maximises the likelihood: at least mgcv's own value.
        expect_gte(as.numeric(value), as.numeric(logLik(case$fit)) - 1e-6)
        set.seed(1)
        from_fit <- tweedie_residuals(case$fit)
        set.seed(1)
        expect_equal(from_fit, tweedie_residuals(data$y, mean = means, power = case$power),
                     ignore_attr = TRUE)
    }
    expect_error(tweedie_logLik(data$y, mean = 1), "`mean` and `power`")
    expect_error(tweedie_logLik(mgcv::gam(y ~ s(x), data = data)), "Tweedie family")
})

test_that("bad input stops at once with one message naming the cause", {
    set.seed(3)
    n <- 200
    data <- data.frame(x = runif(n), exposure = runif(n))
    data$y <- rtweedie(n, exp(data$x), 1, 1.5)
    data$m <- exp(data$x)
    y <- data$y
    m <- data$m
    with_na <- replace(y, 5, NA)
    zero_mean <- replace(m, which(y > 0)[1], 0)
    na_mean <- replace(m, 2, NA)
    zero_exposure <- replace(data$exposure, 4, 0)
    cases <- list(
        list(quote(tweedie_profile(y, mean = m[-1])), "`mean` has length 199"),
        list(quote(tweedie_profile(y, mean = na_mean)), "`mean` has 1 value .*position 2"),
        list(quote(tweedie_profile(y, mean = zero_mean)), "`mean` has 1 value"),
        list(quote(tweedie_profile(with_na, mean = m)), "1 missing value"),
        list(quote(tweedie_profile(-y, mean = m)), "negative values"),
        list(quote(tweedie_profile(y, mean = m, weights = -1)), "`weights`"),
        list(quote(tweedie_profile(y, mean = m, df = -1)), "`df`"),
        list(quote(tweedie_profile(y ~ x + offset(log(zero_exposure)), data = data)),
             "offset has 1 infinite"),
        list(quote(tweedie_profile(rep(0, 10), mean = 1)), "zero everywhere"),
        list(quote(tweedie_profile(factor(y > 1) ~ x, data = data)), "not a factor"),
        list(quote(tweedie_profile(y ~ x, data = data, interval = c(0.5, 1.5))), "`interval`"),
        list(quote(tweedie_profile(y ~ x, data = data, interval = c(1.5, 1.2))), "`interval`"),
        list(quote(tweedie_profile(y ~ x, data = data, interval = c(1.2, 1.8), grid = c(1.1, 1.5))),
             "`grid` has powers outside `interval`"),
        list(quote(tweedie_profile(y ~ x, data = data, grid = 2.5)), "whole number"),
        list(quote(tweedie_profile(y ~ x, data = data, level = 95)), "`level`"),
        list(quote(tweedie_profile(y ~ x, data = data, interval = c(2, 3))),
             "zeros, which powers of 2 and above"),
        list(quote(tweedie_profile(y, mean = m, offset = log(exposure))), "`offset` applies"),
        list(quote(tweedie_logLik(y, mean = m, power = 0.5)), "`power` must be"),
        list(quote(tweedie_logLik(y, mean = m, power = 1.5, dispersion = -1)),
             "`dispersion` must be one positive"),
        list(quote(tweedie_profile(rep(2.5, 30) ~ 1)), "fitted means reproduce the response"))
    for (case in cases) expect_only_error(eval(case[[1]]), case[[2]])
})

test_that("the profile spans the family: isolated points 0 and 1, powers above 2, boundaries", {
    set.seed(6)
    n <- 2000
    data <- data.frame(x = runif(n))
    data$y <- rtweedie(n, exp(1 + data$x), 0.3, 2.5)
    above <- tweedie_profile(y ~ x, data = data, interval = c(1.5, 3.5), grid = c(0, 1, 2, 3))
    expect_lt(abs(above$power - 2.5), 3 * above$se[["power"]])
    expect_true(above$ci[1] < above$power && above$power < above$ci[2])
    expect_equal(above$logLik, as.numeric(tweedie_logLik(above$fit)), tolerance = 1e-10)
    at <- function(p) above$profile$logLik[above$profile$power == p]
    # The normal law with a log link: glm's own maximum likelihood.
    expect_equal(at(0), as.numeric(logLik(glm(y ~ x, data = data,
                                              family = gaussian(link = "log")))),
                 tolerance = 1e-7)
    expect_identical(at(1), -Inf)
    expect_equal(at(2), as.numeric(tweedie_logLik(glm(y ~ x, data = data,
                                                      family = tweedie_family(2)))),
                 tolerance = 1e-7)
    # The slope of the profile at a power above 2 is its derivative.
    slope <- above$profile$slope[above$profile$power == 3]
    near <- tweedie_profile(y ~ x, data = data, interval = c(2.9, 3.1),
                            grid = 3 + c(-1, 1) * 1e-4, maximize = FALSE)$profile
    numeric_slope <- diff(near$logLik) / 2e-4
    expect_equal(slope, numeric_slope, tolerance = 1e-4)

    # Confined below 2, the maximum is at the boundary: said so.
    expect_warning(tweedie_profile(y ~ x, data = data, interval = c(1.5, 1.99), grid = 0),
                   "upper end of `interval`")
    # Counts: the Poisson point has the Poisson glm's likelihood.
    data$counts <- rpois(n, exp(1 + data$x))
    counted <- tweedie_profile(counts ~ x, data = data, interval = c(1.2, 1.6),
                               grid = c(1, 1.3), maximize = FALSE)
    expect_equal(counted$profile$logLik[counted$profile$power == 1],
                 as.numeric(logLik(glm(counts ~ x, data = data, family = poisson))),
                 tolerance = 1e-8)
    # Zeros and an interval reaching past 2: cut to below 2, with a warning.
    data$with_zeros <- rtweedie(n, exp(data$x), 1, 1.6)
    expect_warning(cut <- tweedie_profile(with_zeros ~ x, data = data, interval = c(1.3, 2.5),
                                          grid = 0), "cut to \\[1.3, 1.99\\]")
    expect_lt(abs(cut$power - 1.6), 3 * cut$se[["power"]])
})

test_that("means given by vector, by column or with a formula, and their degrees of freedom", {
    set.seed(9)
    n <- 1500
    data <- data.frame(m = exp(rnorm(n, 0, 0.4)))
    data$y <- rtweedie(n, data$m, 1.5, 1.45)
    direct <- tweedie_profile(data$y, mean = data$m, df = 3.5, grid = 0)
    for (other in list(tweedie_profile(y, data = data, mean = m, df = 3.5, grid = 0),
                       tweedie_profile(y ~ 1, data = data, mean = m, df = 3.5, grid = 0))) {
        expect_identical(other[c("power", "dispersion", "logLik", "ci")],
                         direct[c("power", "dispersion", "logLik", "ci")])
    }
    expect_equal(AIC(direct), -2 * direct$logLik + 2 * (3.5 + 2))
    expect_equal(attr(tweedie_logLik(direct), "df"), 5.5)
})

test_that("the profile's methods: coefficients, covariance, intervals, predictions, plot", {
    set.seed(12)
    n <- 1500
    data <- data.frame(x = runif(n), group = factor(sample(c("a", "b"), n, TRUE)))
    data$y <- rtweedie(n, exp(0.5 + data$x), 1.2, 1.55)
    fit <- tweedie_profile(y ~ x + group, data = data, grid = 6)
    estimates <- coef(fit)
    expect_identical(names(estimates), c("(Intercept)", "x", "groupb", "dispersion", "power"))
    covariance <- vcov(fit)
    expect_identical(dimnames(covariance), list(names(estimates), names(estimates)))
    expect_equal(sqrt(diag(covariance))[c("dispersion", "power")], fit$se)
    expect_equal(covariance[1:3, 1:3],
                 summary(fit$fit, dispersion = fit$dispersion)$cov.scaled)
    intervals <- confint(fit)
    expect_equal(intervals["power", ], fit$ci, ignore_attr = TRUE)
    expect_equal(intervals["x", ], estimates[["x"]] + c(-1, 1) * qnorm(0.975) * sqrt(covariance["x", "x"]),
                 ignore_attr = TRUE)
    expect_equal(predict(fit, newdata = data[1:5, ], type = "response"),
                 predict(fit$fit, newdata = data[1:5, ], type = "response"))
    expect_equal(fitted(fit), fitted(fit$fit))
    expect_equal(residuals(fit, "response"), data$y - fitted(fit$fit), ignore_attr = TRUE)
    expect_equal(sum(residuals(fit, "deviance")^2), deviance(fit$fit))
    expect_output(print(summary(fit)), "Dispersion parameter for Tweedie family taken to be")
    expect_equal(nobs(fit), n)
    # The default plot frames the maximum and the interval.
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(fit)
    limits <- graphics::par("usr")
    expect_true(limits[1] < fit$ci[1] && fit$ci[2] < limits[2])
    expect_true(limits[3] < fit$logLik - qchisq(0.95, 1) / 2 && fit$logLik < limits[4])
    expect_lt(limits[4] - limits[3], 10 * qchisq(0.95, 1) / 2)
    expect_error(predict(tweedie_profile(data$y, mean = fitted(fit), grid = 0)), "given")
})

test_that("the CRAN package tweedie's argument names are accepted by name", {
    expect_identical(dtweedie(y = 1.5, mu = 2, phi = 1.5, xi = 1.6), dtweedie(1.5, 2, 1.5, 1.6))
    expect_identical(ptweedie(1.5, mu = 2, phi = 1.5, xi = 1.6, lower.tail = FALSE),
                     ptweedie(1.5, 2, 1.5, 1.6, lower.tail = FALSE))
    expect_identical(qtweedie(0.3, mu = 2, phi = 1.5, power = 1.6), qtweedie(0.3, 2, 1.5, 1.6))
    set.seed(1)
    drawn <- rtweedie(5, mu = 2, phi = 1.5, xi = 1.6)
    set.seed(1)
    expect_identical(drawn, rtweedie(5, 2, 1.5, 1.6))
    expect_error(dtweedie(1, mean = 2, mu = 2, phi = 1, xi = 1.5), "alias `mu`, not both")
})

test_that("the profile and the fits do not depend on the response's units", {
    # If Y has mean mu and dispersion phi, cY has c mu and c^(2-p) phi, the
    # same power, and every positive response's log-density moves by -log c.
    set.seed(5)
    n <- 200
    data <- data.frame(x = runif(n))
    data$y <- rtweedie(n, exp(1 + data$x), 2, 1.6)
    positive <- sum(data$y > 0)
    base <- tweedie_profile(y ~ x, data = data, grid = 0)
    for (c in 10^c(-300, -150, -20, 20, 150, 300)) {
        data$scaled <- data$y * c
        # glm() itself overflows or underflows its weights beyond about 1e150.
        extreme <- abs(log10(c)) > 150
        if (extreme) {
            expect_warning(fit <- tweedie_profile(scaled ~ x, data = data, grid = 0),
                           "could not fit the model in the response's own units")
            expect_null(fit$fit)
        } else {
            expect_silent(fit <- tweedie_profile(scaled ~ x, data = data, grid = 0))
        }
        expect_equal(fit$power, base$power, tolerance = 1e-6)
        expect_equal(fit$dispersion, c^(2 - fit$power) * base$dispersion, tolerance = 1e-6)
        expect_equal(fit$logLik, base$logLik - positive * log(c), tolerance = 1e-9)
        expect_equal(fit$ci, base$ci, tolerance = 1e-6)
        expect_equal(fit$mean, c * base$mean, tolerance = 1e-6)
        if (!extreme) expect_equal(coef(fit$fit), coef(base$fit) + c(log(c), 0), tolerance = 1e-6)
        given <- tweedie_profile(data$scaled, mean = c * base$mean, df = 2, grid = 0)
        expect_equal(given$power, base$power, tolerance = 1e-6)
    }
    # Three responses, an intercept and powers up to 3.
    one <- tweedie_profile(c(1, 2, 3) ~ 1, interval = c(1.1, 3))$power
    for (c in c(1e-300, 1e-20, 1e100, 1e300)) {
        expect_equal(suppressWarnings(tweedie_profile(c(1, 2, 3) * c ~ 1,
                                                      interval = c(1.1, 3)))$power,
                     one, tolerance = 1e-6)
    }
    # The log link keeps means below the doubles' epsilon: the glm of a
    # response of size 1e-20 is that of the response itself, scaled.
    small <- glm(I(y * 1e-20) ~ x, data = data, family = tweedie_family(1.6))
    expect_equal(fitted(small), 1e-20 * fitted(base$fit), tolerance = 1e-6)
})

test_that("likelihoods without a maximum in the dispersion give their limit and one warning", {
    all_warnings <- function(expr) {
        messages <- character(0)
        value <- withCallingHandlers(expr, warning = function(w) {
            messages <<- c(messages, conditionMessage(w))
            invokeRestart("muffleWarning")
        })
        list(value = as.numeric(value), dispersion = attr(value, "dispersion"),
             messages = messages)
    }
    cases <- list(
        list(quote(tweedie_logLik(rep(2.5, 3), mean = 2.5, power = 1.5)), Inf, 0,
             "responses equal their means"),
        list(quote(tweedie_logLik(c(0, 0), mean = 0.5, power = 1.5)), 0, Inf,
             "zero everywhere"),
        list(quote(tweedie_logLik(c(1, 2), mean = c(1, 2), power = 0)), Inf, 0,
             "responses equal their means"))
    for (case in cases) {
        got <- all_warnings(eval(case[[1]]))
        expect_identical(got$value, case[[2]])
        expect_identical(got$dispersion, case[[3]])
        expect_length(got$messages, 1)
        expect_match(got$messages, case[[4]])
    }
    # Zeros from power 2 on have probability zero: no dispersion is estimated,
    # and a given one gives the density's value (the gamma law's 1 / mean
    # at 0 for dispersion 1, 0 for the stable laws).
    expect_only_error(tweedie_logLik(c(1, 0, 2), mean = 1, power = 2),
                      "has 1 zero, which powers of 2 and above give probability zero")
    expect_silent(value <- tweedie_logLik(c(1, 0, 2), mean = 1, power = 2, dispersion = 1))
    expect_identical(as.numeric(value), sum(dgamma(c(1, 0, 2), 1, 1, log = TRUE)))
    expect_identical(as.numeric(tweedie_logLik(c(1, 0, 2), mean = 1, power = 3, dispersion = 1)),
                     -Inf)
})

test_that("power 0 with a log link fits zeros as statmod does", {
    skip_if_not_installed("statmod")
    for (data in list(data.frame(y = c(0, 1, 2), x = 0),
                      data.frame(y = c(0, 1, 2, 0, 5, 3, 4), x = 1:7))) {
        formula <- if (all(data$x == 0)) y ~ 1 else y ~ x
        ours <- glm(formula, family = tweedie_family(0), data = data)
        theirs <- glm(formula, family = statmod::tweedie(var.power = 0, link.power = 0),
                      data = data)
        expect_true(ours$converged)
        # (glm()'s tolerance: a relative change of the deviance below 1e-8)
        expect_equal(coef(ours), coef(theirs), tolerance = 1e-5)
    }
})
