# The upgrade key a program carries, read from its bytes: sourced by
# scripts/install.sh, by doUpgrade.bat (installed beside it) and by the script
# tests, so that all of them take the same key for the same program. POSIX sh.
#
# A build writes the key it uses as one text, "[uaUpgradeKey:" + the hex of
# the key's DER (upper case) + "]", and the agent reads its key from between
# that mark (cmake/UpgradeKey.cmake takes the mark from here): key text that
# a program merely holds as data, without the mark, is no key it uses.

# The mark's name, read by cmake/UpgradeKey.cmake as well.
carried_key_mark=uaUpgradeKey

# The starts of the agent's one kind of key (RSA of 2048 bits with exponent
# 17) as the hex text of its DER and as the base64 body of its PEM.
carried_key_hex_start=30820120300D06092A864886F70D01010105000382010D00308201080282010100
carried_key_pem_start=MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEA

# Key text $1 in the mark a build writes it in.
carried_key_marked() {
  printf '[%s:%s]' "$carried_key_mark" "$1"
}

# What follows each mark in program $1, one a line, up to and with the "]"
# that ends it when the text reaches it; a mark with nothing in it (a build
# without a key) is left out. Read byte by byte, never run.
carried_key_runs() {
  [ -f "$1" ] || return 0
  LC_ALL=C tr -c '0-9A-Za-z+/=:\133\135' '\n' <"$1" |
    LC_ALL=C sed -n "s/^.*\[$carried_key_mark://p" | LC_ALL=C grep -Fvx -e '' -e ']' || true
}

# The DER of key text $1 as upper-case hex.
carried_key_text_der() {
  case "$1" in
    "$carried_key_pem_start"*) printf '%s' "$1" | base64 -d | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F ;;
    *) printf '%s' "$1" ;;
  esac
}

# The key program $1 uses, as the hex of its DER. Empty: none, no such file,
# or marked text that is not one whole key (a malformed text, or the texts
# of more than one key: which one the program reads cannot be told).
carried_key() {
  carried_key_texts=$(carried_key_runs "$1" | LC_ALL=C sort -u)
  [ -n "$carried_key_texts" ] || return 0
  [ "$(printf '%s\n' "$carried_key_texts" | LC_ALL=C grep -xE "$carried_key_hex_start[0-9A-F]{518}[]]")" = \
    "$carried_key_texts" ] || return 0
  case "$carried_key_texts" in
    *"
"*) return 0 ;;
  esac
  printf '%s' "${carried_key_texts%]}"
}

# The same: two programs built with one key compare equal.
carried_key_der() {
  carried_key "$1"
}

# The key text an agent built before the mark carries: each run of key
# text characters that holds the start of a key, whole, as the hex of its DER
# or the base64 body of its PEM. Empty: none, or not one whole key.
carried_key_unmarked() {
  [ -f "$1" ] || return 0
  carried_key_texts=$(LC_ALL=C tr -c '0-9A-Za-z+/=' '\n' <"$1" |
    LC_ALL=C grep -E "$carried_key_hex_start|$carried_key_pem_start" | LC_ALL=C sort -u) || true
  [ -n "$carried_key_texts" ] || return 0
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

# The key an installed agent carries, as key text (the hex of its DER, or for
# an agent built before the mark the text its build wrote in); empty: none.
carried_key_installed() {
  if LC_ALL=C grep -qF "[$carried_key_mark:" "$1" 2>/dev/null; then
    carried_key "$1"
  else
    carried_key_unmarked "$1"
  fi
}
