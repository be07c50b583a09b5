#!/bin/bash
# Stands in for mongodump, mongorestore and mongosh under the name it is called by. Appends to
# $QM_TOOL_LOG its argument vector, the names of its environment, for mongosh its standard input,
# and for a --config file that file's mode and lines. Then it answers as the tool would:
#   mongodump    prints a "done dumping" line per collection of $QM_STUB_COLLECTIONS (default
#                "shop.orders shop.items") and writes its --archive= file;
#   mongorestore prints a "finished restoring" line per collection;
#   mongosh      prints $QM_STUB_STDOUT (printf %b escapes).
# $QM_STUB_SLEEP seconds of sleep first (for cancels), then the exit status $QM_STUB_EXIT (default 0).
set -u
log=${QM_TOOL_LOG:?QM_TOOL_LOG is not set}
tool=${0##*/}
config=""
previous=""
for arg in "$@"; do
  [ "$previous" = "--config" ] && config=$arg
  previous=$arg
done
{
  printf 'tool:%s\n' "$tool"
  for arg in "$@"; do printf 'arg:%s\n' "$arg"; done
  for name in $(compgen -e); do printf 'env:%s\n' "$name"; done
  if [ "$tool" = mongosh ] || [ "$tool" = mongo ]; then printf 'stdin:%s\n' "$(cat)"; fi
  if [ -n "$config" ]; then
    printf 'config-mode:%s\n' "$(stat -c %a "$config")"
    while IFS= read -r line || [ -n "$line" ]; do printf 'config:%s\n' "$line"; done <"$config"
  fi
  printf 'end\n'
} >>"$log"
sleep "${QM_STUB_SLEEP:-0}"
collections=${QM_STUB_COLLECTIONS:-shop.orders shop.items}
case "$tool" in
  mongodump)
    for arg in "$@"; do
      case "$arg" in --archive=*) printf 'stub archive\n' >"${arg#--archive=}" ;; esac
    done
    for c in $collections; do printf '2024-01-01T00:00:00.000+0000\tdone dumping %s (1 document)\n' "$c" >&2; done
    ;;
  mongorestore)
    for c in $collections; do printf '2024-01-01T00:00:00.000+0000\tfinished restoring %s (1 document, 0 failures)\n' "$c" >&2; done
    ;;
  *) printf '%b' "${QM_STUB_STDOUT:-}" ;;
esac
exit "${QM_STUB_EXIT:-0}"
