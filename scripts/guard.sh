#!/usr/bin/env bash
# The conversion guard: writes a few small sample clinics (different seeds, sizes, both cut-date
# modes, with claim archives), runs the whole one-shot on each with a fixed clock and compares
# every file the conversion wrote, and its log, byte for byte with the digests recorded in
# tests/guard/oneshot.sha256. A change of any converted byte fails the check.
#
#   bash scripts/guard.sh [--bin build/hisconv]            compare (CTest runs this)
#   bash scripts/guard.sh --refresh [--bin build/hisconv]  record the digests anew
#
# Refresh only for a change of the output made on purpose, in the same commit as that change,
# and say in the commit message which files changed and why.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/hisconv"
refresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --refresh) refresh=1 ;;
    --bin) bin="$2"; shift ;;
    *) echo "usage: $0 [--refresh] [--bin HISCONV]" >&2; exit 2 ;;
  esac
  shift
done
digests="$root/tests/guard/oneshot.sha256"
now=2026-12-12T10:00:00

# name seed patients visits mode split-date (months of visits and claims from/to)
clinics=(
  "before-s1 1 60 900 before 1150701 11001 11512"
  "after-s7 7 35 500 after 1140301 11107 11512"
  "before-s42 42 150 2500 before 1160101 11208 11511"
)

# The converted files hold no folder names, so any scratch folder serves; it is kept when the
# check fails, for a look at what changed.
work="$(mktemp -d "${TMPDIR:-/tmp}/hisconv-guard.XXXXXX")"
actual="$work/actual.sha256"
: >"$actual"
for line in "${clinics[@]}"; do
  read -r name seed patients visits mode split from to <<<"$line"
  dir="$work/$name"
  "$bin" sample --out "$dir/source" --seed "$seed" --patients "$patients" --visits "$visits" \
    --from "$from" --to "$to" --now "$now" --home "$dir/home" >/dev/null
  "$bin" convert --home "$dir/home" --source "$dir/source" --now "$now" --mode "$mode" \
    --split-date "$split" >"$dir/stdout.txt" 2>"$dir/stderr.txt" || {
    echo "guard: the one-shot of $name failed:" >&2
    cat "$dir/stderr.txt" >&2
    exit 1
  }
  # The log lines; the summary after them carries measured times.
  sed '/^== conversion summary ==$/,$d' "$dir/stdout.txt" >"$dir/log.txt"
  (cd "$dir" && find home/RS -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum &&
    sha256sum log.txt) | sed "s|  |  $name/|" >>"$actual"
done

if [ "$refresh" = 1 ]; then
  mkdir -p "$(dirname "$digests")"
  cp "$actual" "$digests"
  echo "guard: recorded $(wc -l <"$digests") digests in ${digests#$root/}"
  rm -rf "$work"
  exit 0
fi
if ! diff -u "$digests" "$actual" >"$work/diff.txt"; then
  echo "guard: the conversion output changed (files under $work):" >&2
  grep '^[-+][0-9a-f]' "$work/diff.txt" >&2 || cat "$work/diff.txt" >&2
  exit 1
fi
echo "guard: $(wc -l <"$actual") files identical"
rm -rf "$work"
