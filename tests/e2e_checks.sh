# shellcheck shell=bash
# Sourced by the end-to-end tests of both front ends: the settings they start
# from and the polls that check them. mbpoll plays the backend.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits for a condition, 10 s at the most.
wait_for() {
  local end=$((SECONDS + 10))
  until eval "$1"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: $1"
    sleep 0.05
  done
}

# The [Config] section: COM3 for the 232 channel, COM4 for the 485 channel,
# and field values in the forms operators type. Lines end in $1 (LF or CRLF).
e2e_config() {
  local eol=${1:-$'\n'} line
  for line in '[Config]' PORT_232=3 PORT_485=4 \
      val232_1=1a2 'val232_2=12 34' val232_3=ffff val232_4=10000 val232_5=-5 val232_16=0x1A \
      val485_Addr1=1 val485_Addr2=2 val485_Addr3=05 val485_Value3=1f val485_Addr4=7 val485_Value4=12345678; do
    printf '%s%s' "$line" "$eol"
  done
}

# mbpoll prints "[n]: <tab>0xABCD" per register.
registers() { # slave count device
  mbpoll -m rtu -b 9600 -P none -a "$1" -r 1 -c "$2" -t 4:hex -1 -o 2 "$3" \
    | sed -n 's/^\[\([0-9]*\)\]:[[:space:]]*\(0x[0-9A-F]*\).*/\2/p' | tr '\n' ' '
}
expect() { # what got expected
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1"
}
raw() { # device request-bytes reply-length
  exec 3<>"$1"
  printf '%b' "$2" >&3
  timeout 5 head -c "$3" <&3 | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //'
  exec 3>&-
}

# Polls both channels (backend ends of COM3 and COM4) and checks every reply
# and what the replies saved in conn.ini.
e2e_check_polls() { # backend3 backend4 conn.ini
  expect "232 channel, 16 registers" "$(registers 1 16 "$1")" \
    "0x01A2 0x1234 0xFFFF 0x0000 0x0005 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x001A "
  local fixed="0x0000 0x4558 0x0000 0x0000 0x0001 0x00FF 0x0000 0xC800 0x0000 0xF401 0x0000 0x0000 "
  expect "485 device 5, 14 registers" "$(registers 5 14 "$2")" "0x0000 0x001F $fixed"
  expect "485 device 7, 14 registers" "$(registers 7 14 "$2")" "0x1234 0x5678 $fixed"
  expect "232 raw frame" "$(raw "$1" '\x01\x03\x00\x00\x00\x10\x44\x06' 37)" \
    "01 03 20 01 a2 12 34 ff ff 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1a 7a 80 "
  expect "485 raw frame" "$(raw "$2" '\x05\x03\x00\x00\x00\x0e\xc5\x8a' 33)" \
    "05 03 1c 00 00 00 1f 00 00 45 58 00 00 00 00 00 01 00 ff 00 00 c8 00 00 00 f4 01 00 00 00 00 74 5c "
  grep -q "^val485_Value3=00 00 00 1f"$'\r'"\?$" "$3" || fail "slot 3 value not saved"
  grep -q "^val232_4=100 00"$'\r'"\?$" "$3" || fail "channel 4 not normalised"
}
