# The routines return an n-by-1 matrix. Like base R's distribution functions,
# the user gets a plain vector carrying the attributes (names, dim, dimnames)
# of the first argument that has the result's length.
as_result <- function(values, ...) {
    values <- as.vector(values)
    for (argument in list(...)) {
        if (length(argument) == length(values)) {
            attributes(values) <- attributes(argument)
            break
        }
    }
    values
}

# `lower.tail` and `log.p` are single TRUE or FALSE values: anything else is
# more likely a misplaced argument than a flag.
check_flag <- function(value, name) {
    if (!is.logical(value) || length(value) != 1L || is.na(value)) {
        stop(sprintf("`%s` must be TRUE or FALSE.", name), call. = FALSE)
    }
}
