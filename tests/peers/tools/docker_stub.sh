#!/bin/bash
# Stands in for the docker program. Appends its argument vector to $QM_DOCKER_LOG ("arg:" lines
# closed by "end"), and:
#   ps    prints the file $QM_DOCKER_PS (the canned listing), after sleeping $QM_DOCKER_SLEEP seconds;
#   cp    copies between this machine and containers kept as folders under $QM_DOCKER_ROOT
#         ("name:/path" is $QM_DOCKER_ROOT/name/path); a missing source inside a container is
#         taken from $QM_DOCKER_SERVER_FILE when set, as if the database server had written it;
#   exec  -u 0 NAME rm|chmod ARGS... runs the command on the container's folder.
# $QM_DOCKER_FAIL names a sub-command that instead prints an error and exits 1.
set -u
log=${QM_DOCKER_LOG:?QM_DOCKER_LOG is not set}
root=${QM_DOCKER_ROOT:-/nonexistent}
{
  for arg in "$@"; do printf 'arg:%s\n' "$arg"; done
  printf 'end\n'
} >>"$log"
if [ "${QM_DOCKER_FAIL:-}" = "${1:-}" ]; then
  echo "Error response from daemon: $1 refused by the stub" >&2
  exit 1
fi
# A host path stays; "name:/path" maps into the container's folder.
local_path() {
  case "$1" in
    /*) printf '%s' "$1" ;;
    *:*) printf '%s/%s%s' "$root" "${1%%:*}" "${1#*:}" ;;
    *) printf '%s' "$1" ;;
  esac
}
case "${1:-}" in
  ps)
    sleep "${QM_DOCKER_SLEEP:-0}"
    [ -n "${QM_DOCKER_PS:-}" ] && cat "$QM_DOCKER_PS"
    exit 0 ;;
  cp)
    src=$(local_path "$2") dst=$(local_path "$3")
    if [ ! -e "$src" ] && [ "$src" != "$2" ] && [ -n "${QM_DOCKER_SERVER_FILE:-}" ]; then
      mkdir -p "$(dirname "$src")" && cp "$QM_DOCKER_SERVER_FILE" "$src"
    fi
    if [ ! -e "$src" ]; then
      echo "Error response from daemon: Could not find the file $2" >&2
      exit 1
    fi
    mkdir -p "$(dirname "$dst")" && cp "$src" "$dst" ;;
  exec)
    name=$4; shift 4
    cmd=$1; shift
    args=()
    for a in "$@"; do
      case "$a" in /*) args+=("$root/$name$a") ;; *) args+=("$a") ;; esac
    done
    "$cmd" "${args[@]}" ;;
  *) echo "docker stub: unknown command ${1:-}" >&2; exit 2 ;;
esac
