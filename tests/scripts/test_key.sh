# Sourced by the script tests: the tests' upgrade key pair, and what key text
# a program carries (carried_key, from the check install.sh and doUpgrade.bat
# make; the clang build's agent carries none).
key=$src/tests/update_agent/keys/upgrade-test-public.pem
private=$src/tests/update_agent/keys/upgrade-test-private.pem
. "$src/packaging/upgrade/carried-key.sh"

# True when the agent of build folder $1 carries the tests' public key.
carries_test_key() {
  [ "$(grep -v '^-----' "$key" | tr -d '\n')" = "$(carried_key "$1/update_agent/update_agent")" ]
}
