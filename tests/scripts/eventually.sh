# Sourced by the shell tests. eventually COMMAND...: runs the command until it
# succeeds, every 0.1 s; status 1 once 120 s have passed, a bound for failures
# only.
eventually() {
  local end=$((SECONDS + 120))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
