#!/bin/sh
# Every parameterised case prints as its name: a case struct without a printer
# shows in the test list (and in CTest's output) as a dump of its bytes.
set -eu
status=0
for binary in "$@"; do
    [ -x "$binary" ] || continue
    dumps=$(QT_QPA_PLATFORM=offscreen "$binary" --gtest_list_tests | grep -- '-byte object' || true)
    if [ -n "$dumps" ]; then
        echo "$(basename "$binary"): cases without a printer:" >&2
        echo "$dumps" >&2
        status=1
    fi
done
exit $status
