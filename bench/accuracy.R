# Accuracy of pelmora and of the other Tweedie implementations against the
# high-precision reference values in tests/testthat/reference-values.csv,
# reference-large-lambda.csv and reference-tails.csv (made by
# tools/reference_values.R). Run from the source tree after installing pelmora:
#   Rscript bench/accuracy.R
# Prints, for each power and overall, the largest relative error of the
# log-density, the largest absolute error of the log-density (about the
# relative error of the density) and the largest absolute error of the
# distribution function; then the largest error of the log of each tail deep
# in both tails. A NaN, NA or error counts as a failure, not as an error size.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
bench_dir <- dirname(normalizePath(script))
source(file.path(bench_dir, "peers.R"))
suppressPackageStartupMessages(library(pelmora))
peers <- load_peers()

read_reference <- function(name) read.csv(file.path(bench_dir, "..", "tests", "testthat", name))
reference <- read_reference("reference-values.csv")
large <- read_reference("reference-large-lambda.csv")

# Each implementation, element by element where it takes one power per call.
per_row <- function(f) function(r) {
    vapply(seq_len(nrow(r)), function(i) {
        tryCatch(suppressWarnings(f(r$x[i], r$mean[i], r$dispersion[i], r$power[i])),
                 error = function(e) NA_real_)
    }, numeric(1))
}
log_density <- list(
    pelmora = function(r) dtweedie(r$x, r$mean, r$dispersion, r$power, log = TRUE),
    mgcv = per_row(function(x, mu, phi, p) mgcv::ldTweedie(x, mu, p = p, phi = phi)[1, 1]),
    tweedie = per_row(function(x, mu, phi, p) {
        log(tweedie::dtweedie(x, mu = mu, phi = phi, power = p))
    })
)
distribution <- list(
    pelmora = function(r) ptweedie(r$x, r$mean, r$dispersion, r$power),
    tweedie = per_row(function(x, mu, phi, p) tweedie::ptweedie(x, mu = mu, phi = phi, power = p))
)

available <- function(name) name == "pelmora" || isTRUE(peers[name])

summarise <- function(error, by) {
    failed <- tapply(!is.finite(error), by, sum)
    largest <- tapply(error, by, function(e) if (any(is.finite(e))) max(e[is.finite(e)]) else NA)
    list(largest = largest, failed = failed)
}

format_error <- function(largest, failed) {
    text <- ifelse(is.na(largest), "-", sprintf("%.1e", largest))
    ifelse(failed > 0, sprintf("%s (%d failed)", text, failed), text)
}

# The table of largest errors over the points of `set`, by the groups `by`.
error_table <- function(set, by, skip = character(0)) {
    groups <- c(levels(by), "all")
    measures <- list()
    for (name in names(log_density)) {
        if (!available(name) || name %in% skip) next
        value <- log_density[[name]](set)
        absolute <- abs(value - set$log_density)
        relative <- absolute / abs(set$log_density)
        for (measure in c("log-density, relative", "log-density, absolute")) {
            error <- if (grepl("relative", measure)) relative else absolute
            s <- summarise(c(error, error), c(as.character(by), rep("all", length(error))))
            measures[[paste(name, measure, sep = ": ")]] <-
                format_error(s$largest[groups], s$failed[groups])
        }
    }
    for (name in names(distribution)) {
        if (!available(name)) next
        error <- abs(distribution[[name]](set) - set$cdf)
        s <- summarise(c(error, error), c(as.character(by), rep("all", length(error))))
        measures[[paste(name, "distribution function, absolute", sep = ": ")]] <-
            format_error(s$largest[groups], s$failed[groups])
    }
    cat("| largest error | ", paste(groups[-length(groups)], collapse = " | "),
        " | all |\n", sep = "")
    cat("|---|", strrep("---|", length(groups)), "\n", sep = "")
    for (measure in names(measures)) {
        cat("| ", measure, " | ", paste(measures[[measure]], collapse = " | "), " |\n", sep = "")
    }
}

for (peer in c("mgcv", "tweedie")) {
    if (!available(peer)) cat("peer missing:", peer, "\n")
}

cat(sprintf("%d reference points: powers %s; means %s; dispersions %s; x from 1e-3 to 5 times the mean\n",
            nrow(reference), paste(sort(unique(reference$power)), collapse = ", "),
            paste(sort(unique(reference$mean)), collapse = ", "),
            paste(sort(unique(reference$dispersion)), collapse = ", ")))
cat(sprintf("pelmora %s; mgcv %s; tweedie %s\n\n", packageVersion("pelmora"),
            peer_version("mgcv"), peer_version("tweedie")))
error_table(reference, factor(sprintf("p %.2f", reference$power)))

lambda <- large$mean^(2 - large$power) / ((2 - large$power) * large$dispersion)
cat(sprintf("\n%d reference points at large Poisson means: powers %s; mean 1, x at the mean and at -3 and +4 standard deviations\n\n",
            nrow(large), paste(sort(unique(large$power)), collapse = ", ")))
error_table(large, factor(sprintf("lambda %.0e", lambda)))

# Tails: the log of each tail, error relative to max(1, |log|), at points deep
# in both tails. tweedie has one tail on the natural scale, so its upper tail
# is 1 - F and its logs are log() of those.
tails <- read_reference("reference-tails.csv")
tail_functions <- list(
    pelmora = function(r, lower) {
        ptweedie(r$x, r$mean, r$dispersion, r$power, lower.tail = lower, log.p = TRUE)
    },
    tweedie = function(r, lower) {
        F <- per_row(function(x, mu, phi, p) tweedie::ptweedie(x, mu = mu, phi = phi, power = p))(r)
        log(if (lower) F else 1 - F)
    }
)
by <- factor(sprintf("p %.2f", tails$power))
groups <- c(levels(by), "all")
cat(sprintf("\n%d reference points deep in both tails: logs of F and S to -1e5; powers %s; means %s; dispersions %s\n\n",
            nrow(tails), paste(sort(unique(tails$power)), collapse = ", "),
            paste(sort(unique(tails$mean)), collapse = ", "),
            paste(sort(unique(tails$dispersion)), collapse = ", ")))
cat("| largest error | ", paste(groups[-length(groups)], collapse = " | "), " | all |\n", sep = "")
cat("|---|", strrep("---|", length(groups)), "\n", sep = "")
for (name in names(tail_functions)) {
    if (!available(name)) next
    for (lower in c(TRUE, FALSE)) {
        truth <- if (lower) tails$log_lower else tails$log_upper
        error <- abs(tail_functions[[name]](tails, lower) - truth) / pmax(1, abs(truth))
        s <- summarise(c(error, error), c(as.character(by), rep("all", length(error))))
        cat(sprintf("| %s: log %s tail | %s |\n", name, if (lower) "lower" else "upper",
                    paste(format_error(s$largest[groups], s$failed[groups]), collapse = " | ")))
    }
}

# Powers above 2, against Feller's series in MPFR (reference-stable.csv:
# points where the series could be summed; their distribution function from
# the reference upper tail). mgcv's density covers powers 1 to 2 only.
stable <- read_reference("reference-stable.csv")
stable <- stable[!is.na(stable$log_density) & !is.na(stable$log_upper), ]
stable$cdf <- -expm1(stable$log_upper)
cat(sprintf("\n%d reference points above power 2: powers %s; means %s; dispersions %s; x from 0.01 to 10 times the mean\n\n",
            nrow(stable), paste(sort(unique(stable$power)), collapse = ", "),
            paste(sort(unique(stable$mean)), collapse = ", "),
            paste(sort(unique(stable$dispersion)), collapse = ", ")))
error_table(stable, factor(sprintf("p %.2f", stable$power),
                           levels = sprintf("p %.2f", sort(unique(stable$power)))), skip = "mgcv")
