# Both tails against reference-tails.csv: logs of F and S summed over the
# counts in 256-bit arithmetic, gamma tails included
# (tools/reference_values.R), at points deep in each tail.
tail_reference <- function() read.csv(test_path("reference-tails.csv"))

test_that("both tails match the 256-bit sums on the log and the natural scale", {
    ref <- tail_reference()
    for (lower in c(TRUE, FALSE)) {
        truth <- if (lower) ref$log_lower else ref$log_upper
        logs <- with(ref, ptweedie(x, mean, dispersion, power, lower.tail = lower, log.p = TRUE))
        error <- abs(logs - truth) / pmax(1, abs(truth))
        expect_lt(max(error), 1e-12, label = sprintf("log error, lower.tail = %s", lower))
        # Down to 1e-300 the probability itself, to 1e-12 relative.
        shown <- truth >= log(1e-300)
        natural <- with(ref[shown, ], ptweedie(x, mean, dispersion, power, lower.tail = lower))
        expect_lt(max(abs(natural / exp(truth[shown]) - 1)), 1e-12,
                  label = sprintf("relative error, lower.tail = %s", lower))
    }
})

# Whether Q solves T(Q) = target (T the tail asked for, on the scale asked
# for): T(Q) within 1e-10 relative of the target (1e-10 max(1, |log|) on the
# log scale), or Q within 1e-12 relative of the root, which T(Q (1 -/+ 1e-12))
# then brackets, or Q the smallest positive double where the root lies
# below it. T is ptweedie, which the test above holds to 1e-12 of the exact
# tails.
solves <- function(Q, target, mean, dispersion, power, lower, log_p) {
    tail <- function(x) ptweedie(x, mean, dispersion, power, lower.tail = lower, log.p = log_p)
    reached <- tail(Q)
    close_p <- if (log_p) {
        abs(reached - target) <= 1e-10 * pmax(1, abs(target))
    } else {
        abs(reached / target - 1) <= 1e-10
    }
    below <- tail(Q * (1 - 1e-12)) - target
    above <- tail(Q * (1 + 1e-12)) - target
    close_x <- below * above <= 0
    smallest <- Q == 4.940656458412465e-324 & (if (lower) reached >= target else reached <= target)
    !is.na(Q) & (close_p | close_x | smallest)
}

test_that("quantiles deep in either tail give back the probability asked for", {
    ref <- tail_reference()
    for (lower in c(TRUE, FALSE)) {
        truth <- if (lower) ref$log_lower else ref$log_upper
        # The points placed in this tail (the other tail's log is near 0 there).
        own <- ref[truth < -1, ]
        target <- truth[truth < -1]
        Q <- with(own, qtweedie(target, mean, dispersion, power, lower.tail = lower, log.p = TRUE))
        ok <- with(own, solves(Q, target, mean, dispersion, power, lower, TRUE))
        expect_true(all(ok), info = paste(capture.output(own[!ok, ]), collapse = "\n"))
        # The exact quantile of these targets is the reference point itself.
        expect_lt(max(abs(Q / own$x - 1)), 1e-9)
        shown <- target >= log(1e-300)
        Q <- with(own[shown, ], qtweedie(exp(target[shown]), mean, dispersion, power,
                                         lower.tail = lower))
        ok <- with(own[shown, ], solves(Q, exp(target[shown]), mean, dispersion, power, lower, FALSE))
        expect_true(all(ok))
    }
})

test_that("upper quantiles of log probabilities from -1e8 to -1e30 give them back", {
    # There log f and log T agree to within their rounding and their
    # difference no longer gives Newton's slope: quantiles came back NA or
    # half a log unit off.
    target <- -10^seq(8, 30, by = 1.1)
    for (power in c(1.05, 1.5, 1.9)) {
        Q <- qtweedie(target, 1, 1, power, lower.tail = FALSE, log.p = TRUE)
        back <- ptweedie(Q, 1, 1, power, lower.tail = FALSE, log.p = TRUE)
        expect_lt(max(abs(back / target - 1)), 1e-13)
    }
})

test_that("upper quantiles at 1e-12, 1e-100 and log -1e4, and lower ones at the point mass", {
    cases <- expand.grid(power = c(1.01, 1.3, 1.7, 1.99), mean = c(0.01, 1, 1e4),
                         dispersion = c(0.01, 1, 10))
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        check <- function(target, lower, log_p) {
            Q <- qtweedie(target, case$mean, case$dispersion, case$power, lower.tail = lower,
                          log.p = log_p)
            ok <- solves(Q, target, case$mean, case$dispersion, case$power, lower, log_p)
            expect_true(all(ok), label = paste(toString(case), toString(target)))
        }
        check(c(1e-12, 1e-100), FALSE, FALSE)
        check(c(-1e4, -50), FALSE, TRUE)
        # Just above the point mass: 1e-6 of the rest, and a relative 1e-12
        # (near power 2 these quantiles lie below the smallest double).
        mass <- ptweedie(0, case$mean, case$dispersion, case$power, log.p = TRUE)
        check(c(log1p(1e-6) + mass, mass + 1e-12 * abs(mass)), TRUE, TRUE)
    }
})

test_that("lower quantiles just above the point mass, among the smallest doubles, solve", {
    # Next to power 2 they lie near 1e-300, where x f(x) overflowed as a
    # product (an infinite slope, a step of 0 taken for settled): quantiles
    # whose tail missed the target by 4 to 9%.
    levels <- c(0.0059529492900113872, 0.0060570137501449912, 0.0085226247344976358)
    mean <- 6.7266788988355382
    Q <- qtweedie(levels, mean, 100, 1.999)
    expect_true(all(Q < 1e-250))
    expect_true(all(solves(Q, levels, mean, 100, 1.999, TRUE, FALSE)))
})

# The tilted expansion, where the law tilted to x has a large Poisson mean,
# against the sums over counts (kept as the reference:
# tweedieFamilyProbabilityBySums), at points from the centre to tails of
# 1e-300 and logs of -1e5; each tail on the log scale either way round (the
# larger one as 1 minus the smaller).
test_that("the tilted expansion agrees with the sums over counts", {
    by_sums <- function(x, dispersion, p, lower) {
        pelmora:::tweedieFamilyProbabilityBySums(x, 1, dispersion, p, lower, TRUE)
    }
    log_levels <- c(-1e5, log(c(1e-300, 1e-30, 1e-10, 1e-3, 0.1, 0.5)))
    worst <- 0
    for (p in c(1.01, 1.05, 1.3, 1.5, 1.7, 1.9, 1.97, 1.99)) {
        for (lambda in c(40, 100, 1e3, 1e4)) {
            dispersion <- 1 / (lambda * (2 - p))
            x <- unlist(lapply(c(TRUE, FALSE), function(lower) {
                qtweedie(log_levels, 1, dispersion, p, lower.tail = lower, log.p = TRUE)
            }))
            x <- x[is.finite(x) & x > 0]
            for (lower in c(TRUE, FALSE)) {
                got <- ptweedie(x, 1, dispersion, p, lower.tail = lower, log.p = TRUE)
                want <- by_sums(x, dispersion, p, lower)
                error <- abs(got - want) / pmax(1, abs(want))
                worst <- max(worst, error)
                expect_lt(max(error), 5e-14, label = sprintf("power %g, lambda %g, lower %s: %.3g",
                                                             p, lambda, lower, max(error)))
            }
        }
    }
})

# Where the Poisson mean is large the sums' own rounding shows (a few 1e-13
# at 1e6): there the differences of the distribution function between
# quantiles are checked against Gauss-Legendre integrals of the density.
test_that("at very large Poisson means the distribution function integrates the density", {
    # 30-point Gauss-Legendre nodes and weights (Golub and Welsch).
    k <- 1:29
    jacobi <- matrix(0, 30, 30)
    jacobi[cbind(k, k + 1)] <- jacobi[cbind(k + 1, k)] <- k / sqrt(4 * k^2 - 1)
    decomposition <- eigen(jacobi, symmetric = TRUE)
    nodes <- decomposition$values
    weights <- 2 * decomposition$vectors[1, ]^2
    integral <- function(f, a, b, panels = 40) {
        edges <- seq(a, b, length.out = panels + 1)
        sum(vapply(seq_len(panels), function(i) {
            middle <- (edges[i] + edges[i + 1]) / 2
            half <- (edges[i + 1] - edges[i]) / 2
            half * sum(weights * f(middle + half * nodes))
        }, numeric(1)))
    }
    for (p in c(1.05, 1.5, 1.9)) {
        for (lambda in c(1e5, 1e6)) {
            dispersion <- 1 / (lambda * (2 - p))
            q <- qtweedie(c(0.01, 0.3, 0.5, 0.7, 0.99), 1, dispersion, p)
            cdf <- ptweedie(q, 1, dispersion, p)
            survival <- ptweedie(q, 1, dispersion, p, lower.tail = FALSE)
            mass <- vapply(1:4, function(i) {
                integral(function(t) dtweedie(t, 1, dispersion, p), q[i], q[i + 1])
            }, numeric(1))
            expect_lt(max(abs(diff(cdf) / mass - 1)), 1e-14)
            expect_lt(max(abs(-diff(survival) / mass - 1)), 1e-14)
        }
    }
})

test_that("the distribution function rises across the joins of its forms", {
    # Poisson means at which the tilted expansion serves part of the range
    # and the sums the rest (the lower far tail, or the whole of it near
    # power 2), and a fine grid across the Taylor and the direct forms.
    for (case in list(c(1.5, 60), c(1.05, 60), c(1.9, 1e3), c(1.97, 1e3))) {
        p <- case[1]
        dispersion <- 1 / (case[2] * (2 - p))
        ends <- c(qtweedie(1e-200, 1, dispersion, p), qtweedie(1e-200, 1, dispersion, p, FALSE))
        x <- seq(ends[1], ends[2], length.out = 3000)
        lower <- ptweedie(x, 1, dispersion, p, log.p = TRUE)
        upper <- ptweedie(x, 1, dispersion, p, lower.tail = FALSE, log.p = TRUE)
        expect_true(all(diff(lower) >= 0), label = sprintf("power %g: lower tail", p))
        expect_true(all(diff(upper) <= 0), label = sprintf("power %g: upper tail", p))
    }
})
