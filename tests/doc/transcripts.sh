#!/bin/sh
# SPDX-License-Identifier: MIT
#
# The documents are tests: every transcript in README.md and in the manual
# pages doc/*.1 runs, and must print exactly what the document shows.
#
# How to write a transcript
# - In README.md: a fenced block (```) whose first line begins with "$ ".
#   In a manual page: a .nf/.fi or .EX/.EE block whose first text line begins
#   with "$ ". Inside it only .RS and .RE may stand (and comments); write \-
#   for -, \e for a backslash, and \& before a line's leading dot or quote.
# - "$ command" runs the command. Lines "> more" right after it continue it
#   (a here-document, say). The lines after it, up to the next "$ " line or
#   the end of the block, are what it must print: standard output and
#   standard error as one stream, as 2>&1 gives them (the commands flush
#   standard output before each message, so it is the order of a terminal).
# - A non-zero exit status is shown as a last line "[N]". Output that does
#   not end in a newline gets " (no-eol)" after its last line.
# - A line "..." matches any number of lines, for output that varies. Make
#   the example deterministic instead wherever you can.
# - A block that does not begin with "$ " is a listing and is not run: write
#   catalogues of messages, usage lines and code that way.
# - Each document is one session of /bin/sh, its transcripts run in document
#   order from the top of a fresh copy of the source tree (LC_ALL=C, TZ=UTC0,
#   umask 022, standard input empty), where build/release leads to the top of
#   the build under test. Files made by a transcript are there for the later
#   ones; nothing else is. The manual pages find the commands on PATH
#   (bankjoin, not build/release/bankjoin), as once installed.
# - A command that writes a file straight into doc/ or examples/ (a picture,
#   an example bank) regenerates it: the file made must be the committed one,
#   byte for byte, and every committed doc/*.png and examples/*.bnk must be
#   made by some document.
# On a failure the copy stays in WORK, with <document>.got beside it: the
# document with the output the commands gave, to compare with the source.
#
# Usage: transcripts.sh SOURCE BUILD WORK [DOCUMENT...]
#            run the DOCUMENTs (names relative to SOURCE; README.md and
#            doc/*.1 by default) against the commands at the top of BUILD
#        transcripts.sh --quick-start README.md
#            print the commands of the README's quick start: the first ```sh
#            block after the heading "## Quick start"
#        transcripts.sh --fresh-copy SOURCE DEST
#            copy the source tree into the directory DEST as the sessions get
#            it, symbolic links as links (those that lead nowhere too): the
#            files git knows of (tracked, or new and not ignored) where
#            SOURCE is the top of a work tree, otherwise all but build/, .git
#            and what .gitignore names
set -u

# A fresh copy of the source tree $1 in the directory $2.
copy_source() {
    top=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null) && top=$(cd "$top" && pwd -P)
    if [ "${top-}" = "$(cd "$1" && pwd -P)" ]; then
        # Names go by NUL, as they are: a name may hold a backslash, a quote
        # or a newline (the command-line cases hold such files).
        git -C "$1" ls-files -z --cached --others --exclude-standard |
            (cd "$1" && xargs -0 sh -c 'for f; do { [ -f "$f" ] || [ -L "$f" ]; } && printf "%s\0" "$f"; done' sh) |
            tar -C "$1" --null --no-unquote -cf - -T - | tar -C "$2" -xf -
    else
        # The simple patterns of the top .gitignore: "/name" at the top,
        # "name" anywhere.
        from=$1 to=$2
        set -- --exclude=./build --exclude=./.git
        if [ -f "$from/.gitignore" ]; then
            while IFS= read -r pattern; do
                pattern=${pattern%/}
                case $pattern in
                    '' | '#'* | '!'*) ;;
                    /*/*) ;;
                    /*) set -- "$@" "--exclude=.$pattern" ;;
                    */*) ;;
                    *) set -- "$@" "--exclude=$pattern" ;;
                esac
            done <"$from/.gitignore"
        fi
        tar -C "$from" "$@" -cf - . | tar -C "$to" -xf -
    fi
}

if [ "${1-}" = --fresh-copy ] && [ $# -eq 3 ]; then
    copy_source "$2" "$3"
    exit
fi
if [ "${1-}" = --quick-start ] && [ $# -eq 2 ]; then
    exec awk '
        /^## Quick start/ { under = 1; next }
        under && !inside && /^```sh *$/ { inside = 1; next }
        inside && /^```/ { found = 1; exit }
        inside { print }
        END { if (!found) { print "no ```sh block under \"## Quick start\" in " FILENAME > "/dev/stderr"; exit 1 } }
    ' "$2"
fi
if [ $# -lt 3 ]; then
    echo "usage: $0 SOURCE BUILD WORK [DOCUMENT...] | --quick-start README.md | --fresh-copy SOURCE DEST" >&2
    exit 2
fi
source=$(cd "$1" && pwd -P) || exit 2
build=$(cd "$2" && pwd -P) || exit 2
mkdir -p "$3" && work=$(cd "$3" && pwd -P) || exit 2
shift 3
all_documents=no
if [ $# -eq 0 ]; then
    all_documents=yes
    set -- README.md
    for page in "$source"/doc/*.1; do
        [ -f "$page" ] && set -- "$@" "doc/${page##*/}"
    done
fi

# Transcripts out of a document, one record a line: "C <line> <text>" for a
# command, "K <line> <text>" for a line that continues it, "O <line> <text>"
# for a line it must print, "X <line> <text>" for a fault of the document.
extract='
function emit(type, text) { print type " " FNR " " text }
function take(text) {
    if (text ~ /^\$ /) { emit("C", substr(text, 3)); state = "command" }
    else if (state == "command" && text ~ /^>( |$)/) emit("K", substr(text, 3))
    else { emit("O", text); state = "output" }
}
function unroff(s,    out, i, c, name) {
    out = ""
    while ((i = index(s, "\\")) > 0) {
        out = out substr(s, 1, i - 1)
        c = substr(s, i + 1, 1)
        s = substr(s, i + 2)
        if (c == "-" || c == "\\") out = out c
        else if (c == "e") out = out "\\"
        else if (c == "&") continue
        else if (c == "\"") { s = ""; break }
        else if (c == "f") s = substr(s, substr(s, 1, 1) == "(" ? 4 : 2)
        else if (c == "(") {
            name = substr(s, 1, 2); s = substr(s, 3)
            if (name in glyph) out = out glyph[name]
            else { emit("X", "\\(" name " cannot stand in a transcript"); return out s }
        } else { emit("X", "\\" c " cannot stand in a transcript"); return out s }
    }
    return out s
}
BEGIN {
    glyph["aq"] = "\047"; glyph["dq"] = "\""; glyph["ti"] = "~"; glyph["ha"] = "^"
    glyph["ga"] = "`"; glyph["rs"] = "\\"
}
kind == "md" && !fenced {
    if (match($0, /^ *(```|~~~)/)) {
        fenced = 1; indent = RLENGTH - 3; mark = substr($0, RSTART + indent, 3); first = 1; run = 0
    }
    next
}
kind == "md" {
    line = $0
    for (n = 0; n < indent && substr(line, 1, 1) == " "; n++) line = substr(line, 2)
    if (index(line, mark) == 1 && line ~ /^(```|~~~)[`~]* *$/) { fenced = 0; next }
    if (first) { first = 0; run = line ~ /^\$ /; state = "" }
    if (run) take(line)
    next
}
kind == "roff" && /^\.(nf|EX)([ \t]|$)/ { block = 1; first = 1; run = 0; state = ""; next }
kind == "roff" && /^\.(fi|EE)([ \t]|$)/ { block = 0; next }
kind == "roff" && block && /^[.\047]/ {
    if (run && $0 !~ /^\.(RS|RE)([ \t]|$)/ && $0 !~ /^\.[ \t]*\\"/) emit("X", "the request " $1 " cannot stand in a transcript")
    next
}
kind == "roff" && block {
    line = unroff($0)
    if (first) { first = 0; run = line ~ /^\$ / }
    if (run) take(line)
}
'

# The session: the commands in order, each followed by a mark that gives
# its number and exit status and notes the files it wrote into doc/ or
# examples/ (set back to the old time, so that a later writer is seen too).
session='
BEGIN {
    print "__tr_mark() {"
    print "    __tr_status=$?"
    print "    printf \"\\n%s %s %s\\n\" \"$__tr_token\" \"$1\" \"$__tr_status\""
    print "    find \"$__tr_root/doc\" \"$__tr_root/examples\" -maxdepth 1 -type f -newer \"$__tr_old\" 2>/dev/null |"
    print "    while IFS= read -r __tr_file; do"
    print "        printf \"%s %s\\n\" \"$1\" \"${__tr_file#\"$__tr_root\"/}\" >>\"$__tr_made\""
    print "        touch -r \"$__tr_old\" \"$__tr_file\""
    print "    done"
    print "}"
}
{ text = $0; sub(/^[A-Z] [0-9]+ /, "", text) }
$1 == "C" { if (n) print "__tr_mark " n; n++; print text }
$1 == "K" { print text }
END { if (n) print "__tr_mark " n }
'

# What each command printed, against what the document shows; the
# document with the printed output in its place goes to the file "got".
compare='
function matches(i, a, b,    k) {
    if (a > want_n[i]) return b > got_n[i]
    if (want[i, a] == "...") {
        for (k = b; k <= got_n[i] + 1; k++) if (matches(i, a + 1, k)) return 1
        return 0
    }
    if (b > got_n[i] || want[i, a] != got[i, b]) return 0
    return matches(i, a + 1, b + 1)
}
function difference(i,    a, b, m, n) {
    m = want_n[i]; n = got_n[i]
    for (a = m + 1; a >= 1; a--) for (b = n + 1; b >= 1; b--) {
        if (a > m || b > n) lcs[a, b] = 0
        else if (want[i, a] == got[i, b]) lcs[a, b] = lcs[a + 1, b + 1] + 1
        else lcs[a, b] = lcs[a + 1, b] >= lcs[a, b + 1] ? lcs[a + 1, b] : lcs[a, b + 1]
    }
    a = 1; b = 1
    while (a <= m || b <= n) {
        if (a <= m && b <= n && want[i, a] == got[i, b]) { print "     " want[i, a]; a++; b++ }
        else if (a <= m && (b > n || lcs[a + 1, b] >= lcs[a, b + 1])) { print "   - " want[i, a]; a++ }
        else { print "   + " got[i, b]; b++ }
    }
}
function close_chunk(i, status) {
    if (!(i in line_of)) return
    if (chunk_n > 0) {
        if (chunk[chunk_n] != "") chunk[chunk_n] = chunk[chunk_n] " (no-eol)"
        else chunk_n--
    }
    for (k = 1; k <= chunk_n; k++) got[i, k] = chunk[k]
    if (status != 0) got[i, ++chunk_n] = "[" status "]"
    got_n[i] = chunk_n
    ran[i] = 1
    chunk_n = 0
}
function every(text, from, to,    out, i) {
    out = ""
    while ((i = index(text, from)) > 0) { out = out substr(text, 1, i - 1) to; text = substr(text, i + length(from)) }
    return out text
}
function shown(text) {
    if (kind != "roff") return text
    text = every(every(text, "\\", "\\e"), "-", "\\-")
    if (text ~ /^[.\047]/) text = "\\&" text
    return text
}
FILENAME == ARGV[1] {
    text = $0; sub(/^[A-Z] [0-9]+ /, "", text)
    if ($1 == "C") { commands++; line_of[commands] = $2; command[commands] = text; want_n[commands] = 0; last_line[commands] = $2 }
    else if ($1 == "K") { command[commands] = command[commands] "\n> " text; last_line[commands] = $2 }
    else if ($1 == "O") {
        want[commands, ++want_n[commands]] = text
        if (want_n[commands] == 1) first_out[commands] = $2
        last_line[commands] = $2
    }
    next
}
FILENAME == ARGV[2] {
    if (index($0, token " ") == 1) { split($0, f, " "); close_chunk(f[2] + 0, f[3] + 0); next }
    chunk[++chunk_n] = $0
    next
}
FNR == 1 {
    failed = 0
    for (i = 1; i <= commands; i++) {
        if (!ran[i]) {
            printf "%s:%d: $ %s\n   the session ended in this command: it did not come back (an exit, or a syntax error?)\n", document, line_of[i], command[i]
            if (chunk_n > 0) { print "   the last output was:"; for (k = 1; k <= chunk_n; k++) print "   + " chunk[k] }
            failed = 1
            break
        }
        if (!matches(i, 1, 1)) {
            printf "%s:%d: $ %s\n   printed what the document does not show (- shown, + printed):\n", document, line_of[i], command[i]
            difference(i)
            wrong[i] = 1
            failed = 1
        }
    }
    if (!failed) exit 0
    for (i = 1; i <= commands; i++) if (wrong[i]) { replace_from[first_out[i] ? first_out[i] : last_line[i] + 1] = i; replace_to[i] = last_line[i] }
}
FILENAME == ARGV[3] {
    if (FNR in replace_from) {
        i = replace_from[FNR]
        for (k = 1; k <= got_n[i]; k++) print shown(got[i, k]) > got_file
        if (first_out[i]) skip_to = replace_to[i]
    }
    if (FNR <= skip_to) next
    print > got_file
}
END { if (failed) exit 1 }
'

old_time=200001010000
failures=0
made_by_documents=$work/made
: >"$made_by_documents"

for document in "$@"; do
    case $document in
        *.md) kind=md ;;
        *.[1-9]) kind=roff ;;
        *) echo "$document: neither Markdown (.md) nor a manual page (.1 to .9)"; failures=$((failures + 1)); continue ;;
    esac
    if [ ! -f "$source/$document" ]; then
        echo "$document: no such document in $source"
        failures=$((failures + 1))
        continue
    fi
    place=$work/$(printf '%s' "$document" | tr / _)
    root=$place/root
    rm -rf "$place" && mkdir -p "$root" || exit 2
    copy_source "$source" "$root" || { echo "$document: cannot copy the source tree into $root"; exit 2; }
    mkdir -p "$root/build" && rm -rf "$root/build/release" && ln -s "$build" "$root/build/release"
    touch -t "$old_time" "$place/old"
    for f in "$root"/doc/* "$root"/examples/*; do
        [ -f "$f" ] && touch -r "$place/old" "$f"
    done
    : >"$place/made"

    awk -v kind="$kind" "$extract" "$source/$document" >"$place/case"
    if grep -q '^X ' "$place/case"; then
        sed -n "s|^X \([0-9]*\) |$document:\1: |p" "$place/case"
        failures=$((failures + 1))
        continue
    fi
    awk "$session" "$place/case" >"$place/session.sh"

    token="@@transcript-mark-$$@@"
    path=$PATH
    [ "$kind" = roff ] && path=$root/build/release:$PATH
    (cd "$root" && umask 022 && env -u CDPATH PATH="$path" LC_ALL=C TZ=UTC0 __tr_token="$token" __tr_root="$root" \
         __tr_old="$place/old" __tr_made="$place/made" sh "$place/session.sh" </dev/null >"$place/out" 2>&1)

    if ! awk -v kind="$kind" -v token="$token" -v document="$document" -v got_file="$place/${document##*/}.got" \
            "$compare" "$place/case" "$place/out" "$source/$document"; then
        echo "   $document as it ran is in $place/${document##*/}.got, the session in $root"
        failures=$((failures + 1))
    fi

    # The files the document regenerated, each against the committed one.
    awk '{ last[$2] = $1 } END { for (f in last) print last[f], f }' "$place/made" | sort -k2 | while read -r number file; do
        line=$(awk -v n="$number" '$1 == "C" && ++i == n { print $2; exit }' "$place/case")
        if [ ! -f "$source/$file" ]; then
            echo "$file: made by $document:$line, but the source tree has no such file; add it, or have the document write elsewhere"
        elif [ -f "$root/$file" ] && ! cmp -s "$root/$file" "$source/$file"; then
            echo "$file: $document:$line makes it, and what it makes differs from the committed file"
            echo "   if the change is meant, take the new one: cp '$root/$file' '$source/$file'"
        fi
    done >"$place/file-failures"
    if [ -s "$place/file-failures" ]; then
        cat "$place/file-failures"
        failures=$((failures + 1))
    fi
    awk '{ print $2 }' "$place/made" >>"$made_by_documents"
done

# Every committed picture and example bank is made by some document.
if [ "$all_documents" = yes ]; then
    for f in "$source"/doc/*.png "$source"/examples/*.bnk; do
        [ -f "$f" ] || continue
        name=${f#"$source"/}
        if ! grep -qxF "$name" "$made_by_documents"; then
            echo "$name: no document makes it; show the command that does in README.md or a manual page"
            failures=$((failures + 1))
        fi
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures of the documents' checks failed; see the top of tests/doc/transcripts.sh for how transcripts are run"
    exit 1
fi
echo "every transcript of $* printed what its document shows"
