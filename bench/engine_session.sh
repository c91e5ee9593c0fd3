#!/usr/bin/env bash
# A whole simulated session run headless, in real time: simclient serves the client and the
# regional service (under a test host name, so that the engine's regional reads, roster
# scouting among them, reach it) and this script walks it through one round: the lobby, champ
# select, a game of `ingame` seconds, and the post-game. enginewatch follows with the real
# engine, the team brief switched on, and at the end reports its peak resident memory, its
# processor time, and the processor time per stage.
# Targets: peak RSS of 40 MB or less; over the in-game stage at most 0.2 % of one core.
#
# Usage: bench/engine_session.sh [ingame seconds]   (after building simclient and enginewatch)
set -euo pipefail
cd "$(dirname "$0")/.."
ingame=${1:-300}
bin=build/default/tools
out=$(mktemp -d)
sim=""
watch=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$watch" ] && kill "$watch" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT

mkfifo "$out/commands"
"$bin/simclient/simclient" --scenario idle --regional-suffix .regional.test \
  <"$out/commands" >"$out/sim.txt" &
sim=$!
exec 3>"$out/commands"
for _ in $(seq 100); do grep -q '^regional-connect ' "$out/sim.txt" 2>/dev/null && break; sleep 0.1; done
lockfile=$(awk '/^lockfile /{print $2}' "$out/sim.txt")
root=$(awk '/^root /{print $2}' "$out/sim.txt")
read -r _ rhost rport chost cport < <(grep '^regional-connect ' "$out/sim.txt")

MARROWQUILL_LOCKFILE=$lockfile "$bin/enginewatch/enginewatch" --root "$root" \
  --regional-suffix .regional.test --regional-connect "$rhost" "$rport" "$chost" "$cport" \
  --brief >"$out/snapshots.jsonl" 2>"$out/engine.txt" &
watch=$!

say() { echo "$1" >&3; }
sleep 8                       # the lobby and its preparation
say step; sleep 2             # matchmaking
say step; sleep 1             # ready check
say accept; sleep 1
say step; sleep 10            # champ select: allies scouted, the brief posted
say step; sleep 5             # champions picked
say step; sleep 3             # game start
say step; sleep "$ingame"     # in progress
say step; sleep 3             # waiting for stats
say step; sleep 3             # missions
say step; sleep 3             # end of game
kill -INT "$watch"
wait "$watch"
watch=""
say quit
wait "$sim" || true
sim=""

lines=$(wc -l <"$out/snapshots.jsonl")
stages=$(grep -o '"stage":"[a-z-]*"' "$out/snapshots.jsonl" | uniq | sed 's/"stage"://' | tr '\n' ' ')
scouted="(jq not installed)"
if command -v jq >/dev/null; then
  scouted=$(grep '"stage":"in-game"' "$out/snapshots.jsonl" | tail -1 |
    jq '[.participants[] | select(.scout != null and .scout.state != "loading")] | length' || true)
fi
brief=$(grep -o '"analysisBrief":{[^}]*"status":"[a-z-]*"' "$out/snapshots.jsonl" | grep -o '"status":"[a-z-]*"' | uniq | tr '\n' ' ')
echo "snapshots: $lines"
echo "stages: $stages"
echo "finished scouting reports in the last in-game snapshot: $scouted"
echo "brief statuses: $brief"
grep -c 'chat message posted' "$out/sim.txt" | sed 's/^/chat messages posted: /' || true
cat "$out/engine.txt"
rss=$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' "$out/engine.txt")
echo "peak RSS $((rss / 1024)) MB (target 40 MB or less)"
sed -n 's/^stage in-game .*core_pct=\([0-9.]*\).*/in-game processor time \1 % of one core (target 0.2 % or less)/p' \
  "$out/engine.txt"
