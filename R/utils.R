# `lower.tail` and `log.p` are single TRUE or FALSE values: anything else is
# more likely a misplaced argument than a flag.
check_flag <- function(value, name) {
    if (!is.logical(value) || length(value) != 1L || is.na(value)) {
        stop(sprintf("`%s` must be TRUE or FALSE.", name), call. = FALSE)
    }
}

# The numeric arguments (first, mean, dispersion, power) as base R's
# distribution functions read theirs: logical values are numbers (TRUE is 1),
# and a factor is refused rather than read as its codes. Other types go to
# the routines, which convert or refuse them. NULL where the call's result
# is empty: some argument of a type the routines read has length 0, as in
# dnorm(numeric(0)).
numeric_arguments <- function(arguments) {
    # The usual call: four double vectors, none empty.
    if (is.double(arguments[[1]]) && is.double(arguments[[2]]) && is.double(arguments[[3]]) &&
            is.double(arguments[[4]]) && all(lengths(arguments) > 0)) {
        return(arguments)
    }
    for (name in names(arguments)) {
        value <- arguments[[name]]
        if (is.factor(value)) {
            stop(sprintf("`%s` must be numeric, not a factor.", name), call. = FALSE)
        }
        if (is.logical(value)) storage.mode(value) <- "double"
        if (!is.null(value)) arguments[[name]] <- value
    }
    readable <- vapply(arguments, function(v) {
        typeof(v) %in% c("double", "integer", "complex", "raw")
    }, logical(1))
    if (all(readable) && any(lengths(arguments) == 0)) return(NULL)
    arguments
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
