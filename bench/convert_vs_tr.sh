#!/usr/bin/env bash
# Times `plaintex-convert -c` against a tr that drops the same bytes (the control codes but tab
# and the line ends) and against cat of the same file from the page cache (the floor of reading
# and writing it), on generated 256 MB Quill documents of four kinds of body (hyperfine, in one
# run), then measures the converter's peak memory on a generated 1 GB one (/usr/bin/time -v).
# The converter reads a large body on up to four threads, one for each processor it may run on;
# it is timed as it runs and on one processor (taskset -c 0, one thread). Goals: at most 0.4 of
# tr's time on made-up text, 0.5 on QL characters and 1.0 on the other bodies, every body within
# 3 times cat's time, and a peak under 32 MB.
# Usage: bench/convert_vs_tr.sh [BUILD_DIR]   (default build; its two programs are built first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in hyperfine /usr/bin/time taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run script/setup" >&2; exit 1; }
done
cmake --build "$build" --target plaintex-convert make-quill-document >/dev/null
convert=$PWD/$build/bin/plaintex-convert
generate=$PWD/$build/bin/make-quill-document

work=$(mktemp -d "${TMPDIR:-/tmp}/plaintex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The generator's made-up text with its QL characters, then bodies of one kind of byte each.
summary=()
for body in text empty-lines ql-characters control-codes; do
  goal=1.0
  [ "$body" = text ] && goal=0.4
  [ "$body" = ql-characters ] && goal=0.5
  echo "== time: plaintex-convert -c against tr and cat, 256 MB document, body: $body"
  "$generate" --size 256M --body "$body" "$work/big_doc"
  hyperfine --warmup 2 --runs 10 --export-csv "$work/times.csv" \
    -n plaintex-convert "'$convert' -c '$work/big_doc'" \
    -n tr "tr -d '\\001-\\010\\013\\014\\016-\\037' < '$work/big_doc'" \
    -n cat "cat '$work/big_doc'" \
    -n "plaintex-convert on one processor" "taskset -c 0 '$convert' -c '$work/big_doc'"
  summary+=("$(awk -F, -v body="$body" -v goal="$goal" 'NR == 2 { convert = $2 } NR == 3 { tr = $2 } NR == 4 { cat = $2 } NR == 5 { one = $2 }
    END { printf "%s: mean plaintex-convert %.3f s (%.2f GB/s), tr %.3f s, cat %.3f s; %.2f of tr (goal <= %s), %.1f times cat (goal <= 3); on one processor %.3f s (%.2f GB/s), %.2f of tr, %.1f times cat", body, convert, 268435456 / convert / 1e9, tr, cat, convert / tr, goal, convert / cat, one, 268435456 / one / 1e9, one / tr, one / cat }' \
    "$work/times.csv")")
  rm -f "$work/big_doc"
done
printf '%s\n' "${summary[@]}"

echo "== peak memory: plaintex-convert -c, 1 GB document"
"$generate" --size 1G "$work/huge_doc"
/usr/bin/time -v "$convert" -c "$work/huge_doc" 2>"$work/time.txt" >/dev/null
awk -F': ' '/Maximum resident set size/ { printf "peak resident memory %.1f MB (goal < 32 MB)\n", $2 / 1024 }' \
  "$work/time.txt"
/usr/bin/time -v taskset -c 0 "$convert" -c "$work/huge_doc" 2>"$work/time.txt" >/dev/null
awk -F': ' '/Maximum resident set size/ { printf "on one processor: peak resident memory %.1f MB\n", $2 / 1024 }' \
  "$work/time.txt"
