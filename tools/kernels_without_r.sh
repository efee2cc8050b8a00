#!/usr/bin/env bash
# The numerical kernels (src/kernels/) include no R or Rcpp header: each
# compiles with only src/kernels/ on the include path. The glue between R and
# them (the routines and the C interface) is the files of src/ itself.
set -euo pipefail
cd "$(dirname "$0")/../src/kernels"
status=0
for file in *.cpp; do
    if ! g++ -std=gnu++14 -fsyntax-only -I. "$file"; then
        echo "kernel $file does not compile without R's headers" >&2
        status=1
    fi
done
for header in *.h; do
    if ! g++ -std=gnu++14 -fsyntax-only -x c++ -I. "$header"; then
        echo "kernel header $header does not compile without R's headers" >&2
        status=1
    fi
done
# Every kernel's object is in the build.
for file in *.cpp; do
    for makevars in ../Makevars ../Makevars.win; do
        if ! grep -q "kernels/${file%.cpp}\.o" "$makevars"; then
            echo "kernels/${file%.cpp}.o is missing from src/${makevars#../}" >&2
            status=1
        fi
    done
done
[ "$status" -eq 0 ] && echo "kernels: every one compiles without R's headers and is built"
exit "$status"
