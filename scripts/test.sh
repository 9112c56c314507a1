#!/usr/bin/env bash
# The whole test suite: a normal build, then ASan+UBSan, then the threaded suites under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${CVN_IN_NETNS:-}" ]; then
  scripts/setup.sh
  scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCVN_SANITIZE=address,undefined -DCVN_BENCHMARKS=OFF
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_SANITIZE=thread -DCVN_BENCHMARKS=OFF
  # Network tests want a private loopback where the gateway's fixed ports bind freely.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n env CVN_IN_NETNS=1 bash "$0" "$@"
  fi
else
  ip link set lo up
  # A namespace with only 127.0.0.1 leaves some resolvers and tftpd-hpa without a usable address.
  ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
fi

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
status=0
echo "== normal build"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
echo "== ThreadSanitizer"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded || status=1
exit $status
