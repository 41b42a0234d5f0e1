#!/bin/sh
# Runs the command given where the system refuses new user namespaces, as
# some distributions do: in a user namespace of its own, whose limit for
# more of them is none. Where the system refuses them already, as it is.
if unshare --user --map-root-user true 2>/dev/null; then
    exec unshare --user --map-root-user \
        sh -c 'echo 0 > /proc/sys/user/max_user_namespaces && exec "$@"' sh "$@"
fi
exec "$@"
