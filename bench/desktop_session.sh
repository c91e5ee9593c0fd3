#!/usr/bin/env bash
# The whole program over one simulated round, in real time, on a display of its own (Xvfb +
# openbox) with a session bus of its own: simclient serves the client and the regional service,
# a stand-in window carries the game client's image name (so the sidebar docks beside it and
# both windows are open through champ select), and a stand-in game window is in the foreground
# during the game. Reported:
#   first_paint_ms   launch to the main window mapped with its page painted (the window's
#                    centre pixel no longer the window's background colour)
#   peak_tree_mb     peak resident memory of the program and every process under it (the web
#                    processes), sampled every 200 ms
#   peak_program_mb  the program's own peak (VmHWM); most of it is the mapped pages of the
#                    shared GTK and WebKit libraries
#   peak_program_anon_mb  the program's own private (anonymous) memory at its sampled peak
#   peak_program_pss_mb   the program's proportional set size at its sampled peak: its private
#                    pages plus its share of the pages it maps together with other processes
#   peak_tree_pss_mb the tree's proportional set size at its sampled peak (shared pages split
#                    between the processes that map them, counted once overall)
# The tree's RSS counts every shared library page once per process that maps it (the program
# and the web process both map WebKit, JavaScriptCore and the GL driver); the tree's PSS is the
# memory the tree really holds, and the figure the 250 MB goal is measured by. For the program
# alone the goal is read against its PSS (private plus its share); its RSS is printed as well.
#   ingame_cpu_pct   processor time of the whole tree over the in-game stage, in % of one core
# and, read off the screen's pixels by bench/overlay_frames.py, the quick look at the game's
# start (game start -> first frame on screen and -> first frame with its face, blank and other
# frames) and five holds of the hold key after it (press -> first frame with the face, release
# -> the game again), one line each.
# Goals (release build): program <= 60 MB, tree <= 250 MB, first paint <= 1.5 s; the hold's face
# on screen <= 100 ms after the press, no blank frame.
#
# Usage: bench/desktop_session.sh [ingame seconds]   (after building marrowquill, simclient and
#        mq_standin_window in build/default)
#        With MQ_BENCH_FIRST_PAINT=1 it ends after the first paint and prints first_paint_ms
#        and the program's start-up phases (MARROWQUILL_DEV_STARTUP_TIMES), for repeating the
#        start under load, e.g. pinned with taskset while other cores are busy.
set -euo pipefail
cd "$(dirname "$0")/.."
ingame=${1:-60}
bin=${MQ_BENCH_BUILD:-build/default}  # MQ_BENCH_BUILD=<folder>: another build folder
work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
# The program sets the web view's own environment itself (software drawing and the rest).
export XDG_CONFIG_HOME=$work/config NO_AT_BRIDGE=1
# The holds are pressed with xdotool.
export MARROWQUILL_DEV_HOLD_INJECTED=1

mkfifo "$work/commands"
"$bin/tools/simclient/simclient" --scenario idle --regional-suffix .regional.test \
  <"$work/commands" >"$work/sim.txt" 2>/dev/null &
pids+=($!)
exec 3>"$work/commands"
for _ in $(seq 100); do grep -q '^regional-connect ' "$work/sim.txt" 2>/dev/null && break; sleep 0.1; done
export MARROWQUILL_LOCKFILE=$(awk '/^lockfile /{print $2}' "$work/sim.txt")
export MARROWQUILL_DEV_TRUST_ROOT=$(awk '/^root /{print $2}' "$work/sim.txt")
export MARROWQUILL_DEV_REGIONAL_SUFFIX=.regional.test
export MARROWQUILL_DEV_REGIONAL_CONNECT="$(awk '/^regional-connect /{print $2, $3, $4, $5}' "$work/sim.txt")"

(exec -a 'C:\Riot Games\League of Legends\LeagueClientUx.exe' "$bin/testing/x11/mq_standin_window" \
  --title "League of Legends" --size 1200x700 --position 100,100) &
pids+=($!)
sleep 1

now_ms() { date +%s%3N; }
start=$(now_ms)
[[ "${MQ_BENCH_FIRST_PAINT:-}" == 1 ]] && export MARROWQUILL_DEV_STARTUP_TIMES=1
"$bin/src/app/shell/marrowquill" 2>"$work/program.log" &
program=$!
pids+=("$program")
first_paint=""
for _ in $(seq 600); do
  id=$(xdotool search --all --onlyvisible --pid "$program" --name '^MarrowQuill$' 2>/dev/null | head -n1 || true)
  if [[ -n "$id" ]]; then
    # The page has painted once the window's centre is no longer its bare background.
    pixel=$(import -window "$id" -crop 1x1+640+400 -depth 8 txt:- 2>/dev/null | tail -n1 | grep -o '#[0-9A-F]\{6\}' || true)
    if [[ -n "$pixel" && "$pixel" != "#F2F1EB" ]]; then first_paint=$(($(now_ms) - start)); break; fi
  fi
  sleep 0.02
done
if [[ "${MQ_BENCH_FIRST_PAINT:-}" == 1 ]]; then
  sleep 1
  echo "first_paint_ms=${first_paint:-none}"
  grep '^startup ' "$work/program.log" || true
  exit 0
fi

tree_kb() {
  local total=0 p
  for p in $(pstree -p -T "$program" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '/^VmRSS:/{print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
tree_ticks() {
  local total=0 p
  for p in $(pstree -p -T "$program" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
tree_pss_kb() {
  local total=0 p
  for p in $(pstree -p -T "$program" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
peak=0
peak_pss=0
peak_anon=0
peak_program_pss=0
sample_for() {
  local until=$(($(now_ms) + $1 * 1000)) kb
  while (($(now_ms) < until)); do
    kb=$(tree_kb); ((kb > peak)) && peak=$kb
    kb=$(tree_pss_kb); ((kb > peak_pss)) && peak_pss=$kb
    kb=$(awk '/^RssAnon:/{print $2}' "/proc/$program/status" 2>/dev/null || echo 0)
    ((kb > peak_anon)) && peak_anon=$kb
    kb=$(awk '/^Pss:/{print $2}' "/proc/$program/smaps_rollup" 2>/dev/null || echo 0)
    ((kb > peak_program_pss)) && peak_program_pss=$kb
    sleep 0.2
  done
}
say() { echo "$1" >&3; }
# With MQ_BENCH_DUMP=<folder>: each process's smaps, status and command line at a stage, to see
# which mappings hold the memory.
dump_tree() {
  [[ -n "${MQ_BENCH_DUMP:-}" ]] || return 0
  local p out
  for p in $(pstree -p -T "$program" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
    out=$MQ_BENCH_DUMP/$1.$p
    cat "/proc/$p/smaps" >"$out.smaps" 2>/dev/null || true
    cat "/proc/$p/status" >"$out.status" 2>/dev/null || true
    tr '\0' ' ' <"/proc/$p/cmdline" >"$out.cmdline" 2>/dev/null || true
  done
}
sample_for 8
say step; sample_for 2; say step; sample_for 1; say accept; sample_for 1
say step; sample_for 10          # champ select: main window and sidebar open
dump_tree champ-select
say step; sample_for 5
(exec -a 'C:\Riot Games\League of Legends\Game\League of Legends.exe' "$bin/testing/x11/mq_standin_window" \
  --title "Game" --size 1920x1080 --position 0,0) &
pids+=($!)
python3 bench/overlay_frames.py quicklook 11 >"$work/frames.txt" 2>&1 &
frames=$!
say step; sample_for 3           # game start: the preview
say step; sample_for 8           # in progress; let the preview end
wait "$frames" || true
python3 bench/overlay_frames.py holds 5 >>"$work/frames.txt" 2>&1 || true
# Each thread of the tree: "<process>/<thread> <ticks>", to tell where in-game time goes.
thread_ticks() {
  local p t
  for p in $(pstree -p -T "$program" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
    for t in /proc/$p/task/*; do
      echo "$(tr -d ' ' <"/proc/$p/comm" 2>/dev/null)/$(tr -d ' ' <"$t/comm" 2>/dev/null)" \
        "$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0)"
    done
  done | awk '{a[$1] += $2} END {for (k in a) print k, a[k]}' | sort
}
threads0=$(thread_ticks)
ticks0=$(tree_ticks); t0=$(now_ms)
sample_for "$ingame"
ticks1=$(tree_ticks); t1=$(now_ms)
threads1=$(thread_ticks)
dump_tree in-game
say step; sample_for 3; say step; sample_for 3; say step; sample_for 3
program_hwm=$(awk '/^VmHWM:/{print $2}' "/proc/$program/status")
kill -TERM "$program"; wait "$program" || true
say quit
hz=$(getconf CLK_TCK)
cpu=$(awk -v a="$ticks0" -v b="$ticks1" -v hz="$hz" -v ms=$((t1 - t0)) 'BEGIN{printf "%.2f", 100*(b-a)/hz/(ms/1000)}')
echo "first_paint_ms=${first_paint:-none} peak_tree_mb=$((peak / 1024)) peak_tree_pss_mb=$((peak_pss / 1024))" \
  "peak_program_mb=$((program_hwm / 1024)) peak_program_pss_mb=$((peak_program_pss / 1024))" \
  "peak_program_anon_mb=$((peak_anon / 1024)) ingame_cpu_pct=$cpu"
cat "$work/frames.txt"
# With MQ_BENCH_THREADS=1: the threads that ran in game, in ticks of $hz per second.
if [[ -n "${MQ_BENCH_THREADS:-}" ]]; then
  awk 'NR == FNR {a[$1] = $2; next} $2 - a[$1] > 0 {print "  ingame", $1, $2 - a[$1]}' \
    <(echo "$threads0") <(echo "$threads1") | sort -k3 -nr
fi
