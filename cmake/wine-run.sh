#!/bin/sh
# Runs a Windows program under Wine for CTest.
# Wine's background programs (services.exe and the like) outlive the program that started
# them and keep what it passed on: the shared build lock, when a locked build lists the
# tests, and the output pipe CTest waits on. So the descriptors beyond the standard three
# are closed, and when no Wine server runs, one is started detached (kept five minutes after
# its last program) and the background programs with it, before the test itself.
exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
if wineserver -p 300 </dev/null >/dev/null 2>&1; then
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
fi
exec wine "$@"
