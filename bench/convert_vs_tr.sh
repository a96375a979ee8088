#!/usr/bin/env bash
# Times `plaintex-convert -c` against a tr that drops the same bytes (the control codes but tab
# and the line ends) and against cat of the same file from the page cache (the floor of reading
# and writing it), on generated 256 MB Quill documents of four kinds of body (hyperfine, in one
# run), then measures the converter's peak memory on a generated 1 GB one (/usr/bin/time -v).
# The converter reads a large body on up to four threads, one for each processor it may run on;
# it is timed as it runs on each path of the body scan this processor has, forced by
# PLAINTEX_BODY_SCAN (the portable loop, AVX2, AVX-512: a processor without AVX-512 takes the
# AVX2 path, one without either the portable loop), their outputs' checksums held against the portable one's, and on
# one processor (taskset -c 0, one thread) on the path it takes. Goals: at most 0.4 of tr's time
# on made-up text, 0.5 on QL characters and 1.0 on the other bodies, every body within 3 times
# cat's time on the AVX2 and AVX-512 paths, and a peak under 32 MB.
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

# The paths this processor runs, by the flags the body scan asks of it.
flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
has() { for flag; do [[ " $flags " == *" $flag "* ]] || return 1; done; }
paths=(portable)
has avx2 bmi1 bmi2 popcnt && paths+=(avx2)
has avx512f avx512bw avx512vbmi avx512_vbmi2 bmi1 bmi2 popcnt && paths+=(avx512)
for path in portable avx2 avx512; do
  [[ " ${paths[*]} " == *" $path "* ]] || echo "(this processor has no $path path: not timed)"
done

# The generator's made-up text with its QL characters, then bodies of one kind of byte each.
summary=()
for body in text empty-lines ql-characters control-codes; do
  goal=1.0
  [ "$body" = text ] && goal=0.4
  [ "$body" = ql-characters ] && goal=0.5
  echo "== time: plaintex-convert -c on each path against tr and cat, 256 MB document, body: $body"
  "$generate" --size 256M --body "$body" "$work/big_doc"
  commands=(-n cat "cat '$work/big_doc'" -n tr "tr -d '\\001-\\010\\013\\014\\016-\\037' < '$work/big_doc'")
  portable=$(PLAINTEX_BODY_SCAN=portable "$convert" -c "$work/big_doc" | sha256sum)
  for path in "${paths[@]}"; do
    sum=$(PLAINTEX_BODY_SCAN=$path "$convert" -c "$work/big_doc" | sha256sum)
    [ "$sum" = "$portable" ] || { echo "the $path path wrote other bytes than the portable one" >&2; exit 1; }
    commands+=(-n "$path" "PLAINTEX_BODY_SCAN=$path '$convert' -c '$work/big_doc'")
  done
  commands+=(-n "one processor" "taskset -c 0 '$convert' -c '$work/big_doc'")
  hyperfine --warmup 2 --runs 10 --export-csv "$work/times.csv" "${commands[@]}"
  summary+=("$(awk -F, -v body="$body" -v goal="$goal" '
    NR == 2 { cat = $2 } NR == 3 { tr = $2 } NR > 3 { name[NR] = $1; mean[NR] = $2; last = NR }
    END {
      printf "%s: cat %.3f s, tr %.3f s", body, cat, tr
      for (i = 4; i <= last; ++i)
        printf "; %s %.3f s (%.2f GB/s), %.1f times cat, %.2f of tr", name[i], mean[i], 268435456 / mean[i] / 1e9, mean[i] / cat, mean[i] / tr
      printf " (goals: <= 3 times cat on avx2 and avx512, <= %s of tr)", goal
    }' "$work/times.csv")")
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
