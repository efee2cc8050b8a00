test_that("the routine table starts with the three routines, their argument counts and results", {
    routines <- getDLLRegisteredRoutines("pelmora")$.Call
    registered <- data.frame(name = c("_pelmora_tweedieDensity", "_pelmora_tweedieCDF",
                                      "_pelmora_tweedieInvCDF"),
                             arguments = c(5L, 4L, 4L))
    expect_identical(names(routines)[1:3], registered$name)
    expect_identical(unname(vapply(routines[registered$name], `[[`, integer(1), "numParameters")),
                     registered$arguments)
    expect_error(.Call(pelmora:::`_pelmora_tweedieDensity`, 1, 1, 1, 1.5))
    # Each gives an n x 1 double matrix and nothing else.
    for (result in list(density_routine(c(0.5, 1), 1, 1, 1.5, FALSE),
                        cdf_routine(c(0.5, 1), 1, 1, 1.5), quantile_routine(c(0.5, 0.9), 1, 1, 1.5))) {
        expect_identical(attributes(result), list(dim = c(2L, 1L)))
        expect_type(result, "double")
    }
})

test_that("results are n-by-1 double matrices without other attributes", {
    three <- density_routine(c(a = 1, b = 2, c = 3), 1, 1, 1.5, FALSE)
    expect_identical(attributes(three), list(dim = c(3L, 1L)))
    expect_type(three, "double")
    expect_identical(dim(density_routine(1, 1, 1, 1.5, FALSE)), c(1L, 1L))
    empty <- numeric(0)
    expect_identical(dim(density_routine(empty, empty, empty, empty, FALSE)), c(0L, 1L))
})

test_that("logical, integer, complex and raw arguments are read as doubles", {
    as_double <- density_routine(c(1, 0, 2), 1, 1, 1.5, FALSE)
    expect_identical(density_routine(c(1L, 0L, 2L), 1L, TRUE, 1.5, FALSE), as_double)
    expect_identical(density_routine(c(1+0i, 0i, 2+0i), 1, 1, 1.5 + 0i, FALSE), as_double)
    expect_warning(from_complex <- density_routine(c(1+5i, 0i, 2-1i), 1, 1, 1.5, FALSE),
                   "imaginary parts discarded")
    expect_identical(from_complex, as_double)
    expect_identical(density_routine(as.raw(c(1, 0, 2)), as.raw(1), 1, 1.5, FALSE), as_double)
    # A logical NA is NA_real_, which no set of x claims: it keeps the
    # working value NaN.
    expect_identical_na(density_routine(c(TRUE, NA), 1, 1, 1.5, FALSE)[2], NaN)
})

test_that("the log flag follows R's logical coercion", {
    natural <- density_routine(2, 1, 1, 1.5, FALSE)
    logged <- density_routine(2, 1, 1, 1.5, TRUE)
    expect_identical(density_routine(2, 1, 1, 1.5, 0), natural)
    expect_identical(density_routine(2, 1, 1, 1.5, 2.5), logged)
    expect_identical(density_routine(2, 1, 1, 1.5, NA), logged)
    expect_identical(density_routine(2, 1, 1, 1.5, NaN), logged)
    expect_identical(density_routine(2, 1, 1, 1.5, as.raw(1)), logged)
})

test_that("bad arguments fail with the documented conditions", {
    cases <- list(
        list(args = list("1", 1, 1, 1.5, FALSE), class = "Rcpp::not_compatible",
             message = "Not compatible with requested type: [type=character; target=double]."),
        list(args = list(1, list(1), 1, 1.5, FALSE), class = "Rcpp::not_compatible",
             message = "Not compatible with requested type: [type=list; target=double]."),
        list(args = list(1, 1, NULL, 1.5, FALSE), class = "Rcpp::not_compatible",
             message = "Not compatible with requested type: [type=NULL; target=double]."),
        list(args = list(1, 1, 1, 1.5, c(TRUE, FALSE)), class = "Rcpp::not_compatible",
             message = "Expecting a single value: [extent=2]."),
        list(args = list(1, 1, 1, 1.5, NULL), class = "Rcpp::not_compatible",
             message = "Expecting a single value: [extent=0]."),
        list(args = list(1, 1, 1, 1.5, logical(0)), class = "Rcpp::not_compatible",
             message = "Expecting a single value: [extent=0]."),
        list(args = list(1, 1, 1, 1.5, "TRUE"), class = "Rcpp::not_compatible",
             message = "Not compatible with requested type: [type=character; target=logical]."),
        list(args = list(1:3, 1:2, 1, 1:3 / 4 + 1, FALSE), class = "Rcpp::exception",
             message = "`mean` must have length 1 or length 3."),
        list(args = list(1:3, 1, 1, c(1.5, 1.6), FALSE), class = "Rcpp::exception",
             message = "`power` must have length 1 or length 3."),
        list(args = list(1:6, 1:3, 1, 1.5, FALSE), class = "Rcpp::exception",
             message = "`mean` must have length 1 or length 6."),
        list(args = list(numeric(0), 1:2, 1, 1.5, FALSE), class = "Rcpp::exception",
             message = "`x` must have length 1 or length 2.")
    )
    for (case in cases) {
        condition <- tryCatch(do.call(density_routine, case$args), error = identity)
        expect_identical(class(condition), c(case$class, "C++Error", "error", "condition"))
        expect_identical(conditionMessage(condition), case$message)
        expect_named(condition, c("message", "call", "cppstack"))
        expect_null(condition$cppstack)
    }
})

test_that("an error names the R call that invoked the routine", {
    condition <- tryCatch(dtweedie(1:3, 1:2, 1, 1.5), error = identity)
    expect_identical(conditionCall(condition), quote(dtweedie(1:3, 1:2, 1, 1.5)))
    expect_null(condition$cppstack)
    caller <- function(mean) dtweedie(1:3, mean, 1, 1.5)
    condition <- tryCatch(caller(1:2), error = identity)
    expect_identical(conditionCall(condition), quote(dtweedie(1:3, mean, 1, 1.5)))
    # A direct .Call names the function that made it, for every kind of error.
    direct <- function(x, mean) .Call(pelmora:::`_pelmora_tweedieInvCDF`, x, mean, 1, 1.5)
    for (args in list(list(1:3, 1:2), list(1, "1"))) {
        condition <- tryCatch(do.call("direct", args), error = identity)
        expect_identical(conditionCall(condition), as.call(c(quote(direct), args)))
        expect_null(condition$cppstack)
    }
    # R stays usable afterwards.
    expect_equal(dtweedie(0, 1, 1, 1.5), exp(-2))
})
