#!/usr/bin/env bash
# Traces one domain-hour (the fake-lane test that writes the "running" manifest, then the final
# publication and attempt manifests) and checks that no program is started and that every
# manifest is written through an exclusively created temporary file, forced to disk and renamed.
# Usage: strace_domain_hour.sh BUILD_DIR
set -euo pipefail
build=${1:-build/cpp}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
strace -f -qq -e trace=execve,openat,fsync,fdatasync,rename,renameat,renameat2 -o "$log" \
  "$build/velmor_products_tests" --gtest_filter='DomainHour.NamesWritesRunningThenBooksEveryLane' >/dev/null

execs=$(grep -c 'execve(' "$log" || true)
if [ "$execs" -ne 1 ]; then
  echo "FAIL: $execs execve calls (only the test binary itself is allowed)"; grep 'execve(' "$log"; exit 1
fi
# pid fd -> name of each exclusively created manifest temporary.
excl=$(grep -E 'openat\(.*_run_manifest[^"]*\.json\.tmp-[0-9]+-[0-9]+".*O_EXCL' "$log" | grep -vc ' = -1' || true)
synced=0
while read -r pid fd; do
  if grep -qE "^$pid +fsync\($fd\) += 0" "$log"; then synced=$((synced + 1)); fi
done < <(grep -E 'openat\(.*_run_manifest[^"]*\.json\.tmp-.*O_EXCL' "$log" | grep -v ' = -1' |
           sed -E 's/^([0-9]+) .* = ([0-9]+)$/\1 \2/')
renamed=$(grep -E 'rename(at2?)?\(.*_run_manifest[^"]*\.json\.tmp-[0-9]+-[0-9]+".*_run_manifest[^"]*\.json"' "$log" |
          grep -c ' = 0' || true)
echo "manifest writes: $excl exclusive temporaries, $synced fsynced, $renamed renamed; execve: $execs"
# The "running" manifest, the final publication and the attempt manifest.
[ "$excl" -ge 3 ] && [ "$synced" -eq "$excl" ] && [ "$renamed" -eq "$excl" ] || { echo FAIL; exit 1; }
echo OK
