#!/bin/bash
# Stands in for the docker program. Appends its argument vector to $QM_TOOL_LOG, then:
#   ps    prints $QM_DOCKER_PS (printf %b escapes);
#   cp    copies between this machine and the fake containers under $QM_DOCKER_ROOT, where the
#         container path "name:/p" is the folder $QM_DOCKER_ROOT/name/p;
#   exec  does nothing.
# $QM_DOCKER_SLEEP seconds of sleep first; a subcommand listed in $QM_DOCKER_FAIL prints an error
# and exits 1.
set -u
log=${QM_TOOL_LOG:?QM_TOOL_LOG is not set}
{
  printf 'tool:docker\n'
  for arg in "$@"; do printf 'arg:%s\n' "$arg"; done
  printf 'end\n'
} >>"$log"
sleep "${QM_DOCKER_SLEEP:-0}"
case " ${QM_DOCKER_FAIL:-} " in
  *" $1 "*) echo "Error response from daemon: stub refused $1" >&2; exit 1 ;;
esac
host_path() {
  case "$1" in
    /*) printf '%s' "$1" ;;
    *:*) printf '%s/%s%s' "${QM_DOCKER_ROOT:?}" "${1%%:*}" "${1#*:}" ;;
    *) printf '%s' "$1" ;;
  esac
}
case "$1" in
  ps) printf '%b' "${QM_DOCKER_PS:-}" ;;
  cp) cp -r "$(host_path "$2")" "$(host_path "$3")" ;;
esac
