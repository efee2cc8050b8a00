evaluate <- function(fun = c("d", "p", "q"), first, mean, dispersion, power,
                     flag_a = TRUE, flag_b = FALSE, single = FALSE, threads = 1L) {
    fun <- match.arg(fun)
    n <- max(length(first), length(mean), length(dispersion), length(power))
    # (Full-length double vectors are passed as they are: timings of the
    # array form measure the C interface, not copies made here.)
    stretch <- function(v) if (is.double(v) && length(v) == n) v else rep_len(as.double(v), n)
    .Call(client_evaluate, fun, stretch(first), stretch(mean), stretch(dispersion),
          stretch(power), as.integer(flag_a), as.integer(flag_b), as.logical(single),
          as.integer(threads))
}

derivatives <- function(x, mean, dispersion, power, single = FALSE, threads = 1L) {
    n <- max(length(x), length(mean), length(dispersion), length(power))
    stretch <- function(v) rep_len(as.double(v), n)
    .Call(client_derivatives, stretch(x), stretch(mean), stretch(dispersion), stretch(power),
          as.logical(single), as.integer(threads))
}

# mode: "density" (the log density's gradient), "density without power"
# (its columns in the mean and the dispersion only), "tails" (the tails'
# derivatives, lower then upper).
gradient <- function(x, mean, dispersion, power, mode = "density", threads = 1L) {
    code <- match(mode, c("density", "tails", "density without power")) - 1L
    n <- max(length(x), length(mean), length(dispersion), length(power))
    stretch <- function(v) rep_len(as.double(v), n)
    .Call(client_gradient, stretch(x), stretch(mean), stretch(dispersion), stretch(power),
          code, as.integer(threads))
}

interface_version <- function() .Call(client_version)
