# Sourced by the script tests: the tests' upgrade key pair, and what key text
# a build's agent carries (the clang build carries none).
key=$src/tests/update_agent/keys/upgrade-test-public.pem
private=$src/tests/update_agent/keys/upgrade-test-private.pem

# The public key text (base64 or hex) the agent of build folder $1 holds, or
# nothing.
carried_key() {
  LC_ALL=C grep -aoE -m1 'MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEA[A-Za-z0-9+/]{346}==|30820120300D06092A864886F70D01010105000382010D00308201080282010100[0-9A-F]{518}' \
    "$1/update_agent/update_agent" | head -n 1 || true
}

# True when the agent of build folder $1 carries the tests' public key.
carries_test_key() {
  [ "$(grep -v '^-----' "$key" | tr -d '\n')" = "$(carried_key "$1")" ]
}
