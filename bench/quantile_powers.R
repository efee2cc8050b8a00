# Time per quantile from power 2 on, by power, against the cost at power 5,
# for one build or two side by side:
#   Rscript bench/quantile_powers.R [LIBRARY ...]
# Each library holds one build (R CMD INSTALL --library=DIR); none means the
# installed pelmora. Each build runs in a fresh R process; for each power,
# the probabilities 1e-6, 0.1, 0.5, 0.9 and 1 - 1e-6 (mean 1, dispersion 1)
# are solved once to make the power's tables, then timed over repeated
# calls (fastest of three), per quantile, and as a ratio to power 5.
libraries <- commandArgs(TRUE)
if (length(libraries) == 0) libraries <- ""
powers <- c(2.5, 5, 20, 100, 150, 1000, 1e4, 1e6)

timing <- "
library(pelmora)
probabilities <- c(1e-6, 0.1, 0.5, 0.9, 1 - 1e-6)
per_quantile <- function(p) {
    qtweedie(probabilities, 1, 1, p)
    repeats <- 5
    best <- min(replicate(3, system.time(for (i in seq_len(repeats))
        qtweedie(probabilities, 1, 1, p))[['elapsed']]))
    best / (repeats * length(probabilities))
}
powers <- as.numeric(strsplit(Sys.getenv('POWERS'), ',')[[1]])
cat(vapply(powers, per_quantile, 0), sep = '\n')
"
script <- tempfile(fileext = ".R")
writeLines(timing, script)
results <- lapply(libraries, function(library) {
    environment <- c(paste0("POWERS=", paste(powers, collapse = ",")),
                     if (nzchar(library)) paste0("R_LIBS=", library))
    as.numeric(system2("Rscript", script, stdout = TRUE, env = environment))
})
table <- data.frame(power = powers)
for (k in seq_along(libraries)) {
    name <- if (nzchar(libraries[k])) basename(libraries[k]) else "installed"
    table[[paste(name, "us")]] <- round(1e6 * results[[k]], 1)
    table[[paste(name, "/ power 5")]] <- round(results[[k]] / results[[k]][powers == 5], 1)
}
print(table, row.names = FALSE)
