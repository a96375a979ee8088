#!/usr/bin/env bash
# The batch converter starts without Qt: it needs no Qt library, and its PDF module, which needs
# Qt Gui, exports its one entry point and nothing else (the static libraries in it stay its own).
# Usage: pdf_module_links.sh CONVERTER MODULE
set -euo pipefail
converter=$1
module=$2
for tool in readelf nm; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool (binutils) is not installed"; exit 0; }
done
needed() { readelf --dynamic --wide "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
if needed "$converter" | grep -q '^libQt'; then
  echo "FAIL: $converter needs Qt:"; needed "$converter"; exit 1
fi
# Nor through the libraries it needs.
if command -v ldd >/dev/null && ldd "$converter" | grep -q 'libQt'; then
  echo "FAIL: $converter loads Qt:"; ldd "$converter"; exit 1
fi
needed "$module" | grep -qx 'libQt6Gui\.so\.6' || { echo "FAIL: $module does not need Qt Gui"; exit 1; }
exported=$(nm --dynamic --defined-only "$module" | awk '{ print $3 }')
[ "$exported" = plaintex_write_pdf ] || { echo "FAIL: $module exports more than its entry point:"; echo "$exported" | head -20; exit 1; }
echo "PASS: $(basename "$converter") needs no Qt; $(basename "$module") exports plaintex_write_pdf alone"
