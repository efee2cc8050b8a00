# Installs what pelmora needs from the repository R is configured with, then
# pelmora itself from this source tree. Also the packages its tests use
# (statmod, insuranceData, processx; Rmpfr where the MPFR system library
# is there to build it), so that the README's test command runs them all.
needed <- c("Rcpp", "RcppArmadillo", "testthat")
for_tests <- c("statmod", "insuranceData", "processx", "Rmpfr")
have <- rownames(installed.packages())
missing <- setdiff(needed, have)
if (length(missing) > 0) install.packages(missing)
# The tests' packages are optional: a failure (Rmpfr without MPFR, say)
# leaves their tests skipped, with install.packages()'s own warning.
optional <- setdiff(for_tests, have)
if (length(optional) > 0) tryCatch(install.packages(optional), error = function(e) message(
    "some packages the tests use could not be installed (their tests are skipped): ",
    conditionMessage(e)))
root <- normalizePath(file.path(dirname(sub("^--file=", "",
    grep("^--file=", commandArgs(FALSE), value = TRUE))), ".."))
install.packages(root, repos = NULL, type = "source")
if (!requireNamespace("pelmora", quietly = TRUE)) stop("pelmora did not install")
