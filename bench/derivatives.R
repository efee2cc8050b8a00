# Times the nine derivatives of the log-density (dtweedie_derivatives())
# beside the log-density itself and mgcv::ldTweedie(all.derivs = TRUE), on a
# grid of powers and Poisson means: mean 1, the dispersion set by lambda, x
# drawn from the law (zeros included). All in one run; ns per element:
#   - from R: the typical density element (power 1.5, mean 1, dispersion 1;
#     2000 elements a call) against the grid's density (2000 a call), its
#     derivatives (200 a call, and 2000) and mgcv's (2000 a call, the same
#     x as ours). mgcv gives all its derivatives (the mean's among them) only
#     in its working parameters rho = log(phi) and theta (a logit of the
#     power): given p and phi it warns and leaves the mean's out, so it is
#     called with rho and theta;
#   - from C: pelmora_dtweedie_array() and pelmora_dtweedie_derivatives_array()
#     of the C interface, 2000 elements a call into one buffer, against the
#     typical density element through the same interface (a small C file
#     compiled here against the installed header).
# Fresh memory: a result that R's allocator takes from pages the system
# hands out anew costs a page fault every 4 kB on first writing, and glibc
# gives freed memory back (trims its heap, unmaps large blocks) as R's
# garbage collector frees results, so that in a loop of calls every result
# is on fresh pages. The "zeros" column is that floor: rows of x = 0, which
# need only the exponent's closed forms. The R columns are therefore timed
# twice: in this process, and in a child process whose allocator keeps its
# freed memory (glibc's trim and mapping thresholds raised through
# GLIBC_TUNABLES), where the results reuse pages already touched. The first
# is what a default R session pays; the second is the computation and R's
# own per-call costs alone.
# Pieces are built by the first call of a power; the times are those of
# later calls (the first call's extra cost is printed as "build ms").
#   Rscript bench/derivatives.R
suppressPackageStartupMessages(library(pelmora))
options(width = 250)
powers <- c(1.05, 1.3, 1.5, 1.7, 1.9, 1.97, 1.99)
lambdas <- c(0.1, 2, 10, 100, 1e3, 1e4)
args <- commandArgs(trailingOnly = TRUE)
child_output <- if (length(args) == 2 && args[1] == "--r-columns-to") args[2] else NA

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
cell_x <- function(p, lambda) {
    set.seed(round(1000 * p + lambda))
    rtweedie(2000, 1, 1 / (lambda * (2 - p)), p)
}
set.seed(1)
x_typical <- rtweedie(2000, 1, 1, 1.5)
typical_r <- function() ns(median_seconds(function() dtweedie(x_typical, 1, 1, 1.5, log = TRUE)), 2000)

# The columns timed from R for one cell.
time_cell <- function(p, lambda) {
    phi <- 1 / (lambda * (2 - p))
    x <- cell_x(p, lambda)
    x200 <- x[1:200]
    zeros <- numeric(2000)
    # mgcv's power in its working parameter, p = (a + b e^theta) / (1 + e^theta)
    # with its defaults a = 1.001, b = 1.999.
    theta <- log((p - 1.001) / (1.999 - p))
    build <- system.time(dtweedie_derivatives(x, 1, phi, p))[["elapsed"]]
    data.frame(
        power = p, lambda = lambda,
        density_ns = ns(median_seconds(function() dtweedie(x, 1, phi, p, log = TRUE)), 2000),
        derivatives_200_ns = ns(median_seconds(function() dtweedie_derivatives(x200, 1, phi, p)), 200),
        derivatives_ns = ns(median_seconds(function() dtweedie_derivatives(x, 1, phi, p)), 2000),
        zeros_ns = ns(median_seconds(function() dtweedie_derivatives(zeros, 1, phi, p)), 2000),
        mgcv_ns = ns(median_seconds(function() {
            mgcv::ldTweedie(x, 1, rho = log(phi), theta = theta, all.derivs = TRUE)
        }), 2000),
        build_ms = 1e3 * build)
}

# Every cell. A fresh process's allocator settles during the first cell
# timed (in one run that cell's zeros cost 64 ns an element, every later
# cell's 16 to 22, in a process of its own as here): the first cell is
# timed once more, untimed, before the grid.
r_columns <- function() {
    invisible(time_cell(powers[1], lambdas[1]))
    typical_before <- typical_r()
    rows <- list()
    for (p in powers) for (lambda in lambdas) rows[[length(rows) + 1]] <- time_cell(p, lambda)
    list(typical = min(typical_before, typical_r()), table = do.call(rbind, rows))
}

if (!is.na(child_output)) {
    saveRDS(r_columns(), child_output)
    quit(save = "no")
}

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

default_memory <- r_columns()
c_typical <- if (has_c) c_ns(x_typical, 1, 1, 1.5, FALSE) else NA
c_table <- do.call(rbind, lapply(seq_len(nrow(default_memory$table)), function(k) {
    p <- default_memory$table$power[k]
    lambda <- default_memory$table$lambda[k]
    phi <- 1 / (lambda * (2 - p))
    x <- cell_x(p, lambda)
    data.frame(c_density_ns = if (has_c) c_ns(x, 1, phi, p, FALSE) else NA,
               c_derivatives_ns = if (has_c) c_ns(x, 1, phi, p, TRUE) else NA)
}))

# The R columns again where freed memory is kept (see the top).
child_file <- tempfile(fileext = ".rds")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
tunables <- "GLIBC_TUNABLES=glibc.malloc.trim_threshold=4000000000:glibc.malloc.mmap_threshold=33554432"
system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "--r-columns-to", shQuote(child_file)),
        env = tunables)
reused_memory <- if (file.exists(child_file)) readRDS(child_file) else NULL

report <- function(label, measured) {
    table <- measured$table
    typical <- measured$typical
    shown <- data.frame(
        power = table$power, lambda = table$lambda,
        density = sprintf("%.0f (%.1fx)", table$density_ns, table$density_ns / typical),
        derivatives_200 = sprintf("%.0f (%.1fx)", table$derivatives_200_ns,
                                  table$derivatives_200_ns / typical),
        derivatives_2000 = sprintf("%.0f (%.1fx)", table$derivatives_ns,
                                   table$derivatives_ns / typical),
        zeros = round(table$zeros_ns), mgcv = round(table$mgcv_ns),
        mgcv_per_200 = round(table$mgcv_ns / table$derivatives_200_ns, 1),
        mgcv_per_2000 = round(table$mgcv_ns / table$derivatives_ns, 1),
        build_ms = round(table$build_ms, 1))
    cat(sprintf("\n%s: typical density element %.1f ns\n", label, typical))
    print(shown, row.names = FALSE)
    cat(sprintf(paste("within 5x typical: derivatives 200 a call %d of %d (at most %.1fx),",
                      "2000 a call %d (at most %.1fx); density within 3x: %d (at most %.1fx);",
                      "mgcv at least 5x slower: %d (200 a call), %d (2000 a call)\n"),
                sum(table$derivatives_200_ns <= 5 * typical), nrow(table),
                max(table$derivatives_200_ns) / typical,
                sum(table$derivatives_ns <= 5 * typical), max(table$derivatives_ns) / typical,
                sum(table$density_ns <= 3 * typical), max(table$density_ns) / typical,
                sum(table$mgcv_ns >= 5 * table$derivatives_200_ns),
                sum(table$mgcv_ns >= 5 * table$derivatives_ns)))
}
report("From R, a default process", default_memory)
if (!is.null(reused_memory)) {
    report("From R, freed memory kept by the allocator", reused_memory)
} else {
    cat("\n(the child process with freed memory kept did not run)\n")
}
if (has_c) {
    cat(sprintf("\nThrough the C interface: typical density element %.1f ns\n", c_typical))
    shown <- data.frame(
        power = default_memory$table$power, lambda = default_memory$table$lambda,
        density = sprintf("%.0f (%.1fx)", c_table$c_density_ns, c_table$c_density_ns / c_typical),
        derivatives = sprintf("%.0f (%.1fx)", c_table$c_derivatives_ns,
                              c_table$c_derivatives_ns / c_typical),
        derivatives_per_r_typical = round(c_table$c_derivatives_ns / default_memory$typical, 1))
    print(shown, row.names = FALSE)
    cat(sprintf(paste("within 5x the C typical element: derivatives %d of %d (at most %.1fx);",
                      "within 5x R's: %d; density within 3x: %d (at most %.1fx)\n"),
                sum(c_table$c_derivatives_ns <= 5 * c_typical), nrow(c_table),
                max(c_table$c_derivatives_ns) / c_typical,
                sum(c_table$c_derivatives_ns <= 5 * default_memory$typical),
                sum(c_table$c_density_ns <= 3 * c_typical),
                max(c_table$c_density_ns) / c_typical))
}
