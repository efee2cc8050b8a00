# The functions are elementwise and stateless: a long vector cut into chunks
# and evaluated on the workers of a PSOCK cluster (the same code runs on a
# cluster of hosts) gives the single call's values exactly, whatever the
# chunks, with per-element parameters split alongside.
test_that("chunks evaluated on a PSOCK cluster give the single call's values", {
    skip_if_not_installed("parallel")
    cluster <- parallel::makePSOCKcluster(2L)
    on.exit(parallel::stopCluster(cluster), add = TRUE)
    parallel::clusterCall(cluster, function(paths) .libPaths(paths), .libPaths())

    set.seed(5)
    n <- 20011
    means <- exp(rnorm(n, 0, 1))
    powers <- sample(c(1.05, 1.5, 1.95), n, replace = TRUE)
    claims <- rtweedie(n, means, 0.5, powers)
    probabilities <- c(runif(n - 3), 0, 1, NA)
    # Uneven chunks, more of them than workers.
    chunk <- findInterval(seq_len(n), c(1, 17, 5000, 5001, 15000))
    chunked <- function(fun, first, ...) {
        pieces <- parallel::clusterMap(cluster, fun, split(first, chunk), split(means, chunk),
                                       0.5, split(powers, chunk), MoreArgs = list(...))
        unlist(pieces, use.names = FALSE)
    }
    expect_identical(chunked(pelmora::dtweedie, claims, log = TRUE),
                     dtweedie(claims, means, 0.5, powers, log = TRUE))
    expect_identical(chunked(pelmora::ptweedie, claims, lower.tail = FALSE),
                     ptweedie(claims, means, 0.5, powers, lower.tail = FALSE))
    expect_identical(chunked(pelmora::qtweedie, probabilities),
                     qtweedie(probabilities, means, 0.5, powers))
})
