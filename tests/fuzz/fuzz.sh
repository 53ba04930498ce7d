#!/bin/sh
# The fuzz tree's two steps, as ctest (label "fuzz") and `make fuzz` call them:
#   fuzz.sh build DIR        configures DIR with clang++ on first use, then builds it
#   fuzz.sh run DIR NAME     runs fuzz_NAME for PELVAR_FUZZ_SECONDS (3 unless set) over its
#                            seeds (corpus/NAME) and what earlier runs kept (DIR/corpus/NAME)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
step=$1
build=$2
case "$step" in
  build)
    mkdir -p "$build"
    [ -f "$build/build.ninja" ] ||
      cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ > "$build/configure.log" 2>&1 ||
      { cat "$build/configure.log"; exit 1; }
    exec cmake --build "$build" -j "${PELVAR_FUZZ_JOBS:-2}"
    ;;
  run)
    name=$3
    mkdir -p "$build/corpus/$name" "$build/crashes"
    # A single allocation past the memory limit is reported like a crash: a size taken
    # from an input must never get that far.
    exec "$build/fuzz_$name" -max_total_time="${PELVAR_FUZZ_SECONDS:-3}" -timeout=20 \
      -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 \
      "$build/corpus/$name" "$here/corpus/$name"
    ;;
esac
echo "usage: fuzz.sh build DIR | fuzz.sh run DIR NAME" >&2
exit 2
