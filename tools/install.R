# Installs what pelmora needs from the repository R is configured with, then
# pelmora itself from this source tree.
needed <- c("Rcpp", "RcppArmadillo", "testthat")
missing <- setdiff(needed, rownames(installed.packages()))
if (length(missing) > 0) install.packages(missing)
root <- normalizePath(file.path(dirname(sub("^--file=", "",
    grep("^--file=", commandArgs(FALSE), value = TRUE))), ".."))
install.packages(root, repos = NULL, type = "source")
if (!requireNamespace("pelmora", quietly = TRUE)) stop("pelmora did not install")
