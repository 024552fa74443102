#!/bin/sh
# SPDX-License-Identifier: MIT
# The transcript runner on small documents of its own: one that must pass,
# with every form a transcript may take, and one with a fault of each kind,
# each of which must be named. Then the checks beside it: the quick start
# run line by line (quick_start.sh) and the search for merge conflicts left
# in the tree (conflict_markers.sh), each on trees that pass and trees that
# do not. Usage: selftest.sh RUNNER BUILD WORK
set -u
runner=$1 build=$2 work=$3
[ -n "$work" ] || exit 2
checks=$(dirname "$runner")
rm -rf "$work" && mkdir -p "$work" || exit 2
status=0
fail() { echo "FAIL: $*"; status=1; }

# Every form, in a Markdown document and a manual page.
good=$work/good
mkdir -p "$good/doc" "$good/examples"
printf 'P' >"$good/doc/p.png"
printf 'B' >"$good/examples/e.bnk"
printf '/left-behind.bnk\nbuild/\n' >"$good/.gitignore"
printf 'an output of an earlier run' >"$good/left-behind.bnk"
cat >"$good/README.md" <<'EOF'
# A document

## Quick start

```sh
echo one
echo two && echo three
```

```
$ echo hello
hello
$ printf 'no newline'
no newline (no-eol)
$ false
[1]
$ echo out; echo err >&2; echo out again
out
err
out again
$ cat >f.txt <<'END'
> one
> END
$ build/release/bankjoin
...
$ ls left-behind.bnk
ls: cannot access 'left-behind.bnk': No such file or directory
[2]
```

A listing, not run:

```
echo this block does not begin with a prompt, so it is not run
```

- In a list:

  ```sh
  $ cat f.txt; printf P >doc/p.png; printf B >examples/e.bnk
  one
  ```
EOF
cat >"$good/doc/tool.1" <<'EOF'
.TH TOOL 1
.SH EXAMPLES
.RS
.nf
$ echo \-x \(aq\e\(aq \fBbold\fR
-x \e bold
$ printf '.dot\en'
\&.dot
$ command \-v bankinfo | sed 's|.*/||'
bankinfo
.fi
.RE
.nf
a listing of messages, not run
.fi
EOF
before=$(cd "$good" && find . -type f -exec cksum {} + | sort)
if ! output=$(sh "$runner" "$good" "$build" "$work/good-run" 2>&1); then
    fail "documents that show what their commands print are refused:"
    printf '%s\n' "$output"
fi
[ "$(cd "$good" && find . -type f -exec cksum {} + | sort)" = "$before" ] || fail "the run wrote into the source tree"
[ -e "$work/good-run/README.md/root/f.txt" ] || fail "the session does not run in its copy"

quick=$(sh "$runner" --quick-start "$good/README.md")
[ "$quick" = "$(printf 'echo one\necho two && echo three')" ] || fail "the quick start read as: $quick"

# A fault of each kind.
bad=$work/bad
mkdir -p "$bad/doc" "$bad/examples"
printf 'P' >"$bad/doc/p.png"
printf 'old' >"$bad/examples/e.bnk"
printf 'never made' >"$bad/doc/unmade.png"
cat >"$bad/README.md" <<'EOF'
```
$ echo hello; echo world
hello
there
$ printf 'new' >examples/e.bnk
$ printf P >doc/p.png; printf Q >doc/new.png
$ true
[1]
$ exit 3
$ echo never
never
```
EOF
cat >"$bad/doc/tool.1" <<'EOF'
.SH EXAMPLES
.nf
$ echo \*(Lq
.B bold
.fi
EOF
if output=$(sh "$runner" "$bad" "$build" "$work/bad-run" 2>&1); then
    fail "documents with faults pass"
fi
for expected in \
    "README.md:2: \$ echo hello; echo world" \
    "   - there" \
    "   + world" \
    "README.md:7: \$ true" \
    "   - [1]" \
    "README.md:9: \$ exit 3" \
    "   the session ended in this command: it did not come back (an exit, or a syntax error?)" \
    "examples/e.bnk: README.md:5 makes it, and what it makes differs from the committed file" \
    "   if the change is meant, take the new one: cp '$work/bad-run/README.md/root/examples/e.bnk' '$bad/examples/e.bnk'" \
    "doc/new.png: made by README.md:6, but the source tree has no such file" \
    "doc/unmade.png: no document makes it" \
    "doc/tool.1:3: \\* cannot stand in a transcript" \
    "doc/tool.1:4: the request .B cannot stand in a transcript"; do
    printf '%s\n' "$output" | grep -qxF -- "$expected" ||
        printf '%s\n' "$output" | grep -qF -- "$expected" || fail "no line \"$expected\" in:"
done
printf '%s\n' "$output" | grep -q 'doc/p.png' && fail "doc/p.png, made as committed, is reported"
got=$work/bad-run/README.md/README.md.got
[ "$(sed -n 3,4p "$got")" = "$(printf 'hello\nworld')" ] || fail "README.md.got does not show what was printed"
[ "$(sed -n 7,8p "$got")" = "$(printf '$ true\n$ exit 3')" ] || fail "README.md.got keeps a status that was not given"
[ "$status" -eq 0 ] || printf '%s\n' "$output"

# A fresh copy of a work tree has its symbolic links, as links, those that
# lead nowhere too (the folder of command-line cases keeps such links).
linked=$work/linked
rm -rf "$linked" "$work/linked-copy" && mkdir -p "$linked" "$work/linked-copy" || exit 2
printf 'x\n' >"$linked/file"
ln -s file "$linked/to-file" && ln -s nowhere "$linked/to-nothing"
git -C "$linked" init -q || fail "cannot make a git work tree"
sh "$runner" --fresh-copy "$linked" "$work/linked-copy"
[ "$(readlink "$work/linked-copy/to-file")" = file ] || fail "a fresh copy leaves out a link to a file"
[ "$(readlink "$work/linked-copy/to-nothing")" = nowhere ] || fail "a fresh copy leaves out a link that leads nowhere"

# The quick start: every command of the good README runs, once, in a copy of
# it; in the bad one the first command that fails ends the run and is named,
# and a quick start that exits before its end fails as well.
if ! output=$(sh "$checks/quick_start.sh" "$good" "$work/good-quick" 2>&1); then
    fail "a quick start whose commands succeed is refused:"
    printf '%s\n' "$output"
fi
[ "$(printf '%s\n' "$output" | grep -xE 'one|two|three' | tr '\n' ' ')" = "one two three " ] ||
    fail "the quick start's commands did not each run once, in order: $output"
quick=$work/quick
mkdir -p "$quick"
cat >"$quick/README.md" <<'EOF'
## Quick start

```sh
# a comment, and a command that goes on to the next line
printf '%s\n' made \
    >made.txt

false && echo never
touch after.txt
```
EOF
if output=$(sh "$checks/quick_start.sh" "$quick" "$work/bad-quick" 2>&1); then
    fail "a quick start with a failing command passes"
fi
printf '%s\n' "$output" | grep -qxF "README.md:8: the quick start failed (exit status 1):" ||
    fail "the failing line of the quick start is not named: $output"
[ "$(cat "$work/bad-quick/made.txt" 2>/dev/null)" = made ] || fail "a command that goes on to a second line did not run"
[ -e "$work/bad-quick/after.txt" ] && fail "the quick start went on after a command failed"
printf '## Quick start\n\n```sh\ntrue && exit 0\ntouch after.txt\n```\n' >"$quick/README.md"
if output=$(sh "$checks/quick_start.sh" "$quick" "$work/exit-quick" 2>&1); then
    fail "a quick start that exits before its last command passes"
fi

# Merge conflicts: each marker line git writes is found, in a work tree (the
# files git knows of) and in a plain copy (all but build/); lines that only
# look like one, binary files and build/ are not.
for kind in git copy; do
    tree=$work/conflicts-$kind
    rm -rf "$tree" && mkdir -p "$tree/doc" "$tree/build" || exit 2
    printf 'a rule\n========\ntext =======\n=======x\n<<<<<<<< eight\n' >"$tree/clean.md"
    printf 'x\000\n<<<<<<< HEAD\n' >"$tree/doc/picture.png"
    printf '=======\n' >"$tree/build/made.txt"
    if [ "$kind" = git ]; then
        printf '/build/\n' >"$tree/.gitignore"
        git -C "$tree" init -q || fail "cannot make a git work tree"
    fi
    sh "$checks/conflict_markers.sh" "$tree" >/dev/null || fail "$kind: lines that are no merge conflict are refused"
    printf 'one\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> main\n' >"$tree/doc/left.md"
    output=$(sh "$checks/conflict_markers.sh" "$tree") && fail "$kind: a merge conflict left in a file passes"
    [ "$(printf '%s\n' "$output" | grep -c '^doc/left.md:[246]:')" -eq 3 ] ||
        fail "$kind: the lines of the conflict are not each named: $output"
done

exit $status
