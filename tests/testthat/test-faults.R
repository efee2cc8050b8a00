# Calls that R leaves by a jump (an error raised inside an R function that the
# library calls, an interrupt, a time limit) must release everything the call
# had allocated. A leak shows as resident memory that grows with repetition.

resident_mb <- function() {
    gc()
    pages <- scan("/proc/self/statm", quiet = TRUE)[2]
    pages * 4096 / 2^20
}

# Resident memory gained over repeated calls, in MB. Under AddressSanitizer
# or valgrind (the scripts in tools/ set PELMORA_MEMORY_CHECKER) freed memory
# is held back before reuse, so resident memory grows without a leak: the
# calls are still repeated for the checker to see, which reports leaks itself,
# and the growth is NA.
growth_over_repeats <- function(repeats, call) {
    call()  # the first call sets up lasting state (symbols, tables)
    before <- resident_mb()
    for (i in seq_len(repeats)) call()
    if (nzchar(Sys.getenv("PELMORA_MEMORY_CHECKER"))) return(NA_real_)
    resident_mb() - before
}

expect_no_growth <- function(growth, limit, label) {
    if (!is.na(growth)) expect_lt(growth, limit, label = label)
}

test_that("a warning turned into an error while reading arguments unwinds cleanly", {
    skip_if_not(file.exists("/proc/self/statm"), "resident memory is read from /proc")
    x <- runif(1e5)
    # Reading a complex argument as double drops its imaginary part with an R
    # warning, which options(warn = 2) turns into an error.
    expect_warning(dtweedie(1, complex(real = 1, imaginary = 1), 1, 1.5),
                   "imaginary parts discarded")
    old <- options(warn = 2)
    on.exit(options(old))
    # The complex argument comes first and last, so that whichever order the
    # arguments are read in, large vectors have been read before it fails.
    z <- complex(real = x, imaginary = 1)
    routines <- list(
        dtweedie = function() dtweedie(z, x, x, x),
        ptweedie = function() ptweedie(z, x, x, x),
        qtweedie = function() qtweedie(x, x, x, z)
    )
    for (name in names(routines)) {
        call <- routines[[name]]
        expect_error(call(), "\\(converted from warning\\) imaginary parts discarded",
                     label = name)
        # Each failed call has read up to 2.4 MB of vectors before it fails.
        growth <- growth_over_repeats(100, function() try(call(), silent = TRUE))
        expect_no_growth(growth, 40, label = paste(name, "memory growth (MB)"))
    }
    options(old)
    expect_equal(dtweedie(0, 1, 1, 1.5), exp(-2))
})

test_that("calls stopped by a time limit release their memory", {
    skip_if_not(file.exists("/proc/self/statm"), "resident memory is read from /proc")
    # Power 1.97 at a Poisson mean of 100: each element is summed over the
    # counts (the tilted expansion does not reach there), about 100 us, and
    # the call some seconds.
    x <- rep(1.2, 1e5)
    interrupted <- function() {
        local({
            setTimeLimit(elapsed = 0.2, transient = TRUE)
            on.exit(setTimeLimit(elapsed = Inf))
            try(ptweedie(x, 1, 1 / 3, 1.97), silent = TRUE)
        })
    }
    outcome <- interrupted()
    expect_s3_class(outcome, "try-error")
    expect_match(outcome, "time limit")
    # Each interrupted call holds at least 3.2 MB of argument vectors.
    expect_no_growth(growth_over_repeats(20, interrupted), 30, "memory growth (MB)")
    expect_equal(ptweedie(0, 1, 1, 1.5), exp(-2))
})
