# Times the nine derivatives of the log-density (dtweedie_derivatives())
# beside the log-density itself and mgcv::ldTweedie(all.derivs = TRUE), on a
# grid of powers and Poisson means: mean 1, the dispersion set by lambda, x
# drawn from the law (zeros included). All in one run; ns per element:
#   - from R: the typical density element (power 1.5, mean 1, dispersion 1;
#     2000 elements a call) against the grid's density (2000 a call), its
#     derivatives (200 a call, and 2000) and mgcv's (2000 a call, the same
#     x as ours);
#   - from C: pelmora_dtweedie_array() and pelmora_dtweedie_derivatives_array()
#     of the C interface, 2000 elements a call into one buffer, against the
#     typical density element through the same interface (a small C file
#     compiled here against the installed header).
# A result of 2000 x 9 doubles (144 kB) is above glibc's threshold for
# memory mapped per allocation: whether R's allocator hands it fresh pages
# (a page fault every 4 kB) depends on the process's history, up to 50 ns
# an element on the development machine. The "zeros" column is that floor:
# rows of x = 0, which need only the exponent's closed forms.
# Pieces are built by the first call of a power; the times are those of
# later calls (the first call's extra cost is printed as "build ms").
#   Rscript bench/derivatives.R
suppressPackageStartupMessages(library(pelmora))
options(width = 220)
powers <- c(1.05, 1.3, 1.5, 1.7, 1.9, 1.97, 1.99)
lambdas <- c(0.1, 2, 10, 100, 1e3, 1e4)

# Median seconds of one call of f, over 5 batches of about 0.2 s (the
# clock's resolution is a millisecond: the batch's size from 20 calls).
median_seconds <- function(f) {
    f()
    first <- system.time(for (r in 1:20) f())[["elapsed"]] / 20
    repeats <- if (first < 0.2) ceiling(0.2 / max(first, 5e-5)) else 1
    batch <- function(i) system.time(for (r in seq_len(repeats)) f())[["elapsed"]] / repeats
    median(vapply(1:5, batch, numeric(1)))
}
ns <- function(seconds, n) 1e9 * seconds / n

# The C interface's array forms, timed in C over `repeats` calls.
source_file <- tempfile(fileext = ".c")
writeLines(c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "#include <time.h>",
    "#include \"pelmoraAPI.h\"",
    "static double now(void) {",
    "    struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t);",
    "    return t.tv_sec + 1e-9 * t.tv_nsec;",
    "}",
    "SEXP time_array(SEXP x, SEXP mu, SEXP phi, SEXP p, SEXP derivatives, SEXP repeats) {",
    "    size_t n = XLENGTH(x);",
    "    int times = asInteger(repeats), nine = asLogical(derivatives);",
    "    double* out = (double*) R_alloc(9 * n, sizeof(double));",
    "    double best = 1e300;",
    "    pelmora_load_api();",
    "    for (int batch = 0; batch < 5; ++batch) {",
    "        double start = now();",
    "        for (int r = 0; r < times; ++r) {",
    "            if (nine) pelmora_dtweedie_derivatives_array(n, REAL(x), REAL(mu), REAL(phi), REAL(p), out);",
    "            else pelmora_dtweedie_array(n, REAL(x), REAL(mu), REAL(phi), REAL(p), 1, out);",
    "        }",
    "        double seconds = (now() - start) / times;",
    "        if (seconds < best) best = seconds;",
    "    }",
    "    return ScalarReal(best);",
    "}"), source_file)
shared_object <- sub("\\.c$", .Platform$dynlib.ext, source_file)
include <- system.file("include", package = "pelmora")
status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shared_object, source_file),
                  env = paste0("PKG_CPPFLAGS=-I", shQuote(include)), stdout = FALSE, stderr = FALSE)
has_c <- status == 0 && file.exists(shared_object)
if (has_c) dyn.load(shared_object)
c_ns <- function(x, mu, phi, p, derivatives) {
    n <- length(x)
    args <- list(as.double(x), rep(as.double(mu), length.out = n),
                 rep(as.double(phi), length.out = n), rep(as.double(p), length.out = n))
    # About 0.05 s a batch; the best of 5 batches.
    repeats <- max(1L, as.integer(5e7 / (n * if (derivatives) 150 else 40)))
    1e9 * .Call("time_array", args[[1]], args[[2]], args[[3]], args[[4]], derivatives,
                repeats) / n
}

set.seed(1)
x_typical <- rtweedie(2000, 1, 1, 1.5)
typical_time <- function() {
    c(r = ns(median_seconds(function() dtweedie(x_typical, 1, 1, 1.5, log = TRUE)), 2000),
      c = if (has_c) c_ns(x_typical, 1, 1, 1.5, FALSE) else NA)
}
typical_before <- typical_time()
rows <- list()
for (p in powers) for (lambda in lambdas) {
    phi <- 1 / (lambda * (2 - p))
    x <- rtweedie(2000, 1, phi, p)
    x200 <- x[1:200]
    zeros <- numeric(2000)
    build <- system.time(dtweedie_derivatives(x, 1, phi, p))[["elapsed"]]
    density <- ns(median_seconds(function() dtweedie(x, 1, phi, p, log = TRUE)), 2000)
    derivatives_200 <- ns(median_seconds(function() dtweedie_derivatives(x200, 1, phi, p)), 200)
    derivatives <- ns(median_seconds(function() dtweedie_derivatives(x, 1, phi, p)), 2000)
    floor <- ns(median_seconds(function() dtweedie_derivatives(zeros, 1, phi, p)), 2000)
    mgcv <- ns(median_seconds(function() {
        mgcv::ldTweedie(x, 1, p = p, phi = phi, all.derivs = TRUE)
    }), 2000)
    rows[[length(rows) + 1]] <- data.frame(
        power = p, lambda = lambda, density_ns = round(density),
        derivatives_200_ns = round(derivatives_200), derivatives_ns = round(derivatives),
        zeros_ns = round(floor), mgcv_ns = round(mgcv),
        mgcv_per_derivatives = round(mgcv / derivatives, 1),
        c_density_ns = if (has_c) round(c_ns(x, 1, phi, p, FALSE)) else NA,
        c_derivatives_ns = if (has_c) round(c_ns(x, 1, phi, p, TRUE)) else NA,
        build_ms = round(1e3 * build, 1))
}
typical_after <- typical_time()
typical <- pmin(typical_before, typical_after)
table <- do.call(rbind, rows)
table$derivatives_200_per_typical <- round(table$derivatives_200_ns / typical[["r"]], 2)
table$density_per_typical <- round(table$density_ns / typical[["r"]], 2)
table$c_derivatives_per_typical <- round(table$c_derivatives_ns / typical[["c"]], 2)
table$c_density_per_typical <- round(table$c_density_ns / typical[["c"]], 2)
cat(sprintf(paste("typical density element (power 1.5, mean 1, dispersion 1): from R %.1f ns",
                  "(%.1f before the grid, %.1f after), from C %.1f ns (%.1f, %.1f)\n"),
            typical[["r"]], typical_before[["r"]], typical_after[["r"]], typical[["c"]],
            typical_before[["c"]], typical_after[["c"]]))
print(table, row.names = FALSE)
cat(sprintf(paste("cells within 5x typical: derivatives (200 a call, R) %d of %d, (C) %d;",
                  "density within 3x: R %d, C %d; mgcv at least 5x slower: %d\n"),
            sum(table$derivatives_200_per_typical <= 5), nrow(table),
            sum(table$c_derivatives_per_typical <= 5), sum(table$density_per_typical <= 3),
            sum(table$c_density_per_typical <= 3), sum(table$mgcv_per_derivatives >= 5)))
