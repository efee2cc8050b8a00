# Powers outside (1, 2) for the quantile function (the density and the
# distribution function of every power are compiled: src/family.cpp). The compound
# Poisson-gamma routines serve 1 < p < 2 (and missing powers); the other
# members of the family are dispatched here, element by element:
#   p = 0: normal with mean mu and variance phi;
#   p = 1: phi times a Poisson count with mean mu / phi, on {0, phi, 2 phi, ...};
#   p = 2: gamma with shape 1 / phi and scale mu phi;
#   every p > 2: the tilted positive stable laws, by routines of their own
#   (stable.cpp), p = 3 (the inverse Gaussian) among them: its closed forms
#   overflow or cancel in the far tails and for concentrated laws, where the
#   stable routines stay exact; only its draws use the closed form.
# Any other power gives NaN: 0 < p < 1 has no Tweedie distribution, and the
# members with p < 0 (supported on the whole line, with no finite density
# formula in use) and p > 1e6 (see largest_stable_power) are not provided.

closed_form_powers <- c(0, 1, 2)

# TRUE when some element has one of the closed-form powers or a power above 2.
# Only numeric powers are looked at: the routines have already coerced or
# refused the others.
needs_regimes <- function(power) {
    if (length(power) == 1 && is.double(power)) {
        return(!is.na(power) && (power == 0 || power == 1 || power >= 2))
    }
    (is.double(power) || is.integer(power)) &&
        (any(power %in% closed_form_powers) || any(power > 2, na.rm = TRUE))
}

# The routines' values (already checked, recycled and NaN outside 1 < p < 2)
# with the elements of powers 0, 1, 2 and 3 and valid parameters replaced by
# their closed forms, closed(p, first, mean, dispersion), and those of the
# other powers above 2 by stable(first, mean, dispersion, power).
with_closed_forms <- function(values, first, mean, dispersion, power, closed, stable) {
    n <- length(values)
    if (n == 0) return(values)
    as_double <- function(v) suppressWarnings(as.double(v))
    first <- as_double(first)
    mean <- as_double(mean)
    dispersion <- as_double(dispersion)
    power <- as_double(power)
    # Regimes are chosen on the arguments as given: a single power, mean or
    # dispersion (the usual case) is looked at once, not once per element.
    positions <- function(selected) {
        if (length(selected) == 1) return(if (isTRUE(selected)) seq_len(n) else integer(0))
        which(rep_len(selected, n))
    }
    pick <- function(v, at) if (length(v) == 1) rep(v, length(at)) else rep_len(v, n)[at]
    for (p in intersect(closed_form_powers, power)) {
        at <- positions(power == p & closed_form_valid(p, mean, dispersion))
        if (length(at) > 0) {
            values[at] <- suppressWarnings(closed(p, pick(first, at), pick(mean, at),
                                                  pick(dispersion, at)))
        }
    }
    if (any(stable_member(power))) {
        missing <- is.na(mean) | is.na(dispersion)
        at <- positions(stable_member(power) & !missing &
                            closed_form_valid(2.5, mean, dispersion))
        if (length(at) > 0) {
            # Single parameters stay single: the routines recycle them.
            keep <- function(v) if (length(v) == 1) v else rep_len(v, n)[at]
            values[at] <- stable(pick(first, at), keep(mean), keep(dispersion), keep(power))
        }
        # A missing mean or dispersion gives NA (NaN for NaN), as the
        # routines do for the other members: their sum carries which.
        gone <- positions(stable_member(power) & missing)
        if (length(gone) > 0) values[gone] <- pick(mean, gone) + pick(dispersion, gone)
    }
    values
}

# Powers served by the stable routines: above 2 and up to
# largest_stable_power. The stable law then lies within about 1/p of one
# point on the log scale, and the rounding of the doubles that place it
# (x, and the nodes of Zolotarev's integral) moves log f by about p times
# the machine epsilon: the density integrates to 1 within 5e-13 at power
# 1e6, 2e-11 at 1e7 and 4e-9 at 1e8. Beyond 1e6 the powers give NaN.
largest_stable_power <- 1e6
stable_member <- function(power) {
    !is.na(power) & power > 2 & power <= largest_stable_power
}

# Parameters of a distribution for power p (missing ones pass, to give NA).
closed_form_valid <- function(p, mean, dispersion) {
    is.na(mean) | is.na(dispersion) |
        (dispersion > 0 & dispersion < Inf & mean < Inf &
             (if (p == 0) mean > -Inf else if (p == 1) mean >= 0 else mean > 0))
}

# log P(N <= k) (log P(N > k) for the upper tail) of a Poisson count N with
# mean m: R's ppois(), the gamma law's tail, at every mean up to the largest
# double.
poisson_log_tail <- function(k, m, lower_tail) {
    suppressWarnings(stats::ppois(k, m, lower.tail = lower_tail, log.p = TRUE))
}

# Poisson quantiles: the smallest count k with P(N <= k) >= prob (with
# P(N > k) <= prob for the upper tail). R's qpois() compares tails on the
# natural scale, where subnormal probabilities keep few digits and its
# search stops counts off (by thousands at a Poisson mean of 4e6), and it
# answers Inf for log-probabilities within 1e-16 of 0. Its count is taken as
# a start and settled on the log scale, in the tail where the target keeps
# its digits: counts on either side found by doubling steps, then bisection.
# Beyond 2^53 the counts are the doubles, so the steps start at their
# spacing; both searches end within about 2100 halvings or doublings.
poisson_quantile <- function(prob, m, lower_tail, log_p) {
    n <- max(length(prob), length(m))
    prob <- rep_len(prob, n)
    m <- rep_len(m, n)
    k <- stats::qpois(prob, m, lower.tail = lower_tail, log.p = log_p)
    log_prob <- if (log_p) prob else log(prob)
    at <- which(!is.na(log_prob) & log_prob < 0 & log_prob > -Inf &
                    !is.na(m) & m > 0 & m < Inf)
    if (length(at) == 0) return(k)
    # In the tail named by `upper`, `reached(k)` is TRUE from the quantile on.
    # An element whose tail ppois() cannot give (NaN from Poisson means of
    # 2^1023 on) is marked `failed` and has no quantile here: NaN, as its
    # distribution function.
    flip <- log_prob[at] > log(0.5)
    target <- ifelse(flip, log(-expm1(log_prob[at])), log_prob[at])
    upper <- flip == lower_tail
    mean <- m[at]
    failed <- logical(length(at))
    reached <- function(count, i) {
        u <- upper[i]
        tail <- numeric(length(i))
        tail[u] <- poisson_log_tail(count[u], mean[i][u], FALSE)
        tail[!u] <- poisson_log_tail(count[!u], mean[i][!u], TRUE)
        hit <- ifelse(u, tail <= target[i], tail >= target[i])
        failed[i[is.na(hit)]] <<- TRUE
        !is.na(hit) & hit
    }
    spacing <- function(count) pmax(1, 2^(floor(log2(pmax(count, 1))) - 52))
    start <- k[at]
    start[!is.finite(start)] <- floor(mean[!is.finite(start)])
    # The bracket: `low` not reached (-1 when every count is), `high` reached.
    ok <- reached(start, seq_along(at))
    high <- ifelse(ok, start, NA)
    low <- ifelse(ok, NA, start)
    step <- spacing(start)
    open <- which(!failed)
    while (length(open) > 0) {
        down <- ok[open]
        probe <- ifelse(down, start[open] - step[open], start[open] + step[open])
        # (Below 0 nothing is reached; an infinite probe always is.)
        hit <- probe >= 0 & reached(pmax(probe, 0), open)
        high[open[hit]] <- probe[hit]
        low[open[!hit]] <- pmax(probe[!hit], -1)
        step[open] <- 2 * step[open]
        open <- open[down == hit & !failed[open]]
    }
    repeat {
        middle <- floor(low + (high - low) / 2)
        open <- which(middle > low & middle < high & !failed)
        if (length(open) == 0) break
        hit <- reached(middle[open], open)
        high[open][hit] <- middle[open][hit]
        low[open][!hit] <- middle[open][!hit]
    }
    k[at] <- ifelse(failed, NaN, pmax(high, 0))
    k
}

# The gamma law with shape k and scale exp(log_scale), from x over the scale
# taken from logs (mean times dispersion overflows at the largest
# dispersions). Where x / scale is below 1e-300 (shapes of 1e-300 put
# nearly all their mass there) R's pgamma() sees 0; there
#   F(x) = z^k / Gamma(k + 1) (1 - k z / (k + 1) + ...),   z = x / scale,
# is exact to the doubles from its first term.
gamma_log_tail <- function(x, shape, log_scale, lower_tail) {
    log_z <- log(x) - log_scale
    value <- stats::pgamma(exp(log_z), shape, lower.tail = lower_tail, log.p = TRUE)
    tiny <- !is.na(log_z) & log_z < -690
    if (any(tiny)) {
        k <- rep_len(shape, length(log_z))[tiny]
        log_F <- k * log_z[tiny] - lgamma(k + 1)
        value[tiny] <- if (lower_tail) log_F else log(-expm1(log_F))
    }
    value
}

# log f of the same law: R's dgamma() where x / scale is a normal number,
# else its direct form from logs (no large terms cancel there).
gamma_log_density <- function(x, shape, log_scale) {
    log_z <- log(x) - log_scale
    z <- exp(log_z)
    k <- rep_len(shape, length(log_z))
    value <- stats::dgamma(z, k, log = TRUE) - log_scale
    outside <- !is.na(z) & (z < .Machine$double.xmin | z > .Machine$double.xmax)
    value[outside] <- ((k - 1) * log_z - z - lgamma(k) - log_scale)[outside]
    value
}

# Gamma quantiles: R's qgamma() polished by safeguarded Newton steps on the
# tails above (qgamma() stops 1e-5 short in the log of far tails at tiny
# shapes), and in closed form where the quantile lies below 1e-300 of the
# scale, where F = z^k / Gamma(k + 1): the smallest positive double where
# even that lies above it.
gamma_quantile <- function(prob, mu, phi, lower_tail, log_p) {
    n <- max(length(prob), length(mu), length(phi))
    prob <- rep_len(prob, n)
    mu <- rep_len(mu, n)
    phi <- rep_len(phi, n)
    shape <- 1 / phi
    log_scale <- log(mu) + log(phi)
    out <- quantile_by_newton(prob, list(mu = mu, phi = phi), lower_tail, log_p,
                              log_tail = function(y, th, lower) {
                                  gamma_log_tail(y, 1 / th$phi, log(th$mu) + log(th$phi), lower)
                              },
                              log_density = function(y, th) {
                                  gamma_log_density(y, 1 / th$phi, log(th$mu) + log(th$phi))
                              },
                              shape = shape)
    log_prob <- if (log_p) prob else log(prob)
    log_F <- if (lower_tail) log_prob else log(-expm1(log_prob))
    log_z <- (log_F + lgamma(shape + 1)) / shape
    tiny <- !is.na(log_z) & log_z < -690 & log_prob < 0 & log_prob > -Inf
    out[tiny] <- pmax(exp(log_z[tiny] + log_scale[tiny]), .Machine$double.xmin * 2^-52)
    out
}

quantile_closed <- function(p, prob, mu, phi, lower_tail, log_p) {
    switch(as.character(p),
        "0" = stats::qnorm(prob, mu, sqrt(phi), lower.tail = lower_tail, log.p = log_p),
        "1" = phi * poisson_quantile(prob, mu / phi, lower_tail, log_p),
        "2" = gamma_quantile(prob, mu, phi, lower_tail, log_p))
}

draws_closed <- function(p, mu, phi) {
    n <- length(mu)
    switch(as.character(p),
        "0" = stats::rnorm(n, mu, sqrt(phi)),
        "1" = phi * stats::rpois(n, mu / phi),
        # (the scale mu phi from logs: it overflows for the largest
        # dispersions while almost every draw is 0)
        "2" = exp(log(stats::rgamma(n, shape = 1 / phi)) + log(mu) + log(phi)),
        "3" = inverse_gaussian_draws(mu, phi))
}

# Quantiles of continuous distributions on (0, Inf) with parameters `theta`
# (a list of vectors, mu the mean among them), from their log tails
# log_tail(y, theta, lower) and log densities log_density(y, theta): Newton
# steps in u = log y on the log of the tail, inside a bracket kept from every
# evaluation, from the quantile of the gamma distribution with the same mean
# and the given shape (that of the same variance).
quantile_by_newton <- function(prob, theta, lower_tail, log_p, log_tail, log_density, shape) {
    log_prob <- if (log_p) prob else log(prob)
    out <- rep(NA_real_, length(prob))
    out[is.nan(log_prob) | log_prob > 0] <- NaN
    out[is.na(log_prob) & !is.nan(log_prob)] <- NA_real_
    ends <- !is.na(log_prob) & (log_prob == 0 | log_prob == -Inf)
    out[ends] <- ifelse((log_prob[ends] == 0) == lower_tail, Inf, 0)
    missing <- Reduce(`|`, lapply(theta, is.na))
    solve <- which(!is.na(log_prob) & log_prob < 0 & log_prob > -Inf & !missing)
    # Probabilities above one half are solved in the other tail, where their
    # complements keep their digits.
    other <- log_prob[solve] > log(0.5)
    for (flip in c(FALSE, TRUE)) {
        at <- solve[other == flip]
        if (length(at) == 0) next
        target <- if (flip) log(-expm1(log_prob[at])) else log_prob[at]
        out[at] <- newton_solve(target, lapply(theta, `[`, at), lower_tail != flip, log_tail,
                                log_density, shape[at])
    }
    out
}

newton_solve <- function(target, theta, lower_tail, log_tail, log_density, shape) {
    m <- theta$mu
    # (No start where the gamma law's shape leaves the doubles: a law
    # concentrated far within them starts at its mean.)
    start <- suppressWarnings(stats::qgamma(target, shape = shape, scale = m / shape,
                                            lower.tail = lower_tail, log.p = TRUE))
    u <- log(ifelse(is.finite(start) & start > 0, start, m))
    n <- length(u)
    # The bracket [low, high] in log y: every evaluated point narrows it, and
    # no step leaves it, so a step never passes a point whose tail lies on
    # the other side of the target.
    low <- rep(-Inf, n)
    high <- rep(Inf, n)
    sign <- if (lower_tail) 1 else -1
    done <- rep(FALSE, n)
    failed <- rep(FALSE, n)
    resolved <- rep(FALSE, n)
    # Steps taken while one side is still open double each time, so that a
    # start many orders of magnitude away (a gamma tail much heavier or
    # lighter than this one) is left in a few dozen steps.
    reach <- rep(1, n)
    # Newton's steps are kept only while they shrink fast (each at most half
    # the one before last), else the bracket is halved: a slowly converging
    # Newton iteration (a tail far from its saddle-point shape) cannot stall.
    last_step <- rep(Inf, n)
    step_before <- rep(Inf, n)
    for (iteration in 1:400) {
        active <- which(!done)
        if (length(active) == 0) break
        ua <- u[active]
        y <- exp(ua)
        at <- lapply(theta, `[`, active)
        tail <- log_tail(y, at, lower_tail)
        h <- tail - target[active]
        g <- sign * h
        # A tail that could not be evaluated ends the search, flagged; an
        # infinite h (a tail that underflows) only narrows the bracket.
        bad <- is.nan(h)
        settled <- !bad & abs(h) <= pmax(1e-12, 1e-14 * abs(target[active]))
        low[active] <- lo <- ifelse(!bad & g < 0, ua, low[active])
        high[active] <- hi <- ifelse(!bad & g >= 0, ua, high[active])
        slope <- y * exp(log_density(y, at) - tail)
        newton <- ua - g / slope
        bounded <- is.finite(lo) & is.finite(hi)
        keep <- !is.na(newton) & newton > lo & newton < hi & abs(newton - ua) <= 10 &
            (!bounded | abs(newton - ua) <= 0.5 * step_before[active])
        proposal <- ifelse(keep, newton, ifelse(bounded, (lo + hi) / 2,
                                                ua + ifelse(g < 0, 1, -1) * reach[active]))
        reach[active] <- ifelse(!keep & !bounded, 2 * reach[active], reach[active])
        step_before[active] <- last_step[active]
        last_step[active] <- abs(proposal - ua)
        # A bracket narrower than the spacing of doubles near y: the quantile
        # is resolved as far as doubles allow (F jumps there, or is steeper
        # than the tolerance in probability can see).
        narrow <- bounded & (hi - lo) <= 4 * .Machine$double.eps * pmax(1, abs(ua))
        u[active] <- ifelse(settled | bad, ua, proposal)
        done[active] <- settled | narrow | bad
        failed[active] <- bad
        resolved[active] <- narrow & !settled & !bad
    }
    out <- exp(u)
    # Where the bracket in log y closed before the tail met the target (a
    # law concentrated within the rounding of log y), the quantile is found
    # among the doubles y themselves: bisection between the bracket's ends
    # (widened by a few spacings for exp()'s rounding) down to neighbouring
    # doubles, and the smallest y whose tail reaches the target.
    by_doubles <- which(resolved & done & !failed)
    if (length(by_doubles) > 0) {
        y_low <- exp(low[by_doubles]) * (1 - 8 * .Machine$double.eps)
        y_high <- exp(high[by_doubles]) * (1 + 8 * .Machine$double.eps)
        at <- lapply(theta, `[`, by_doubles)
        for (halving in 1:64) {
            middle <- y_low + (y_high - y_low) / 2
            open <- middle > y_low & middle < y_high
            if (!any(open)) break
            reached <- sign * (log_tail(middle, at, lower_tail) - target[by_doubles]) >= 0
            y_high <- ifelse(open & reached, middle, y_high)
            y_low <- ifelse(open & !reached, middle, y_low)
        }
        out[by_doubles] <- y_high
    }
    unresolved <- failed | !done
    if (any(unresolved)) {
        warning("the quantile could not be resolved for some elements; NaN returned",
                call. = FALSE)
        out[unresolved] <- NaN
    }
    out
}

# Michael, Schucany and Haas (1976): the root of a chi-square(1) equation,
# chosen between its two roots with the right probability.
# The smaller root, mu (1 + w - sqrt(w (2 + w))) with w = phi mu v / 2, is
# taken as mu / (1 + w + sqrt(w (2 + w))), which does not cancel when
# phi mu v is large; the other root is mu^2 over it.
inverse_gaussian_draws <- function(mu, phi) {
    n <- length(mu)
    v <- stats::rnorm(n)^2
    w <- phi * mu * v / 2
    y <- mu / (1 + w + sqrt(w * (2 + w)))
    keep <- stats::runif(n) <= 1 / (1 + y / mu)
    ifelse(keep, y, mu * (mu / y))
}

# The tilted positive stable members (p > 2, p != 3), elementwise in p. The
# routines keep the tables of the last few powers they met; elements with
# many different powers are taken in order of power, so that each is built
# once. `evaluate(i)` is given the positions as an index (TRUE for all),
# to subset with subset_at(), which leaves single parameters single.
by_power <- function(p, evaluate) {
    if (length(p) == 1 || all(p == p[1])) return(evaluate(TRUE))
    order <- order(p)
    out <- numeric(length(p))
    out[order] <- evaluate(order)
    out
}
subset_at <- function(v, index) if (length(v) == 1) v else v[index]

stable_log_tail <- function(q, mu, phi, p, lower_tail) {
    by_power(p, function(i) {
        .Call(`_pelmora_tweedieStableLogTail`, subset_at(q, i), subset_at(mu, i),
              subset_at(phi, i), subset_at(p, i), lower_tail)
    })
}

stable_quantile <- function(prob, mu, phi, p, lower_tail, log_p) {
    n <- length(prob)
    mu <- rep_len(mu, n)
    phi <- rep_len(phi, n)
    p <- rep_len(p, n)
    quantile_by_newton(prob, list(mu = mu, phi = phi, p = p), lower_tail, log_p,
                       log_tail = function(y, q, lower) stable_log_tail(y, q$mu, q$phi, q$p, lower),
                       log_density = function(y, q) dtweedie(y, q$mu, q$phi, q$p, log = TRUE),
                       shape = 1 / (phi * mu^(p - 2)))
}
