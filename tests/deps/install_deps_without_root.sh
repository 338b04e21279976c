#!/usr/bin/env bash
# install-deps run by a user who is not root and has no sudo, on a machine that
# lacks packages: one line naming the packages and the command to run as root,
# exit 1, and no attempt to call sudo or apt.
set -euo pipefail
script=${1:?usage: install_deps_without_root.sh <scripts/install-deps>}
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
chmod 755 "$bin"
# Only these programs are on PATH; dpkg-query answers that nothing is installed.
for tool in bash grep id printf; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
chmod 755 "$bin/dpkg-query"
# A copy in the scratch folder: the checkout may sit where that user cannot read.
cp "$script" "$bin/install-deps"
chmod 755 "$bin/install-deps"
run=(env -i "PATH=$bin" bash "$bin/install-deps")
if [ "$(id -u)" -eq 0 ]; then run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}"); fi

set +e
"${run[@]}" >"$bin/out" 2>"$bin/err"
status=$?
set -e
fail() { echo "FAIL $*"; echo "stdout:"; cat "$bin/out"; echo "stderr:"; cat "$bin/err"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, wanted 1"
[ "$(wc -l <"$bin/err")" -eq 1 ] || fail "stderr is not one line"
grep -q 'as root run: apt-get update && apt-get install -y --no-install-recommends cmake .*pkgconf' "$bin/err" ||
  fail "the line does not give the apt-get command with the packages"
! grep -qi 'sudo' "$bin/err" || fail "sudo was called for"
[ ! -s "$bin/out" ] || fail "something was printed on stdout"
echo "ok   $(cat "$bin/err")"
