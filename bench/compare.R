# Times pelmora beside the other Tweedie implementations, in one run on one
# machine, and prints a table of time per element and of each peer's time
# relative to pelmora's. Run from the source tree after installing pelmora:
#   Rscript bench/compare.R [main|family|lambda|all] [power ...]
# "main" (the default) times the workloads below, the growth in n and peak
# memory; "family" the powers 2.5 and 3.5, above 2, and draws at power 2.5
# across Poisson-like means; "lambda" scans Poisson means from 1e2 to 1e12
# at powers 1.05, 1.5 and 1.95 (mean 1, the dispersion set by lambda), or at
# the powers given.
# Times are medians of repeated runs (5 for calls under 0.1 s, 3 under 1 s,
# otherwise one run). A peer
# too slow to run on the whole workload in a few seconds is timed on the
# workload's first elements, and the table gives how many.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
bench_dir <- dirname(normalizePath(script))
source(file.path(bench_dir, "peers.R"))
suppressPackageStartupMessages(library(pelmora))
peers <- load_peers()

# Median time of one call of f. Calls shorter than the clock's resolution are
# timed in batches of repeats.
median_seconds <- function(f) {
    first <- system.time(f())[["elapsed"]]
    repeats <- if (first < 0.05) ceiling(0.05 / max(first, 1e-4)) else 1
    times <- if (first < 0.1) 5 else if (first < 1) 3 else 1
    batch <- function(i) system.time(for (r in seq_len(repeats)) f())[["elapsed"]] / repeats
    median(vapply(seq_len(times), batch, numeric(1)))
}

# One column per element: x (or probabilities), mean, dispersion, power.
subset_workload <- function(w, n) lapply(w, function(v) if (length(v) > 1) v[seq_len(n)] else v)

# Peers that take one power (and, for mgcv, one dispersion) per call are
# called once per distinct value, as a user would have to.
by_parameters <- function(f) function(w) {
    if (length(w$power) == 1 && length(w$dispersion) == 1) return(f(w))
    n <- max(lengths(w))
    w <- lapply(w, rep_len, n)
    groups <- split(seq_len(n), paste(w$power, w$dispersion))
    out <- numeric(n)
    for (g in groups) out[g] <- f(subset_workload_at(w, g))
    out
}
subset_workload_at <- function(w, at) {
    list(x = w$x[at], mean = w$mean[at], dispersion = w$dispersion[at][1], power = w$power[at][1])
}

implementations <- list(
    density = list(
        pelmora = function(w) dtweedie(w$x, w$mean, w$dispersion, w$power),
        mgcv = by_parameters(function(w) {
            exp(mgcv::ldTweedie(w$x, w$mean, p = w$power, phi = w$dispersion)[, 1])
        }),
        tweedie = by_parameters(function(w) {
            tweedie::dtweedie(w$x, mu = w$mean, phi = w$dispersion, power = w$power)
        })
    ),
    distribution = list(
        pelmora = function(w) ptweedie(w$x, w$mean, w$dispersion, w$power),
        tweedie = by_parameters(function(w) {
            tweedie::ptweedie(w$x, mu = w$mean, phi = w$dispersion, power = w$power)
        })
    ),
    # Draws: w$x gives only their number.
    draws = list(
        pelmora = function(w) rtweedie(length(w$x), w$mean, w$dispersion, w$power),
        tweedie = by_parameters(function(w) {
            tweedie::rtweedie(length(w$x), mu = w$mean, phi = w$dispersion, power = w$power)
        })
    ),
    quantile = list(
        pelmora = function(w) qtweedie(w$x, w$mean, w$dispersion, w$power),
        tweedie = by_parameters(function(w) {
            tweedie::qtweedie(w$x, mu = w$mean, phi = w$dispersion, power = w$power)
        })
    )
)

set.seed(2026)
typical_y <- rtweedie(1e6, 1, 1, 1.5)
workloads <- list(
    list("typical (p 1.5, mean 1, phi 1)", c("density", "distribution"),
         list(x = typical_y, mean = 1, dispersion = 1, power = 1.5)),
    list("typical (p 1.5, mean 1, phi 1)", "quantile",
         list(x = runif(1e5), mean = 1, dispersion = 1, power = 1.5)),
    list("power near 1 (p 1.05)", c("density", "distribution"),
         list(x = rtweedie(1e5, 1, 1, 1.05), mean = 1, dispersion = 1, power = 1.05)),
    list("power near 2 (p 1.95)", c("density", "distribution"),
         list(x = rtweedie(1e5, 1, 1, 1.95), mean = 1, dispersion = 1, power = 1.95)),
    list("large mean, small phi (mean 1e4, phi 0.01, lambda 2e4)", c("density", "distribution"),
         list(x = rtweedie(1e4, 1e4, 0.01, 1.5), mean = 1e4, dispersion = 0.01, power = 1.5)),
    list("all-distinct powers (1.05 to 1.95)", c("density", "distribution"),
         list(x = rgamma(1e5, 1), mean = 1, dispersion = 1, power = runif(1e5, 1.05, 1.95))),
    list("x from 1e-3 to 1e6 (mean 1, phi 1, p 1.5)", c("density", "distribution"),
         list(x = 10^seq(-3, 6, length.out = 1e5), mean = 1, dispersion = 1, power = 1.5))
)

# Time of f on workload w, per element, with the number of elements timed:
# trials on 1, 10, 100, ... elements, until one takes 0.05 s, decide whether
# the whole workload fits in about 20 s, and otherwise how many elements take
# about 5 s.
time_per_element <- function(f, w) {
    n <- max(lengths(w))
    # The first element alone, under a time limit: some peers take seconds to
    # hours per element at large Poisson means. Such calls are timed once.
    trial_n <- 1
    trial <- subset_workload(w, trial_n)
    first_seconds <- system.time(result <- tryCatch({
        setTimeLimit(elapsed = 60, transient = TRUE)
        on.exit(setTimeLimit(elapsed = Inf))
        f(trial)
    }, error = function(e) e))[["elapsed"]]
    setTimeLimit(elapsed = Inf)
    if (inherits(result, "error")) {
        note <- if (grepl("time limit", conditionMessage(result))) "over 60 s per element" else
            conditionMessage(result)
        return(list(seconds = NA, n = 0, note = note))
    }
    if (all(is.na(result))) return(list(seconds = NA, n = 0, note = "no answer (all NA)"))
    if (first_seconds >= 2) return(list(seconds = first_seconds, n = 1, note = ""))
    trial_n <- min(n, 10)
    trial <- subset_workload(w, trial_n)
    repeat {
        trial_seconds <- system.time(result <- tryCatch(f(trial), error = function(e) e))[["elapsed"]]
        if (inherits(result, "error")) {
            return(list(seconds = NA, n = 0, note = paste("error:", conditionMessage(result))))
        }
        if (trial_seconds >= 0.05 || trial_n == n) break
        trial_n <- min(n, trial_n * 10)
        trial <- subset_workload(w, trial_n)
    }
    timed_n <- if (trial_seconds * n / trial_n <= 20) n else
        max(trial_n, min(n, floor(5 * trial_n / max(trial_seconds, 1e-3))))
    w <- subset_workload(w, timed_n)
    seconds <- tryCatch(median_seconds(function() f(w)), error = function(e) e)
    if (inherits(seconds, "error")) {
        return(list(seconds = NA, n = 0, note = paste("error:", conditionMessage(seconds))))
    }
    list(seconds = seconds / timed_n, n = timed_n, note = "")
}

format_time <- function(seconds) {
    ifelse(is.na(seconds), "-", ifelse(seconds >= 1e-3, sprintf("%.2f ms", seconds * 1e3),
                                       sprintf("%.3g us", seconds * 1e6)))
}

cat(sprintf("pelmora %s; peers: mgcv %s, tweedie %s; R %s; %s\n\n",
            packageVersion("pelmora"), peer_version("mgcv"), peer_version("tweedie"),
            getRversion(), sessionInfo()$running))
sections <- commandArgs(trailingOnly = TRUE)
sections <- if (length(sections) == 0) "main" else sections[1]
if (sections == "all") sections <- c("main", "family", "lambda")

# Powers above 2 (the tilted positive stable members), beside tweedie, the
# one peer that has them. mgcv's density covers powers 1 to 2 only.
family_workloads <- list()
# At dispersion 1e-3 the laws are concentrated (their tails come from the
# tilted saddle-point expansion).
for (power in c(2.5, 3.5)) {
    for (phi in c(1, 1e-3)) {
        label <- sprintf("power %.1f (mean 1, phi %g)", power, phi)
        family_workloads[[length(family_workloads) + 1]] <- list(
            label, c("density", "distribution"),
            list(x = rtweedie(1e4, 1, phi, power), mean = 1, dispersion = phi, power = power),
            skip = "mgcv density")
        family_workloads[[length(family_workloads) + 1]] <- list(
            label, "quantile", list(x = runif(1000), mean = 1, dispersion = phi, power = power))
    }
}
# Draws at Poisson-like means lambda = 1 / ((p - 2) phi) from 1 to 1e6.
for (lambda in c(1, 1e2, 1e4, 1e6)) {
    family_workloads[[length(family_workloads) + 1]] <- list(
        sprintf("power 2.5, lambda %g (mean 1)", lambda), "draws",
        list(x = numeric(1e4), mean = 1, dispersion = 1 / (0.5 * lambda), power = 2.5))
}
if ("family" %in% sections) {
    workloads <- if ("main" %in% sections) c(workloads, family_workloads) else family_workloads
}

if ("lambda" %in% sections) {
    # The typical density first, the cost each row is compared with.
    lambda_workloads <- if ("main" %in% sections) list() else list(
        list("typical (p 1.5, mean 1, phi 1)", "density",
             list(x = typical_y, mean = 1, dispersion = 1, power = 1.5)))
    scan_powers <- commandArgs(trailingOnly = TRUE)[-1]
    scan_powers <- if (length(scan_powers) > 0) as.numeric(scan_powers) else c(1.05, 1.5, 1.95)
    for (power in scan_powers) {
        for (lambda in c(1e2, 1e4, 1e6, 1e9, 1e12)) {
            dispersion <- 1 / ((2 - power) * lambda)
            label <- sprintf("lambda %g, p %.2f", lambda, power)
            # Near power 1 tweedie's density sums a series whose length grows
            # with lambda: 11 s for one element at lambda 1e9 and power 1.05,
            # and it cannot be interrupted; it is not timed from there on.
            lambda_workloads[[length(lambda_workloads) + 1]] <- list(
                label, c("density", "distribution"),
                list(x = rtweedie(1000, 1, dispersion, power), mean = 1,
                     dispersion = dispersion, power = power),
                skip = if (lambda >= 1e9 && power < 1.1) "tweedie density")
            lambda_workloads[[length(lambda_workloads) + 1]] <- list(
                label, "quantile",
                list(x = runif(1000), mean = 1, dispersion = dispersion, power = power))
        }
    }
    workloads <- if ("main" %in% sections) c(workloads, lambda_workloads) else lambda_workloads
}

rows <- list()
for (workload in workloads) {
    for (kind in workload[[2]]) {
        row <- list(workload = workload[[1]], call = kind, n = max(lengths(workload[[3]])))
        timings <- list()
        for (name in names(implementations[[kind]])) {
            if (name != "pelmora" && !isTRUE(peers[name])) {
                timings[[name]] <- list(seconds = NA, n = 0, note = "missing")
                next
            }
            if (paste(name, kind) %in% workload$skip) {
                timings[[name]] <- list(seconds = NA, n = 0,
                                        note = if (name == "mgcv") "not available for this power" else
                                            "not timed (over 10 s per element)")
                next
            }
            timings[[name]] <- time_per_element(implementations[[kind]][[name]], workload[[3]])
        }
        row$timings <- timings
        rows[[length(rows) + 1]] <- row
        own <- timings$pelmora$seconds
        peer_text <- vapply(setdiff(names(timings), "pelmora"), function(name) {
            t <- timings[[name]]
            if (is.na(t$seconds)) return(sprintf("%s %s", name, t$note))
            sprintf("%s %s (x%.1f%s)", name, format_time(t$seconds), t$seconds / own,
                    if (t$n < row$n) sprintf(", on %d", t$n) else "")
        }, character(1))
        cat(sprintf("| %s | %s | %g | %s | %s |\n", row$workload, kind, row$n,
                    format_time(own), paste(peer_text, collapse = " | ")))
    }
}

if (!"main" %in% sections) quit(save = "no")

cat("\nTime per element as n grows (typical workload; n = 1e3, 1e4, 1e5, 1e6):\n")
for (kind in c("density", "distribution")) {
    per_element <- vapply(c(1e3, 1e4, 1e5, 1e6), function(n) {
        w <- list(x = typical_y[seq_len(n)], mean = 1, dispersion = 1, power = 1.5)
        median_seconds(function() implementations[[kind]]$pelmora(w)) / n
    }, numeric(1))
    cat(sprintf("| %s | %s |\n", kind, paste(format_time(per_element), collapse = " | ")))
}

# Peak resident memory of a fresh R process making the largest calls.
peak_memory <- function(code) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
    as.numeric(out[length(out)])
}
cat("\nPeak resident memory of a fresh R process (MB):\n")
for (call in c("dtweedie", "ptweedie")) {
    code <- sprintf(paste(
        "suppressPackageStartupMessages(library(pelmora)); set.seed(1);",
        "y <- rtweedie(1e6, 1, 1, 1.5); invisible(%s(y, 1, 1, 1.5));",
        "hwm <- grep('VmHWM', readLines('/proc/self/status'), value = TRUE);",
        "cat(as.numeric(gsub('[^0-9]', '', hwm)) / 1024, '\\n')"), call)
    baseline <- sub(sprintf("invisible\\(%s\\(y, 1, 1, 1.5\\)\\);", call), "", code)
    cat(sprintf("| %s, 1e6 elements | %.0f (the same process without the call: %.0f) |\n",
                call, peak_memory(code), peak_memory(baseline)))
}
