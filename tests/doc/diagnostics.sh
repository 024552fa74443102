#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Every message the manual pages list is printed by some test: each entry of
# the DIAGNOSTICS sections of doc/bankjoin.1, doc/bankinfo.1 and
# doc/bankmake.1 must appear in what a test expects, that is in the stdout
# and stderr files of tests/cli/cases/*/*/ or in a string literal of a C++
# file under tests/. Prints every entry it cannot find, with its page and
# line, and fails if there is one.
#
# What counts as an entry
# - The tag of a .TP or .TQ paragraph: the message, such as
#   .I "is descriptor N, which is not open for writing" or
#   .BI "bankinfo: " dir ": Not a directory". Its placeholders match any
#   text: the italic parts of .BI and .IB, the one-word roman parts of .IR
#   and .RI, words in capitals (N, FILE, OPTION; but CLUT, PNG and the
#   like are words of the message), and "reason". A tag that lists several
#   messages, their fonts parted by a ", " of its own, is each of them.
# - A line of a .nf/.fi (or .EX/.EE) block: a message as a run prints it,
#   such as "bankmake: walk.png: pixel 3,0: ...". Its numbers, file names
#   (a word with a dot or a slash in it), colours (#rrggbb), 0x numbers, words in
#   capitals, double-quoted names and the system's reason (words after ": "
#   that begin with a capital, up to a ";") match any text.
# The command's name, the file and "warning: " that begin a message
# ("bankmake: hero.png: warning: ") are no part of it: the unit tests expect
# the reasons alone.
# What counts as found
# - A line of a case's stdout or stderr file, or a C++ statement's string
#   literals taken together, that the message can be: where a statement
#   puts a value between two literals ("... " + name + ": ..."), that value
#   may be a name or a number, or one fixed word of the message (a test
#   that words it " x " or "bankjoin" with a value). The longest fixed
#   part of the message must stand in it as it is, or a piece of it (of 8
#   characters, from one of the 8-character steps) beside such a value.
#
# Usage: diagnostics.sh SOURCE
set -u
if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE" >&2
    exit 2
fi
source=$(cd "$1" && pwd -P) || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# The messages, one a line: "<page>:<line>\t<pattern>", the pattern's
# placeholders as \001.
for page in bankjoin bankinfo bankmake; do
    [ -f "$source/doc/$page.1" ] || { echo "no doc/$page.1" >&2; exit 2; }
    awk -v page="doc/$page.1" '
    function unroff(s) {
        gsub(/\\&/, "", s); gsub(/\\f[BIRP]/, "", s); gsub(/\\-/, "-", s)
        gsub(/\\\(aq/, "\047", s); gsub(/\\\(lq/, "\"", s); gsub(/\\\(rq/, "\"", s)
        gsub(/\\\(mu/, "x", s); gsub(/\\\(en/, "-", s); gsub(/\\\(em/, "--", s)
        gsub(/\\ /, " ", s); gsub(/\\e/, "\\", s)
        return s
    }
    function literal_word(w) {
        return w ~ /^(CLUT|PNG|JSON|NUL|IDAT|IHDR|IEND|PLTE|RGBA|UTF|SIGPIPE|SIGKILL|SIGTERM|SIGINT)$/
    }
    # The text with its placeholders made \001: capitals always, and the
    # values of an example line when `example`.
    function wild(s, example,    out, re, w, at, len, before, after, keep, tail) {
        out = ""
        # The reason of the system in an example ("cannot write: No space left
        # on device") is one the run met: any reason.
        if (example) gsub(/: [A-Z][a-z]+[^;]*/, ": \001", s)
        if (example) re = "\"[^\"]*\"|#[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]|0x[0-9a-fA-F]+|[^ ]*[./][A-Za-z][^ ]*|[0-9]+|[A-Z][A-Z0-9_]*|reason"
        else re = "[A-Z][A-Z0-9_]*|reason"
        while (match(s, re)) {
            w = substr(s, RSTART, RLENGTH)
            at = RSTART; len = RLENGTH
            before = at > 1 ? substr(s, at - 1, 1) : ""
            after = substr(s, at + len, 1)
            keep = 0
            if (w ~ /^[A-Z]/ && (literal_word(w) || before ~ /[A-Za-z]/ || after ~ /[a-z]/)) keep = 1
            if (w == "reason" && (before ~ /[A-Za-z]/ || after ~ /[A-Za-z]/)) keep = 1
            if (w ~ /^"/) w = "\"\001\""
            else if (w ~ /[.\/]/ && w !~ /^0x/ && !keep) {
                # A file name: the punctuation after it belongs to the message.
                tail = ""
                if (match(w, /[:;,)]+$/)) tail = substr(w, RSTART)
                w = "\001" tail
            } else if (!keep) w = "\001"
            out = out substr(s, 1, at - 1) w
            s = substr(s, at + len)
        }
        return out s
    }
    # The arguments of a macro line, into args[1..n]; returns n.
    function split_args(s, args,    n, c) {
        n = 0
        while (1) {
            sub(/^[ \t]+/, "", s)
            if (s == "") return n
            if (substr(s, 1, 1) == "\"") {
                s = substr(s, 2)
                c = index(s, "\"")
                if (c == 0) c = length(s) + 1
                args[++n] = substr(s, 1, c - 1)
                s = substr(s, c + 1)
            } else {
                c = match(s, /[ \t]/)
                if (c == 0) c = length(s) + 1
                args[++n] = substr(s, 1, c - 1)
                s = substr(s, c)
            }
        }
    }
    function emit(pattern) {
        # The command, the file and "warning: " that begin a message are
        # no part of it.
        gsub(/\001+/, "\001", pattern)
        sub(/^(bankjoin|bankinfo|bankmake): /, "", pattern)
        sub(/^\001: /, "", pattern)
        sub(/^warning: /, "", pattern)
        print page ":" line "\t" pattern
    }
    # A tag: its messages, placeholders by font as the header of this
    # script says.
    function tag(s,    macro, n, args, i, font, fonts, text, pattern, single) {
        if (s !~ /^\./) { emit(wild(unroff(s), 0)); return }
        macro = s; sub(/[ \t].*/, "", macro); sub(/^\./, "", macro)
        rest = s; sub(/^\.[A-Za-z]+[ \t]*/, "", rest)
        n = split_args(rest, args)
        if (macro == "I" || macro == "B" || macro == "R") {
            text = ""
            for (i = 1; i <= n; ++i) text = text (i > 1 ? " " : "") args[i]
            emit(wild(unroff(text), 0))
            return
        }
        if (length(macro) != 2) return
        pattern = ""
        for (i = 1; i <= n; ++i) {
            font = substr(macro, (i - 1) % 2 + 1, 1)
            text = unroff(args[i])
            if (text == ", ") { emit(pattern); pattern = ""; continue }
            single = text !~ / / || text ~ /^what is wrong$/
            if ((macro == "BI" || macro == "IB") && font == "I") text = "\001"
            else if ((macro == "IR" || macro == "RI") && font == "R" && single && text !~ /^[(),.;: ]*$/) text = "\001"
            else text = wild(text, 0)
            pattern = pattern text
        }
        emit(pattern)
    }
    /^\.SH/ { inside = ($0 ~ /^\.SH "?DIAGNOSTICS"?$/); next }
    !inside { next }
    /^\.(nf|EX)/ { example = 1; next }
    /^\.(fi|EE)/ { example = 0; next }
    /^\.(TP|TQ)/ { want_tag = 1; next }
    /^\.\\"/ { next }
    example && !/^\./ { line = FNR; emit(wild(unroff($0), 1)); next }
    want_tag { want_tag = 0; line = FNR; tag($0) }
    ' "$source/doc/$page.1"
done >"$work/messages"

# What the tests expect, one record a line: the lines of the cases'
# outputs; the string literals of each C++ statement, a value between two
# of them as \002, a "\n" in one ending a record.
find "$source/tests/cli/cases" -type f \( -name stdout -o -name stderr \) -exec cat {} + >"$work/expected"
find "$source/tests" -type f \( -name '*.cpp' -o -name '*.h' \) -exec awk '
    function flush() { if (record != "") print record; record = ""; code = 0 }
    FNR == 1 { flush(); state = "code"; record = ""; code = 0 }
    {
        s = $0; n = length(s); i = 1
        if (state == "line comment") state = "code"
        while (i <= n) {
            c = substr(s, i, 1)
            if (state == "block comment") {
                if (substr(s, i, 2) == "*/") { state = "code"; i += 2 } else ++i
            } else if (state == "string") {
                if (c == "\\") {
                    e = substr(s, i + 1, 1)
                    if (e == "n") flush()
                    else if (e == "t") record = record "\t"
                    else if (e == "\"" || e == "\\" || e == "\047") record = record e
                    else record = record c e
                    i += 2
                } else if (c == "\"") { state = "code"; ++i }
                else { record = record c; ++i }
            } else if (state == "raw") {
                if (substr(s, i, length(raw_end)) == raw_end) { state = "code"; i += length(raw_end) }
                else { record = record c; ++i }
            } else if (substr(s, i, 2) == "//") { state = "line comment"; i = n + 1 }
            else if (substr(s, i, 2) == "/*") { state = "block comment"; i += 2 }
            else if (c == "\047") {
                # A character literal, escaped or not.
                i += substr(s, i + 1, 1) == "\\" ? 4 : 3
            } else if (c == "\"") {
                if (code && record != "") record = record "\002"
                code = 0
                if (i > 1 && substr(s, i - 1, 1) == "R") {
                    d = substr(s, i + 1); d = substr(d, 1, index(d, "(") - 1)
                    raw_end = ")" d "\""; state = "raw"; i += length(d) + 2
                } else { state = "string"; ++i }
            } else if (c == ";" || c == "{" || c == "}") { flush(); ++i }
            else { if (c != " " && c != "\t") code = 1; ++i }
        }
        if (state == "raw") record = record "\n"
    }
    END { flush() }
' {} + >>"$work/expected"

awk -F '\t' '
    # Whether the pattern p (placeholders \001) and the record r (values
    # \002) can be one text, p anywhere in r. A placeholder may stand for
    # any text; a value for a name or a number: text of the message with no
    # space between two words of it. Phase 0, 1, 2: the value at r[j] has
    # taken nothing but spaces yet, a word, a word and spaces after it.
    function common(p, r,    n, m, i, j, pc, rc, ph, np, v, now, next_row) {
        p = "\001" p "\001"
        n = length(p); m = length(r)
        split("", next_row)
        for (ph = 0; ph < 3; ++ph) next_row[m + 1, ph] = 1
        for (j = m; j >= 1; --j) {
            for (ph = 0; ph < 3; ++ph) next_row[j, ph] = substr(r, j, 1) == "\002" && next_row[j + 1, 0]
        }
        for (i = n; i >= 1; --i) {
            pc = substr(p, i, 1)
            split("", now)
            for (ph = 0; ph < 3; ++ph) now[m + 1, ph] = pc == "\001" && next_row[m + 1, ph]
            for (j = m; j >= 1; --j) {
                rc = substr(r, j, 1)
                for (ph = 0; ph < 3; ++ph) {
                    if (rc == "\002") {
                        v = now[j + 1, 0]  # the value ends
                        if (!v && pc == "\001") v = next_row[j, ph]  # the placeholder stands for nothing
                        if (!v && pc != "\001") {  # the value takes the character
                            np = pc == " " ? (ph == 0 ? 0 : 2) : (ph == 2 ? -1 : 1)
                            if (np >= 0) v = next_row[j, np]
                        }
                        now[j, ph] = v
                    } else if (pc == "\001") {
                        now[j, ph] = next_row[j, 0] || now[j + 1, 0]
                    } else {
                        now[j, ph] = pc == rc && next_row[j + 1, 0]
                    }
                }
            }
            for (j = 1; j <= m + 1; ++j) for (ph = 0; ph < 3; ++ph) next_row[j, ph] = now[j, ph]
        }
        return next_row[1, 0]
    }
    FILENAME == ARGV[1] { where[++count] = $1; pattern[count] = $2; next }
    { records[++total] = $0 }
    END {
        missing = 0
        for (k = 1; k <= count; ++k) {
            # The longest fixed part, which must stand in the record as it is.
            parts = split(pattern[k], part, "\001")
            longest = ""
            for (q = 1; q <= parts; ++q) if (length(part[q]) > length(longest)) longest = part[q]
            # Or, where a value of the test stands in for a word of it, one
            # of its pieces of 8 characters.
            found = 0
            for (t = 1; t <= total && !found; ++t) {
                r = records[t]
                candidate = index(r, longest) > 0
                if (!candidate && index(r, "\002")) {
                    for (q = 1; q + 7 <= length(longest) && !candidate; q += 8) {
                        candidate = index(r, substr(longest, q, 8)) > 0
                    }
                }
                if (candidate && common(pattern[k], r)) found = 1
            }
            if (!found) {
                shown = pattern[k]; gsub(/\001/, "...", shown)
                print where[k] ": no test prints: " shown
                ++missing
            }
        }
        if (missing) print missing " of " count " messages of the manual pages are printed by no test"
        exit missing > 0
    }
' "$work/messages" "$work/expected"
