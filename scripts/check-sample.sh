#!/usr/bin/env bash
# Checks a folder written by `hisconv sample` with readers that share no code with hisconv:
# Python's dbfread opens every table with the Big5 codec (strict), `unzip -t` tests every claim
# archive, and xmllint parses every TOTFA.XML after extraction as Big5.
# usage: scripts/check-sample.sh DIR    (exit 0 when everything reads)
set -euo pipefail
root=${1:?usage: check-sample.sh DIR}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

"$python" - "$root" <<'PY'
import dbfread, glob, sys
root = sys.argv[1]
tables = rows = 0
for f in sorted(glob.glob(root + '/**/*.[dD][bB][fF]', recursive=True)):
    for _ in dbfread.DBF(f, encoding='big5', char_decode_errors='strict', load=False):
        rows += 1
    tables += 1
print("dbfread: %d tables, %d rows" % (tables, rows))
PY

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
archives=0
shopt -s nullglob
for z in "$root"/02/*.zip; do
  unzip -tq "$z" >/dev/null
  rm -f "$scratch"/*
  unzip -o -q "$z" -d "$scratch"
  xmllint --noout --encode big5 "$scratch/TOTFA.XML"
  archives=$((archives + 1))
done
echo "unzip -t and xmllint: $archives archives"
