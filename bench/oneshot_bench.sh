#!/usr/bin/env bash
# The one-shot conversion against the floors of its inputs, side by side in one session:
#   whole one-shot  vs  ogr2ogr -f SQLite copying the same source tables (S, Z, IC) into one file
#   claim step      vs  unzip -p of every claim archive (02/)
#   chart step      vs  cat of its input tables + dd of as many bytes as it writes
# and the one-shot's peak memory. Each ratio is taken within a run and the median over --runs runs
# is printed; run it on a quiet machine (`uptime`): the floors are sensitive to other load.
#
#   bash bench/oneshot_bench.sh [--patients 20000] [--visits 500000] [--runs 3] [--bin build/hisconv]
#
# Needs ogr2ogr (Debian gdal-bin; installed here when missing, it is no build or test dependency)
# and python3. The sample clinic and the scratch files live in a temporary folder, removed at the
# end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/hisconv"
patients=20000
visits=500000
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --patients) patients="$2"; shift ;;
    --visits) visits="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --bin) bin="$2"; shift ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
  shift
done
if ! command -v ogr2ogr >/dev/null; then
  echo "installing gdal-bin for ogr2ogr" >&2
  apt-get install -y -qq gdal-bin >/dev/null
fi
now=2026-12-12T10:00:00
work="$(mktemp -d "${TMPDIR:-/tmp}/hisconv-oneshot-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "sample clinic: $patients patients, $visits visits"
"$bin" sample --out "$work/src" --patients "$patients" --visits "$visits" --now "$now" \
  --home "$work/home" >/dev/null
src="$work/src"

# Seconds of a command's wall time.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}
ogr_copy() {
  rm -f "$work/copy.sqlite"
  ogr2ogr -f SQLite "$work/copy.sqlite" "$src/S" 2>/dev/null
  ogr2ogr -update -append "$work/copy.sqlite" "$src/Z" 2>/dev/null
  ogr2ogr -update -append "$work/copy.sqlite" "$src/IC" 2>/dev/null
}
unzip_claims() { for z in "$src"/02/*.zip; do unzip -p "$z"; done >/dev/null; }
one_shot() {
  rm -rf "$work/home/RS"
  /usr/bin/time -f "%M" -o "$work/rss.txt" "$bin" convert --home "$work/home" --source "$src" \
    --now "$now" --split-date "" --report "$work/report.json" >/dev/null 2>"$work/stderr.txt"
}
chart_floor() {
  local chart bytes
  chart="$(find "$work/home/RS" -type d -name CHART | head -1)"
  bytes=$(du -sb "$chart" | cut -f1)
  cat "$src"/Z/plut*.dbf "$src"/S/xp*.DBF "$src"/IC/*.dbf >/dev/null
  dd if=/dev/zero of="$work/dd.out" bs=1M count=$(((bytes + 1048575) / 1048576)) 2>/dev/null
  rm -f "$work/dd.out"
}

: >"$work/figures.txt"
for run in $(seq "$runs"); do
  ogr=$(seconds ogr_copy)
  total=$(seconds one_shot)
  rss=$(cat "$work/rss.txt")
  steps=$(python3 -c "
import json; r = json.load(open('$work/report.json'))
s = {x['step']: x['seconds'] for x in r['steps']}
print(s.get('charts', 0), s.get('claims', 0))")
  unzip_s=$(seconds unzip_claims)
  floor_s=$(seconds chart_floor)
  echo "$ogr $total $steps $unzip_s $floor_s $rss" >>"$work/figures.txt"
  echo "run $run: ogr2ogr ${ogr}s  one-shot ${total}s (charts/claims ${steps// /s/}s)" \
    "unzip -p ${unzip_s}s  cat+dd ${floor_s}s  peak ${rss} KiB"
done
python3 - "$work/figures.txt" <<'EOF'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
# Each ratio is taken within its run (the pair ran side by side), then the median over the runs.
ratio = lambda a, b: statistics.median(r[a] / r[b] for r in rows)
secs = lambda i: statistics.median(r[i] for r in rows)
print(f"median of {len(rows)} paired runs (seconds are medians too):")
print(f"  one-shot {secs(1):.2f} s / ogr2ogr {secs(0):.2f} s  ratio {ratio(1, 0):.2f}  (goal <= 0.5)")
print(f"  claims   {secs(3):.2f} s / unzip -p {secs(4):.2f} s  ratio {ratio(3, 4):.2f}  (goal <= 1.5)")
print(f"  charts   {secs(2):.2f} s / cat+dd {secs(5):.2f} s  ratio {ratio(2, 5):.2f}  (goal <= 2)")
print(f"  peak memory of the one-shot {secs(6) / 1024:.0f} MiB  (goal < 1024)")
EOF
