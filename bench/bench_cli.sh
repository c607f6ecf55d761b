#!/usr/bin/env bash
# Times the two speed cases of the command-line front end, whole processes measured with `time`:
# a new list from a 50,000-row × 100-column ExifTool CSV, and 10,000 new rows appended to that
# 50,000-row workbook. The same jobs done by pandas + openpyxl (workbook_reference.py) run in
# the same invocation as the yardstick, when that Python has them.
#
# Usage: bench/bench_cli.sh [KESTRUNE_CLI]
#   KESTRUNE_CLI defaults to the first built one of build/release, build/ci and build/dev
#   (the dev build carries the sanitizers and is several times slower).
#   KESTRUNE_BENCH_ROWS / KESTRUNE_BENCH_NEW_ROWS / KESTRUNE_BENCH_COLUMNS change the sizes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
python=/usr/bin/python3
rows="${KESTRUNE_BENCH_ROWS:-50000}"
new_rows="${KESTRUNE_BENCH_NEW_ROWS:-10000}"
columns="${KESTRUNE_BENCH_COLUMNS:-100}"

cli="${1:-}"
if [[ -z "$cli" ]]; then
    for candidate in "$root/build/release/bin/kestrune-cli" "$root/build/ci/bin/kestrune-cli" \
                     "$root/build/dev/bin/kestrune-cli"; do
        if [[ -x "$candidate" ]]; then
            cli="$candidate"
            break
        fi
    done
fi
if [[ -z "$cli" || ! -x "$cli" ]]; then
    echo "bench_cli: no kestrune-cli found; build the target kestrune-cli or name it" >&2
    exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The default extraction settings, not those of whoever runs this.
export XDG_CONFIG_HOME="$work/config"

# ExifTool-like CSVs: paths, texts, whole numbers, fractions, dates, some gaps, quoted commas.
make_csv() {  # ROWS FIRST_ROW OUT
    "$python" - "$1" "$2" "$columns" "$3" <<'EOF'
import sys
rows, first, columns, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(out, "w", encoding="utf-8", newline="") as csv:
    csv.write(",".join(["SourceFile"] + [f"Group{c % 7}:Tag{c}" for c in range(1, columns)]) + "\n")
    for r in range(first, first + rows):
        fields = [f"/archive/2024/roll{r // 500}/IMG_{r}.jpg"]
        for c in range(1, columns):
            kind = c % 5
            if kind == 0:
                fields.append(str((r * 31 + c) % 100000))
            elif kind == 1:
                fields.append(f"{(r % 1000) / 7.0 + c:.4f}")
            elif kind == 2:
                fields.append(f"2024-03-{10 + r % 18} 07:08:09")
            elif kind == 3:
                fields.append(f"Value {r % 4000} of tag {c}" if r % 9 else "")
            else:
                fields.append(f'"Caption, with comma {r}"')
        csv.write(",".join(fields) + "\n")
EOF
}

# Prints the wall-clock seconds of one command; stops the whole run when the command fails.
timed() {
    local TIMEFORMAT=%R seconds
    if ! seconds=$({ time "$@" >"$work/out.txt" 2>"$work/err.txt"; } 2>&1); then
        echo "bench_cli: failed: $*" >&2
        cat "$work/out.txt" "$work/err.txt" >&2
        exit 1
    fi
    echo "$seconds"
}

reference=yes
if ! "$python" -c "import pandas, openpyxl" 2>/dev/null; then
    reference=
    echo "(no pandas/openpyxl in $python: the yardstick is left out)"
fi

echo "kestrune-cli: $cli"
echo "input: $rows rows × $columns columns, then $new_rows new rows"
make_csv "$rows" 0 "$work/list.csv"
make_csv "$new_rows" "$rows" "$work/new.csv"

ours_export=$(timed "$cli" export --from-csv "$work/list.csv" -o "$work/list.xlsx" --quiet)
cp "$work/list.xlsx" "$work/book.xlsx"
ours_append=$(timed "$cli" append --from-csv "$work/new.csv" --workbook "$work/book.xlsx" --quiet)

ref_export=-
ref_append=-
if [[ -n "$reference" ]]; then
    ref_export=$(timed "$python" "$here/workbook_reference.py" new "$work/list.csv" \
        "$work/ref_list.xlsx")
    ref_append=$(timed "$python" "$here/workbook_reference.py" append "$work/list.xlsx" \
        "$work/new.csv" "$work/ref_book.xlsx")
fi

ratio() {
    if [[ "$2" == - ]]; then echo -; else "$python" -c "print(f'{$1 / $2:.2f}')"; fi
}
printf '%-40s %14s %18s %8s\n' "case" "kestrune-cli s" "pandas+openpyxl s" "ratio"
printf '%-40s %14s %18s %8s\n' "export --from-csv ($rows rows)" "$ours_export" "$ref_export" \
    "$(ratio "$ours_export" "$ref_export")"
printf '%-40s %14s %18s %8s\n' "append $new_rows rows into $rows" "$ours_append" "$ref_append" \
    "$(ratio "$ours_append" "$ref_append")"
