# Runs a program with transparent huge pages turned off for it (and what it executes):
#   python3 bench/app_report/nothp.py PROGRAM ARGS...
# The report bench compares a first listing with and without them (docs/PERFORMANCE.md).
import ctypes, os, sys
# PR_SET_THP_DISABLE (41): no transparent huge pages for this process and what it executes.
if ctypes.CDLL(None, use_errno=True).prctl(41, 1, 0, 0, 0) != 0:
    sys.exit("prctl failed")
os.execv(sys.argv[1], sys.argv[1:])
