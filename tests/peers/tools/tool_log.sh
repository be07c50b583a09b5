#!/bin/bash
# Stands in for a command-line tool under the name it is called by: appends its argument vector
# and the names (never the values) of its environment to $QM_TOOL_LOG, then runs the real tool of
# that name from $QM_TOOL_REAL_DIR (default /usr/bin) with the same arguments.
set -u
log=${QM_TOOL_LOG:?QM_TOOL_LOG is not set}
tool=$(basename "$0")
{
  printf 'tool:%s\n' "$tool"
  for arg in "$@"; do printf 'arg:%s\n' "$arg"; done
  for name in $(compgen -e); do printf 'env:%s\n' "$name"; done
  printf 'end\n'
} >>"$log"
exec "${QM_TOOL_REAL_DIR:-/usr/bin}/$tool" "$@"
