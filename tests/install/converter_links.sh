#!/usr/bin/env bash
# The batch converter loads what the lists below allow it and nothing else: the C and C++ runtimes,
# and the libraries of the writers this build has (libzip for the zip packages and the zips of QL
# media, the font libraries for the PDF) with what those bring in turn; never Qt, whose PDF is not
# ours. Checked on the file (what it needs, and what the loader loads for it) and on runs (every
# file the converter loads writing text, and writing each format of the writers it has).
# Usage: converter_links.sh [--sanitized] MAKE_DOCUMENT CONVERTER [zip] [pdf]
# shellcheck disable=SC2034  # a writer's lists are read by its kind's name (declare -n)
set -euo pipefail

# ---- What the converter may load, by soname (shell patterns). A library that a change brings in
# goes into the lists of the writer that uses it.
# The C and C++ runtimes.
runtime=('ld-linux*.so.*' linux-vdso.so.1 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6)
# Those of the sanitizers too, in a build with them (--sanitized).
sanitizers=('libasan.so.*' 'libubsan.so.*')
# The zip packages (odt, docx) and the zips of QL media: libzip, and zlib (a large part is packed
# as it is written); libzip brings bzip2's and OpenSSL's.
zip_formats=(odt docx)
zip_needs=(libzip.so.4 libz.so.1)
zip_brings=(libbz2.so.1.0 libcrypto.so.3)
# The PDF: zlib for the streams, and the font libraries (fontconfig finds the faces, FreeType reads
# them, HarfBuzz's subsetter cuts them); they bring Expat, libpng, Brotli, Graphite and GLib.
pdf_formats=(pdf)
pdf_needs=(libz.so.1 libfontconfig.so.1 libfreetype.so.6 libharfbuzz-subset.so.0 libharfbuzz.so.0)
pdf_brings=(libexpat.so.1 libpng16.so.16 libbrotlidec.so.1 libbrotlicommon.so.1 libgraphite2.so.3
  libglib-2.0.so.0 libpcre2-8.so.0)
# ----

if [ "${1:-}" = --sanitized ]; then
  runtime+=("${sanitizers[@]}")
  shift
fi
make_document=$1 converter=$2
shift 2
kinds=("$@")
for tool in readelf ldd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

needed() { readelf --dynamic --wide "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
# What the loader loads for the file, by soname.
brought() { ldd "$1" | awk '{ print $1 }' | sed 's|.*/||'; }
allowed() {  # NAME PATTERN...: whether NAME is one of them
  local name=$1 pattern
  shift
  for pattern in "$@"; do
    # shellcheck disable=SC2053  # the pattern is a pattern
    [[ $name == $pattern ]] && return 0
  done
  return 1
}
# WHAT WHICH NAME... -- PATTERN...: each name of one list that is none of the patterns, said.
check() {
  local what=$1 which=$2 name
  shift 2
  local -a names patterns
  while [ $# -gt 0 ] && [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  patterns=("$@")
  for name in "${names[@]}"; do
    allowed "$name" "${patterns[@]}" || { echo "FAIL: $what $which $name, which its list does not allow"; failed=1; }
  done
}
# FORMAT: the files the converter loads as it writes a document in FORMAT, into `loaded`.
loads() {
  local log=$work/loads.$1
  loaded=()
  if ! LD_DEBUG=files "$converter" --to "$1" -o "$work/out" "$work/letter_doc" >/dev/null 2>"$log"; then
    echo "FAIL: $(basename "$converter") --to $1 failed:"; grep -v '^ *[0-9]*:' "$log"; failed=1; return
  fi
  mapfile -t loaded < <(sed -n 's/.*file=\(.*\) \[[0-9]*\];  generating link map$/\1/p' "$log" | sed 's|.*/||')
}

# Everything the writers of this build need and bring, and the formats they write.
needs=() brings=() formats=(text html md)
for kind in "${kinds[@]}"; do
  declare -n kind_needs=${kind}_needs kind_brings=${kind}_brings kind_formats=${kind}_formats
  needs+=("${kind_needs[@]}") brings+=("${kind_brings[@]}") formats+=("${kind_formats[@]}")
  unset -n kind_needs kind_brings kind_formats
done

"$make_document" --body formatted "$work/letter_doc"
name=$(basename "$converter")
# shellcheck disable=SC2046  # one name a word
check "$name" needs $(needed "$converter") -- "${runtime[@]}" "${needs[@]}"
for library in "${needs[@]}"; do
  needed "$converter" | grep -qxF "$library" || { echo "FAIL: $name does not need $library, which its list says it needs"; failed=1; }
done
# shellcheck disable=SC2046
check "$name" loads $(brought "$converter") -- "${runtime[@]}" "${needs[@]}" "${brings[@]}"
for format in "${formats[@]}"; do
  loads "$format"
  for library in "${loaded[@]}"; do
    [[ $library != libQt* ]] || { echo "FAIL: $name --to $format loads $library"; failed=1; }
  done
  check "$name --to $format" loads "${loaded[@]}" -- "${runtime[@]}" "${needs[@]}" "${brings[@]}"
done

[ "$failed" -eq 0 ] || exit 1
echo "PASS: $name loads the runtime and its writers' libraries alone, and no Qt"
