#!/usr/bin/env bash
# The shared library exports exactly the 21 Zt functions and no other symbol of its own.
set -euo pipefail
library=$1
expected="ZtCloseDevice ZtFindNext ZtFindRsrc ZtFlushEventQueue ZtGetAttribute ZtGetDeviceCaps
ZtGetDeviceCount ZtGetDeviceInfo ZtGetErrorString ZtGetRegister ZtGetStatus ZtHandleEvent
ZtLibExit ZtLibInit ZtOpenDevice ZtReadData ZtSendCommand ZtSetAttribute ZtSetRegister
ZtUpdateDeviceList ZtWriteData"
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | sed 's/@.*//' | sort)
want=$(echo $expected | tr ' ' '\n' | sort)
if [ "$actual" != "$want" ]; then
    echo "exported symbols differ from the 21 exports:"
    diff <(echo "$want") <(echo "$actual") || true
    exit 1
fi
echo "21 exports, nothing else"
