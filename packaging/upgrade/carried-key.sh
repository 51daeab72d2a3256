# The upgrade key a program carries, read from its bytes: sourced by
# scripts/install.sh, by doUpgrade.bat (installed beside it) and by the script
# tests, so that all of them take the same key for the same program. POSIX sh.

# The key text program $1 carries, as its build wrote it in: the hex text of
# the key's DER or the base64 body of its PEM (the agent takes one kind of key,
# RSA of 2048 bits with exponent 17, so both start the same). Empty: none, or
# no such file.
carried_key() {
  [ -f "$1" ] || return 0
  LC_ALL=C grep -aoE -m1 \
    '30820120300D06092A864886F70D01010105000382010D00308201080282010100[0-9A-F]{518}|MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEA[A-Za-z0-9+/]{346}==' \
    "$1" | head -n 1 || true
}

# The key program $1 carries as the upper-case hex of its DER, whichever text
# its build wrote in: two programs built with one key compare equal. Empty:
# none.
carried_key_der() {
  carried_key_text=$(carried_key "$1")
  case "$carried_key_text" in
    MII*) printf '%s' "$carried_key_text" | base64 -d | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F ;;
    *) printf '%s' "$carried_key_text" ;;
  esac
}
