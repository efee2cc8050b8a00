# Randomized calls with hostile arguments. Every call must either return a
# result of the common length or fail with one of the package's own errors,
# and must never crash, hang or print. Where the parameters are regular, the
# results must also be distributions' values.

hard_values <- c(NA, NaN, Inf, -Inf, 0, -0, 1e-300, 1e300, -1, -0.5, 1, 2, 0.3, 3,
                 1.5, 1 + 1e-7, 1.99, 1.05, 2 - 1e-7, 1e-15, 1e-10)
# Regular values keep some calls inside the model's domain. With the hard
# values they make Poisson means from 1e-300 up to beyond 1e300, 1e15 and 1e9
# among them (power 1.05 with dispersion 1e-15, power 2 - 1e-7 with
# dispersion 0.01), whose series are summed at a bounded cost.
regular_values <- c(0.01, 0.5, 1, 2, 10, 1.2, 1.5, 1.8)

numeric_types <- c("double", "integer", "logical", "complex", "raw")
other_types <- c("character", "NULL", "list")

random_values <- function(length) {
    pool <- if (runif(1) < 0.5) hard_values else c(hard_values, rep(regular_values, 3))
    sample(pool, length, replace = TRUE)
}

random_argument <- function(common_length) {
    length <- sample(c(common_length, common_length, 1, 0, sample(0:50, 1)), 1)
    type <- sample(c(rep("double", 10), numeric_types[-1], other_types), 1)
    values <- random_values(length)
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

random_flag <- function() {
    sample(list(TRUE, FALSE, NA, 0, 2.5, c(TRUE, FALSE), NULL, logical(0), "TRUE"), 1)[[1]]
}

# The value an argument has once read as a double, or NULL if it cannot be.
as_read <- function(argument) {
    if (typeof(argument) %in% numeric_types) return(suppressWarnings(as.double(argument)))
    NULL
}

# Runs one call under a time limit that only a hang can reach, and records its
# value, its condition, and anything it printed.
run_call <- function(f, arguments) {
    printed <- character()
    warnings <- character()
    outcome <- NULL
    printed <- capture.output(type = "message", printed_out <- capture.output(
        outcome <- tryCatch(withCallingHandlers({
            setTimeLimit(elapsed = 30, transient = TRUE)
            on.exit(setTimeLimit(elapsed = Inf))
            list(value = do.call(f, arguments))
        }, warning = function(w) {
            warnings <<- c(warnings, conditionMessage(w))
            invokeRestart("muffleWarning")
        }), error = function(e) list(error = e))))
    c(outcome, list(printed = c(printed, printed_out), warnings = warnings))
}

expected_length <- function(arguments) {
    lengths <- vapply(arguments, length, integer(1))
    common <- max(lengths)
    if (all(lengths %in% c(1L, common))) common else NA
}

describe_call <- function(name, arguments) {
    paste0(name, deparse1(arguments, nlines = 3))
}

# Regular parameters: inside the model's domain, with Poisson means up to
# about 1e18.
regular_parameters <- function(mean, dispersion, power) {
    !is.na(mean) & !is.na(dispersion) & !is.na(power) &
        mean >= 0 & mean <= 1e3 & dispersion >= 1e-15 & dispersion <= 1e3 &
        power > 1 & power < 2
}

check_distribution_call <- function(name, arguments, outcome) {
    label <- describe_call(name, arguments)
    expect_identical(outcome$printed, character(0), label = label)
    # Reading a complex argument drops its imaginary part with R's warning.
    complex_read <- any(vapply(arguments, is.complex, logical(1)))
    expect_true(all(outcome$warnings == "imaginary parts discarded in coercion") &&
                (complex_read || length(outcome$warnings) == 0), label = label)
    read <- lapply(arguments[1:4], as_read)
    # The R functions, like base R's, give an empty result where an
    # argument of a readable type is empty, and take the flag as TRUE or
    # FALSE only; the routines recycle their arguments to a common length
    # and read the flag as Rcpp reads a bool (one value of a convertible type).
    routine <- grepl("routine", name)
    readable <- !any(vapply(read, is.null, logical(1)))
    expected <- expected_length(read)
    if (!routine && readable && any(lengths(read) == 0)) expected <- 0L
    if (!is.null(outcome$error)) {
        message <- conditionMessage(outcome$error)
        expect_false(grepl("time limit", message), label = paste("hang:", label))
        if (!routine && identical(message, "`log` must be TRUE or FALSE.")) {
            expect_false(isTRUE(arguments$log) || isFALSE(arguments$log), label = label)
            return(invisible())
        }
        expect_true(inherits(outcome$error, c("Rcpp::not_compatible", "Rcpp::exception")),
                    label = paste(label, "fails with", message))
        known <- c("^Not compatible with requested type: \\[type=\\w+; target=\\w+\\]\\.$",
                   "^Expecting a single value: \\[extent=\\d+\\]\\.$",
                   "^`(x|q|p|mean|dispersion|power)` must have length 1 or length \\d+\\.$")
        expect_true(any(vapply(known, grepl, logical(1), message)), label = message)
        # A call whose arguments are all readable and of consistent lengths
        # has no reason to fail.
        flag_ok <- !name %in% c("dtweedie", "density_routine") ||
            (length(arguments$log) == 1 && !is.character(arguments$log))
        if (readable && flag_ok) {
            expect_true(is.na(expected), label = paste(label, "fails with", message))
        }
        return(invisible())
    }
    value <- outcome$value
    if (!routine && name == "dtweedie") {
        expect_true(isTRUE(arguments$log) || isFALSE(arguments$log), label = label)
    }
    if (routine) {
        # The routines return an n-by-1 matrix with no other attributes.
        expect_identical(names(attributes(value)), "dim", label = label)
        expect_identical(dim(value), c(expected_length(read), 1L), label = label)
        value <- as.vector(value)
        name <- c(density_routine = "dtweedie", cdf_routine = "ptweedie",
                  quantile_routine = "qtweedie")[[name]]
    }
    expect_true(is.double(value) && is.null(attributes(value)), label = label)
    expect_identical(length(value), if (routine) expected_length(read) else expected,
                     label = label)
    if (length(value) == 0) return(invisible())

    n <- length(value)
    first <- rep_len(read[[1]], n)
    regular <- regular_parameters(rep_len(read[[2]], n), rep_len(read[[3]], n),
                                  rep_len(read[[4]], n)) & !is.na(first)
    values <- value[regular]
    switch(name,
        dtweedie = {
            # The flag is true when non-zero, and NA counts as true.
            flag <- as.logical(arguments$log)
            if (is.na(flag) || flag) values <- exp(values)
            expect_true(all(values >= 0), label = label)
        },
        ptweedie = expect_true(all(values >= 0 & values <= 1), label = label),
        # Among the compound members (the normal member's quantiles may be
        # negative).
        qtweedie = expect_true(all(is.na(values) | values >= 0), label = label))
}

test_that("random hostile calls fail cleanly or give distributions' values", {
    set.seed(7)
    functions <- list(dtweedie = dtweedie, ptweedie = ptweedie, qtweedie = qtweedie,
                      density_routine = density_routine, cdf_routine = cdf_routine,
                      quantile_routine = quantile_routine)
    first_names <- c(dtweedie = "x", ptweedie = "q", qtweedie = "p", density_routine = "x",
                     cdf_routine = "x", quantile_routine = "q")
    for (call in seq_len(900)) {
        name <- sample(names(functions), 1)
        common_length <- sample(0:50, 1)
        arguments <- list(random_argument(common_length), random_argument(common_length),
                          random_argument(common_length), random_argument(common_length))
        names(arguments) <- c(first_names[[name]], "mean", "dispersion", "power")
        if (name %in% c("dtweedie", "density_routine")) arguments["log"] <- list(random_flag())
        outcome <- run_call(functions[[name]], arguments)
        check_distribution_call(name, arguments, outcome)
    }
})

test_that("the distribution function does not decrease in x for regular parameters", {
    set.seed(8)
    for (call in seq_len(100)) {
        n <- sample(1:50, 1)
        mean <- sample(c(0, regular_values), n, replace = TRUE)
        dispersion <- sample(c(regular_values, 1e-10, 1e-15), n, replace = TRUE)
        power <- sample(c(1.05, 1.2, 1.5, 1.8, 1 + 1e-7, 1.99, 2 - 1e-7), n, replace = TRUE)
        x <- sample(c(-Inf, -1, 0, 1e-300, regular_values, 1e300, Inf), n, replace = TRUE)
        step <- sample(c(1e-12, 1e-3, 1, 1e3), n, replace = TRUE)
        lower <- ptweedie(x, mean, dispersion, power)
        upper <- ptweedie(ifelse(is.finite(x), x + step * pmax(abs(x), 1), x),
                          mean, dispersion, power)
        label <- deparse1(list(x, mean, dispersion, power))
        expect_true(all(lower >= 0 & lower <= 1 & upper >= lower), label = label)
    }
})

test_that("random draws fail cleanly or give non-negative values", {
    set.seed(9)
    for (call in seq_len(200)) {
        n <- sample(list(sample(0:50, 1), -1, NA, "3", NULL, Inf, c(1, 2, 3), 2.5), 1)[[1]]
        arguments <- list(n = n, mean = random_argument(1), dispersion = random_argument(1),
                          power = random_argument(1))
        outcome <- run_call(rtweedie, arguments)
        label <- describe_call("rtweedie", arguments)
        expect_identical(outcome$printed, character(0), label = label)
        if (!is.null(outcome$error)) {
            expect_match(conditionMessage(outcome$error), "^invalid arguments", label = label)
            next
        }
        expect_true(all(outcome$warnings == "NAs produced"), label = label)
        count <- if (length(n) > 1) length(n) else floor(n)
        expect_length(outcome$value, count)
        expect_true(all(is.na(outcome$value) | outcome$value >= 0), label = label)
    }
})
