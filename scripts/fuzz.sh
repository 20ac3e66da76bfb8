#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer programs with clang (ASan and UBSan on, tree build/fuzz) and runs each one
# for a while on its corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS per target defaults to 60; TARGET names (those of fuzz/CMakeLists.txt) default to all,
# as configured in build/fuzz/fuzz/targets.txt. New inputs the
# fuzzer finds go to build/fuzz/corpus/<target>, so the committed seeds in fuzz/corpus/<target>
# stay small; a crash leaves its input in build/fuzz/artifacts/<target>/. To guard a fault once it
# is fixed, minimise the input (build/fuzz/fuzz/fuzz_<target> -minimize_crash=1 -runs=100000
# -exact_artifact_path=OUT FILE) and commit it under fuzz/corpus/<target>/, where the replay test
# (ctest -L fuzz) runs it in every tree.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "fuzzing needs clang with libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
  exit 1
fi
seconds=${1:-60}
shift || true
targets=("$@")
tree=build/fuzz

# The libraries get coverage instrumentation too, or the fuzzer would be blind inside them.
flags="-fsanitize=fuzzer-no-link"
CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DKORVANTHEL_FUZZ=ON -DKORVANTHEL_SANITIZE=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets <"$tree/fuzz/targets.txt"
fi
cmake --build "$tree" -j 4 --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  mkdir -p "$tree/corpus/$target" "$tree/artifacts/$target"
  echo "== $target: $seconds s"
  # -rss_limit_mb and -timeout turn a blow-up or a hang into a reported failure with its input.
  if ! "$tree/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$tree/artifacts/$target/" \
      "$tree/corpus/$target" "fuzz/corpus/$target"; then
    echo "== $target: FAILED (input in $tree/artifacts/$target/)"
    status=1
  fi
done
exit $status
