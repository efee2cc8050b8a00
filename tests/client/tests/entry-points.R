# Every entry point of pelmora's C interface, called from C and C++, against
# pelmora's R functions: the values must be the same to the last bit (NA and
# NaN told apart), element by element, over arrays and from threads.
library(pelmoraclient)

same <- function(a, b) identical(a, b) && identical(is.na(a) & !is.nan(a), is.na(b) & !is.nan(b))

version <- interface_version()
stopifnot(version[1] == 3, version[2] == pelmora::dtweedie(1, 1, 1, 1.5))

# Points, probabilities and parameters across regimes: the point mass, both
# tails far out, long series (small dispersion, powers near 1 and 2),
# parameters outside the model and missing values.
cases <- expand.grid(
    value = c(0, 1e-300, 0.01, 0.5, 1, 3, 40, 1e4, Inf, -1, NA, NaN),
    mean = c(0.01, 1, 100),
    dispersion = c(0.01, 1, 10),
    power = c(1.01, 1.5, 1.99)
)
odd <- data.frame(
    value = c(1, 1, 1, 1, 1, 1, 1, 1),
    mean = c(-1, 0, 1, 1, NA, 1, 1, Inf),
    dispersion = c(1, 1, 0, 1, 1, NaN, -2, 1),
    power = c(1.5, 1.5, 1.5, 0.7, 1.5, 1.5, 1.5, 1.5)
)
cases <- rbind(cases, odd)
probabilities <- c(0, 1e-300, 1e-12, 0.3, 0.5, 0.999, 1, 1.5, -0.1, NA, NaN)
log_probabilities <- c(-Inf, -1e4, -690, -1, -1e-10, 0, 0.5, NA)

check <- function(fun, first, flag_a, flag_b, reference, cases = get("cases", globalenv())) {
    for (single in c(TRUE, FALSE)) {
        for (threads in c(1L, 3L)) {
            got <- evaluate(fun, first, cases$mean, cases$dispersion, cases$power,
                            flag_a, flag_b, single = single, threads = threads)
            if (!same(got, reference)) {
                bad <- which(!mapply(same, got, reference))
                print(cbind(cases[bad, ], first = first[bad], c = got[bad], r = reference[bad]))
                stop(sprintf("%s (flags %d %d, single %s, %d threads) differs from pelmora",
                             fun, flag_a, flag_b, single, threads))
            }
        }
    }
}

for (log in c(FALSE, TRUE)) {
    check("d", cases$value, log, FALSE,
          pelmora::dtweedie(cases$value, cases$mean, cases$dispersion, cases$power, log = log))
}
for (lower in c(TRUE, FALSE)) for (log_p in c(FALSE, TRUE)) {
    check("p", cases$value, lower, log_p,
          pelmora::ptweedie(cases$value, cases$mean, cases$dispersion, cases$power,
                            lower.tail = lower, log.p = log_p))
    given <- rep_len(if (log_p) log_probabilities else probabilities, nrow(cases))
    check("q", given, lower, log_p,
          pelmora::qtweedie(given, cases$mean, cases$dispersion, cases$power,
                            lower.tail = lower, log.p = log_p))
}

# The density, distribution and quantile functions of every member of the family: normal, Poisson, gamma, the
# stable members above 2 (the inverse Gaussian among them), and a power
# with no distribution.
members <- expand.grid(
    value = c(0, 0.3, 1, 2, 7.5, 1e3, -1, Inf, NA, NaN),
    mean = c(0.5, 2),
    dispersion = c(0.5, 2),
    power = c(0, 1, 2, 2.5, 3, 7, 0.5)
)
for (log in c(FALSE, TRUE)) {
    check("d", members$value, log, FALSE,
          pelmora::dtweedie(members$value, members$mean, members$dispersion, members$power,
                            log = log),
          cases = members)
}
for (lower in c(TRUE, FALSE)) for (log_p in c(FALSE, TRUE)) {
    check("p", members$value, lower, log_p,
          pelmora::ptweedie(members$value, members$mean, members$dispersion, members$power,
                            lower.tail = lower, log.p = log_p),
          cases = members)
    given <- rep_len(if (log_p) log_probabilities else probabilities, nrow(members))
    check("q", given, lower, log_p,
          pelmora::qtweedie(given, members$mean, members$dispersion, members$power,
                            lower.tail = lower, log.p = log_p),
          cases = members)
}

# The derivatives of the log-density, every member and the compound cases.
for (set in list(cases, members)) {
    reference <- unname(pelmora::dtweedie_derivatives(set$value, set$mean, set$dispersion,
                                                     set$power))
    for (single in c(TRUE, FALSE)) for (threads in c(1L, 3L)) {
        got <- derivatives(set$value, set$mean, set$dispersion, set$power,
                           single = single, threads = threads)
        if (!same(got, reference)) {
            stop(sprintf("derivatives (single %s, %d threads) differ from pelmora", single,
                         threads))
        }
    }
}

# The log density with its gradient: the density's value to the bit, the
# first three columns of the derivatives within 2e-9 (the power's without
# the double-double work that only the second-order columns need; without
# the power's, the dispersion's from the density's interpolant where it
# holds x).
for (set in list(cases, members)) {
    reference <- unname(pelmora::dtweedie_derivatives(set$value, set$mean, set$dispersion,
                                                     set$power))[, 1:3]
    for (mode in c("density", "density without power")) for (threads in c(1L, 3L)) {
        got <- gradient(set$value, set$mean, set$dispersion, set$power, mode = mode,
                        threads = threads)
        expected <- reference
        if (mode == "density without power") expected[, 3] <- NaN
        stopifnot(same(got[, 1], pelmora::dtweedie(set$value, set$mean, set$dispersion,
                                                   set$power, log = TRUE)),
                  identical(is.na(got[, 2:4]), is.na(expected)),
                  identical(is.nan(got[, 2:4]), is.nan(expected)))
        finite <- is.finite(expected)
        error <- abs(got[, 2:4][finite] - expected[finite]) / pmax(1, abs(expected[finite]))
        if (any(error > 2e-9)) stop("the gradient differs from the derivatives' columns")
    }
}
tail_cases <- expand.grid(value = c(0, 0.4, 1.7, 6), mean = c(0.7, 3), dispersion = c(0.6, 2),
                          power = c(0, 1.05, 1.5, 1.95))
tails <- gradient(tail_cases$value, tail_cases$mean, tail_cases$dispersion, tail_cases$power,
                  mode = "tails", threads = 2L)
h <- 1e-5
for (lower in c(TRUE, FALSE)) {
    log_tail <- function(mean, dispersion) {
        pelmora::ptweedie(tail_cases$value, mean, dispersion, tail_cases$power,
                          lower.tail = lower, log.p = TRUE)
    }
    with(tail_cases, {
        by_mean <- (log_tail(mean * (1 + h), dispersion) - log_tail(mean * (1 - h), dispersion)) /
            (2 * h * mean)
        by_dispersion <- (log_tail(mean, dispersion * (1 + h)) -
                              log_tail(mean, dispersion * (1 - h))) / (2 * h * dispersion)
        columns <- if (lower) 1:2 else 3:4
        error <- abs(tails[, columns] - cbind(by_mean, by_dispersion)) /
            pmax(1, abs(cbind(by_mean, by_dispersion)))
        if (!all(error < 1e-7)) stop("the tails' derivatives differ from central differences")
    })
}

# A long array crosses the interface's internal chunks (65536 elements) and
# is split unevenly among threads.
set.seed(1)
n <- 150001
x <- pelmora::rtweedie(n, 2, 1.5, 1.6)
long <- evaluate("d", x, 2, 1.5, 1.6, TRUE, threads = 4L)
stopifnot(same(long, pelmora::dtweedie(x, 2, 1.5, 1.6, log = TRUE)))
stopifnot(same(evaluate("d", numeric(0), numeric(0), numeric(0), numeric(0)), numeric(0)))
cat("pelmora's C interface: all entry points agree with the R functions\n")
