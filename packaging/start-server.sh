#!/bin/sh
# Starts the MCP bundle's server: sh start-server.sh PROGRAM [ARGUMENTS...]
#
# An application that installs the bundle may unpack it with every file at mode 0600, which takes
# the program's run bit away, so the bundle's manifest starts the server through this file as
# `/bin/sh ${__dirname}/server/start-server.sh ${__dirname}/server/PLATFORM/TintdockMCP ...`.
# Read by sh, this file needs no run bit itself. It gives the program back its owner's run bit
# when it lacks it (a read-only folder refuses; that is not an error here), then becomes the
# program, which inherits the standard streams unchanged. This file writes nothing to standard
# output, and when the program cannot be started it says why on standard error and ends with
# status 0, as the programs themselves do.
program=${1-}
if [ -z "$program" ]; then
  echo "start-server.sh: no program to start (usage: sh start-server.sh PROGRAM [ARGUMENTS...])" >&2
  exit 0
fi
if [ ! -f "$program" ]; then
  echo "start-server.sh: $program is missing: install the bundle again" >&2
  exit 0
fi
if [ ! -x "$program" ]; then
  chmod u+x "$program" 2>/dev/null
fi
if [ ! -x "$program" ]; then
  echo "start-server.sh: $program is not executable and chmod u+x $program failed" \
       "(a read-only folder?): run that command where you may, or install the bundle again" >&2
  exit 0
fi
exec "$@"
