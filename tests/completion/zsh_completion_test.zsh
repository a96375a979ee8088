# The zsh completion of the Plaintex programs, loaded as a user's zsh loads it (zsh -f, compinit,
# the folder on fpath) in a real interactive zsh on a pseudo-terminal, and driven with the Tab
# key: it offers every option of the converter's --help and the arguments of the options that
# take one, and past the name of a QL medium's image the directories and Quill documents inside,
# a deleted one only with --deleted on the line. Every match the completion adds is printed by a wrapper of compadd.
# Usage: zsh -f zsh_completion_test.zsh COMPLETION-FOLDER CONVERTER MEDIA-IMAGES-FOLDER LIST-FORMATS
# (LIST-FORMATS prints the formats this build writes, which --to must offer.)
setopt err_exit no_unset extended_glob
zmodload zsh/zpty
completions=${1:A} converter=${2:A} media=${3:A} formats=(${=$(${4:A})})
work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT
mkdir $work/bin $work/floppies
ln -s $converter $work/bin/plaintex-convert
gzip -dc $media/ql5a_corpus.img.gz >$work/floppies/disk.img
cd $work
failures=0

zpty shell zsh -f -i
# Each step waits for a mark the shell prints after it, so that no key is typed before the shell
# reads it. (The marks are written split so that the echo of the command is not taken for them.)
step() {
  zpty -w shell "$1; print '<st''ep>'"
  zpty -r shell reply '*<step>*'
}
step "PS1='' RPS1=''; fpath=(${(q)completions} \$fpath); path=(${(q)work}/bin \$path)"
step 'autoload -Uz compinit; compinit -u -D'
step 'zstyle ":completion:*" list-prompt ""; zstyle ":completion:*" menu no; LISTMAX=100000'
# Every match added is printed; a completion function asking what would match (-O, -A, -D) is
# left alone.
step 'compadd() {
  local word; for word in "$@"; do
    [[ $word == -- || $word == - ]] && break
    [[ $word == -[OAD]* ]] && { builtin compadd "$@"; return; }
  done
  local -a hits; builtin compadd -O hits "$@"; (( $#hits )) && print -rl -- "<offered>"${^hits}; builtin compadd "$@"
}'

# What Tab at the end of `line` offers, one a line, sorted.
offered() {
  zpty -w -n shell "$1"$'\t'$'\C-u'
  step 'true'
  local -a words=() piece
  for piece in ${${(s:<offered>:)reply}[2,-1]}; do words+=(${piece%%[$'\r\n']*}); done
  print -rl -- ${(ou)words}
}

# check WHAT LINE (offered|refused) WORD...: each word is offered, or none is, by Tab after LINE.
check() {
  local what=$1 line=$2 want=$3 word
  shift 3
  local -a got
  got=(${(f)"$(offered $line)"})
  for word in "$@"; do
    if [[ $want == offered ]] && (( ! ${got[(Ie)$word]} )); then
      print -r -- "FAIL: $what: Tab after '$line' does not offer $word; it offers: $got"
      failures=$((failures + 1))
    elif [[ $want == refused ]] && (( ${got[(Ie)$word]} )); then
      print -r -- "FAIL: $what: Tab after '$line' offers $word"
      failures=$((failures + 1))
    fi
  done
}

names=(${(f)"$($converter --help | grep -oE -- '--[a-z][a-z-]+' | sort -u)"})
(( $#names > 10 )) || { print "FAIL: the converter's --help names only: $names"; exit 1 }
check "every option of --help" 'plaintex-convert --' offered $names
(( $#formats >= 3 )) || { print "FAIL: list-formats names only: $formats"; exit 1 }
check "the option's argument" 'plaintex-convert --to ' offered $formats
check "the option's argument" 'plaintex-convert --encoding ' offered utf-8 windows-1252
check "a file" 'plaintex-convert flo' offered floppies
check "a medium's image" 'plaintex-convert floppies/d' offered disk.img
check "a medium's root" 'plaintex-convert floppies/disk.img/' offered docs libC68_doc DEMOS2_DOC typefaces_doc amuse_doc
check "a medium's root" 'plaintex-convert floppies/disk.img/' refused deleted_doc note_txt hello_bas junk_bin
check "a medium's directory" 'plaintex-convert floppies/disk.img/d' offered docs
check "a medium's directory" 'plaintex-convert floppies/disk.img/docs/' offered amuse_doc typefaces_doc
check "a medium's directory" 'plaintex-convert floppies/disk.img/docs/' refused docs_amuse_doc
check "a deleted document" 'plaintex-convert --deleted floppies/disk.img/' offered deleted_doc amuse_doc
check "the desktop program" 'plaintex flo' offered floppies
(( failures == 0 )) || exit 1
print "zsh completion: every option and the medium's documents offered"
