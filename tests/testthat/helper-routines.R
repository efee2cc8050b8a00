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
