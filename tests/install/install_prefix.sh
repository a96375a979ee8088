#!/usr/bin/env bash
# cmake --install --strip, as doc/installing.md says, under a prefix of its own, far from the one the
# build was configured for: every file in its usual place, the programs without their debugging
# information, the installed program shows the installed help file, and the installed converter
# writes a PDF and an OpenDocument file, with nothing installed beside it for them.
# Usage: install_prefix.sh BUILD-FOLDER
set -euo pipefail
build=$1
prefix=$(mktemp -d)/some\ prefix
trap 'rm -rf "$(dirname "$prefix")"' EXIT

cmake --install "$build" --strip --prefix "$prefix" >/dev/null
for file in bin/plaintex bin/plaintex-convert share/plaintex/Plaintex.hlp \
            share/applications/org.morvane.plaintex.desktop share/mime/packages/plaintex.xml \
            share/metainfo/org.morvane.plaintex.metainfo.xml share/man/man1/plaintex.1.gz \
            share/man/man1/plaintex-convert.1.gz share/icons/hicolor/48x48/apps/plaintex.png \
            share/icons/hicolor/scalable/apps/plaintex.svg share/bash-completion/completions/plaintex-convert \
            share/doc/plaintex/copyright share/doc/plaintex/changelog.gz; do
  [ -e "$prefix/$file" ] || { echo "FAIL: $file is not installed"; exit 1; }
done
for program in plaintex plaintex-convert; do
  if readelf --section-headers --wide "$prefix/bin/$program" | grep -qE '\.(debug_[a-z]+|symtab)\b'; then
    echo "FAIL: $program is installed with its debugging information"; exit 1
  fi
done
# The converter holds its writers: no library of the program's own is installed.
if compgen -G "$prefix/lib*/plaintex" >/dev/null || compgen -G "$prefix/lib/*/plaintex" >/dev/null; then
  echo "FAIL: a library folder of the program's own is installed"; exit 1
fi
"$build/bin/make-quill-document" --size 2K "$prefix/sample_doc" >/dev/null
"$prefix/bin/plaintex-convert" --to pdf -o "$prefix" "$prefix/sample_doc" ||
  { echo "FAIL: the installed converter could not write a PDF"; exit 1; }
[ "$(head -c 5 "$prefix/sample.pdf")" = %PDF- ] || { echo "FAIL: the installed converter writes no PDF"; exit 1; }
if grep -qx 'PLAINTEX_ZIP:BOOL=ON' "$build/CMakeCache.txt"; then
  "$prefix/bin/plaintex-convert" --to odt -o "$prefix" "$prefix/sample_doc" ||
    { echo "FAIL: the installed converter could not write an OpenDocument file"; exit 1; }
  [ "$(head -c 2 "$prefix/sample.odt")" = PK ] || { echo "FAIL: the installed converter writes no odt"; exit 1; }
fi
shown=$("$prefix/bin/plaintex" --help | tail -n 1)
expected="Help, Contents (F1) shows $prefix/share/plaintex/Plaintex.hlp."
[ "$shown" = "$expected" ] || { echo "FAIL: $shown"; echo "expected: $expected"; exit 1; }
echo "PASS: installed under $prefix, the help found there"
