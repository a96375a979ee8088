#!/usr/bin/env bash
# The batch converter and each of its writer modules load what the lists below allow them and
# nothing else: the converter the C and C++ runtimes alone (no Qt, no libzip, no font library), so
# that a run that writes text pays for nothing more; a module the libraries its own writer needs
# and what those bring in turn. Checked on the files (what each needs, and what the loader loads
# for it) and on runs (every file the converter loads writing text, and writing each module's
# formats); and each module exports its entry points and nothing else (the static libraries in
# it stay its own).
# Usage: writer_module_links.sh [--sanitized] MAKE_DOCUMENT CONVERTER [pdf|zip MODULE]...
# shellcheck disable=SC2034  # a module's lists are read by its kind's name (declare -n)
set -euo pipefail

# ---- What each file may load, by soname (shell patterns). A library that a change brings in goes
# into the lists of the one module whose writer uses it (zip media beside the zip writer, the PDF
# writer's font libraries in the PDF module's), never into the converter's: a module is loaded
# only for the formats it writes.
# The C and C++ runtimes, which every file may need.
runtime=('ld-linux*.so.*' linux-vdso.so.1 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6)
# Those of the sanitizers too, in a build with them (--sanitized).
sanitizers=('libasan.so.*' 'libubsan.so.*')
# plaintex-convert: the runtime alone.
converter_needs=()
converter_brings=()
# plaintex-zip (odt, docx): libzip, and zlib (a large part is packed as it is written); libzip
# brings bzip2's and OpenSSL's.
zip_formats=(odt docx)
zip_needs=(libzip.so.4 libz.so.1)
zip_brings=(libbz2.so.1.0 libcrypto.so.3)
zip_plugins=()
# It reads the zip archives of QL media for the converter too.
zip_exports=$'plaintex_write_document\nplaintex_zip_reader'
# plaintex-pdf (pdf): zlib for the streams, and the font libraries (fontconfig finds the faces,
# FreeType reads them, HarfBuzz's subsetter cuts them); they bring Expat, libpng, Brotli, Graphite
# and GLib. No Qt, and so no plug-in.
pdf_formats=(pdf)
# It tells the converter whether the faces asked for are here, before a PDF is written.
pdf_exports=$'plaintex_check_family\nplaintex_write_document'
pdf_needs=(libz.so.1 libfontconfig.so.1 libfreetype.so.6 libharfbuzz-subset.so.0 libharfbuzz.so.0)
pdf_brings=(libexpat.so.1 libpng16.so.16 libbrotlidec.so.1 libbrotlicommon.so.1 libgraphite2.so.3
  libglib-2.0.so.0 libpcre2-8.so.0)
pdf_plugins=()
# ----

if [ "${1:-}" = --sanitized ]; then
  runtime+=("${sanitizers[@]}")
  shift
fi
make_document=$1 converter=$2
shift 2
for tool in readelf nm ldd; do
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
# WHAT WHICH NAME... PATTERN...: each name of one list that is none of the patterns, said.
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

"$make_document" --body formatted "$work/letter_doc"
name=$(basename "$converter")
# shellcheck disable=SC2046  # one name a word
check "$name" needs $(needed "$converter") -- "${runtime[@]}" "${converter_needs[@]}"
# shellcheck disable=SC2046
check "$name" loads $(brought "$converter") -- "${runtime[@]}" "${converter_needs[@]}" "${converter_brings[@]}"
loads text
check "$name --to text" loads "${loaded[@]}" -- "${runtime[@]}" "${converter_needs[@]}" "${converter_brings[@]}"

while [ $# -ge 2 ]; do
  kind=$1 module=$2
  shift 2
  declare -n needs=${kind}_needs brings=${kind}_brings plugins=${kind}_plugins formats=${kind}_formats
  exports_name=${kind}_exports
  exports=${!exports_name:-plaintex_write_document}
  name=$(basename "$module")
  # shellcheck disable=SC2046
  check "$name" needs $(needed "$module") -- "${runtime[@]}" "${needs[@]}"
  for library in "${needs[@]}"; do
    needed "$module" | grep -qxF "$library" || { echo "FAIL: $name does not need $library, which its list says it needs"; failed=1; }
  done
  # shellcheck disable=SC2046
  check "$name" loads $(brought "$module") -- "${runtime[@]}" "${needs[@]}" "${brings[@]}"
  for format in "${formats[@]}"; do
    loads "$format"
    # No run of the converter loads Qt, whatever it writes: its PDF is its own.
    for library in "${loaded[@]}"; do
      [[ $library != libQt* ]] || { echo "FAIL: $(basename "$converter") --to $format loads $library"; failed=1; }
    done
    check "$(basename "$converter") --to $format" loads "${loaded[@]}" -- "${runtime[@]}" "${converter_needs[@]}" \
      "${converter_brings[@]}" "$name" "${needs[@]}" "${brings[@]}" "${plugins[@]}"
  done
  exported=$(nm --dynamic --defined-only "$module" | awk '{ print $3 }' | sort)
  [ "$exported" = "$exports" ] ||
    { echo "FAIL: $name exports other than its entry points:"; echo "$exported" | head -20; failed=1; }
  unset -n needs brings plugins formats
done

[ "$failed" -eq 0 ] || exit 1
echo "PASS: $(basename "$converter") loads the runtime alone, each module what its lists allow and exports its entry points alone"
