# A fuzz of pelmora's public functions over the edges of double precision.
#
#   Rscript tools/fuzz.R [calls] [seed] [limit]
#
# draws `calls` random calls (default 100000, the run before a release) of
# dtweedie, ptweedie, qtweedie, rtweedie, dtweedie_derivatives,
# tweedie_profile, tweedie_logLik and, where the client package in
# tests/client is installed, the C interface, with arguments from the edges
# (0, -0, subnormals, 1e-300, 1e300, the largest double, Inf, NA, NaN;
# powers 0, 0.5, 1, 1 + 1e-15, 1.024 +/- tiny, 2 +/- 1e-10, 3 +/- 1e-10, 10,
# 1e6; mixed regimes in one vector) and checks invariants of every result:
# densities >= 0, tails in [0, 1] that add to 1, F not decreasing in q, the
# log scale the log of the natural scale where that is representable, q(p)
# bracketed by the tail at q's neighbours, draws in the support, a
# log-likelihood that is not NaN or +Inf. A share of the calls (a sixth by
# default) are hostile: the distribution functions, rtweedie and the
# registered routines with arguments of every type and length and flags of
# any kind, which must fail with the package's own errors or give results of
# the common length, and print nothing.
#
# The calls run in a child R process, one after another; before each one the
# child writes its index to a file, and the parent kills a child that stays
# on one call longer than `limit` seconds (default 30) and records a hang,
# records a crash for a child that dies, and starts a new child at the next
# call. Calls that take over a second are counted as slow.
#
# The summary (counts of calls, hangs, crashes, broken invariants, errors,
# slow calls) is printed; the offending calls are written to fuzz-failures.txt
# in the working directory. The exit status is 1 when any call hung, crashed
# or broke an invariant. The test suite runs a short form (fuzz_run() below).

fuzz_edges <- c(0, -0, 5e-324, 1e-310, 2.3e-308, 1e-300, 1e-30, 1e-10, 1e-3, 0.5, 1, 2,
                10, 1e3, 1e10, 1e30, 1e300, .Machine$double.xmax, Inf, -Inf, -1, NA, NaN)
fuzz_powers <- c(0, 0.5, 1, 1 + 1e-15, 1 + 1e-10, 1.0001, 1.01, 1.024 - 1e-12, 1.024,
                 1.024 + 1e-12, 1.3, 1.5, 1.9, 1.99, 2 - 1e-10, 2, 2 + 1e-10, 2.5, 3 - 1e-10,
                 3, 3 + 1e-10, 3.5, 5, 10, 1e6, NA, NaN, -1, Inf)
fuzz_probabilities <- c(0, 5e-324, 1e-300, 1e-16, 1e-5, 0.01, 0.2, 0.5, 0.7, 0.99,
                        1 - 1e-10, 1 - 1e-16, 1, 1.5, -0.1, NA, NaN)
fuzz_log_probabilities <- c(-1e300, -1e5, -745, -700, -30, -1, -0.5, -1e-10, -1e-16, 0,
                            -Inf, 0.5, NA)

# One random value of a kind: an edge, or a moderate one (log-uniform).
fuzz_value <- function(kind) {
    if (kind == "power") {
        if (runif(1) < 0.6) return(sample(fuzz_powers, 1))
        return(if (runif(1) < 0.6) runif(1, 1, 2) else runif(1, 2, 10))
    }
    if (kind == "probability") {
        return(if (runif(1) < 0.6) sample(fuzz_probabilities, 1) else runif(1))
    }
    if (kind == "log probability") {
        return(if (runif(1) < 0.6) sample(fuzz_log_probabilities, 1) else -exp(runif(1, -20, 8)))
    }
    if (runif(1) < 0.4) sample(fuzz_edges, 1) else exp(runif(1, -12, 12))
}

# A vector of one to five values (now and then 0), a vector with one value
# repeated, or, rarely, a long vector.
fuzz_vector <- function(kind, long = FALSE) {
    if (long) return(rep_len(replicate(7, fuzz_value(kind)), 1e6))
    n <- sample(c(0, 1, 1, 1, 2, 3, 5), 1)
    vapply(seq_len(n), function(i) fuzz_value(kind), numeric(1))
}

# Hostile arguments for the distribution functions and the registered
# routines: every type R has for them (numbers of each type, logicals,
# characters, lists, NULL), lengths that do or do not recycle, and flags of
# any type. Their calls must fail with one of the package's own errors or
# give results of the common length, and print nothing.
fuzz_hard_values <- c(NA, NaN, Inf, -Inf, 0, -0, 1e-300, 1e300, -1, -0.5, 1, 2, 0.3, 3,
                      1.5, 1 + 1e-7, 1.99, 1.05, 2 - 1e-7, 1e-15, 1e-10)
# Regular values keep some calls inside the model's domain. With the hard
# values they make Poisson means from 1e-300 up to beyond 1e300, 1e15 and 1e9
# among them (power 1.05 with dispersion 1e-15, power 2 - 1e-7 with
# dispersion 0.01), whose series are summed at a bounded cost.
fuzz_regular_values <- c(0.01, 0.5, 1, 2, 10, 1.2, 1.5, 1.8)
fuzz_numeric_types <- c("double", "integer", "logical", "complex", "raw")

fuzz_hostile_argument <- function(common_length) {
    length <- sample(c(common_length, common_length, 1, 0, sample(0:50, 1)), 1)
    type <- sample(c(rep("double", 10), fuzz_numeric_types[-1], "character", "NULL", "list"), 1)
    pool <- if (runif(1) < 0.5) fuzz_hard_values else c(fuzz_hard_values, rep(fuzz_regular_values, 3))
    values <- sample(pool, length, replace = TRUE)
    switch(type,
        double = values,
        integer = suppressWarnings(as.integer(sign(values) * pmin(abs(values), 5))),
        logical = sample(c(NA, TRUE, FALSE), length, replace = TRUE),
        complex = complex(real = values, imaginary = sample(c(0, 1, NA), 1)),
        raw = as.raw(sample(0:255, length, replace = TRUE)),
        character = as.character(values),
        "NULL" = NULL,
        list = as.list(values))
}

fuzz_hostile_flag <- function() {
    sample(list(TRUE, FALSE, NA, 0, 2.5, c(TRUE, FALSE), NULL, logical(0), "TRUE"), 1)[[1]]
}

fuzz_hostile_call <- function() {
    fun <- sample(c("dtweedie", "ptweedie", "qtweedie", "rtweedie", "density_routine",
                    "cdf_routine", "quantile_routine"), 1)
    if (fun == "rtweedie") {
        n <- sample(list(sample(0:50, 1), -1, NA, "3", NULL, Inf, c(1, 2, 3), 2.5), 1)[[1]]
        return(list(name = "hostile", fun = fun,
                    arguments = list(n = n, mean = fuzz_hostile_argument(1),
                                     dispersion = fuzz_hostile_argument(1),
                                     power = fuzz_hostile_argument(1))))
    }
    common_length <- sample(0:50, 1)
    arguments <- replicate(4, fuzz_hostile_argument(common_length), simplify = FALSE)
    first <- c(dtweedie = "x", ptweedie = "q", qtweedie = "p", density_routine = "x",
               cdf_routine = "x", quantile_routine = "q")[[fun]]
    names(arguments) <- c(first, "mean", "dispersion", "power")
    if (fun %in% c("dtweedie", "density_routine")) arguments["log"] <- list(fuzz_hostile_flag())
    list(name = "hostile", fun = fun, arguments = arguments)
}

# A random call as a list: the function's name and its arguments. One call in
# ten draws its parameters near the usual ones, so that the round-trip and
# sum invariants also meet the bulk of the distributions.
fuzz_call <- function(with_client = FALSE, allow_long = TRUE, hostile_share = 1 / 6) {
    if (runif(1) < hostile_share) return(fuzz_hostile_call())
    long <- allow_long && runif(1) < 0.0005
    usual <- runif(1) < 0.1
    parameter <- function(kind) {
        if (usual) return(switch(kind, mean = exp(runif(1, -3, 5)), dispersion = exp(runif(1, -3, 2)),
                                 power = sample(c(runif(1, 1, 2), runif(1, 2, 4)), 1)))
        fuzz_vector(if (kind == "power") "power" else "value")
    }
    functions <- c("d", "d", "p", "p", "q", "q", "r", "derivatives", "profile", "loglik",
                   if (with_client) "client")
    which <- sample(functions, 1)
    mean <- parameter("mean")
    dispersion <- parameter("dispersion")
    power <- parameter("power")
    # Long vectors for the density and for the tails up to power 2 only: the
    # tails of the powers above 2 cost 0.1 to 1 ms per element, so a million
    # of them take minutes (a bounded cost, beyond the per-call limit).
    long <- long && (which == "d" || (which == "p" && all(power <= 2, na.rm = TRUE)))
    flag <- function() runif(1) < 0.5
    switch(which,
        d = list(name = "dtweedie", x = fuzz_vector("value", long), mean = mean,
                 dispersion = dispersion, power = power, log = flag()),
        p = list(name = "ptweedie", q = fuzz_vector("value", long), mean = mean,
                 dispersion = dispersion, power = power, lower.tail = flag(), log.p = flag()),
        q = {
            log_p <- flag()
            list(name = "qtweedie",
                 p = fuzz_vector(if (log_p) "log probability" else "probability", long),
                 mean = mean, dispersion = dispersion, power = power, lower.tail = flag(),
                 log.p = log_p)
        },
        r = list(name = "rtweedie", n = sample(c(0, 1, 5, 100), 1), mean = mean,
                 dispersion = dispersion, power = power),
        derivatives = list(name = "dtweedie_derivatives", x = fuzz_vector("value"), mean = mean,
                           dispersion = dispersion, power = power),
        profile = list(name = "tweedie_profile",
                       y = c(0, 0, sample(fuzz_edges[fuzz_edges > 0 & is.finite(fuzz_edges)], 3),
                             exp(rnorm(15))),
                       mean = sample(c(NA, 1, 1e-300, 1e300), 1)),
        loglik = list(name = "tweedie_logLik",
                      object = c(0, sample(fuzz_edges[fuzz_edges > 0 & is.finite(fuzz_edges)], 3),
                                 exp(rnorm(15))),
                      mean = sample(c(1, 1e-300, 1e300, 0.5), 1),
                      power = sample(c(0, 1, 1 + 1e-15, 1.5, 2 - 1e-10, 2, 2.5, 3, 10), 1)),
        client = list(name = "client", fun = sample(c("d", "p", "q"), 1),
                      first = fuzz_vector(sample(c("value", "probability"), 1)),
                      mean = mean, dispersion = dispersion, power = power,
                      flag_a = flag(), flag_b = flag(), single = flag(),
                      threads = sample(c(1L, 2L), 1)))
}

# The invariants of one call's result; returns the broken ones' descriptions.
fuzz_check <- function(call, value) {
    if (call$name == "hostile") return(fuzz_hostile_check(call, value))
    broken <- character(0)
    fail <- function(what) broken <<- c(broken, what)
    tol <- function(v) 1e-9 * pmax(1, abs(v))
    args <- call[setdiff(names(call), "name")]
    with_args <- function(...) {
        a <- args
        changes <- list(...)
        a[names(changes)] <- changes
        a
    }
    finite_at <- function(v) !is.na(v)
    switch(call$name,
        tweedie_logLik = {
            if (!inherits(value, "logLik")) return("not a logLik")
            if (is.nan(value)) fail("a NaN log-likelihood")
            if (!is.na(value) && value == Inf) fail("an infinite log-likelihood")
        },
        dtweedie = {
            if (!is.double(value)) return("a non-double result")
            ok <- finite_at(value)
            # (+Inf is a density's value too: the gamma member's at 0 with
            # shape 1 / dispersion below 1.)
            if (call$log) {
                natural <- do.call(pelmora::dtweedie, with_args(log = FALSE))
                both <- ok & !is.na(natural) & natural > 1e-300 & natural < 1e300
                if (any(abs(log(natural[both]) - value[both]) > tol(value[both]))) {
                    fail("log-density differs from the log of the density")
                }
            } else if (any(value[ok] < 0)) {
                fail("negative density")
            }
        },
        ptweedie = {
            if (!is.double(value)) return("a non-double result")
            ok <- finite_at(value)
            natural <- if (call$log.p) exp(value) else value
            if (any(natural[ok] < 0 | natural[ok] > 1)) fail("a tail outside [0, 1]")
            other <- do.call(pelmora::ptweedie, with_args(lower.tail = !call$lower.tail,
                                                            log.p = FALSE))
            # One rounding of the Poisson mean lambda moves F by about
            # 1e-16 sqrt(lambda), the documented bound at large lambda.
            both <- ok & !is.na(other)
            n <- length(value)
            p <- rep_len(args$power, n)
            lambda <- rep_len(args$mean, n)^(2 - p) / ((2 - p) * rep_len(args$dispersion, n))
            slack <- ifelse(!is.na(p) & p > 1 & p < 2 & !is.na(lambda),
                            pmax(1e-9, 1e-15 * sqrt(lambda)), 1e-9)
            if (any(abs(natural[both] + other[both] - 1) > slack[both])) {
                fail("tails do not add to 1")
            }
            if (call$log.p) {
                plain <- do.call(pelmora::ptweedie, with_args(log.p = FALSE))
                both <- ok & !is.na(plain) & plain > 1e-300
                if (any(abs(log(plain[both]) - value[both]) > tol(value[both]))) {
                    fail("log tail differs from the log of the tail")
                }
            }
            # F does not decrease in q, at the first element's parameters.
            single <- length(args$mean) >= 1 && length(args$dispersion) >= 1 &&
                length(args$power) >= 1
            if (single) {
                q <- sort(c(args$q[is.finite(args$q)], exp(seq(-30, 30, by = 2))))
                F <- pelmora::ptweedie(q, args$mean[1], args$dispersion[1], args$power[1])
                F <- F[!is.na(F)]
                if (length(F) > 1 && any(diff(F) < -1e-12)) fail("F decreases in q")
            }
        },
        qtweedie = {
            if (!is.double(value)) return("a non-double result")
            n <- length(value)
            if (n == 0 || length(args$mean) == 0 || length(args$dispersion) == 0 ||
                length(args$power) == 0) return(broken)
            target <- rep_len(args$p, n)
            mean <- rep_len(args$mean, n)
            dispersion <- rep_len(args$dispersion, n)
            power <- rep_len(args$power, n)
            log_target <- if (call$log.p) target else log(target)
            at <- which(is.finite(value) & value > 0 & is.finite(log_target) &
                            log_target < 0 & !is.na(power) & power != 0)
            for (i in at) {
                # q is the quantile when the tail at its neighbours lies on
                # either side of the target: a relative 1e-9 away, at least
                # the next double, and half a step of the lattice {0, phi,
                # 2 phi, ...} at power 1 (whose points are matched to within
                # 1e-9 relative).
                tail_at <- function(x) {
                    pelmora::ptweedie(x, mean[i], dispersion[i], power[i],
                                      lower.tail = call$lower.tail, log.p = TRUE)
                }
                x <- value[i]
                gap <- max(1e-9 * x, 2.3e-16 * x, 4.9e-324)
                if (power[i] == 1) gap <- max(dispersion[i] / 2, 2e-9 * x)
                below <- tail_at(max(0, x - gap))
                above <- tail_at(x + gap)
                if (!call$lower.tail) {
                    swap <- below
                    below <- above
                    above <- swap
                }
                slack <- tol(log_target[i])
                if (!is.na(below) && !is.na(above) &&
                    (below > log_target[i] + slack || above < log_target[i] - slack)) {
                    fail(sprintf("q(p) does not give p back (element %d)", i))
                }
            }
        },
        rtweedie = {
            if (length(value) != call$n) fail("wrong number of draws")
            power <- rep_len(args$power, length(value))
            ok <- !is.na(value) & !is.na(power) & power >= 1
            if (any(value[ok] < 0)) fail("a negative draw")
            # (A law whose mean is near the largest double has draws beyond it.)
            mean <- rep_len(args$mean, length(value))
            if (any(!is.na(power) & power > 1 & !is.na(mean) & mean < 1e300 &
                    !is.na(value) & value == Inf)) {
                fail("an infinite draw")
            }
        },
        dtweedie_derivatives = {
            if (!is.matrix(value) || ncol(value) != 9) fail("not a nine-column matrix")
        },
        client = {
            # Between powers 1 and 2 the C interface gives the R functions'
            # values to the last bit.
            n <- length(value)
            if (n == 0) return(broken)
            stretch <- function(v) rep_len(as.double(v), n)
            first <- stretch(args$first)
            mean <- stretch(args$mean)
            dispersion <- stretch(args$dispersion)
            power <- stretch(args$power)
            at <- which(!is.na(power) & power > 1 & power < 2)
            if (length(at) == 0) return(broken)
            expected <- switch(args$fun,
                d = pelmora::dtweedie(first[at], mean[at], dispersion[at], power[at],
                                      log = args$flag_a),
                p = pelmora::ptweedie(first[at], mean[at], dispersion[at], power[at],
                                      lower.tail = args$flag_a, log.p = args$flag_b),
                q = suppressWarnings(pelmora::qtweedie(first[at], mean[at], dispersion[at],
                                                       power[at], lower.tail = args$flag_a,
                                                       log.p = args$flag_b)))
            if (!identical(value[at], expected)) fail("the C interface differs from R")
        })
    broken
}

# The value an argument has once read as a double, or NULL if it cannot be.
fuzz_as_read <- function(argument) {
    if (typeof(argument) %in% fuzz_numeric_types) return(suppressWarnings(as.double(argument)))
    NULL
}

# What a hostile call must do: print nothing; warn only that a complex
# argument lost its imaginary part (or, for draws, "NAs produced"); fail only
# with the package's own argument errors, and not where every argument is
# readable with consistent lengths; else give a double result of the common
# length (an n x 1 matrix from the routines) whose regular elements are
# distributions' values.
fuzz_hostile_check <- function(call, outcome) {
    broken <- character(0)
    fail <- function(what) broken <<- c(broken, what)
    arguments <- call$arguments
    if (length(outcome$printed) > 0) fail("printed output")
    if (call$fun == "rtweedie") {
        if (!is.null(outcome$error)) {
            if (!grepl("^invalid arguments", conditionMessage(outcome$error))) {
                fail(paste("draws fail with", conditionMessage(outcome$error)))
            }
            return(broken)
        }
        if (!all(outcome$warnings == "NAs produced")) fail("draws warn otherwise")
        n <- arguments$n
        draws <- outcome$value
        if (length(draws) != (if (length(n) > 1) length(n) else floor(n))) {
            fail("draws of the wrong length")
        }
        # Below zero only the normal member's (power 0).
        power <- rep_len(fuzz_as_read(arguments$power), length(draws))
        if (length(draws) && any(draws < 0 & !is.na(draws) & !(power %in% 0))) {
            fail("a negative draw from a member on [0, Inf)")
        }
        return(broken)
    }
    complex_read <- any(vapply(arguments, is.complex, logical(1)))
    if (!all(outcome$warnings == "imaginary parts discarded in coercion") ||
        (!complex_read && length(outcome$warnings) > 0)) {
        fail(paste("warned:", paste(outcome$warnings, collapse = " | ")))
    }
    read <- lapply(arguments[1:4], fuzz_as_read)
    lengths <- vapply(read, length, integer(1))
    consistent <- all(lengths %in% c(1L, max(lengths)))
    expected <- if (consistent) max(lengths) else NA
    # The R functions, like base R's, give an empty result where an argument
    # of a readable type is empty, and take the flag as TRUE or FALSE only;
    # the routines recycle their arguments to a common length and read the
    # flag as Rcpp reads a bool (one value of a convertible type).
    routine <- grepl("routine", call$fun)
    readable <- !any(vapply(read, is.null, logical(1)))
    if (!routine && readable && any(lengths == 0)) expected <- 0L
    if (!is.null(outcome$error)) {
        message <- conditionMessage(outcome$error)
        if (!routine && identical(message, "`log` must be TRUE or FALSE.")) {
            if (isTRUE(arguments$log) || isFALSE(arguments$log)) fail("a good flag refused")
            return(broken)
        }
        known <- c("^Not compatible with requested type: \\[type=\\w+; target=\\w+\\]\\.$",
                   "^Expecting a single value: \\[extent=\\d+\\]\\.$",
                   "^`(x|q|p|mean|dispersion|power)` must have length 1 or length \\d+\\.$")
        if (!inherits(outcome$error, c("Rcpp::not_compatible", "Rcpp::exception")) ||
            !any(vapply(known, grepl, logical(1), message))) {
            fail(paste("fails with", message))
        }
        flag_ok <- !call$fun %in% c("dtweedie", "density_routine") ||
            (length(arguments$log) == 1 && !is.character(arguments$log))
        if (readable && flag_ok && !is.na(expected)) fail(paste("a good call fails with", message))
        return(broken)
    }
    value <- outcome$value
    name <- call$fun
    if (routine) {
        if (!identical(names(attributes(value)), "dim") ||
            !identical(dim(value), c(as.integer(max(lengths)), 1L))) {
            fail("a routine's result is not an n x 1 matrix")
        }
        value <- as.vector(value)
        name <- c(density_routine = "dtweedie", cdf_routine = "ptweedie",
                  quantile_routine = "qtweedie")[[name]]
    } else {
        if (name == "dtweedie" && !(isTRUE(arguments$log) || isFALSE(arguments$log))) {
            fail("a bad flag taken")
        }
        if (!is.double(value) || !is.null(attributes(value))) fail("not a plain double result")
        if (!identical(length(value), as.integer(expected))) fail("a result of the wrong length")
    }
    if (length(value) == 0) return(broken)
    n <- length(value)
    first <- rep_len(read[[1]], n)
    mean <- rep_len(read[[2]], n)
    dispersion <- rep_len(read[[3]], n)
    power <- rep_len(read[[4]], n)
    # Inside the model's domain, with Poisson means up to about 1e18.
    regular <- !is.na(first) & !is.na(mean) & !is.na(dispersion) & !is.na(power) &
        mean >= 0 & mean <= 1e3 & dispersion >= 1e-15 & dispersion <= 1e3 &
        power > 1 & power < 2
    values <- value[regular]
    if (name == "dtweedie") {
        # The flag is true when non-zero, and NA counts as true.
        flag <- as.logical(arguments$log)
        if (is.na(flag) || flag) values <- exp(values)
        if (!all(values >= 0)) fail("a negative density")
    }
    if (name == "ptweedie" && !all(values >= 0 & values <= 1)) fail("a tail outside [0, 1]")
    if (name == "qtweedie" && !all(is.na(values) | values >= 0)) fail("a negative quantile")
    broken
}

# A hostile call's outcome: its value or its error, its warnings and what it
# printed (never an error of its own).
fuzz_hostile_outcome <- function(call) {
    routines <- c(density_routine = "_pelmora_tweedieDensity", cdf_routine = "_pelmora_tweedieCDF",
                  quantile_routine = "_pelmora_tweedieInvCDF")
    f <- if (call$fun %in% names(routines)) {
        symbol <- getNativeSymbolInfo(routines[[call$fun]], "pelmora")
        function(...) .Call(symbol, ...)
    } else {
        getExportedValue("pelmora", call$fun)
    }
    warnings <- character(0)
    outcome <- NULL
    printed <- utils::capture.output(type = "message", printed_out <- utils::capture.output(
        outcome <- tryCatch(withCallingHandlers(list(value = do.call(f, hostile_arguments(call))),
            warning = function(w) {
                warnings <<- c(warnings, conditionMessage(w))
                invokeRestart("muffleWarning")
            }), error = function(e) list(error = e))))
    structure(c(outcome, list(printed = c(printed, printed_out), warnings = warnings)),
              class = "fuzz_hostile")
}

# The routines take their arguments by position.
hostile_arguments <- function(call) {
    if (grepl("routine", call$fun)) unname(call$arguments) else call$arguments
}

fuzz_evaluate <- function(call) {
    if (call$name == "hostile") return(fuzz_hostile_outcome(call))
    args <- call[setdiff(names(call), "name")]
    switch(call$name,
        tweedie_profile = suppressWarnings(pelmora::tweedie_profile(
            args$y, mean = if (is.na(args$mean)) NULL else rep(args$mean, length(args$y)))),
        client = do.call(getExportedValue("pelmoraclient", "evaluate"), args),
        do.call(getExportedValue("pelmora", call$name), args))
}

# The child: evaluates calls[start:end], writing each index to `progress`
# before the call and a line of results after it.
fuzz_child <- function(calls_file, start, progress, results) {
    suppressPackageStartupMessages(library(pelmora))
    calls <- readRDS(calls_file)
    out <- file(results, open = "a")
    for (i in seq.int(start, length(calls))) {
        writeLines(as.character(i), progress)
        call <- calls[[i]]
        began <- proc.time()[["elapsed"]]
        value <- tryCatch(suppressWarnings(fuzz_evaluate(call)),
                          error = function(e) structure(conditionMessage(e), class = "fuzz_error"))
        seconds <- proc.time()[["elapsed"]] - began
        status <- if (inherits(value, "fuzz_error")) "error" else {
            broken <- tryCatch(fuzz_check(call, value),
                               error = function(e) paste("check failed:", conditionMessage(e)))
            if (length(broken)) paste(broken, collapse = "; ") else "ok"
        }
        writeLines(sprintf("%d\t%.3f\t%s", i, seconds, gsub("[\t\n]", " ", status)), out)
        flush(out)
    }
    close(out)
}

# Runs `calls` random calls from `seed` and returns a summary; failures are
# the deparsed calls that hung, crashed or broke an invariant.
fuzz_run <- function(calls, seed = 1, limit = 30, allow_long = TRUE, verbose = FALSE,
                     this_file = fuzz_source_file(), hostile_share = 1 / 6) {
    set.seed(seed)
    with_client <- requireNamespace("pelmoraclient", quietly = TRUE)
    call_list <- replicate(calls, fuzz_call(with_client, allow_long, hostile_share),
                           simplify = FALSE)
    dir <- tempfile("fuzz")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    calls_file <- file.path(dir, "calls.rds")
    saveRDS(call_list, calls_file)
    progress <- file.path(dir, "progress")
    results <- file.path(dir, "results")
    file.create(results)
    rscript <- file.path(R.home("bin"), "Rscript")
    hangs <- crashes <- integer(0)
    start <- 1
    while (start <= calls) {
        writeLines(as.character(start), progress)
        child <- processx::process$new(
            rscript, c("-e", sprintf("source(%s); fuzz_child(%s, %d, %s, %s)",
                                     deparse(this_file), deparse(calls_file), start,
                                     deparse(progress), deparse(results))),
            stdout = NULL, stderr = NULL)
        current <- start
        since <- Sys.time()
        repeat {
            child$wait(100)
            now <- suppressWarnings(as.integer(readLines(progress, warn = FALSE)[1]))
            if (!is.na(now) && now != current) {
                current <- now
                since <- Sys.time()
            }
            if (!child$is_alive()) break
            if (as.numeric(difftime(Sys.time(), since, units = "secs")) > limit) {
                child$kill_tree()
                break
            }
        }
        done <- fuzz_results(results)
        finished <- length(done$index) > 0 && max(done$index) >= calls
        if (finished) break
        # The child stopped on `current` without writing its result.
        if (!current %in% done$index) {
            if (child$is_alive() || is.na(child$get_exit_status())) {
                hangs <- c(hangs, current)
            } else if (as.numeric(difftime(Sys.time(), since, units = "secs")) > limit) {
                hangs <- c(hangs, current)
            } else {
                crashes <- c(crashes, current)
            }
        }
        start <- current + 1
        if (verbose) message(sprintf("child restarted at call %d", start))
    }
    done <- fuzz_results(results)
    broken <- done$index[!done$status %in% c("ok", "error")]
    # Long vectors are shown by their length and first values.
    describe <- function(index, what) {
        vapply(index, function(i) {
            call <- lapply(call_list[[i]], function(v) {
                if (length(v) > 10) sprintf("<%d values: %s, ...>", length(v),
                                            paste(format(v[1:7]), collapse = ", ")) else v
            })
            paste0(what, ": ", paste(deparse(call, width.cutoff = 500L), collapse = " "))
        }, character(1))
    }
    failures <- c(describe(hangs, "hang"), describe(crashes, "crash"),
                  if (length(broken)) paste(describe(broken, "invariant"),
                                            done$status[match(broken, done$index)], sep = " -- "))
    list(calls = calls, evaluated = length(done$index), hangs = length(hangs),
         crashes = length(crashes), broken = length(broken),
         errors = sum(done$status == "error"), slow = sum(done$seconds > 1),
         slowest = if (length(done$seconds)) max(done$seconds) else NA_real_,
         failures = failures)
}

fuzz_results <- function(results) {
    lines <- readLines(results, warn = FALSE)
    fields <- strsplit(lines, "\t", fixed = TRUE)
    fields <- fields[lengths(fields) == 3]
    list(index = as.integer(vapply(fields, `[`, "", 1)),
         seconds = as.numeric(vapply(fields, `[`, "", 2)),
         status = vapply(fields, `[`, "", 3))
}

# This file's path, whether sourced or run by Rscript.
fuzz_source_file <- function() {
    for (frame in rev(sys.frames())) {
        if (!is.null(frame$ofile)) return(normalizePath(frame$ofile))
    }
    if (exists("fuzz_file", envir = globalenv())) return(get("fuzz_file", envir = globalenv()))
    argument <- grep("^--file=", commandArgs(FALSE), value = TRUE)
    normalizePath(sub("^--file=", "", argument[1]))
}

if (sys.nframe() == 0L) {
    fuzz_file <- fuzz_source_file()
    arguments <- commandArgs(TRUE)
    calls <- if (length(arguments) >= 1) as.integer(arguments[1]) else 100000L
    seed <- if (length(arguments) >= 2) as.integer(arguments[2]) else 1L
    limit <- if (length(arguments) >= 3) as.numeric(arguments[3]) else 30
    began <- Sys.time()
    summary <- fuzz_run(calls, seed, limit, verbose = TRUE, this_file = fuzz_file)
    writeLines(summary$failures, "fuzz-failures.txt")
    cat(sprintf(paste("%d calls (seed %d, limit %g s) in %.0f s: %d hangs, %d crashes,",
                      "%d broken invariants, %d argument errors, %d calls over 1 s",
                      "(slowest %.1f s)\n"),
                summary$calls, seed, limit, as.numeric(difftime(Sys.time(), began, units = "secs")),
                summary$hangs, summary$crashes, summary$broken, summary$errors, summary$slow,
                summary$slowest))
    if (length(summary$failures)) cat(head(summary$failures, 20), sep = "\n")
    quit(status = if (summary$hangs + summary$crashes + summary$broken > 0) 1 else 0)
}
