# Fitting the power and dispersion of a claims model: pelmora's
# tweedie_profile() beside the CRAN package tweedie's tweedie.profile(), on
# the same data and the same grid of powers, and mgcv's gam() with tw(), in
# one run.
#
#   Rscript bench/fitting.R [rows] [library of tweedie]
#
# The data are insuranceData's dataCar (67856 policies, 93% without a claim;
# every k-th row for `rows` < 67856), claim cost on vehicle body, age category
# and area with log exposure as an offset, log link. tweedie.profile() fits
# the glm at each power and then the dispersion by maximum likelihood with
# its own density (series method); tweedie_profile() evaluates the same grid
# alone (maximize = FALSE: the same work), and then again also maximising over
# the power and finding the likelihood-ratio interval, which
# tweedie.profile() does not do here.
#
# Times follow bench/compare.R: the median of 3 runs for a call under 1 s,
# one run otherwise. The first call of a session also grows R's heap, which
# the later calls find grown; its time is printed too.
arguments <- commandArgs(TRUE)
rows <- if (length(arguments) >= 1) as.numeric(arguments[1]) else 67856
peer_library <- if (length(arguments) >= 2) arguments[2] else "bench/.peer-library"
suppressPackageStartupMessages({
    library(pelmora)
    # Not attached: tweedie 3.1 has a tweedie_profile() of its own.
    loadNamespace("tweedie", lib.loc = c(peer_library, .libPaths()))
    # Both fit their glms with statmod's family: its loading is timed for
    # neither.
    loadNamespace("statmod")
})
data("dataCar", package = "insuranceData")
cars <- dataCar[seq(1, nrow(dataCar), by = max(1, floor(nrow(dataCar) / rows))), ]
cars$log_exposure <- log(cars$exposure)
grid <- seq(1.3, 1.8, by = 0.1)

peer_time <- system.time(peer <- tweedie::tweedie.profile(
    claimcst0 ~ veh_body + agecat + area + offset(log_exposure), p.vec = grid, data = cars,
    link.power = 0, do.smooth = FALSE, do.plot = FALSE, do.ci = FALSE, method = "series",
    verbose = FALSE))[["elapsed"]]
formula <- claimcst0 ~ veh_body + agecat + area + offset(log_exposure)
# Elapsed seconds of code, evaluated in the caller: one run, or the median of
# 3 when the first takes under 1 s; the first run's time is attached.
timed <- function(code) {
    code <- substitute(code)
    once <- function() system.time(eval(code, parent.frame(3)))[["elapsed"]]
    first <- once()
    seconds <- if (first < 1) stats::median(c(first, once(), once())) else first
    structure(seconds, first = first)
}
grid_time <- timed(own_grid <- pelmora::tweedie_profile(
    formula, data = cars, interval = range(grid), grid = grid, maximize = FALSE))
own_time <- timed(own <- pelmora::tweedie_profile(
    formula, data = cars, interval = range(grid), grid = grid))

cat(sprintf("%d policies, %.1f%% without a claim; grid of %d powers %s\n", nrow(cars),
            100 * mean(cars$claimcst0 == 0), length(grid), paste(grid, collapse = " ")))
on_grid <- own$profile[match(round(grid, 8), round(own$profile$power, 8)), ]
print(data.frame(power = grid, tweedie_logLik = peer$L, pelmora_logLik = on_grid$logLik,
                 tweedie_phi = peer$phi, pelmora_phi = on_grid$dispersion), digits = 10)
cat(sprintf("tweedie.profile, the grid: %.2f s\n", peer_time))
cat(sprintf("tweedie_profile, the grid (maximize = FALSE): %.2f s, ratio %.1f (first call %.2f s)\n",
            grid_time, peer_time / grid_time, attr(grid_time, "first")))
cat(sprintf("tweedie_profile, grid + maximum + interval (%d powers): %.2f s, ratio %.1f\n",
            nrow(own$profile), own_time, peer_time / own_time))
print(own)

# Beside mgcv's gam() with tw(), which estimates the power in (1.01, 1.99)
# with the coefficients (its default interval, the same as
# tweedie_profile()'s): the whole data, and the policies with a claim alone
# (a response without zeros, whose maximum lies at 2 or beyond, so both end
# at the interval's upper end; tweedie_profile() is also timed over 1.5 to
# 5, where it finds the maximum). Times are medians as above.
suppressPackageStartupMessages(library(mgcv))
# Elapsed seconds of f(), as timed() measures them; its last value is kept
# in `last`.
timed_call <- function(f) {
    once <- function() system.time(last <<- f())[["elapsed"]]
    last <- NULL
    first <- once()
    seconds <- if (first < 1) stats::median(c(first, once(), once())) else first
    list(seconds = seconds, value = last)
}
compare_with_mgcv <- function(label, formula, data, interval = c(1.01, 1.99)) {
    mgcv_run <- timed_call(function() gam(formula, family = tw(), data = data))
    own_run <- timed_call(function() suppressWarnings(
        pelmora::tweedie_profile(formula, data = data, interval = interval)))
    mgcv_time <- mgcv_run$seconds
    own_time <- own_run$seconds
    mgcv_fit <- mgcv_run$value
    own_fit <- own_run$value
    cat(sprintf(paste("%s (%d rows): gam(tw()) %.2f s, power %.4f, logLik %.3f;",
                      "tweedie_profile over [%g, %g] %.2f s, power %.4f, logLik %.3f;",
                      "mgcv / pelmora time %.1f\n"),
                label, nrow(data), mgcv_time, mgcv_fit$family$getTheta(TRUE),
                as.numeric(logLik(mgcv_fit)), interval[1], interval[2], own_time,
                own_fit$power, own_fit$logLik, mgcv_time / own_time))
}
compare_with_mgcv("all policies", formula, cars)
claimed <- cars[cars$claimcst0 > 0, ]
claimed_formula <- claimcst0 ~ veh_body + agecat + area
compare_with_mgcv("policies with a claim", claimed_formula, claimed)
above_time <- timed(above <- pelmora::tweedie_profile(claimed_formula, data = claimed,
                                                      interval = c(1.5, 5)))
cat(sprintf("policies with a claim, tweedie_profile over [1.5, 5]: %.2f s, power %.4f [%.4f, %.4f], logLik %.3f\n",
            above_time, above$power, above$ci[1], above$ci[2], above$logLik))
