#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ./build-fuzz and runs each for
# the given number of seconds (default 30) from the seed corpus in fuzz/corpus.
# Fails on a crash, a sanitizer report, or an input that takes over a second.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-30}"
"$ROOT/scripts/install-deps.sh"
CXX=clang++ cmake -S "$ROOT/fuzz" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build-fuzz" -j "$(nproc)"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for name in mailtext mime classify extract pop3reply; do
  work="$(mktemp -d)"
  cp -r "$ROOT/fuzz/corpus/$name/." "$work/"
  echo "== fuzz_$name for ${SECONDS_EACH} s"
  if ! (cd "$work" && "$ROOT/build-fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=1 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$work" 2>&1 | tail -n 25); then
    echo "fuzz_$name FAILED (reproducer in $work)"
    failed=1
  else
    rm -rf "$work"
  fi
done
exit "$failed"
