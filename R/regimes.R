# The draws of the members outside (1, 2), element by element (the density,
# the distribution function and the quantiles of every power are compiled:
# src/family.cpp, src/tail_quantile.cpp):
#   p = 0: normal with mean mu and variance phi;
#   p = 1: phi times a Poisson count with mean mu / phi;
#   p = 2: gamma with shape 1 / phi and scale mu phi;
#   p = 3: the inverse Gaussian, in closed form;
#   every other p > 2 up to largest_stable_power: the tilted positive stable
#   laws (stable.cpp).
# Any other power gives NaN.

closed_form_powers <- c(0, 1, 2)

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
