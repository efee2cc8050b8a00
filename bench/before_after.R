# Times the README's rows with two installed builds of pelmora side by side,
# in one run on one machine, so that a change can be shown to leave nothing
# slower:
#   Rscript bench/before_after.R BEFORE_LIBRARY AFTER_LIBRARY [rounds]
# where each library holds one build (R CMD INSTALL --library=DIR on a
# checkout of each commit). Every round runs each row once per build, each
# in a fresh R process, the builds alternating; the table gives each build's
# fastest round, per element, and after / before. The data come from base
# R's generators (the compound law drawn as its Poisson sum of gamma
# amounts), so both builds see the same elements.
args <- commandArgs(TRUE)
if (length(args) < 2) stop("usage: Rscript bench/before_after.R BEFORE_LIBRARY AFTER_LIBRARY [rounds]")
libraries <- c(before = args[1], after = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L

# Draws of the law with power 1 < p < 2 from its compound form.
compound_draws <- "compound <- function(n, mu, phi, p) {
    lambda <- mu^(2 - p) / ((2 - p) * phi)
    counts <- rpois(n, lambda)
    rgamma(n, counts * (2 - p) / (p - 1), rate = 1 / ((p - 1) * phi * mu^(p - 1)))
}"

# label, setup, the timed call, elements per call
rows <- list(
    list("typical (p 1.5, mean 1, phi 1): density", "x <- compound(1e6, 1, 1, 1.5)", "dtweedie(x, 1, 1, 1.5)", 1e6),
    list("typical: distribution", "x <- compound(1e5, 1, 1, 1.5)", "ptweedie(x, 1, 1, 1.5)", 1e5),
    list("typical: quantile", "u <- runif(2e4)", "qtweedie(u, 1, 1, 1.5)", 2e4),
    list("power near 1 (p 1.05): density", "x <- compound(1e5, 1, 1, 1.05)", "dtweedie(x, 1, 1, 1.05)", 1e5),
    list("power near 1: distribution", "x <- compound(1e5, 1, 1, 1.05)", "ptweedie(x, 1, 1, 1.05)", 1e5),
    list("power near 2 (p 1.95): density", "x <- compound(1e5, 1, 1, 1.95)", "dtweedie(x, 1, 1, 1.95)", 1e5),
    list("power near 2: distribution", "x <- compound(1e4, 1, 1, 1.95)", "ptweedie(x, 1, 1, 1.95)", 1e4),
    list("large mean, small phi (lambda 2e4): density", "x <- compound(1e4, 1e4, 0.01, 1.5)", "dtweedie(x, 1e4, 0.01, 1.5)", 1e4),
    list("large mean, small phi: distribution", "x <- compound(1e4, 1e4, 0.01, 1.5)", "ptweedie(x, 1e4, 0.01, 1.5)", 1e4),
    list("all-distinct powers (1.05 to 1.95): density", "x <- rgamma(1e5, 1); pw <- runif(1e5, 1.05, 1.95)", "dtweedie(x, 1, 1, pw)", 1e5),
    list("all-distinct powers: distribution", "x <- rgamma(2e4, 1); pw <- runif(2e4, 1.05, 1.95)", "ptweedie(x, 1, 1, pw)", 2e4),
    list("x from 1e-3 to 1e6 (p 1.5): density", "x <- 10^runif(1e5, -3, 6)", "dtweedie(x, 1, 1, 1.5)", 1e5),
    list("x from 1e-3 to 1e6: distribution", "x <- 10^runif(1e4, -3, 6)", "ptweedie(x, 1, 1, 1.5)", 1e4),
    list("power 2.5 (mean 1, phi 1): density", "x <- rgamma(1e5, 0.5, 0.5)", "dtweedie(x, 1, 1, 2.5)", 1e5),
    list("power 2.5: distribution", "x <- rgamma(1e4, 0.5, 0.5)", "ptweedie(x, 1, 1, 2.5)", 1e4),
    list("power 2.5: quantile", "u <- runif(1e3)", "qtweedie(u, 1, 1, 2.5)", 1e3),
    list("power 3.5 (mean 1, phi 1): density", "x <- rgamma(1e5, 0.5, 0.5)", "dtweedie(x, 1, 1, 3.5)", 1e5),
    list("power 3.5: distribution", "x <- rgamma(1e4, 0.5, 0.5)", "ptweedie(x, 1, 1, 3.5)", 1e4),
    list("power 3.5: quantile", "u <- runif(1e3)", "qtweedie(u, 1, 1, 3.5)", 1e3),
    list("draws, p 1.5 (mean 1, phi 1)", "", "rtweedie(1e5, 1, 1, 1.5)", 1e5),
    list("draws, p 2.5 (mean 1, phi 1)", "", "rtweedie(1e4, 1, 1, 2.5)", 1e4),
    list("scalar dtweedie(0.7, 1, 1, 1.5)", "", "for (i in 1:2e4) dtweedie(0.7, 1, 1, 1.5)", 2e4),
    list("scalar dtweedie(0.7, 1, 1, 2.5)", "", "for (i in 1:2e4) dtweedie(0.7, 1, 1, 2.5)", 2e4),
    list("scalar ptweedie(0.7, 1, 1, 1.5)", "", "for (i in 1:2e3) ptweedie(0.7, 1, 1, 1.5)", 2e3)
)

# Seconds per element of one row with one build: setup, one call to warm
# up (per-power tables) and to size a batch of calls lasting about 0.1 s,
# then the fastest of three batches.
time_row <- function(row, library) {
    script <- tempfile(fileext = ".R")
    on.exit(unlink(script))
    writeLines(c("suppressPackageStartupMessages(library(pelmora))", "set.seed(1)",
                 compound_draws, row[[2]],
                 sprintf("f <- function() %s", row[[3]]),
                 "reps <- ceiling(0.1 / max(system.time(f())[['elapsed']], 1e-3))",
                 "batch <- function() system.time(for (i in seq_len(reps)) f())[['elapsed']] / reps",
                 "cat(min(replicate(3, batch())))"), script)
    out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE,
                   env = paste0("R_LIBS=", library))
    as.numeric(out[length(out)]) / row[[4]]
}

best <- matrix(Inf, length(rows), 2, dimnames = list(NULL, names(libraries)))
for (round in seq_len(rounds)) {
    for (r in seq_along(rows)) {
        order <- if ((round + r) %% 2 == 0) names(libraries) else rev(names(libraries))
        for (build in order) best[r, build] <- min(best[r, build], time_row(rows[[r]], libraries[[build]]))
    }
}

format_us <- function(s) if (s < 1e-3) sprintf("%.3g us", 1e6 * s) else sprintf("%.3g ms", 1e3 * s)
cat(sprintf("pelmora before (%s) and after (%s); R %s; fastest of %d rounds, per element\n\n",
            libraries[["before"]], libraries[["after"]], getRversion(), rounds))
cat("| row | before | after | after / before |\n|---|---|---|---|\n")
for (r in seq_along(rows)) {
    cat(sprintf("| %s | %s | %s | %.2f |\n", rows[[r]][[1]], format_us(best[r, "before"]),
                format_us(best[r, "after"]), best[r, "after"] / best[r, "before"]))
}
