#!/usr/bin/env bash
# The floor of the error report to PDF: the same coded lines as bench_report
# ("<code>  Error al liquidar el préstamo ..."), as plain text through
# enscript and ps2pdf, at 10,000, 100,000 and 240,000 lines by default.
#
#   bench/e2e/report-floor.sh [lines...]      REPS=3 repetitions, medians
#
# enscript and ghostscript are needed for this benchmark only (not by the
# product): apt-get install --no-install-recommends enscript ghostscript
set -euo pipefail
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 240000)
reps=${REPS:-3}
for tool in enscript ps2pdf iconv; do
  command -v "$tool" > /dev/null || { echo "report-floor: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/qbp-report-floor.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "| lines | enscript + ps2pdf | per line |"
echo "|---|---|---|"
for n in "${counts[@]}"; do
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++)
    printf "%d  Error al liquidar el préstamo %d del empleado %d: la cuota supera el saldo pendiente\n",
           100 + i % 900, i, 1000 + i }' | iconv -f UTF-8 -t LATIN1 > "$work/lines.txt"
  times=()
  for _ in $(seq 1 "$reps"); do
    t0=$(date +%s%N)
    enscript -q -B -X latin1 -p - "$work/lines.txt" | ps2pdf - "$work/lines.pdf"
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  ms=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  awk -v n="$n" -v ms="$ms" 'BEGIN { printf "| %d | %.2f s | %.1f µs |\n", n, ms / 1000, ms * 1000 / n }'
done
