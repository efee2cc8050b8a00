#!/usr/bin/env bash
# The numerical kernels in src/ include no R or Rcpp header: each compiles
# with only src/ on the include path. The routines (glue between R and the
# kernels, and the C interface) are the files listed here.
set -euo pipefail
cd "$(dirname "$0")/../src"
glue="RcppExports.cpp arguments.cpp c_interface.cpp conditions.cpp r_maths.cpp
      registered_routines.cpp routines_family.cpp"
status=0
for file in *.cpp; do
    if grep -qw "$file" <<<"$glue"; then continue; fi
    if ! g++ -std=gnu++14 -fsyntax-only -I. "$file"; then
        echo "kernel $file does not compile without R's headers" >&2
        status=1
    fi
done
for header in *.h; do
    case "$header" in pelmora.h | pelmora_types.h) continue ;; esac
    if ! g++ -std=gnu++14 -fsyntax-only -x c++ -I. "$header"; then
        echo "kernel header $header does not compile without R's headers" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "kernels: every one compiles without R's headers"
exit "$status"
