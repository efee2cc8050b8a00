# `lower.tail` and `log.p` are single TRUE or FALSE values: anything else is
# more likely a misplaced argument than a flag.
check_flag <- function(value, name) {
    if (!is.logical(value) || length(value) != 1L || is.na(value)) {
        stop(sprintf("`%s` must be TRUE or FALSE.", name), call. = FALSE)
    }
}

# The checks of ptweedie() and qtweedie() before their routine: the flags,
# and factors refused. The usual call passes four double vectors straight to
# the routine, which reads other numeric types (and logical ones) itself,
# keeps the first full argument's attributes and base R's missing values.
check_tail_call <- function(first, first_name, mean, dispersion, power, lower.tail, log.p) {
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    if (!(is.double(first) && is.double(mean) && is.double(dispersion) && is.double(power))) {
        arguments <- list(first, mean, dispersion, power)
        names(arguments) <- c(first_name, "mean", "dispersion", "power")
        refuse_factors(arguments)
    }
}

# A factor is refused rather than read as its codes (the routines read
# every other numeric or logical argument as base R's distribution functions
# do, TRUE as 1, and refuse the rest).
refuse_factors <- function(arguments) {
    for (name in names(arguments)) {
        if (is.factor(arguments[[name]])) {
            stop(sprintf("`%s` must be numeric, not a factor.", name), call. = FALSE)
        }
    }
}

# The CRAN package tweedie names the arguments y (for x), mu, phi and xi
# (for the power); its users' calls work here under those names. `aliases`
# maps this package's names to theirs; each is taken from the calling
# function's frame `frame`.
resolve_aliases <- function(frame, aliases) {
    given <- function(name) !eval(call("missing", as.name(name)), frame)
    for (name in names(aliases)) {
        alias <- aliases[[name]]
        if (!given(alias)) next
        if (given(name)) {
            stop(sprintf("give `%s` or its alias `%s`, not both", name, alias), call. = FALSE)
        }
        assign(name, get(alias, envir = frame), envir = frame)
    }
}
