#!/bin/sh
# Runs the layer check on the fixture tree with wrong includes: it has to fail
# and name each wrong include by file and line.
python="$1"
check="$2"
tree="$3"
out=$("$python" "$check" --root "$tree" 2>&1)
status=$?
echo "$out"
if [ "$status" -ne 1 ]; then
  echo "FAIL: the check exited with $status, not 1" >&2
  exit 1
fi
failed=0
for want in \
  'src/framework/wlock.cpp:3: #include "wnetwork/netevent.h": upward include' \
  'src/wnetwork/socket.cpp:3: #include "../framework/poolimpl.h": private header src/framework/poolimpl.h' \
  'src/wnetwork/resolver.cpp:2: #include "poolimpl.h": private header src/framework/poolimpl.h' \
  'src/congestioncontroller/controller.cpp:1: #include "avqostransfer/qospacket.h": same-layer include without a CMake dependency' \
  'src/host/runner.cpp:2: #include "framework/wlock.h": engine header past the bridge' \
  '5 include(s) break the library layers'; do
  if ! printf '%s\n' "$out" | grep -F -q -- "$want"; then
    echo "FAIL: not reported: $want" >&2
    failed=1
  fi
done
exit $failed
