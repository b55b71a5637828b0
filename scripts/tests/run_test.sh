#!/usr/bin/env bash
# scripts/run in a copy of the scripts folder, with a setup that installs nothing and a cmake of
# the test's own on the PATH that builds like a slow first build: the run says before the build
# how long a first build takes, shows the build's progress as it goes, then starts the program
# with the arguments given. The build uses every core unless QV_BUILD_JOBS asks for fewer.
set -euo pipefail
run=$(cd "$(dirname "$0")/.." && pwd)/run
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/scripts" "$root/fake"
cp "$run" "$root/scripts/run"
printf '#!/usr/bin/env bash\n' >"$root/scripts/setup"

# Configuring writes build.ninja; building prints progress lines as ninja does and leaves a
# program that prints its arguments.
cat >"$root/fake/cmake" <<'SH'
#!/usr/bin/env bash
if [ "$1" = -S ]; then
  mkdir -p "$4" && touch "$4/build.ninja"
  echo "-- Configuring done"
  exit 0
fi
build=$2
shift 2
while [ $# -gt 0 ]; do
  [ "$1" = -j ] && echo "building with $2 jobs"
  shift
done
for step in 1 2 3; do echo "[$step/3] Building CXX object step$step.o"; done
mkdir -p "$build/app/shell"
printf '#!/usr/bin/env bash\necho "started with $*"\n' >"$build/app/shell/quorvantelle"
chmod +x "$build/app/shell/quorvantelle"
SH
chmod +x "$root/fake/cmake"

failures=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}

out=$(PATH="$root/fake:$PATH" bash "$root/scripts/run" --service http://127.0.0.1:7450/ 2>&1) && status=0 || status=$?
check "the first run ends well (status $status: $out)" '[ "$status" -eq 0 ]'
check "it says how long a first build takes ($out)" '[[ "$out" == *"first build takes about"* ]]'
check "it shows the build's progress ($out)" '[[ "$out" == *"[1/3] Building"* && "$out" == *"[3/3] Building"* ]]'
check "configuring stays quiet ($out)" '[[ "$out" != *"Configuring done"* ]]'
check "it starts the program with the arguments ($out)" '[[ "$out" == *"started with --service http://127.0.0.1:7450/"* ]]'

check "it builds with every core ($out)" '[[ "$out" == *"building with $(nproc) jobs"* ]]'

out=$(PATH="$root/fake:$PATH" bash "$root/scripts/run" 2>&1) && status=0 || status=$?
check "a later run does not speak of a first build ($out)" '[ "$status" -eq 0 ] && [[ "$out" != *"first build"* ]]'

out=$(PATH="$root/fake:$PATH" QV_BUILD_JOBS=1 bash "$root/scripts/run" 2>&1) && status=0 || status=$?
check "QV_BUILD_JOBS asks for fewer jobs ($out)" '[ "$status" -eq 0 ] && [[ "$out" == *"building with 1 jobs"* ]]'
for jobs in 0 two -3; do
  out=$(PATH="$root/fake:$PATH" QV_BUILD_JOBS=$jobs bash "$root/scripts/run" 2>&1) && status=0 || status=$?
  check "QV_BUILD_JOBS=$jobs is refused before building ($out)" \
    '[ "$status" -ne 0 ] && [[ "$out" == *"QV_BUILD_JOBS must be"* && "$out" != *"started with"* && "$out" != *"Building"* ]]'
done

[ "$failures" -eq 0 ] && echo "scripts/run: all checks passed"
exit "$failures"
