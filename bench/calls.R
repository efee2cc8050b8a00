# The cost of a call's shape beside the cost of its elements, in one run:
#   - from R, one scalar call of dtweedie() against one of dgamma() (and of
#     mgcv's ldTweedie() and tweedie's dtweedie()), at powers 1.5 and 2.5;
#   - from C, one call per element of pelmora_dtweedie() and
#     pelmora_ptweedie() against the array forms, per element (through the
#     test client package in tests/client, installed here into a temporary
#     library);
#   - a density call whose elements all have their own power against one
#     power for the same x.
# Run from the source tree after installing pelmora:
#   Rscript bench/calls.R
suppressPackageStartupMessages(library(pelmora))

best_seconds <- function(f, times = 5) min(replicate(times, system.time(f())[["elapsed"]]))
per_call <- function(f, calls = 20000) {
    1e6 * best_seconds(function() for (i in seq_len(calls)) f()) / calls
}

cat("## Scalar calls from R (us a call, best of 5 runs of 20000 calls)\n\n")
dgamma_us <- per_call(function() dgamma(0.7, 1, 1))
rows <- list(c("dgamma(0.7, 1, 1)", dgamma_us))
for (p in c(1.5, 2.5)) {
    us <- per_call(function() dtweedie(0.7, 1, 1, p))
    rows[[length(rows) + 1]] <- c(sprintf("dtweedie(0.7, 1, 1, %g)", p), us)
}
if (requireNamespace("mgcv", quietly = TRUE)) {
    rows[[length(rows) + 1]] <- c("mgcv::ldTweedie(0.7, 1, 1.5, 1)",
                                  per_call(function() mgcv::ldTweedie(0.7, 1, p = 1.5, phi = 1)))
}
if (requireNamespace("tweedie", quietly = TRUE)) {
    for (p in c(1.5, 2.5)) {
        rows[[length(rows) + 1]] <- c(sprintf("tweedie::dtweedie(0.7, 1, 1, %g)", p),
                                      per_call(function() {
                                          tweedie::dtweedie(0.7, mu = 1, phi = 1, power = p)
                                      }, calls = 500))
    }
}
for (row in rows) {
    us <- as.numeric(row[2])
    cat(sprintf("| %s | %.2f us | %.1f x dgamma |\n", row[1], us, us / dgamma_us))
}

cat("\n## From C: one call per element against the array form (us an element)\n\n")
library_dir <- tempfile("client-library")
dir.create(library_dir)
client <- file.path("tests", "client")
installed <- system2(file.path(R.home("bin"), "R"),
                     c("CMD", "INSTALL", paste0("--library=", library_dir), client),
                     stdout = FALSE, stderr = FALSE) == 0
if (installed) {
    evaluate <- getFromNamespace("evaluate", loadNamespace("pelmoraclient", lib.loc = library_dir))
    set.seed(2026)
    y <- rtweedie(2e5, 1, 1, 1.5)
    for (f in c("d", "p")) {
        m <- if (f == "d") length(y) else 2e4
        # Full-length arguments made before the clock starts, so that both
        # forms time the C interface alone.
        x <- y[1:m]
        ones <- rep(1, m)
        power <- rep(1.5, m)
        # (Repeated calls, so that each timing spans many clock ticks.)
        reps <- if (f == "d") 10 else 1
        array <- 1e6 * best_seconds(function() {
            for (r in seq_len(reps)) evaluate(f, x, ones, ones, power)
        }) / (reps * m)
        single <- 1e6 * best_seconds(function() {
            for (r in seq_len(reps)) evaluate(f, x, ones, ones, power, single = TRUE)
        }) / (reps * m)
        cat(sprintf("| pelmora_%stweedie (p 1.5, mean 1, phi 1) | array %.4f us | one call per element %.4f us | x%.1f |\n",
                    f, array, single, single / array))
    }
} else {
    cat("(the client package did not install: skipped)\n")
}

cat("\n## Every element its own power (density, x ~ Exp(1), mean 1, phi 1)\n\n")
set.seed(7)
x <- rgamma(1e5, 1)
powers <- runif(1e5, 1.05, 1.95)
one <- 1e6 * best_seconds(function() dtweedie(x, 1, 1, 1.5)) / length(x)
distinct <- 1e6 * best_seconds(function() dtweedie(x, 1, 1, powers), times = 3) / length(x)
cat(sprintf("| one power (1.5) | %.3f us |\n| all-distinct powers (1.05 to 1.95) | %.3f us | x%.0f |\n",
            one, distinct, distinct / one))
