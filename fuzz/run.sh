#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz and runs each for SECONDS (default 60), all five
# at once, on a scratch copy of the committed seeds plus the generated payloads, so a run
# never writes into the checkout. Exits non-zero when any target finds a crash, a broken
# invariant, a leak or a timeout; the failing input is kept under build/fuzz/run/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

# clang 19 is the oldest Debian clang whose C++23 mode gets std::expected from libstdc++ 12
# (it needs __cpp_concepts >= 202002L, which clang 14 and 16 do not define).
cxx="${MORVEL_FUZZ_CXX:-clang++-19}"
if ! command -v "$cxx" >/dev/null || ! dpkg -s libclang-rt-19-dev >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq clang-19 libclang-rt-19-dev >/dev/null
fi

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVEL_BUILD_EXTENSION=OFF -DMORVEL_BUILD_TOOLS=ON -DMORVEL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target make_tables fuzz_payload fuzz_kernel fuzz_solver fuzz_ranker fuzz_scoring >/dev/null

run="$PWD/$build/run"
rm -rf "$run"
mkdir -p "$run/artifacts"
"$build/make_tables" "$run/shanten_blocks.bin" >/dev/null
export MORVEL_PAYLOAD="$run/shanten_blocks.bin"
for t in payload kernel solver ranker scoring; do
  mkdir -p "$run/corpus/$t"
  cp fuzz/corpus/$t/* "$run/corpus/$t/"
done

# Full-length payload seeds, too large to commit: the real one, C = 0 with every table byte
# 255 (valid), C = 3 with one honor id of 3 (refused), and C = 0 one byte long or short.
fixed=2031255  # 5 header bytes + 5^9 suit + 5^7 honor table bytes
ones() { head -c "$1" /dev/zero | tr '\0' "$2"; }
seeds="$run/corpus/payload"
cp "$MORVEL_PAYLOAD" "$seeds/real"
{ printf 'MSBT\000'; ones $((fixed - 5)) '\377'; } >"$seeds/c0-unpriced"
{ printf 'MSBT\003'; ones 30 '\001'; ones $((fixed - 6)) '\002'; printf '\003'; } >"$seeds/c3-bad-honor-id"
{ cat "$seeds/c0-unpriced"; printf '\377'; } >"$seeds/c0-one-too-long"
head -c $((fixed - 1)) "$seeds/c0-unpriced" >"$seeds/c0-one-too-short"

# Payloads reach 5 + 10 * 255 + 5^9 + 5^7 = 2,033,805 bytes; the others are short requests.
declare -A max_len=([payload]=2033805 [kernel]=256 [solver]=1024 [ranker]=256 [scoring]=128)
export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
targets=(payload kernel solver ranker scoring)
pids=()
for t in "${targets[@]}"; do
  "$build/fuzz/fuzz_$t" "$run/corpus/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$run/artifacts/$t-" >"$run/$t.log" 2>&1 &
  pids+=($!)
done

status=0
echo "target        executions  coverage  features  result"
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$run/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  if [ "$rc" -eq 0 ]; then
    result=ok
  else
    status=1
    result="FAILED (exit $rc): $(grep -m1 -E 'fuzz invariant broken|ERROR: ' "$log" || echo 'see log'); log $log"
  fi
  printf '%-13s %10s  %8s  %8s  %s\n' "fuzz_$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if [ "$status" -ne 0 ]; then
  echo "failing inputs (replay: MORVEL_PAYLOAD=$MORVEL_PAYLOAD $build/fuzz/fuzz_TARGET INPUT):"
  ls -1d "$run/artifacts/"* || true
fi
exit "$status"
