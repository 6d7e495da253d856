# Shared by the Wine stage's test scripts (sourced): the prefix's environment, running a
# Windows program with a time bound, reading the registry with Wine's own reg.exe, and
# checks that count failures. WINEPREFIX and SENTREL_WINDOWS_BIN come from wine-stage.
export WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

failures=0
# Every Windows program run gets this many seconds at most.
wine_timeout=${SENTREL_WINE_TIMEOUT:-60}

# Runs a Windows program; its exit code is the function's.
wrun() { timeout --kill-after=5 "$wine_timeout" wine "$@"; }

# The Windows form of a Linux path (Z:\...).
winpath() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# Exit 0 when the key exists.
reg_has_key() { wrun reg query "$1" >/dev/null 2>&1; }

# The data of a value ("" for the key's default); nothing, exit 1, when it is missing.
# Wine's reg prints "    <name>    <type>    <data>" lines with CR LF ends.
reg_value() {
  local key=$1 name=$2 out
  if [ -z "$name" ]; then
    out=$(wrun reg query "$key" /ve 2>/dev/null) || return 1
  else
    out=$(wrun reg query "$key" /v "$name" 2>/dev/null) || return 1
  fi
  out=$(printf '%s\n' "$out" | tr -d '\r' | grep -m1 -E '^    .*    REG_[A-Z_0-9]+') || return 1
  printf '%s\n' "$out" | sed -E 's/^    .*    REG_[A-Z_0-9]+( {4}(.*))?$/\2/'
}

# The type of a value, REG_SZ etc.
reg_type() {
  wrun reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -m1 -oE '    REG_[A-Z_0-9]+' | tr -d ' '
}

pass() { printf '  ok    %s\n' "$1"; }
fail() { printf '  FAIL  %s\n' "$1"; failures=$((failures + 1)); }

expect_eq() {  # what actual expected
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
expect_key() { if reg_has_key "$2"; then pass "$1"; else fail "$1: key $2 missing"; fi; }
expect_no_key() { if reg_has_key "$2"; then fail "$1: key $2 still there"; else pass "$1"; fi; }
expect_value() {  # what key name expected
  local got
  if got=$(reg_value "$2" "$3"); then expect_eq "$1" "$got" "$4"; else fail "$1: value '$3' of $2 missing"; fi
}
expect_no_value() {
  if reg_value "$2" "$3" >/dev/null; then fail "$1: value '$3' of $2 still there"; else pass "$1"; fi
}

# Ends a test script: its status says whether every check passed.
finish() {
  if [ "$failures" -eq 0 ]; then echo "  all passed"; exit 0; fi
  echo "  $failures failed"
  exit 1
}
