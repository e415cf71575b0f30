#!/bin/sh
# Runs a Windows program under Wine for CTest.
# Wine's own background programs (services.exe and the like) outlive the test and keep every
# descriptor they inherited: the shared build lock among them, when a locked build lists the
# tests. Only the standard three are passed on.
exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
# A Wine server that Wine starts on its own keeps the caller's output open until it leaves,
# so CTest would wait for it: one is started here first, detached, kept five minutes after its
# last program (an error when one runs already).
wineserver -p 300 </dev/null >/dev/null 2>&1
exec wine "$@"
