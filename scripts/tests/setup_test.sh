#!/usr/bin/env bash
# scripts/setup against a package manager of the test's own (apt-get, dpkg-query and sudo on the
# PATH): it waits for a lock held by another operation and installs what is missing, whatever
# the user's language, reads a wait with a leading zero as decimal seconds and refuses one too
# large to count with.
set -euo pipefail
setup=$(cd "$(dirname "$0")/.." && pwd)/setup
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

# Every package is installed but xvfb.
cat >"$fake/dpkg-query" <<'SH'
#!/usr/bin/env bash
[ "${@: -1}" = xvfb ] && exit 1
printf 'install ok installed'
SH
# The first two calls find the lock held, and say so in the caller's language, as apt-get does.
cat >"$fake/apt-get" <<'SH'
#!/usr/bin/env bash
calls=$(( $(cat "$FAKE/calls" 2>/dev/null || echo 0) + 1 ))
echo "$calls" >"$FAKE/calls"
echo "$*" >>"$FAKE/commands"
if [ "$calls" -le 2 ]; then
  if [ "${LC_ALL:-${LANG:-C}}" = C ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
  else
    echo "E: Sperre /var/lib/apt/lists/lock konnte nicht erlangt werden. Sie wird von Prozess 4242 (apt-get) gehalten."
  fi
  exit 100
fi
SH
cat >"$fake/sudo" <<'SH'
#!/usr/bin/env bash
exec "$@"
SH
# No sleeping between tries.
cat >"$fake/sleep" <<'SH'
#!/usr/bin/env bash
SH
chmod +x "$fake"/*

failures=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}

out=$(FAKE=$fake PATH="$fake:$PATH" LANG=de_DE.UTF-8 LC_ALL= QV_SETUP_LOCK_TIMEOUT=09 bash "$setup" 2>&1) && status=0 || status=$?
check "setup under a German locale ends well (status $status: $out)" '[ "$status" -eq 0 ]'
check "it says what it waits for ($out)" '[[ "$out" == *"waiting for another package operation (process 4242, apt-get)"* ]]'
check "it installs the missing package" 'grep -q "install .* xvfb" "$fake/commands"'

rm -f "$fake/calls" "$fake/commands"
out=$(FAKE=$fake PATH="$fake:$PATH" QV_SETUP_LOCK_TIMEOUT=9x bash "$setup" 2>&1) && status=0 || status=$?
check "a wait that is not a number is refused ($out)" '[ "$status" -ne 0 ] && [[ "$out" == *"whole number of seconds"* ]]'

# A wait too large for the shell's arithmetic is refused with a sentence, rather than wrapping
# round to a negative deadline; leading zeros do not count against it.
for wait in 9999999999999999999 1000000000000000000; do
  rm -f "$fake/calls" "$fake/commands"
  out=$(FAKE=$fake PATH="$fake:$PATH" QV_SETUP_LOCK_TIMEOUT=$wait bash "$setup" 2>&1) && status=0 || status=$?
  check "a wait of $wait s is refused ($out)" '[ "$status" -ne 0 ] && [[ "$out" == *"too large"* ]] && [[ "$out" != *"within"* ]]'
  check "nothing is installed after a wait of $wait s is refused" '[ ! -e "$fake/commands" ]'
done
rm -f "$fake/calls" "$fake/commands"
out=$(FAKE=$fake PATH="$fake:$PATH" QV_SETUP_LOCK_TIMEOUT=000000999999999999999999 bash "$setup" 2>&1) && status=0 || status=$?
check "the largest wait, after leading zeros, is taken ($out)" '[ "$status" -eq 0 ] && grep -q "install .* xvfb" "$fake/commands"'

[ "$failures" -eq 0 ] && echo "scripts/setup: all checks passed"
exit "$failures"
