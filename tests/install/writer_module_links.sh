#!/usr/bin/env bash
# The batch converter starts without Qt and without libzip: it needs neither, nor anything they
# bring; each of its writer modules needs the library it carries and exports its one entry point
# and nothing else (the static libraries in it stay its own).
# Usage: writer_module_links.sh CONVERTER [MODULE LIBRARY]...   LIBRARY: a soname the module needs
set -euo pipefail
converter=$1
shift
for tool in readelf nm; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool (binutils) is not installed"; exit 0; }
done
needed() { readelf --dynamic --wide "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
unwanted='^(libQt|libzip|libcrypto|libbz2|libz\.)'
if needed "$converter" | grep -qE "$unwanted"; then
  echo "FAIL: $converter needs what its modules carry:"; needed "$converter"; exit 1
fi
# Nor through the libraries it needs.
if command -v ldd >/dev/null && ldd "$converter" | awk '{ print $1 }' | grep -qE "$unwanted"; then
  echo "FAIL: $converter loads what its modules carry:"; ldd "$converter"; exit 1
fi
while [ $# -ge 2 ]; do
  module=$1 library=$2
  shift 2
  needed "$module" | grep -qxF "$library" || { echo "FAIL: $module does not need $library"; exit 1; }
  exported=$(nm --dynamic --defined-only "$module" | awk '{ print $3 }')
  [ "$exported" = plaintex_write_document ] ||
    { echo "FAIL: $module exports more than its entry point:"; echo "$exported" | head -20; exit 1; }
  echo "PASS: $(basename "$module") needs $library and exports plaintex_write_document alone"
done
echo "PASS: $(basename "$converter") needs neither Qt nor libzip"
