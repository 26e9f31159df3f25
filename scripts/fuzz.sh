#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for a bounded time on a copy of
# its seed corpus (the tree's corpus is never changed). Fails when a target finds a crash, a
# leak, a time-out or a broken property, and says where the input that did it is kept.
#   VARNEX_FUZZ_SECONDS   seconds per target (default 60)
#   VARNEX_FUZZ_TARGETS   the targets to run (default: all)
#   VARNEX_FUZZ_BUILD_DIR build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(clang libclang-rt-14-dev cmake ninja-build qt6-base-dev qt6-serialport-dev)
bash scripts/install-packages.sh "${packages[@]}"

build="${VARNEX_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${VARNEX_FUZZ_SECONDS:-60}"
all_targets=(fuzz_telnet_codec fuzz_vt_emulator fuzz_stream_decoder fuzz_handoff_reply fuzz_serve_options)
read -r -a targets <<< "${VARNEX_FUZZ_TARGETS:-${all_targets[*]}}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEX_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/varnex-fuzz.XXXXXX")"
failed=()
for target in "${targets[@]}"; do
    corpus="$scratch/$target/corpus"
    findings="$scratch/$target/findings"
    mkdir -p "$corpus" "$findings"
    cp -r "fuzz/corpus/$target/." "$corpus/"
    echo "== $target: ${seconds}s"
    # An input that takes 10 s is a hang; 2 GB of memory a leak or a blow-up. A leak fails the run too.
    if ! QT_QPA_PLATFORM=offscreen "$build/fuzz/$target" "$corpus" \
            -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
            -print_final_stats=1 -artifact_prefix="$findings/" 2>"$scratch/$target/log"; then
        tail -n 60 "$scratch/$target/log"
        failed+=("$target")
        echo "!! $target failed; the input that did it:"
        ls -1 "$findings"/* 2>/dev/null || echo "   (none kept; see the log above)"
        echo "   replay it with: $build/fuzz/$target <file>"
    else
        grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
            "$scratch/$target/log" || true
    fi
done

if ((${#failed[@]})); then
    echo "Fuzzing found faults in: ${failed[*]} (inputs and logs under $scratch)"
    exit 1
fi
rm -rf "$scratch"
echo "Fuzzing found nothing in ${#targets[@]} targets."
