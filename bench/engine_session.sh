#!/usr/bin/env bash
# A whole simulated session run headless: simclient plays its scripted session at high speed,
# enginewatch follows it with the real engine, and at the end enginewatch reports its peak
# resident memory and processor time. Target: peak RSS of 40 MB or less.
#
# Usage: bench/engine_session.sh [seconds] [speed]   (after building simclient and enginewatch)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
speed=${2:-20}
bin=build/default/tools
out=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$out"' EXIT

"$bin/simclient/simclient" session "$speed" >"$out/sim.txt" &
sim=$!
for _ in $(seq 100); do grep -q '^root ' "$out/sim.txt" 2>/dev/null && break; sleep 0.1; done
lockfile=$(awk '/^lockfile /{print $2}' "$out/sim.txt")
root=$(awk '/^root /{print $2}' "$out/sim.txt")

MARROWQUILL_LOCKFILE=$lockfile "$bin/enginewatch/enginewatch" --root "$root" \
  >"$out/snapshots.jsonl" 2>"$out/engine.txt" &
watch=$!
sleep "$seconds"
kill -INT "$watch"
wait "$watch"
kill -INT "$sim"
wait "$sim" || true

lines=$(wc -l <"$out/snapshots.jsonl")
stages=$(grep -o '"stage":"[a-z-]*"' "$out/snapshots.jsonl" | uniq | sed 's/"stage"://' | tr '\n' ' ')
echo "snapshots: $lines"
echo "stages: $stages"
cat "$out/engine.txt"
rss=$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' "$out/engine.txt")
echo "peak RSS $((rss / 1024)) MB (target 40 MB or less)"
