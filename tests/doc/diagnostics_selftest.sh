#!/bin/sh
# SPDX-License-Identifier: MIT
# diagnostics.sh on a small tree of its own: manual pages with every form of
# entry, and tests that print some of them. It must name exactly the entries
# that no test prints, and pass once they are printed.
# Usage: diagnostics_selftest.sh CHECK WORK
set -u
check=$1 work=$2
[ -n "$work" ] || exit 2
rm -rf "$work" && mkdir -p "$work/doc" "$work/tests/cli/cases/bankjoin/one" "$work/tests/unit" || exit 2
status=0
fail() { echo "FAIL: $*"; status=1; }

cat >"$work/doc/bankjoin.1" <<'EOF'
.SH DIAGNOSTICS
.BI "bankjoin: " file ": " "what is wrong"
.TP
.I "too short: N bytes, and the header takes 12"
.TQ
.I "CLUT block at offset X runs past"
.TP
.IR "cannot create: " reason ", " "cannot write: " reason
.TP
.BI "bankjoin: " file ": is a ghost"
.TP
.I "holds N bytes where this run wrote M"
.TP
.I "cannot read back N bytes of the scratch file"
.TP
.I "is closed when bankjoin started"
.TP
.I "one line after another"
.SH SEE ALSO
.TP
.I "outside the section"
EOF
cat >"$work/doc/bankinfo.1" <<'EOF'
.SH DIAGNOSTICS
.TP
.I "unknown option 'OPTION'"
.TP
.I "the CLUT has N colours"
.TP
.I "cannot put the picture in place: reason"
.TP
.BI "bankinfo: " dir / stem \- k ".png: is the same file as " dir / stem \- j ".png"
EOF
cat >"$work/doc/bankmake.1" <<'EOF'
.SH DIAGNOSTICS
.nf
bankmake: walk.png: pixel 37,12: colour #8a2be2 is the 17th; a CLUT holds 16 entries
bankmake: hero.json: frame "walk 3": 15 pixels wide
bankmake: b.png: warning: palette entry 3 is #ff0000 where a.png has #00ff00
bankmake: out.d: the name 'a'$'\en''b.png' cannot stand
bankmake: never printed: 3 things
bankmake: o.bnk: cannot sync: No space left on device
.fi
EOF
cat >"$work/tests/cli/cases/bankjoin/one/stderr" <<'EOF'
bankjoin: a.bnk: CLUT block at offset 7 runs past
bankmake: h.json: frame "f 1": 3 pixels wide
bankmake: o.d: the name x.png cannot stand
bankinfo: d/s-001.png: is the same file as d/s-000.png
EOF
cat >"$work/tests/unit/unit_test.cpp" <<'EOF'
// "is a ghost", "never printed: 3 things": comments are no test's output.
/* "cannot write: " */
const char c = '"';
void f(int n) {
    expect(std::string("too short: ") + std::to_string(n) +
           " bytes, and the header takes 12");
    expect("cannot create: No space left on device", "holds 3 bytes where this run wrote 4");
    expect("unknown option '--x'\n" "the PNG has 3 colours");
    expect(R"(cannot put the picture in place: Permission denied)");
    expect("a.png: pixel 1,0: colour #000000 is the 17th; a CLUT holds 16 entries");
    expect("b.png: palette entry 1 is #01fe02 where a.png has #00ff00");
    expect("cannot write " + std::to_string(n) + " bytes of the scratch file");
    expect("bankjoin: /dev/stdout: is closed when " + command + " started");
    expect("o.bnk: cannot sync: Input/output error");
    expect("one line \nafter another: two lines, no message");
}
EOF

out=$(sh "$check" "$work")
[ $? -eq 1 ] || fail "a tree with messages no test prints passed"
for missing in "doc/bankjoin.1:8: no test prints: cannot write: ..." \
    "doc/bankjoin.1:10: no test prints: is a ghost" \
    "doc/bankinfo.1:5: no test prints: the CLUT has ... colours" \
    "doc/bankmake.1:7: no test prints: never printed: ... things" \
    "doc/bankjoin.1:14: no test prints: cannot read back ... bytes of the scratch file" \
    "doc/bankjoin.1:18: no test prints: one line after another" \
    "6 of 19 messages of the manual pages are printed by no test"; do
    printf '%s\n' "$out" | grep -qxF "$missing" || fail "not said: $missing"
done
[ "$(printf '%s\n' "$out" | wc -l)" -eq 7 ] || fail "said more than the 6 missing messages: $out"

# Printed, each of them, it passes.
cat >>"$work/tests/cli/cases/bankjoin/one/stderr" <<'EOF'
bankjoin: b.bnk: cannot write: Input/output error
bankjoin: b.bnk: is a ghost
bankinfo: the CLUT has 17 colours
bankmake: x.png: never printed: 2 things
bankjoin: cannot read back 12 bytes of the scratch file
bankjoin: one line after another
EOF
out=$(sh "$check" "$work") || fail "a tree whose messages are all printed failed: $out"
[ -z "$out" ] || fail "a tree whose messages are all printed said: $out"

[ $status -eq 0 ] && echo "diagnostics.sh: every check passed"
exit $status
