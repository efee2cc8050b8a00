#!/usr/bin/env bash
# Runs the whole test suite under valgrind's memcheck, against pelmora built
# with debugging information into a private library.
#
#   tools/valgrind.sh [filter]
#
# `filter`, a regular expression, limits the run to the test files whose
# names match it (testthat's filter), for instance `reference`.
#
# Fails on any memcheck error, and on a leak ("definitely" or "indirectly"
# lost) whose allocation stack enters pelmora's code. R keeps much memory
# reachable until it exits; such blocks and R's own leaks are not counted.
# Expect the run to take several times as long as the suite itself.
set -euo pipefail
filter=${1:-}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

cat > "$work/Makevars" <<'MAKEVARS'
CXXFLAGS = -g -O1
CXX11FLAGS = -g -O1
CXX14FLAGS = -g -O1
CXX17FLAGS = -g -O1
MAKEVARS
mkdir "$work/lib"
cp -r "$root" "$work/src"
rm -f "$work/src/src/"*.o "$work/src/src/kernels/"*.o "$work/src/src/"*.so
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS="-j$(nproc)" \
    R CMD INSTALL --library="$work/lib" "$work/src"

log="$work/memcheck.log"
# The tests' resident-memory checks give way to memcheck's leak report.
export PELMORA_MEMORY_CHECKER=valgrind
status=0
(
    cd "$root"
    R_LIBS="$work/lib" R -d "valgrind --tool=memcheck --leak-check=full \
        --errors-for-leak-kinds=none --num-callers=30 --log-file=$log" \
        --vanilla --quiet -e "testthat::test_dir('tests/testthat', filter = if (nzchar('$filter')) '$filter',
            package = 'pelmora', load_package = 'installed', stop_on_failure = TRUE)"
) || status=$?

errors=$(grep -o 'ERROR SUMMARY: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
# Leak records are blocks of lines from "... are definitely/indirectly lost"
# to the next blank line; those that mention pelmora are the package's.
package_leaks=$(awk '/are (definitely|indirectly) lost/ { block = 1; text = "" }
                     block { text = text $0 "\n" }
                     /^==[0-9]+== $/ { if (block && text ~ /pelmora/) { print text; n++ } block = 0 }
                     END { exit 0 }' "$log")
grep -A6 'LEAK SUMMARY' "$log" || true
tail -1 "$log"
if [ -n "$package_leaks" ]; then
    echo "$package_leaks"
    status=1
fi
if [ "${errors:-1}" != 0 ]; then
    grep -B2 -A30 'Invalid\|uninitialised\|Mismatched' "$log" | head -200 || true
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "valgrind run FAILED"
    exit "$status"
fi
echo "valgrind run: clean (0 errors, no leak in pelmora's code)"
