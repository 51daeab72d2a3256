# The upgrade key a program carries, read from its bytes: sourced by
# scripts/install.sh, by doUpgrade.bat (installed beside it) and by the script
# tests, so that all of them take the same key for the same program. POSIX sh.

# The starts of the agent's one kind of key (RSA of 2048 bits with exponent
# 17) as the hex text of its DER and as the base64 body of its PEM.
carried_key_hex_start=30820120300D06092A864886F70D01010105000382010D00308201080282010100
carried_key_pem_start=MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEA

# Each run of key text characters in program $1 that holds the start of a
# key, whole, one a line. A build writes its key in as a NUL-ended text and
# the agent reads all of it, so a run with a character more is not the key.
# Read byte by byte, never run.
carried_key_runs() {
  [ -f "$1" ] || return 0
  LC_ALL=C tr -c '0-9A-Za-z+/=' '\n' <"$1" |
    LC_ALL=C grep -E "$carried_key_hex_start|$carried_key_pem_start" || true
}

# The DER of key text $1 as upper-case hex.
carried_key_text_der() {
  case "$1" in
    "$carried_key_pem_start"*) printf '%s' "$1" | base64 -d | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F ;;
    *) printf '%s' "$1" ;;
  esac
}

# The key text program $1 carries, as its build wrote it in: the hex text of
# the key's DER or the base64 body of its PEM. Empty: none, no such file, or
# key text that is not one whole key (a malformed text, or texts of more than
# one key: which one the program reads cannot be told from its bytes).
carried_key() {
  carried_key_texts=$(carried_key_runs "$1" | LC_ALL=C sort -u)
  [ -n "$carried_key_texts" ] || return 0
  # Each whole: a check that cannot run finds none so.
  [ "$(printf '%s\n' "$carried_key_texts" | LC_ALL=C grep -xE \
    "$carried_key_hex_start[0-9A-F]{518}|$carried_key_pem_start[A-Za-z0-9+/]{346}==")" = \
    "$carried_key_texts" ] || return 0
  # One key has two texts at most, and then they are its two forms.
  carried_key_1= carried_key_2= carried_key_3=
  { read -r carried_key_1 || :; read -r carried_key_2 || :; read -r carried_key_3 || :; } <<EOF
$carried_key_texts
EOF
  [ -z "$carried_key_3" ] || return 0
  if [ -n "$carried_key_2" ]; then
    carried_key_1_der=$(carried_key_text_der "$carried_key_1")
    [ -n "$carried_key_1_der" ] &&
      [ "$carried_key_1_der" = "$(carried_key_text_der "$carried_key_2")" ] || return 0
  fi
  printf '%s' "$carried_key_1"
}

# The key program $1 carries as the upper-case hex of its DER, whichever text
# its build wrote in: two programs built with one key compare equal. Empty:
# none.
carried_key_der() {
  carried_key_text_der "$(carried_key "$1")"
}
