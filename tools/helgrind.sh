#!/usr/bin/env bash
# Runs the client package's threaded calls of the C interface under
# valgrind's helgrind, which reports any memory that two threads touch
# without synchronisation, in pelmora's code or in the libraries it calls
# (R's maths functions, libm). Needs pelmora installed and valgrind.
#
#   bash tools/helgrind.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/lib"
cp -r "$root/tests/client" "$work/client"
rm -f "$work/client/src/"*.o "$work/client/src/"*.so
R CMD INSTALL --library="$work/lib" "$work/client" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

cat >"$work/threads.R" <<'SCRIPT'
library(pelmoraclient)
set.seed(3)
n <- 2000
mu <- exp(rnorm(n))
p <- sample(c(1.1, 1.5, 1.9), n, replace = TRUE)
x <- pelmora::rtweedie(n, mu, 1, p)
x[1:50] <- 1e4 * x[1:50]  # far upper tails: long sums
for (f in c("d", "p")) {
    stopifnot(identical(evaluate(f, x, mu, 1, p, FALSE, TRUE, threads = 4L),
                        evaluate(f, x, mu, 1, p, FALSE, TRUE, threads = 1L)))
}
# Every member: normal, Poisson, compound, gamma, stable.
every <- sample(c(0, 1, 1.5, 2, 2.5, 3), n, replace = TRUE)
for (f in c("d", "p")) {
    stopifnot(identical(evaluate(f, x, mu, 1, every, FALSE, TRUE, threads = 4L),
                        evaluate(f, x, mu, 1, every, FALSE, TRUE, threads = 1L)))
}
u <- runif(200)
for (powers in list(p[1:200], every[1:200])) {
    stopifnot(identical(evaluate("q", u, mu[1:200], 1, powers, FALSE, FALSE, threads = 4L),
                        evaluate("q", u, mu[1:200], 1, powers, FALSE, FALSE, threads = 1L)))
}
# The derivatives, compound (the series and the saddle-point form) and
# closed forms.
for (powers in list(p[1:300], every[1:300])) {
    stopifnot(identical(derivatives(x[1:300], mu[1:300], 1, powers, threads = 4L),
                        derivatives(x[1:300], mu[1:300], 1, powers, threads = 1L)))
}
SCRIPT

R_LIBS="$work/lib" R -d "valgrind --tool=helgrind --log-file=$work/helgrind.log" \
    --vanilla --slave -f "$work/threads.R"
summary=$(grep "ERROR SUMMARY" "$work/helgrind.log")
echo "helgrind: $summary"
if ! grep -q "ERROR SUMMARY: 0 errors" <<<"$summary"; then
    cat "$work/helgrind.log"
    exit 1
fi
