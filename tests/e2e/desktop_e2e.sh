#!/usr/bin/env bash
# The real plaintex program under Xvfb with a window manager, driven as a user would: open a
# document with the keyboard through the open dialog, save its text through the save dialog,
# check the bytes written, export it as PDF through File, Export and the save dialog and read the
# PDF back, type into it, close it and answer the question about the changes,
# check the bytes saved then, keep a screenshot; start again with two files on the command line,
# and again with a QL floppy image, whose chosen document is saved beside it and then shown as
# laid out, its first page's header and footer words found on a screenshot where the page
# painting puts them (page_view_words).
# Usage: desktop_e2e.sh PLAINTEX CONVERTER CORPUS OUT MEDIA PAGE_VIEW_WORDS
set -euo pipefail

# Nothing is run twice: a check of bytes or text that fails, fails the test at once. Only the
# waits are long (a window, a file, the program's end: up to 30 s each), so that a heavily loaded
# machine is given time, and a key press is repeated only until the window it opens appears.

plaintex=$1 converter=$2 corpus=$3 out=$4 media=$5 pagewords=$6

if [ ! -f "$corpus/amuse.doc" ] || [ ! -f "$media/ql5a_corpus.img.gz" ]; then
  echo "SKIP: the real documents are not at $corpus, or the media images at $media"
  exit 0
fi
for tool in Xvfb openbox xdotool import pdftotext; do
  command -v "$tool" >/dev/null || { echo "missing $tool (script/setup installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

# The document goes into a folder of our own: the corpus copy is read-only for users but not
# for root, and the text must be written next to it.
cp "$corpus/amuse.doc" "$work/amuse_doc"
chmod u+w "$work/amuse_doc"
export PLAINTEX_REGISTRY="$work/Plaintex.reg"
export QT_QPA_PLATFORM=xcb

"$plaintex" >"$work/plaintex.log" 2>&1 &
app=$!
pids+=($app)

wait_window() {  # wait_window NAME [TENTHS]: the id of a visible window whose title matches
  for _ in $(seq "${2:-300}"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window named '$1' appeared" >&2
  return 1
}

# press_for KEYS NAME: presses KEYS in the main window until a window NAME appears (a busy machine
# may not have the program ready for the first press); its id.
press_for() {
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main" 2>/dev/null || true
    xdotool key --clearmodifiers "$1"
    wait_window "$2" 30 2>/dev/null && return 0
  done
  echo "no window named '$2' appeared after $1" >&2
  return 1
}

main=$(wait_window '^Plaintex 2')
sleep 0.3

dialog=$(press_for ctrl+o '^Open$')
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool type --delay 5 "$work/amuse_doc"
xdotool key Return
sleep 0.5

# Save as is there once the document window is.
dialog=$(press_for ctrl+s '^Save As$')
sleep 0.3
# The dialog suggests amuse.txt beside the document; confirm it as it stands.
xdotool key Return
for _ in $(seq 300); do [ -s "$work/amuse.txt" ] && break; sleep 0.1; done
sleep 0.3

import -window root "$out/desktop_e2e.png" 2>/dev/null || true

if [ ! -s "$work/amuse.txt" ]; then
  echo "FAIL: the save wrote no amuse.txt"; cat "$work/plaintex.log"; exit 1
fi
# The view wraps long lines at its width, so compare the text without its line breaks
# against the converter's lines, and check that every line ends in CR LF.
"$converter" -c "$work/amuse_doc" >"$work/expected.txt"
tr -d '\r\n' <"$work/expected.txt" >"$work/expected.flat"
tr -d '\r\n' <"$work/amuse.txt" >"$work/saved.flat"
if ! cmp -s "$work/expected.flat" "$work/saved.flat"; then
  echo "FAIL: the saved text differs from the document's text"; exit 1
fi
# Its accented letters are the QL's, saved as UTF-8: "notoriété" is 6e 6f 74 6f 72 69 c3 a9 74 c3 a9.
if ! grep -q $'La notori\xc3\xa9t\xc3\xa9 de G\xc3\xa9rard' "$work/amuse.txt"; then
  echo "FAIL: the saved text does not hold the document's accented letters in UTF-8"; exit 1
fi
if [ "$(tr -cd '\n' <"$work/amuse.txt" | wc -c)" != "$(grep -c $'\r$' "$work/amuse.txt")" ]; then
  echo "FAIL: a line of the saved text does not end in CR LF"; exit 1
fi

# File, Export, PDF: the dialog, titled for its format, proposes amuse.pdf beside the document;
# confirmed as it stands, the PDF holds the pages the converter's --to pdf lays out, word for word (justified lines
# padded between their words).
exported=
for _ in 1 2 3 4 5; do
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key --clearmodifiers alt+f
  sleep 0.3
  xdotool key e
  sleep 0.3
  xdotool key p
  exported=$(wait_window '^Export as PDF$' 30 2>/dev/null) && break
  xdotool key Escape Escape 2>/dev/null || true
done
[ -n "$exported" ] || { echo "FAIL: File, Export, PDF showed no save dialog"; cat "$work/plaintex.log"; exit 1; }
xdotool windowfocus --sync "$exported" 2>/dev/null || true
sleep 0.3
xdotool key Return
for _ in $(seq 300); do [ -s "$work/amuse.pdf" ] && break; sleep 0.1; done
[ -s "$work/amuse.pdf" ] || { echo "FAIL: the export wrote no amuse.pdf"; cat "$work/plaintex.log"; exit 1; }
sleep 0.5
"$converter" --to pdf -c "$work/amuse_doc" >"$work/expected.pdf"
pdftotext -layout "$work/amuse.pdf" "$work/exported.txt" || { echo "FAIL: pdftotext cannot read amuse.pdf"; exit 1; }
pdftotext -layout "$work/expected.pdf" "$work/expected-pdf.txt"
if ! cmp -s "$work/exported.txt" "$work/expected-pdf.txt"; then
  echo "FAIL: the exported PDF differs from the converter's"; diff "$work/exported.txt" "$work/expected-pdf.txt" | head; exit 1
fi
grep -qE 'notoriété +de +Gérard' "$work/exported.txt" ||
  { echo "FAIL: the exported PDF lacks the document's accented words"; exit 1; }

# Typed text is never lost without a word: type a line at the end of the view, close the window
# with Ctrl+F4, answer the question with Enter (Yes), and save under a new name.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 5 "Typed under Xvfb"
sleep 0.3
question=
for _ in 1 2 3 4 5; do
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+F4
  for _ in $(seq 30); do
    question=$(xdotool search --onlyvisible --name '^Plaintex 2$' 2>/dev/null | grep -vx "$main" | head -n 1) || true
    [ -n "$question" ] && break 2
    sleep 0.1
  done
done
[ -n "$question" ] || { echo "FAIL: closing a window with typed text asked nothing"; exit 1; }
xdotool windowfocus --sync "$question" 2>/dev/null || true
sleep 0.3
xdotool key Return
wait_window '^Save As$' >/dev/null
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 5 "$work/typed.txt"
xdotool key Return
for _ in $(seq 300); do [ -s "$work/typed.txt" ] && break; sleep 0.1; done
if [ ! -s "$work/typed.txt" ]; then
  echo "FAIL: answering Yes saved no typed.txt"; cat "$work/plaintex.log"; exit 1
fi
tr -d '\r\n' <"$work/typed.txt" >"$work/typed.flat"
if [ "$(cat "$work/typed.flat")" != "$(cat "$work/expected.flat")Typed under Xvfb" ]; then
  echo "FAIL: the saved text is not the document's text with the typed line"; tail -c 200 "$work/typed.txt"; exit 1
fi
if ! cmp -s <(tail -c 18 "$work/typed.txt") <(printf 'Typed under Xvfb\r\n'); then
  echo "FAIL: the typed line is not the last line of the saved text"; exit 1
fi
sleep 0.3

# Closing through the window manager ends the program and writes the settings.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "FAIL: the program did not end on Alt+F4"; exit 1; fi
# The settings: the outer frame of 550 x 348 and both file names; a second start and close under
# the window manager must leave the window exactly where and as large as it was.
bounds() { grep -E '^"(Left|Top|Width|Height)"=' "$PLAINTEX_REGISTRY"; }
grep -q '^"Width"=dword:00000226' "$PLAINTEX_REGISTRY" && grep -q '^"Height"=dword:0000015c' "$PLAINTEX_REGISTRY" ||
  { echo "FAIL: the first close did not store the window's outer size 550 x 348"; bounds; exit 1; }
grep -qF "\"LastOpen\"=\"$work/amuse_doc\"" "$PLAINTEX_REGISTRY" &&
  grep -qF "\"LastSave\"=\"$work/typed.txt\"" "$PLAINTEX_REGISTRY" ||
  { echo "FAIL: the file names were not stored"; cat "$PLAINTEX_REGISTRY"; exit 1; }
first=$(bounds)
# The second start names two documents on the command line, relative to its folder, as a file
# manager's "Open with" does: both open, and the last one is the stored name.
cp "$corpus/typefaces.doc" "$work/typefaces_doc"
(cd "$work" && exec "$plaintex" amuse_doc typefaces_doc) >>"$work/plaintex.log" 2>&1 &
app=$!
pids+=($app)
main=$(wait_window '^Plaintex 2')
sleep 0.5
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if [ "$(bounds)" != "$first" ]; then
  echo "FAIL: the window moved or grew between two runs"; echo "$first"; bounds; exit 1
fi
grep -qF "\"LastOpen\"=\"$work/typefaces_doc\"" "$PLAINTEX_REGISTRY" ||
  { echo "FAIL: the files named on the command line were not opened in order"; cat "$PLAINTEX_REGISTRY"; exit 1; }

# The third start names a QL floppy image, as a file manager hands one over: its Quill documents
# are listed, Enter opens the first (libC68_doc), and Save as proposes libC68.txt beside the image.
gunzip -c "$media/ql5a_corpus.img.gz" >"$work/disk.img"
(cd "$work" && exec "$plaintex" disk.img) >>"$work/plaintex.log" 2>&1 &
app=$!
pids+=($app)
main=$(wait_window '^Plaintex 2')
chooser=$(wait_window '^disk\.img$') || { echo "FAIL: plaintex disk.img listed no documents"; cat "$work/plaintex.log"; exit 1; }
# Enter again until the list has gone, in case the first came before the list had the focus.
for _ in 1 2 3 4 5; do
  xdotool windowfocus --sync "$chooser" 2>/dev/null || true
  sleep 0.3
  xdotool key Return
  for _ in $(seq 30); do xdotool search --onlyvisible --name '^disk\.img$' >/dev/null 2>&1 || break 2; sleep 0.1; done
done
sleep 0.5
press_for ctrl+s '^Save As$' >/dev/null
sleep 0.3
xdotool key Return
for _ in $(seq 300); do [ -s "$work/libC68.txt" ] && break; sleep 0.1; done
[ -s "$work/libC68.txt" ] || { echo "FAIL: the document of disk.img saved no libC68.txt beside it"; cat "$work/plaintex.log"; exit 1; }
"$converter" -c "$corpus/libC68.doc" | tr -d '\r\n' >"$work/expected-medium.flat"
tr -d '\r\n' <"$work/libC68.txt" >"$work/saved-medium.flat"
cmp -s "$work/expected-medium.flat" "$work/saved-medium.flat" ||
  { echo "FAIL: the text of libC68_doc on disk.img differs from the document's text"; exit 1; }
sleep 0.3

# View, As laid out with the menu's access keys, in the window tiled over a larger main window, and
# View, Whole page: the screenshot shows the first page whole, its header and footer words where the
# page painting puts them.
xdotool windowsize "$main" 1000 740
sleep 0.5
shown=
for _ in 1 2 3 4 5; do
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main" 2>/dev/null || true
  for keys in "alt+w t" "alt+v l" "alt+v g"; do
    xdotool key --clearmodifiers ${keys% *}
    sleep 0.3
    xdotool key ${keys#* }
    sleep 0.5
  done
  import -window root "$out/desktop_pageview.png" 2>/dev/null || true
  shown=$("$pagewords" "$corpus/libC68.doc" "$out/desktop_pageview.png") && break
  shown=
  xdotool key Escape Escape 2>/dev/null || true
done
[ -n "$shown" ] || { echo "FAIL: the page view showed no first page with its header and footer"; "$pagewords" "$corpus/libC68.doc" "$out/desktop_pageview.png"; exit 1; }
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "FAIL: the program did not end on Alt+F4 after disk.img"; exit 1; fi
grep -qF "\"LastOpen\"=\"$work/disk.img\"" "$PLAINTEX_REGISTRY" ||
  { echo "FAIL: the medium was not the stored name"; cat "$PLAINTEX_REGISTRY"; exit 1; }

echo "PASS: opened, saved $(wc -c <"$work/amuse.txt") bytes, exported a PDF of $(grep -c $'\f' "$work/exported.txt") pages, typed, asked on close and saved $(wc -c <"$work/typed.txt") bytes, closed, restarted in place with two files named, and with disk.img, whose libC68_doc saved $(wc -c <"$work/libC68.txt") bytes beside it and showed its pages ($shown); screenshots $out/desktop_e2e.png, $out/desktop_pageview.png"
