# Chunked evaluation on a PSOCK cluster beside one call in this session:
# seconds (best of `rounds`) and speed-ups for each function, with a check
# that the chunks give the single call's values exactly.
#
#   Rscript bench/parallel.R [workers] [rounds]
library(parallel)
library(pelmora)
arguments <- commandArgs(TRUE)
workers <- if (length(arguments) >= 1) as.integer(arguments[1]) else detectCores()
rounds <- if (length(arguments) >= 2) as.integer(arguments[2]) else 3L

cluster <- makePSOCKcluster(workers)
invisible(clusterCall(cluster, function(paths) .libPaths(paths), .libPaths()))
invisible(clusterEvalQ(cluster, library(pelmora)))

set.seed(2026)
cases <- list(
    list(name = "dtweedie", fun = dtweedie, n = 1e7, first = function(n, mu) rtweedie(n, mu, 1, 1.5)),
    list(name = "ptweedie", fun = ptweedie, n = 1e6, first = function(n, mu) rtweedie(n, mu, 1, 1.5)),
    list(name = "qtweedie", fun = qtweedie, n = 1e5, first = function(n, mu) runif(n))
)
seconds <- function(f) min(replicate(rounds, system.time(f())[["elapsed"]]))
rows <- lapply(cases, function(case) {
    means <- exp(rnorm(case$n, 0, 0.5))
    first <- case$first(case$n, means)
    chunk <- cut(seq_len(case$n), workers, labels = FALSE)
    one_call <- function() case$fun(first, means, 1, 1.5)
    chunked <- function() {
        unlist(clusterMap(cluster, case$fun, split(first, chunk), split(means, chunk),
                          MoreArgs = list(dispersion = 1, power = 1.5)), use.names = FALSE)
    }
    stopifnot(identical(chunked(), one_call()))
    single <- seconds(one_call)
    parallel <- seconds(chunked)
    data.frame(function_ = case$name, elements = case$n, one_call_s = single,
               chunks_s = parallel, speed_up = round(single / parallel, 2))
})
stopCluster(cluster)
cat(sprintf("%d PSOCK workers on %d cores; values identical to the single call\n",
            workers, detectCores()))
print(do.call(rbind, rows), row.names = FALSE)
