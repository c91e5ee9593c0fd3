#!/usr/bin/env bash
# A whole simulated session run headless, in real time: simclient serves the client and the
# regional service (under its own host name and certificate, so that the engine's regional
# reads, roster scouting among them, reach it) and this script walks it through one round: the
# lobby, champ select, a game of `ingame` seconds, and the post-game. enginewatch follows with
# the real engine, the team brief switched on, printing one summary line per snapshot, and at
# the end reports its peak resident memory and the processor time of the engine's own threads
# (the tool's printing and its main thread left out).
#
# The in-game figure covers the game itself, from the step into GameStart to the step out of
# InProgress (marked with SIGUSR1), not the post-game screens that the engine's in-game stage
# also spans, nor the shutdown.
# Targets: peak RSS of 40 MB or less; over the game at most 0.2 % of one core.
#
# With --json the tool prints every snapshot whole (0.5 to 0.9 MB of JSON each), as a shell
# handing them to the page would make them; its memory is then in the peak too.
#
# Usage: bench/engine_session.sh [ingame seconds] [--json]
#        (after building simclient and enginewatch)
set -euo pipefail
cd "$(dirname "$0")/.."
ingame=${1:-300}
mode=--summary
[ "${2:-}" = "--json" ] && mode=""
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
  --brief $mode >"$out/snapshots.txt" 2>"$out/engine.txt" &
watch=$!

say() { echo "$1" >&3; }
# Marks a point of the session in the engine's figures and waits until it is taken.
marks=0
mark() {
  marks=$((marks + 1))
  kill -USR1 "$watch"
  for _ in $(seq 200); do grep -q "^mark $marks " "$out/engine.txt" && return; sleep 0.01; done
  echo "enginewatch took no mark $marks" >&2
  exit 1
}
sleep 8                       # the lobby and its preparation
say step; sleep 2             # matchmaking
say step; sleep 1             # ready check
say accept; sleep 1
say step; sleep 10            # champ select: allies scouted, the brief posted
say step; sleep 5             # champions picked
mark
say step; sleep 3             # game start
say step; sleep "$ingame"     # in progress
mark
say step; sleep 3             # waiting for stats
say step; sleep 3             # missions
say step; sleep 3             # end of game
kill -INT "$watch"
wait "$watch"
watch=""
say quit
wait "$sim" || true
sim=""

echo "snapshots: $(wc -l <"$out/snapshots.txt")"
if [ -n "$mode" ]; then
  last_game=$(grep ' phase=InProgress ' "$out/snapshots.txt" | tail -1 || true)
  echo "stages: $(grep -o ' stage=[a-z-]*' "$out/snapshots.txt" | uniq | sed 's/ stage=//' | tr '\n' ' ')"
  echo "last in-game snapshot: ${last_game#* stage=}"
  echo "brief statuses: $(grep -o ' brief=[a-z-]*' "$out/snapshots.txt" | uniq | sed 's/ brief=//' | tr '\n' ' ')"
fi
grep -c 'chat message posted' "$out/sim.txt" | sed 's/^/chat messages posted: /' || true
cat "$out/engine.txt"
awk '
  /^published / { for (i = 1; i <= NF; i++) if ($i ~ /^peak_rss_kb=/) { split($i, kv, "="); kb = kv[2] } }
  /^mark 1 / { split($3, w, "="); split($4, c, "="); w1 = w[2]; c1 = c[2] }
  /^mark 2 / { split($3, w, "="); split($4, c, "="); w2 = w[2]; c2 = c[2] }
  END {
    printf "peak RSS %.1f MB (target 40 MB or less)\n", kb / 1024
    if (w2 > w1)
      printf "in-game processor time %.3f s over %.1f s = %.3f %% of one core (target 0.2 %% or less)\n",
        c2 - c1, w2 - w1, 100 * (c2 - c1) / (w2 - w1)
  }' "$out/engine.txt"
