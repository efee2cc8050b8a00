# Installs what pelmora needs from the repository R is configured with, then
# pelmora itself from this source tree. Also the packages its tests use
# (statmod, insuranceData, processx; Rmpfr where the MPFR system library
# is there to build it), so that the README's test command runs them all.
# The Stan tests run where rstan is installed (on Debian, apt-get install
# r-cran-rstan r-cran-brms: rstan 2.21, whose generated code pelmora's Stan
# header is written for); rstan needs BH's headers, which Debian's r-cran-bh
# does not install where rstan looks, so BH comes from CRAN with it.
needed <- c("Rcpp", "RcppArmadillo", "testthat")
have <- rownames(installed.packages())
for_tests <- c("statmod", "insuranceData", "processx", "Rmpfr",
               if ("rstan" %in% have) "BH")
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
