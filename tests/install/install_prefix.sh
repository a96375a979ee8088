#!/usr/bin/env bash
# cmake --install --strip, as the README says, under a prefix of its own, far from the one the
# build was configured for: every file in its usual place, the programs without their debugging
# information, and the installed program shows the installed help file.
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
shown=$("$prefix/bin/plaintex" --help | tail -n 1)
expected="Help, Contents (F1) shows $prefix/share/plaintex/Plaintex.hlp."
[ "$shown" = "$expected" ] || { echo "FAIL: $shown"; echo "expected: $expected"; exit 1; }
echo "PASS: installed under $prefix, the help found there"
