#!/bin/sh
# Prints its usage line as zu_service_host does without a command.
echo "usage: fake_host.sh boot|events" >&2
exit 2
