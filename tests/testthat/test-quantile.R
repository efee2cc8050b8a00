# Part of the quantile's promise: F(Q) within 1e-8 of q, or a root of F - q
# within 1e-8 (1 + Q) of Q, with F the package's own distribution function.
keeps_promise <- function(Q, q, mean, dispersion, power) {
    width <- 1e-8 * (1 + Q)
    close <- abs(ptweedie(Q, mean, dispersion, power) - q) < 1e-8
    bracketed <- ptweedie(pmax(Q - width, 0), mean, dispersion, power) <= q &
        q <= ptweedie(Q + width, mean, dispersion, power)
    !is.na(Q) & (close | bracketed)
}

quantile_grid <- function() {
    grid <- expand.grid(power = c(1.01, 1.2, 1.5, 1.8, 1.99), mean = c(0.01, 1, 100, 1e4),
                        dispersion = c(0.01, 1, 10))
    do.call(rbind, lapply(seq_len(nrow(grid)), function(i) {
        mass <- ptweedie(0, grid$mean[i], grid$dispersion[i], grid$power[i])
        q <- c(mass + (1 - mass) * c(1e-6, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99), 1 - 1e-6)
        data.frame(grid[rep(i, length(q)), ], q = q[q > mass], row.names = NULL)
    }))
}

test_that("quantiles keep the solver's promise across the parameter grid", {
    cases <- quantile_grid()
    for (solver in list(quantile_routine, qtweedie)) {
        Q <- as.vector(with(cases, solver(q, mean, dispersion, power)))
        ok <- with(cases, keeps_promise(Q, q, mean, dispersion, power))
        expect_true(all(ok), info = paste(capture.output(print(cases[!ok, ])), collapse = "\n"))
    }
    # Elementwise: the vectorised call gives what single calls give.
    picks <- seq(1, nrow(cases), by = 37)
    expect_identical(Q[picks], with(cases[picks, ], mapply(qtweedie, q, mean, dispersion, power)))
})

test_that("quantiles agree with a generic root finder", {
    cases <- quantile_grid()
    cases <- cases[seq(2, nrow(cases), by = 5), ]
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        Q <- qtweedie(case$q, case$mean, case$dispersion, case$power)
        target <- function(x) ptweedie(x, case$mean, case$dispersion, case$power) - case$q
        upper <- case$mean + 50 * sqrt(case$dispersion * case$mean^case$power)
        root <- uniroot(target, c(0, upper), tol = 1e-12 * (1 + upper))$root
        same_x <- abs(Q - root) <= 2e-8 * (1 + Q)
        same_p <- abs(target(Q) - target(root)) < 2e-8
        expect_true(same_x || same_p, info = paste(unlist(case), collapse = " "))
    }
})

test_that("near power 1 with few events, levels at and between the counts' bumps are solved", {
    # The law beyond zero is a row of bumps, one per count; levels at the
    # Poisson masses that part them (where the distribution function is
    # flat) and deep in the first and last bumps, in both tails.
    for (case in list(c(power = 1.05, lambda = 0.1), c(power = 1.05, lambda = 3),
                      c(power = 1.2, lambda = 8))) {
        p <- case[["power"]]
        phi <- 1 / (case[["lambda"]] * (2 - p))
        counts <- 0:4
        cumulative <- ppois(counts, case[["lambda"]])
        beyond <- ppois(counts, case[["lambda"]], lower.tail = FALSE)
        lower <- c(cumulative[-1] * (1 + c(-1e-9, 1e-9, 1e-4, -1e-4)), cumulative[1] + 1e-12)
        upper <- c(beyond[-1] * (1 + 1e-6), beyond * (1 - 1e-6), 1e-200)
        for (tail in list(list(TRUE, lower[lower < 1]), list(FALSE, upper[upper > 0]))) {
            level <- tail[[2]]
            Q <- qtweedie(level, 1, phi, p, lower.tail = tail[[1]])
            at <- ptweedie(Q, 1, phi, p, lower.tail = tail[[1]], log.p = TRUE)
            below <- ptweedie(Q * (1 - 1e-12), 1, phi, p, lower.tail = tail[[1]], log.p = TRUE)
            # log T at Q within the tolerance of log q, or Q the first x
            # past it where T is too steep for that.
            close <- abs(at - log(level)) <= 1e-10 * pmax(1, abs(log(level)))
            past <- if (tail[[1]]) below < log(level) & at >= log(level) else
                below > log(level) & at <= log(level)
            expect_true(all(Q > 0 & (close | past)), label = paste(c(case, tail[[1]]), collapse = " "))
        }
    }
})

test_that("in the quantile routine, probabilities at or below the point mass, and NaN, give 0", {
    mass <- exp(-2)
    expect_identical(as.vector(quantile_routine(c(-1, 0, mass, NaN, NA), 1, 1, 1.5)), rep(0, 5))
    expect_identical_na(as.vector(quantile_routine(0.5, c(NaN, 1, 1), c(1, NaN, 1), c(1.5, 1.5, NaN))),
                        c(0, 0, 0))
    # mean 0 puts all mass at zero; power above 2 makes exp(-lambda) exceed 1.
    expect_identical(as.vector(quantile_routine(c(0.5, 1), 0, 1, 1.5)), c(0, 0))
    expect_identical(as.vector(quantile_routine(0.99, 1, 1, 2.5)), 0)
    # A negative dispersion makes exp(-lambda) exceed 1: no probability is above it.
    expect_identical(as.vector(quantile_routine(0.5, 1, -1, 1.5)), 0)
})

test_that("qtweedie treats the ends of [0, 1], missing values and bad parameters as base R does", {
    mass <- exp(-2)
    Q <- qtweedie(c(-1, 0, mass, NaN, NA, 1, 1.5), 1, 1, 1.5)
    expect_identical_na(Q, c(NaN, 0, 0, NaN, NA, Inf, NaN))
    # The same at every power; a missing parameter still makes NA.
    expect_true(all(is.nan(qtweedie(1.5, 1, 1, c(0, 1, 1.5, 2, 2.5, 3)))))
    expect_true(is.nan(qtweedie(0.1, 1, 1, 1.5, log.p = TRUE)))
    expect_true(is.na(qtweedie(1.5, NA, 1, 1.5)) && !is.nan(qtweedie(1.5, NA, 1, 1.5)))
    expect_identical(qtweedie(c(1, 1 - mass, 0), 1, 1, 1.5, lower.tail = FALSE), c(0, 0, Inf))
    expect_identical(qtweedie(c(0, -Inf, -2), 1, 1, 1.5, log.p = TRUE), c(Inf, 0, 0))
    Q <- qtweedie(0.5, c(NA, 1, 1), c(1, NA, 1), c(1.5, 1.5, NA))
    expect_true(all(is.na(Q) & !is.nan(Q)))
    expect_identical(qtweedie(c(0.5, 1), 0, 1, 1.5), c(0, 0))
    expect_true(all(is.nan(qtweedie(0.5, 1, c(-1, 1), c(1.5, 0.7)))))
    expect_identical(qtweedie(numeric(0), numeric(0), numeric(0), numeric(0)), numeric(0))
    expect_flags_checked(function(...) qtweedie(0.5, 1, 1, 1.5, ...))
})

test_that("a Newton step from a settled point cannot leap out of the solution", {
    # Just above the point mass F is flat: the density at the start is 1e-80
    # and one Newton step from the settled start would land at 10000.
    mass <- ptweedie(0, 0.01, 10, 1.01)
    q <- mass + 1e-9
    Q <- qtweedie(q, 0.01, 10, 1.01)
    expect_lt(abs(ptweedie(Q, 0.01, 10, 1.01) - q), 1e-8)
    expect_lt(Q, 10)
})

test_that("targets above what F reaches give NA promptly from the routine, NaN from qtweedie", {
    Q <- as.vector(quantile_routine(c(1.5, 2, Inf), 1, 1, 1.5))
    expect_true(all(is.na(Q) & !is.nan(Q)))
    expect_true(all(is.nan(qtweedie(c(1.5, 2, Inf), 1, 1, 1.5))))
    expect_identical(qtweedie(c(1.5, 0.5), 1, 1, 1.5)[2], qtweedie(0.5, 1, 1, 1.5))
    # Within 1e-8 of 1 the routine returns a finite point whose F is within
    # 1e-8 of the target; beyond, NA.
    q <- c(1, 1 + 5e-9, 1 + 2e-8)
    Q <- as.vector(quantile_routine(q, 2, 0.5, 1.3))
    expect_true(all(is.finite(Q[1:2])))
    expect_lt(max(abs(ptweedie(Q[1:2], 2, 0.5, 1.3) - q[1:2])), 1e-8)
    expect_true(is.na(Q[3]) && !is.nan(Q[3]))
})

test_that("parameters that define no distribution give NaN", {
    # F is NaN everywhere for these, so no point can be called a quantile.
    expect_silent(Q <- qtweedie(0.5, 1, 1, c(0.5, 0.7)))
    expect_true(all(is.nan(Q)))
})

test_that("quantiles beyond the Newton range are reached by bisection", {
    # Newton steps are bounded by 10000; this median lies near 2e4.
    Q <- qtweedie(0.5, 2e4, 1, 1.5)
    expect_gt(Q, 1e4)
    expect_true(keeps_promise(Q, 0.5, 2e4, 1, 1.5))
    # And far below 1e-8 when the power is near 2.
    mass <- ptweedie(0, 1, 1, 1.99)
    q <- mass + 2e-8
    Q <- qtweedie(q, 1, 1, 1.99)
    expect_lt(Q, 1e-8)
    expect_true(keeps_promise(Q, q, 1, 1, 1.99))
})

test_that("the two tails and the two scales give the same quantiles", {
    p <- c(first = 0.3, second = 0.8)
    lower <- qtweedie(p, 1, 1, 1.5)
    expect_equal(qtweedie(1 - p, 1, 1, 1.5, lower.tail = FALSE), lower, tolerance = 1e-11)
    expect_equal(qtweedie(log(p), 1, 1, 1.5, log.p = TRUE), lower, tolerance = 1e-11)
    expect_equal(qtweedie(log1p(-p), 1, 1, 1.5, lower.tail = FALSE, log.p = TRUE), lower,
                 tolerance = 1e-11)
    expect_identical(names(lower), names(p))
})

test_that("the quantile routine names its first argument q in its errors", {
    condition <- tryCatch(qtweedie(c(0.1, 0.2, 0.3), 1, 1, c(1.2, 1.5)), error = identity)
    expect_identical(conditionMessage(condition), "`power` must have length 1 or length 3.")
    condition <- tryCatch(quantile_routine(c(0.1, 0.2), 1:3, 1, 1.5), error = identity)
    expect_identical(conditionMessage(condition), "`q` must have length 1 or length 3.")
    condition <- tryCatch(qtweedie(c(0.1, 0.2), 1:3, 1, 1.5), error = identity)
    expect_identical(conditionMessage(condition), "`p` must have length 1 or length 3.")
    expect_identical(class(condition), c("Rcpp::exception", "C++Error", "error", "condition"))
})

test_that("a probability above 1 gives NaN at once, even where F needs many terms", {
    # With lambda near 1e9 every evaluation of F sums about a million terms;
    # widening towards a q that F never reaches once took minutes per element.
    local({
        setTimeLimit(elapsed = 60, transient = TRUE)
        on.exit(setTimeLimit(elapsed = Inf))
        expect_identical_na(qtweedie(c(53, 2, 1 + 1e-8), 2, 0.01, 2 - 1e-7), rep(NaN, 3))
    })
    expect_identical_na(qtweedie(c(1.5, 0.5), 1, 1, 1.5)[1], NaN)
})

test_that("probabilities near 1 are solved as their complements in the upper tail", {
    # The upper tail summed over the number of events, Poisson weights times
    # gamma upper tails: nothing of the package's own.
    upper_tail <- function(y, mean, dispersion, power) {
        lambda <- mean^(2 - power) / ((2 - power) * dispersion)
        events <- seq_len(ceiling(lambda + 40 * sqrt(lambda) + 200))
        sum(dpois(events, lambda) * pgamma(y, events * (2 - power) / (power - 1),
                                           scale = dispersion * (power - 1) * mean^(power - 1),
                                           lower.tail = FALSE))
    }
    cases <- data.frame(q = c(1 - 1e-12, 1 - 1e-16, 1 - 1e-6, 1 - 1e-10, 1 - 1e-14, 1 - 1e-9),
                        mean = c(1, 1, 1, 2, 1, 0.5), dispersion = c(1, 1, 1, 0.5, 3, 1),
                        power = c(1.5, 1.5, 1.001, 1.01, 1.3, 1.9))
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        complement <- 1 - case$q  # exact for these doubles
        Q <- qtweedie(case$q, case$mean, case$dispersion, case$power)
        tail <- upper_tail(Q, case$mean, case$dispersion, case$power)
        expect_lt(abs(tail / complement - 1), 1e-9)
        expect_identical(Q, qtweedie(complement, case$mean, case$dispersion, case$power,
                                     lower.tail = FALSE))
        expect_identical(as.vector(quantile_routine(case$q, case$mean, case$dispersion,
                                                    case$power)), Q)
    }
    # log.p just below 0: the upper tail of exactly 1e-30.
    Q <- qtweedie(-1e-30, 2, 1, 1.5, log.p = TRUE)
    expect_lt(abs(upper_tail(Q, 2, 1, 1.5) / 1e-30 - 1), 1e-9)
    expect_equal(Q, 66.98869, tolerance = 1e-6)
})

test_that("quantiles from power 2 on are found from a start deep in the lower tail", {
    # Starts where log F is -8e16 (power 5) or -1e286 (power 100): the tail's
    # hazard is lost to rounding there, and Newton steps on log F crawl.
    cases <- data.frame(p = c(1e-6, 1e-7, 1e-5, 1e-5, 1e-6, 1e-6),
                        mean = c(10, 1, 1, 1, 1, 1), dispersion = c(0.001, 0.01, 0.01, 0.01, 1, 1),
                        power = c(5, 80, 99.9, 100.1, 100, 1e4),
                        expected = c(1.905344, 0.9170001, 0.9326593, 0.9327535, NA, NA))
    Q <- with(cases, qtweedie(p, mean, dispersion, power))
    expect_true(all(is.finite(Q)))
    known <- !is.na(cases$expected)
    expect_equal(Q[known], cases$expected[known], tolerance = 1e-6)
    expect_lt(max(abs(with(cases, ptweedie(Q, mean, dispersion, power)) / cases$p - 1)), 1e-9)
})
