#!/bin/bash
# A MySQL-flavour mysqldump or mysql that records its argument vector and whether MYSQL_PWD is
# set in $QM_TOOL_LOG, and does no work: the dump writes a one-line file to its --result-file=,
# the client reads its standard input to the end. MariaDB's own tools refuse MySQL-only options
# such as --column-statistics=0, so the MySQL flavour's arguments are checked against this stub.
set -u
log=${QM_TOOL_LOG:?QM_TOOL_LOG is not set}
tool=$(basename "$0")
{
  printf 'tool:%s\n' "$tool"
  for arg in "$@"; do printf 'arg:%s\n' "$arg"; done
  printf 'pwd:%s\n' "${MYSQL_PWD:+set}"
  printf 'end\n'
} >>"$log"
for arg in "$@"; do
  case "$arg" in
    --result-file=*) printf -- '-- stub dump\n' >"${arg#--result-file=}" ;;
  esac
done
[ "$tool" = mysql ] && cat >/dev/null
echo "-- Retrieving table structure for table \`t\`..." >&2
exit 0
