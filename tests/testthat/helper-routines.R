# The registered routines, called as the package's R functions call them.
density_routine <- function(x, mean, dispersion, power, log) {
    .Call(pelmora:::`_pelmora_tweedieDensity`, x, mean, dispersion, power, log)
}

# Density of the compound Poisson-gamma sum, summed directly over the number
# of events: an oracle that shares nothing with the series in the package.
compound_density <- function(y, mean, dispersion, power) {
    lambda <- mean^(2 - power) / ((2 - power) * dispersion)
    alpha <- (2 - power) / (power - 1)
    scale <- dispersion * (power - 1) * mean^(power - 1)
    events <- seq_len(max(200, ceiling(lambda + 40 * sqrt(lambda) + 40)))
    vapply(y, function(yi) {
        sum(dpois(events, lambda) * dgamma(yi, shape = events * alpha, scale = scale))
    }, numeric(1))
}

# Reference values are given rounded to `digits` significant digits.
expect_digits <- function(actual, expected, digits = 10) {
    expect_identical(signif(actual, digits), signif(expected, digits))
}

cdf_routine <- function(x, mean, dispersion, power) {
    .Call(pelmora:::`_pelmora_tweedieCDF`, x, mean, dispersion, power)
}

quantile_routine <- function(q, mean, dispersion, power) {
    .Call(pelmora:::`_pelmora_tweedieInvCDF`, q, mean, dispersion, power)
}

# Largest error of the distribution function against the point mass plus the
# density integrated numerically, over a grid of points from the mean - 8 sd
# to the mean + 12 sd. Near zero the density behaves as y^(alpha - 1); when
# alpha is small, much of the probability lies below the smallest double, so
# no quadrature can reach it and the comparison starts at the first grid point.
# Where the log-density is a small difference of very large series terms, its
# rounding noise stops the quadrature short of its tolerance; the value it
# reaches is still far inside the tolerance of the comparison.
cdf_error_against_density <- function(mean, dispersion, power) {
    sd <- sqrt(dispersion * mean^power)
    alpha <- (2 - power) / (power - 1)
    points <- unique(mean + sd * seq(-8, 12, by = 0.5))
    points <- points[points > 0]
    slab <- function(lower, upper) {
        integrate(dtweedie, lower, upper, mean = mean, dispersion = dispersion,
                  power = power, rel.tol = 1e-9, abs.tol = 1e-13,
                  subdivisions = 2000L, stop.on.error = FALSE)$value
    }
    cdf <- ptweedie(points, mean, dispersion, power)
    start <- if (alpha >= 0.25) {
        ptweedie(0, mean, dispersion, power) + slab(0, points[1])
    } else {
        cdf[1]
    }
    integrated <- start + cumsum(c(0, mapply(slab, head(points, -1), points[-1])))
    max(abs(cdf - integrated))
}

# `call(lower.tail = ., log.p = .)` stops with the flag's own message for
# anything but a single TRUE or FALSE.
expect_flags_checked <- function(call) {
    for (flag in list(NA, c(TRUE, FALSE), "yes", 1, NULL)) {
        expect_error(call(lower.tail = flag), "`lower.tail` must be TRUE or FALSE.", fixed = TRUE)
        expect_error(call(log.p = flag), "`log.p` must be TRUE or FALSE.", fixed = TRUE)
    }
}

# expect_identical() of testthat's third edition takes NA and NaN for each
# other: here the NaN and NA masks must match as well as the values.
expect_identical_na <- function(object, expected, ...) {
    expect_identical(is.nan(object), is.nan(expected), ...)
    expect_identical(is.na(object), is.na(expected), ...)
    expect_identical(object, expected, ...)
}
