#!/bin/sh
# Runs the command given while every processor is kept busy by a process
# that spins, as a developer's machine building something else, or a
# shared runner, often is; exits with the command's status.
set -u
spinners=
for _ in $(seq "$(nproc)"); do
    # Each ends by itself within the hour, should this script be killed.
    timeout 3600 sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    spinners="$spinners $!"
done
trap 'kill $spinners 2>/dev/null' EXIT
echo "with $(nproc) processes spinning beside:"
"$@"
