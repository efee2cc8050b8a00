#!/usr/bin/env bash
# Builds pelmora with sanitizers into a private library and runs the whole
# test suite against that build.
#
#   tools/sanitize.sh           AddressSanitizer + UndefinedBehaviorSanitizer,
#                               with leak detection
#   tools/sanitize.sh ubsan     UndefinedBehaviorSanitizer only (faster; CI)
#
# Any sanitizer report ends the run with a non-zero status. R itself is not
# instrumented: the ASan runtime is preloaded so that it comes first, and leak
# reports count only when one of their frames lies in pelmora's own code.
set -euo pipefail
mode=${1:-asan}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$mode" in
    asan)  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined" ;;
    ubsan) sanitizers="-fsanitize=undefined -fno-sanitize-recover=undefined" ;;
    *) echo "usage: $0 [asan|ubsan]" >&2; exit 2 ;;
esac

cxxflags="-g -O1 -fno-omit-frame-pointer $sanitizers"
cat > "$work/Makevars" <<EOF
CXXFLAGS = $cxxflags
CXX11FLAGS = $cxxflags
CXX14FLAGS = $cxxflags
CXX17FLAGS = $cxxflags
LDFLAGS = $sanitizers
EOF

mkdir "$work/lib"
# The source is copied so that no sanitized objects are left in the tree.
cp -r "$root" "$work/src"
rm -f "$work/src/src/"*.o "$work/src/src/kernels/"*.o "$work/src/src/"*.so
# Loading the library needs the preloaded runtime, so the install skips it.
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS="-j$(nproc)" \
    R CMD INSTALL --no-test-load --library="$work/lib" "$work/src"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The Stan models' own code is not instrumented, and the compiled code they
# call is what the other tests reach: their compilation is left to the
# plain test runs.
export PELMORA_SKIP_STAN_MODELS=true
if [ "$mode" = asan ]; then
    export LD_PRELOAD="$(gcc -print-file-name=libasan.so)"
    export ASAN_OPTIONS="detect_leaks=1:log_path=$work/asan:abort_on_error=0"
    # The tests' resident-memory checks give way to the leak checker.
    export PELMORA_MEMORY_CHECKER=asan
fi

status=0
(
    cd "$root"
    R_LIBS="$work/lib" R_TESTS= Rscript -e 'testthat::test_dir("tests/testthat",
        package = "pelmora", load_package = "installed", stop_on_failure = TRUE)'
) || status=$?
unset LD_PRELOAD

if [ "$mode" = asan ]; then
    reports=$(ls "$work"/asan.* 2>/dev/null || true)
    for report in $reports; do
        # A leak whose allocation stack never enters pelmora is R's own.
        if grep -q "ERROR: AddressSanitizer" "$report" ||
           awk '/^(Direct|Indirect) leak/ { block = 1; text = "" }
                block { text = text $0 "\n" }
                /^$/ { if (block && text ~ /pelmora/) found = 1; block = 0 }
                END { exit !found }' "$report"; then
            cat "$report"
            status=1
        fi
    done
    leak_count=$(cat $reports /dev/null | grep -c '^\(Direct\|Indirect\) leak' || true)
    echo "AddressSanitizer: $(echo $reports | wc -w) report file(s), $leak_count leak record(s) in all, none in pelmora's code unless shown above"
fi

if [ "$status" -ne 0 ]; then
    echo "sanitizer run ($mode) FAILED"
    exit "$status"
fi
echo "sanitizer run ($mode): clean"
