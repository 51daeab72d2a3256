# Sourced by the script tests: the tests' upgrade key pair, and what key a
# program uses (carried_key, from the check install.sh and doUpgrade.bat
# make; the clang build's agent carries none).
key=$src/tests/update_agent/keys/upgrade-test-public.pem
private=$src/tests/update_agent/keys/upgrade-test-private.pem
. "$src/packaging/upgrade/carried-key.sh"

# The tests' public key as the hex of its DER, as carried_key gives a key.
test_key_der=$(carried_key_text_der "$(grep -v '^-----' "$key" | tr -d '\n')")
# True when the agent of build folder $1 uses the tests' public key.
carries_test_key() {
  [ "$test_key_der" = "$(carried_key "$1/update_agent/update_agent")" ]
}
