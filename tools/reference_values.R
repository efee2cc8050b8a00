# Computes high-precision reference values of the Tweedie log-density and
# distribution function with Rmpfr, and writes them to
# tests/testthat/reference-values.csv. The tests and bench/accuracy.R read
# that file; only this script needs Rmpfr (and the MPFR and GMP libraries,
# Debian's libmpfr-dev and libgmp-dev).
#
#   Rscript tools/reference_values.R [library] [grid|large|tails|derivatives|derivatives-large|derivatives-grid|density-band|stable|stable-concentrated|derivatives-stable|all]
#
# `library`, if given, is searched first for Rmpfr (and gmp), and is where
# they are installed from CRAN if missing. "grid" (the default) writes
# reference-values.csv; "large" writes reference-large-lambda.csv, points at
# Poisson means from 1e5 to 1e9, whose sums take some minutes; "tails"
# writes reference-tails.csv, the logs of both tails at points deep in each
# (see tail_point(): there even the gamma tails are computed in 256 bits);
# "derivatives" writes reference-derivatives.csv, the first and second
# derivatives of the log-density (see derivative_point()), and
# "derivatives-large" reference-derivatives-large.csv, the same at Poisson
# means 1e3 and 1e4 (some minutes), "derivatives-grid"
# reference-derivatives-grid.csv, the same on the grid of powers and Poisson
# means of bench/derivatives.R (some minutes); "density-band"
# reference-density-band.csv, log-densities and distribution functions
# between the short series and the saddle-point form; "stable" writes
# reference-stable.csv, the log-density and log upper tail for powers above 2
# (see stable_point()), "stable-concentrated" reference-stable-concentrated.csv,
# log-densities of concentrated laws above 2, and "derivatives-stable"
# reference-derivatives-stable.csv, their log-density's derivatives (see
# stable_derivative_point()).
#
# The method shares nothing with pelmora's code: both functions are summed
# directly over the number of events N of the compound Poisson-gamma form,
#   f(y) = sum_N P(N = n) g(y; n alpha, beta),
#   F(y) = P(N = 0) + sum_N P(N = n) G(y; n alpha, beta),
# over all the counts whose term is within exp(-80) of the largest (located
# first in double precision) plus a margin. The density's terms, the Poisson
# weights and both sums are computed in 256-bit floating point. The gamma
# distribution function G comes from R's pgamma in double precision: MPFR's
# incomplete gamma function takes minutes for the shapes of 1e7 and more that
# the grid needs. pgamma's relative error of about 1e-15 bounds the error of
# the reference F to about 1e-14, far below what the comparisons resolve.

arguments <- commandArgs(trailingOnly = TRUE)
if (length(arguments) > 0) {
    dir.create(arguments[1], showWarnings = FALSE, recursive = TRUE)
    .libPaths(c(arguments[1], .libPaths()))
}
if (!requireNamespace("Rmpfr", quietly = TRUE)) {
    install.packages(c("gmp", "Rmpfr"), lib = .libPaths()[1])
}
suppressPackageStartupMessages(library(Rmpfr))

bits <- 256
mp <- function(x) mpfr(x, precBits = bits)

# The counts worth summing: terms (on the log scale, in double precision)
# within exp(-within) of the largest, widened by `margin` counts on each side.
count_range <- function(log_term, within = 80, margin = 10) {
    n <- 1
    repeat {
        counts <- seq_len(n)
        terms <- log_term(counts)
        top <- which.max(terms)
        # The terms are unimodal in N; once the largest is well inside the
        # range and the last term is far below it, the range is wide enough.
        if (top < n && terms[n] < max(terms) - within - 10) break
        n <- n * 2
    }
    keep <- which(terms > max(terms) - within)
    seq(max(1, min(keep) - margin), max(keep) + margin)
}

reference_point <- function(y, mean, dispersion, power) {
    lambda <- mean^(2 - power) / ((2 - power) * dispersion)
    alpha <- (2 - power) / (power - 1)
    beta <- 1 / ((power - 1) * dispersion * mean^(power - 1))
    log_weight_double <- function(n) dpois(n, lambda, log = TRUE)
    log_density_double <- function(n) log_weight_double(n) + dgamma(y, n * alpha, beta, log = TRUE)

    lambda_mp <- mp(mean)^(2 - mp(power)) / ((2 - mp(power)) * mp(dispersion))
    alpha_mp <- (2 - mp(power)) / (mp(power) - 1)
    beta_mp <- 1 / ((mp(power) - 1) * mp(dispersion) * mp(mean)^(mp(power) - 1))
    log_weight <- function(n) -lambda_mp + n * log(lambda_mp) - lgamma(mp(n) + 1)

    counts <- count_range(log_density_double)
    shape <- counts * alpha_mp
    log_terms <- log_weight(counts) + shape * log(beta_mp) + (shape - 1) * log(mp(y)) -
        beta_mp * y - lgamma(shape)
    top <- max(log_terms)
    log_density <- top + log(sum(exp(log_terms - top)))

    # F: the Poisson weights matter wherever they are large, not only where
    # the gamma densities at y are.
    counts <- union(count_range(log_weight_double), count_range(log_density_double))
    lower_gamma <- pgamma(y, shape = counts * alpha, rate = beta)
    cdf <- exp(-lambda_mp) + sum(exp(log_weight(counts)) * lower_gamma)
    c(log_density = asNumeric(log_density), cdf = asNumeric(cdf))
}

which_sets <- if (length(arguments) > 1) arguments[2] else "grid"
root <- normalizePath(file.path(dirname(sub("^--file=", "",
    grep("^--file=", commandArgs(FALSE), value = TRUE))), ".."))
as_text <- function(column) sprintf("%.17g", column)

# Computes the reference values of the points of `set` with `point` and writes
# them, with the points, to tests/testthat/`file`.
write_reference <- function(set, point, file) {
    started <- proc.time()[["elapsed"]]
    # Points are independent: they are spread over the machine's cores.
    values <- do.call(rbind, parallel::mcmapply(point, set$x, set$mean, set$dispersion,
                                                set$power, SIMPLIFY = FALSE,
                                                mc.cores = parallel::detectCores()))
    for (column in colnames(values)) set[[column]] <- values[, column]
    out <- file.path(root, "tests", "testthat", file)
    write.csv(data.frame(lapply(set, as_text)), out, row.names = FALSE, quote = FALSE)
    cat(sprintf("%d reference points written to %s in %.0f s\n", nrow(set), out,
                proc.time()[["elapsed"]] - started))
}

# Large Poisson means: mean 1, the dispersion set by lambda, x at the mean and
# at -3 and +4 standard deviations. The sums run over every count within 12
# widths of the bell of their terms (the terms beyond are below exp(-72) of
# the largest), in chunks, in 128-bit arithmetic: the log terms reach 1e12,
# where 128 bits still leave 1e-26.
large_lambda_point <- function(y, mean, dispersion, power) {
    b <- 128
    mq <- function(x) mpfr(x, precBits = b)
    p <- mq(power)
    lambda <- mq(mean)^(2 - p) / ((2 - p) * mq(dispersion))
    alpha <- (2 - p) / (p - 1)
    beta <- 1 / ((p - 1) * mq(dispersion) * mq(mean)^(p - 1))
    lambda_d <- asNumeric(lambda); alpha_d <- asNumeric(alpha)
    log_sum_exp <- function(counts, log_term) {
        top <- NULL; total <- mq(0)
        for (chunk in split(counts, ceiling(seq_along(counts) / 20000))) {
            terms <- log_term(chunk)
            chunk_top <- max(terms)
            if (is.null(top) || chunk_top > top) {
                if (!is.null(top)) total <- total * exp(top - chunk_top)
                top <- chunk_top
            }
            total <- total + sum(exp(terms - top))
        }
        top + log(total)
    }
    log_weight <- function(n) -lambda + n * log(lambda) - lgamma(mq(n) + 1)

    mode <- y^(2 - power) / (dispersion * (2 - power))
    width <- sqrt(mode / (alpha_d + 1))
    counts <- seq(max(1, floor(mode - 12 * width)), ceiling(mode + 12 * width))
    log_density <- log_sum_exp(counts, function(n) {
        shape <- mq(n) * alpha
        log_weight(n) + shape * log(beta) + (shape - 1) * log(mq(y)) - beta * y - lgamma(shape)
    })

    # F: the Poisson bell, whatever y; G in double precision from R's pgamma.
    spread <- sqrt(lambda_d)
    counts <- seq(max(1, floor(lambda_d - 12 * spread)), ceiling(lambda_d + 12 * spread))
    cdf <- exp(-lambda)
    for (chunk in split(counts, ceiling(seq_along(counts) / 20000))) {
        lower_gamma <- pgamma(y, shape = chunk * alpha_d, rate = asNumeric(beta))
        cdf <- cdf + sum(exp(log_weight(chunk)) * lower_gamma)
    }
    c(log_density = asNumeric(log_density), cdf = asNumeric(cdf))
}

# Tails: log F and log S, each summed over the counts from its own gamma
# tails, in 256-bit arithmetic throughout (the gamma tails too, by
# log_gamma_tails() below; R's pgamma only locates the counts).
#
# log of the regularised lower (P) and upper (Q) incomplete gamma functions
# at shapes a (an mpfr vector) and the point x: P by its power series
#   P(a, x) = x^a e^-x / Gamma(a + 1) sum_k x^k / ((a + 1) ... (a + k))
# where x < a + 5 sqrt(a), Q by Legendre's continued fraction (modified Lentz)
# beyond, and each from the other as 1 minus it, where it is at least about
# Phi(-5) ~ 3e-7 and the subtraction costs about 22 of the 256 bits.
log_gamma_tails <- function(a, x) {
    n <- length(a)
    log_lower <- log_upper <- mp(rep(0, n))
    log_prefix <- a * log(x) - x - lgamma(a)
    by_series <- which(asNumeric(x) < asNumeric(a) + 5 * sqrt(asNumeric(a)))
    converged <- function(ratio) abs(asNumeric(ratio)) < 1e-70
    if (length(by_series) > 0) {
        shape <- a[by_series]
        term <- mp(rep(1, length(by_series)))
        total <- term
        active <- seq_along(by_series)
        k <- 0
        while (length(active) > 0) {
            for (step in 1:8) {
                k <- k + 1
                term[active] <- term[active] * x / (shape[active] + k)
                total[active] <- total[active] + term[active]
            }
            active <- active[!converged(term[active] / total[active])]
        }
        log_p <- log_prefix[by_series] - log(shape) + log(total)
        log_lower[by_series] <- log_p
        log_upper[by_series] <- log(-expm1(log_p))
    }
    by_fraction <- setdiff(seq_len(n), by_series)
    if (length(by_fraction) > 0) {
        shape <- a[by_fraction]
        b <- x + 1 - shape
        c <- mp(rep(1e300, length(by_fraction)))^4
        d <- 1 / b
        h <- d
        active <- seq_along(by_fraction)
        i <- 0
        while (length(active) > 0) {
            for (step in 1:8) {
                i <- i + 1
                an <- -i * (i - shape[active])
                b[active] <- b[active] + 2
                d[active] <- 1 / (an * d[active] + b[active])
                c[active] <- b[active] + an / c[active]
                delta <- d[active] * c[active]
                h[active] <- h[active] * delta
            }
            active <- active[!converged(delta - 1)]
        }
        log_q <- log_prefix[by_fraction] + log(h)
        log_upper[by_fraction] <- log_q
        log_lower[by_fraction] <- log(-expm1(log_q))
    }
    list(lower = log_lower, upper = log_upper)
}

log_sum_exp <- function(v) {
    top <- max(v)
    top + log(sum(exp(v - top)))
}

tail_point <- function(y, mean, dispersion, power) {
    lambda_d <- mean^(2 - power) / ((2 - power) * dispersion)
    alpha_d <- (2 - power) / (power - 1)
    beta_d <- 1 / ((power - 1) * dispersion * mean^(power - 1))
    p <- mp(power)
    lambda <- mp(mean)^(2 - p) / ((2 - p) * mp(dispersion))
    alpha <- (2 - p) / (p - 1)
    beta <- 1 / ((p - 1) * mp(dispersion) * mp(mean)^(p - 1))
    # The terms of one tail in double precision, to locate the counts.
    log_term_double <- function(lower) function(n) {
        dpois(n, lambda_d, log = TRUE) +
            pgamma(y, n * alpha_d, beta_d, lower.tail = lower, log.p = TRUE)
    }
    # The smaller tail is summed; the other is 1 minus it, exactly, in
    # 256 bits. (Summing the larger one would need the gamma tails of every
    # count in the Poisson bell, most of them near their medians, where the
    # series and the continued fraction converge slowly.)
    rough <- vapply(c(TRUE, FALSE), function(lower) {
        terms <- log_term_double(lower)(seq_len(max(64, ceiling(4 * lambda_d))))
        top <- max(terms)
        top + log(sum(exp(terms - top)))
    }, numeric(1))
    lower <- log(exp(rough[1]) + exp(-lambda_d)) < rough[2]
    # The counts whose terms are within exp(-60) of the largest, and 5 more
    # on each side.
    counts <- count_range(log_term_double(lower), 60, 5)
    tails <- log_gamma_tails(counts * alpha, beta * mp(y))
    log_weight <- -lambda + counts * log(lambda) - lgamma(mp(counts) + 1)
    terms <- log_weight + if (lower) tails$lower else tails$upper
    if (lower) terms <- c(terms, -lambda)
    log_small <- log_sum_exp(terms)
    log_large <- log(-expm1(log_small))
    cat(sprintf("x %g mean %g dispersion %g power %g: %s tail summed over %d counts\n", y, mean,
                dispersion, power, if (lower) "lower" else "upper", length(counts)))
    if (lower) {
        c(log_lower = asNumeric(log_small), log_upper = asNumeric(log_large))
    } else {
        c(log_lower = asNumeric(log_large), log_upper = asNumeric(log_small))
    }
}

if (which_sets %in% c("tails", "all")) {
    # Points deep in both tails, placed with pelmora's own quantile function
    # (which only chooses where to look) and rounded to 6 digits: lower tails
    # with logs -7, -70 and -690 where the point mass lies below them, upper
    # tails with logs -7, -70, -690, -1e4 and -1e5.
    suppressPackageStartupMessages(library(pelmora))
    settings <- expand.grid(pair = 1:6, power = c(1.01, 1.1, 1.5, 1.9, 1.99))
    pairs <- data.frame(mean = c(0.01, 0.01, 1, 1, 100, 1e4),
                        dispersion = c(0.01, 10, 0.01, 1, 10, 1))
    settings <- cbind(pairs[settings$pair, ], power = settings$power)
    tails <- do.call(rbind, lapply(seq_len(nrow(settings)), function(i) {
        s <- settings[i, ]
        lambda <- s$mean^(2 - s$power) / ((2 - s$power) * s$dispersion)
        lower_logs <- c(-7, -70, -690)
        lower_logs <- lower_logs[lower_logs > -lambda + 1]
        x <- c(if (length(lower_logs) > 0)
                   qtweedie(lower_logs, s$mean, s$dispersion, s$power, log.p = TRUE),
               qtweedie(c(-7, -70, -690, -1e4, -1e5), s$mean, s$dispersion, s$power,
                        lower.tail = FALSE, log.p = TRUE))
        x <- signif(x[is.finite(x) & x > 0], 6)
        data.frame(power = s$power, mean = s$mean, dispersion = s$dispersion, x = x)
    }))
    # And points where 1 - F and sweeps around the Poisson mode lost the tails.
    tails <- rbind(tails, data.frame(power = 1.5, mean = 1, dispersion = c(1, 1, 1, 1e-3, 1e-3, 1e-3),
                                     x = c(20, 40, 80, 0.5, 0.2, 0.05)))
    write_reference(tails, tail_point, "reference-tails.csv")
}

# Derivatives of the log-density in the mean, dispersion and power: central
# differences of the 256-bit compound sum (over the counts fixed at the
# point), with steps of 1e-20 relative. Their truncation errors are of order
# 1e-40 and their rounding errors 1e-37, so they serve as exact derivatives;
# nothing of pelmora's analytic differentiation is used.
derivative_point <- function(y, mean, dispersion, power) {
    lambda <- mean^(2 - power) / ((2 - power) * dispersion)
    alpha <- (2 - power) / (power - 1)
    beta <- 1 / ((power - 1) * dispersion * mean^(power - 1))
    counts <- if (y > 0) {
        count_range(function(n) dpois(n, lambda, log = TRUE) +
                        dgamma(y, n * alpha, beta, log = TRUE))
    }
    y_mp <- mp(y)
    log_f <- function(theta) {
        mu <- theta[[1]]
        phi <- theta[[2]]
        p <- theta[[3]]
        lambda <- mu^(2 - p) / ((2 - p) * phi)
        if (y == 0) return(-lambda)
        alpha <- (2 - p) / (p - 1)
        beta <- 1 / ((p - 1) * phi * mu^(p - 1))
        shape <- counts * alpha
        log_terms <- -lambda + counts * log(lambda) - lgamma(mp(counts) + 1) +
            shape * log(beta) + (shape - 1) * log(y_mp) - beta * y_mp - lgamma(shape)
        top <- max(log_terms)
        top + log(sum(exp(log_terms - top)))
    }
    derivatives_by_differences(log_f, mp(mean), mp(dispersion), mp(power))
}

# The nine derivatives of log_f(list(mean, dispersion, power)) at the centre,
# by central differences of steps 1e-20 (relative for the mean and the
# dispersion) in the arithmetic of the centre's values: their errors, of
# order step^2 and rounding / step^2, are far below 1e-30 at 256 bits.
derivatives_by_differences <- function(log_f, mean, dispersion, power) {
    centre <- list(mean, dispersion, power)
    step <- list(mean * 1e-20, dispersion * 1e-20, power * 0 + 1e-20)
    at <- function(shift) {
        log_f(lapply(1:3, function(k) centre[[k]] + shift[k] * step[[k]]))
    }
    unit <- diag(3)
    f0 <- at(c(0, 0, 0))
    first <- lapply(1:3, function(k) (at(unit[k, ]) - at(-unit[k, ])) / (2 * step[[k]]))
    second <- function(k, l) {
        if (k == l) return((at(unit[k, ]) - 2 * f0 + at(-unit[k, ])) / step[[k]]^2)
        (at(unit[k, ] + unit[l, ]) - at(unit[k, ] - unit[l, ]) - at(unit[l, ] - unit[k, ]) +
             at(-unit[k, ] - unit[l, ])) / (4 * step[[k]] * step[[l]])
    }
    values <- c(first, list(second(1, 1), second(1, 2), second(1, 3), second(2, 2),
                            second(2, 3), second(3, 3)))
    # Prefixed, so that the columns do not overwrite the point's parameters.
    setNames(vapply(values, asNumeric, 0),
             paste0("d.", c("mean", "dispersion", "power", "mean.mean", "mean.dispersion",
                            "mean.power", "dispersion.dispersion", "dispersion.power",
                            "power.power")))
}

# Points with many events: mean 1, the dispersion set by each Poisson mean
# in `lambdas`, x at the mean and at -3 and +4 standard deviations, powers
# 1.05, 1.5 and 1.95.
many_event_points <- function(lambdas) {
    large <- expand.grid(position = c(-3, 0, 4), lambda = lambdas, power = c(1.05, 1.5, 1.95))
    large$mean <- 1
    large$dispersion <- 1 / ((2 - large$power) * large$lambda)
    large$x <- 1 + large$position * sqrt(large$dispersion)
    large[, c("power", "mean", "dispersion", "x")]
}

# Derivatives at lambda 1e3 and 1e4 (where the saddle-point form's closed
# forms serve).
if (which_sets %in% c("derivatives-large", "all")) {
    write_reference(many_event_points(c(1e3, 1e4)), derivative_point,
                    "reference-derivatives-large.csv")
}

# Points at mean 1 for each row of `grid` (lambda, power): the dispersion
# set by lambda, x at 0.01 and at -2.5, 0, 4 and 15 standard deviations
# (those from 0.01 on).
points_at_unit_mean <- function(grid) {
    do.call(rbind, lapply(seq_len(nrow(grid)), function(k) {
        dispersion <- 1 / (grid$lambda[k] * (2 - grid$power[k]))
        sd <- sqrt(dispersion)
        x <- unique(signif(c(0.01, 1 + c(-2.5, 0, 4, 15) * sd), 8))
        data.frame(power = grid$power[k], mean = 1, dispersion = dispersion, x = x[x >= 0.01])
    }))
}

# The grid of powers and Poisson means that bench/derivatives.R times, with
# the powers 1.001 and 1.999 at its edges.
if (which_sets %in% c("derivatives-grid", "all")) {
    grid <- expand.grid(lambda = c(0.1, 2, 10, 100, 1e3, 1e4),
                        power = c(1.001, 1.05, 1.3, 1.5, 1.7, 1.9, 1.97, 1.99, 1.999))
    write_reference(points_at_unit_mean(grid), derivative_point, "reference-derivatives-grid.csv")
}

# The density where the series is long and xi = phi x^(p-2) beyond the
# saddle-point series: Poisson means 3 to 300 by power.
if (which_sets %in% c("density-band", "all")) {
    grid <- rbind(expand.grid(lambda = c(6, 15, 30), power = 1.05),
                  expand.grid(lambda = c(3, 8, 20), power = c(1.3, 1.7)),
                  expand.grid(lambda = c(30, 100, 300), power = c(1.9, 1.99)))
    write_reference(points_at_unit_mean(grid), reference_point, "reference-density-band.csv")
}

if (which_sets %in% c("derivatives", "all")) {
    points <- expand.grid(fraction = c(0, 0.05, 1, 5, 20), dispersion = c(0.01, 1, 10),
                          mean = c(0.01, 1, 100), power = c(1.01, 1.1, 1.5, 1.9, 1.99))
    points$x <- points$fraction * points$mean
    write_reference(points[, c("power", "mean", "dispersion", "x")], derivative_point,
                    "reference-derivatives.csv")
}

# Powers above 2: the tilted positive stable law. With a = (p-2)/(p-1),
# lambda = mu^(2-p) / ((p-2) phi), r = mu^(1-p) / ((p-1) phi) and the scale
# c = (p-1) phi ((p-2) phi)^(-1/a), Feller's series for the stable density
# (An Introduction to Probability Theory, vol. II, XVII.6) gives
#   f(y) = exp(lambda - r y) / (pi y) sum_k (-1)^(k+1) Gamma(a k + 1) / k! sin(pi a k) (y / c)^(-a k),
# and integrating it term by term from y to infinity,
#   S(y) = exp(lambda) / pi sum_k (-1)^(k+1) Gamma(a k + 1) / k! sin(pi a k) lambda^k Gamma(-a k, r y),
# with MPFR's upper incomplete gamma function. Both series converge for every
# y > 0 but cancel heavily where their terms are large: the precision is set
# from the largest term (located in double precision) plus 256 bits, and each
# value is computed again with twice as many bits. Values whose two
# computations differ by more than 1e-17 relative, upper tails not below 1,
# and points whose largest term exceeds exp(700) or that need more than 5000
# terms are left out of the series.
# Where the series cancel beyond reach (concentrated laws: small dispersions,
# or x far below the mean), the density comes from Zolotarev's integral for
# the stable density instead, in the form
#   log f(y) = log(p-2) + log K + log J(K) - log y - d(y, mu) / (2 phi),
#   J(K) = (1/pi) int_0^pi Ahat(u) exp(-(Ahat(u) - 1) K) du,
# K = y^(2-p) / ((p-1)(p-2) phi), Ahat = A / A(0) with Zolotarev's A,
# integrated by Romberg's method in 192-bit arithmetic (Rmpfr's integrateR)
# over the reach of the integrand (beyond u = sqrt(160 / (a K)) it is below
# exp(-80)), with the unit deviance d computed in the same arithmetic. At the
# points where both were computed and Romberg's method settled, the two
# references agreed to every digit written.
zolotarev_log_density <- function(y, mean, dispersion, power, bits = 192) {
    m <- function(x) mpfr(x, bits)
    p <- m(power)
    a <- (p - 2) / (p - 1)
    yy <- m(y)
    mu <- m(mean)
    phi <- m(dispersion)
    K <- yy^(2 - p) / ((p - 1) * (p - 2) * phi)
    A0 <- a^(p - 2) / (p - 1)
    A_hat <- function(u) (sin(a * u)^(a / (1 - a)) * sin((1 - a) * u) / sin(u)^(1 / (1 - a))) / A0
    reach <- min(pi, sqrt(160 / asNumeric(a * K)))
    integrand <- function(u) {
        A <- A_hat(u)
        A * exp(-(A - 1) * K)
    }
    # Romberg's extrapolation needs a smooth bell; where it does not settle
    # (small K, the integrand's peak near pi) the point is left out.
    converged <- TRUE
    J <- withCallingHandlers(
        integrateR(integrand, m(1e-40), m(reach), ord = 18, rel.tol = 1e-30,
                   verbose = FALSE)$value / Const("pi", bits),
        warning = function(w) {
            converged <<- FALSE
            invokeRestart("muffleWarning")
        })
    if (!converged) return(NA_real_)
    deviance <- (yy^(2 - p) / ((p - 1) * (p - 2)) + yy * mu^(1 - p) / (p - 1) -
                     mu^(2 - p) / (p - 2)) / phi
    asNumeric(log(p - 2) + log(K) + log(J) - log(yy) - deviance)
}

stable_point <- function(y, mean, dispersion, power) {
    series <- stable_series_point(y, mean, dispersion, power)
    if (is.na(series[["log_density"]])) {
        series[["log_density"]] <- zolotarev_log_density(y, mean, dispersion, power)
    }
    series
}

stable_series_point <- function(y, mean, dispersion, power) {
    a_d <- (power - 2) / (power - 1)
    lambda_d <- mean^(2 - power) / ((power - 2) * dispersion)
    r_d <- mean^(1 - power) / ((power - 1) * dispersion)
    log_c <- log((power - 1) * dispersion) - log((power - 2) * dispersion) / a_d
    log_zeta <- -a_d * (log(y) - log_c)
    # log |term k| in double precision, for the density's and the tail's series
    # (the incomplete gamma bounded by its value at the lower limit's scale).
    k <- seq_len(200000)
    log_terms <- lgamma(a_d * k + 1) - lgamma(k + 1) +
        k * pmax(log_zeta, log(lambda_d) - a_d * log(r_d * y))
    top <- max(log_terms)
    last <- max(which(log_terms > top - 700 - 60))
    if (top > 700 || last > 5000) return(c(log_density = NA, log_upper = NA))
    guess <- -(power / 2) * log(y) - 0.5 * log(2 * pi * dispersion)  # rough log f, log S
    evaluate <- function(bits) {
        m <- function(x) mpfr(x, precBits = bits)
        p <- m(power)
        a <- (p - 2) / (p - 1)
        lambda <- m(mean)^(2 - p) / ((p - 2) * m(dispersion))
        r <- m(mean)^(1 - p) / ((p - 1) * m(dispersion))
        c <- (p - 1) * m(dispersion) * ((p - 2) * m(dispersion))^(-1 / a)
        yy <- m(y)
        ks <- m(seq_len(last))
        coefficient <- (-1)^(seq_len(last) + 1) * exp(lgamma(a * ks + 1) - lgamma(ks + 1)) *
            sin(Const("pi", bits) * a * ks)
        density <- exp(lambda - r * yy) / (Const("pi", bits) * yy) *
            sum(coefficient * (yy / c)^(-a * ks))
        # MPFR's incomplete gamma function slows down without bound as its
        # argument grows; tails that far out (below exp(-1000)) are skipped.
        upper <- if (r_d * y > 1000) mpfr(NA, bits) else
            exp(lambda) / Const("pi", bits) * sum(coefficient * lambda^ks * igamma(-a * ks, r * yy))
        c(log(density), log(upper))
    }
    bits <- ceiling((top - min(guess, 0)) / log(2)) + 256
    first <- evaluate(bits)
    second <- evaluate(2 * bits)
    agree <- abs(asNumeric((first - second) / second))
    values <- vapply(second, asNumeric, 0)
    values[!(agree < 1e-17)] <- NA
    if (isTRUE(values[2] > 0)) values[2] <- NA
    c(log_density = values[1], log_upper = values[2])
}

if (which_sets %in% c("stable", "all")) {
    points <- expand.grid(fraction = c(0.01, 0.2, 1, 3, 10), dispersion = c(0.01, 0.1, 1, 10),
                          mean = c(0.01, 1, 100, 1e4), power = c(2.01, 2.5, 3.5, 5, 10))
    points$x <- points$fraction * points$mean
    write_reference(points[, c("power", "mean", "dispersion", "x")], stable_point,
                    "reference-stable.csv")
}

# Concentrated laws above 2 (small dispersions, where the integral defining
# J is a narrow bell at u = 0 and the density takes Laplace's expansion of
# it): Zolotarev's integral alone, Feller's series cancelling beyond reach
# there. x at the mean and at -4 and +3 of its standard deviations on the
# log scale.
if (which_sets %in% c("stable-concentrated", "all")) {
    points <- expand.grid(z = c(-4, 0, 3), dispersion = c(1e-4, 1e-7), mean = c(1, 100),
                          power = c(2.01, 2.5, 3.5, 10))
    spread <- sqrt(points$dispersion * points$mean^(points$power - 2))
    points <- points[spread <= 0.1, ]
    points$x <- signif(points$mean * exp(points$z * spread[spread <= 0.1]), 8)
    concentrated_point <- function(y, mean, dispersion, power) {
        c(log_density = zolotarev_log_density(y, mean, dispersion, power))
    }
    write_reference(points[, c("power", "mean", "dispersion", "x")], concentrated_point,
                    "reference-stable-concentrated.csv")
}

# Derivatives above 2: Feller's series for the log-density (as in
# stable_series_point()) in MPFR at the precision its largest term needs
# (the terms cancel down to f pi y exp(r y - lambda)) plus 256 bits,
# differenced by derivatives_by_differences(). Points where the series would
# need more than 3000 terms or terms beyond exp(700) are left out (NA), as
# are those whose values at that precision and at twice it differ by more
# than 1e-15 relative (absolute below 1).
stable_derivative_point <- function(y, mean, dispersion, power) {
    a_d <- (power - 2) / (power - 1)
    log_c <- log((power - 1) * dispersion) - log((power - 2) * dispersion) / a_d
    log_zeta <- -a_d * (log(y) - log_c)
    k <- seq_len(20000)
    log_terms <- lgamma(a_d * k + 1) - lgamma(k + 1) + k * log_zeta
    top <- max(log_terms)
    last <- max(which(log_terms > top - 700 - 80))
    columns <- paste0("d.", c("mean", "dispersion", "power", "mean.mean", "mean.dispersion",
                              "mean.power", "dispersion.dispersion", "dispersion.power",
                              "power.power"))
    if (top > 700 || last > 3000) return(setNames(rep(NA_real_, 9), columns))
    guess <- -(power / 2) * log(y) - 0.5 * log(2 * pi * dispersion)
    at_precision <- function(bits) {
        m <- function(x) mpfr(x, precBits = bits)
        ks <- m(seq_len(last))
        signs <- (-1)^(seq_len(last) + 1)
        yy <- m(y)
        log_f <- function(theta) {
            mu <- theta[[1]]
            phi <- theta[[2]]
            p <- theta[[3]]
            a <- (p - 2) / (p - 1)
            lambda <- mu^(2 - p) / ((p - 2) * phi)
            r <- mu^(1 - p) / ((p - 1) * phi)
            c <- (p - 1) * phi * ((p - 2) * phi)^(-1 / a)
            terms <- signs * exp(lgamma(a * ks + 1) - lgamma(ks + 1)) *
                sin(Const("pi", bits) * a * ks) * (yy / c)^(-a * ks)
            lambda - r * yy - log(Const("pi", bits) * yy) + log(sum(terms))
        }
        derivatives_by_differences(log_f, m(mean), m(dispersion), m(power))
    }
    # The sum is f pi y exp(r y - lambda): its terms cancel down to that.
    lambda_d <- mean^(2 - power) / ((power - 2) * dispersion)
    r_d <- mean^(1 - power) / ((power - 1) * dispersion)
    bits <- ceiling((top - min(guess, 0) + max(0, lambda_d - r_d * y) + abs(log(pi * y))) /
                        log(2)) + 256
    first <- at_precision(bits)
    second <- at_precision(2 * bits)
    settled <- abs(first - second) <= 1e-15 * pmax(1, abs(second))
    second[!settled] <- NA
    second
}

if (which_sets %in% c("derivatives-stable", "all")) {
    points <- expand.grid(fraction = c(0.2, 1, 3), dispersion = c(0.1, 1, 10),
                          mean = c(1, 20), power = c(2.01, 2.05, 2.5, 3, 4, 10, 30, 200))
    points$x <- points$fraction * points$mean
    write_reference(points[, c("power", "mean", "dispersion", "x")], stable_derivative_point,
                    "reference-derivatives-stable.csv")
}

if (which_sets %in% c("large", "all")) {
    write_reference(many_event_points(c(1e5, 1e7, 1e9)), large_lambda_point,
                    "reference-large-lambda.csv")
}
if (!which_sets %in% c("grid", "all")) quit(save = "no")

grid <- expand.grid(
    fraction = c(1e-3, 0.05, 0.3, 1, 2.5, 5),  # x as a multiple of the mean...
    dispersion = c(0.01, 1, 10),
    mean = c(0.01, 1, 100, 1e4),
    power = c(1.01, 1.1, 1.3, 1.5, 1.7, 1.9, 1.99)
)
# ... except the first, which is x = 1e-3 whatever the mean.
grid$x <- ifelse(grid$fraction == 1e-3, 1e-3, grid$fraction * grid$mean)
write_reference(grid[, c("power", "mean", "dispersion", "x")], reference_point,
                "reference-values.csv")
