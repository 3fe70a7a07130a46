# shellcheck shell=bash
# Sourced, not run: a throw-away Wine prefix for the Windows build's tests.
#
#   source scripts/wine-env.sh
#   wine_env_trap               # every way out stops Wine and removes the folder
#   wine_env_start 5 6          # fresh prefix; COM5 and COM6 are the test ports
#   ln -s /dev/pts/N "$(wine_env_port_link 5)"   # what COM5 opens
#   wine program.exe ...
#
# The prefix lives in a new temporary folder ($PALISOR_WINE_DIR). Every COM
# number from 1 to 255 that is not a test port is mapped to the empty text:
# Wine would otherwise give the machine's /dev/ttyS* to COM1 and up (here
# /dev/ttyS0 is the console). Such a number still opens under Wine, but its
# first serial call fails; the machine's ports move to COM256 and up, which
# nothing may open. Dialog fonts are replaced by a CJK font so Chinese texts do
# not show as boxes. A persistent wineserver, started with its output in the
# folder, serves every program: a program then starts in tens of
# milliseconds, and no Wine process is left holding a caller's pipe (CTest
# waits for those). wine_env_chinese_locale makes Wine run as a Chinese
# Windows (code page 936) for the programs started after it.

_wine_env_ms() { date +%s%3N; }

wine_env_port_link() { # COM number -> the path that COM port opens
  echo "$PALISOR_WINE_DIR/ports/com$1"
}

# Registry text: the COM port map and the dialog font replacements.
_wine_env_registry() { # test COM numbers...
  local n value font='Noto Sans CJK SC'
  echo 'Windows Registry Editor Version 5.00'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
  for n in $(seq 1 255); do
    value=""
    if [[ " $* " == *" $n "* ]]; then value=$(wine_env_port_link "$n"); fi
    echo "\"COM$n\"=\"$value\""
  done
  echo
  # Wine draws the window frames itself: a virtual display has no window
  # manager, and screenshots then show the title bar and its system menu.
  echo '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]'
  echo '"Managed"="N"'
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
  for name in 'MS Shell Dlg' 'MS Shell Dlg 2' 'Tahoma' 'SimSun' '宋体' 'Microsoft YaHei' '微软雅黑'; do
    echo "\"$name\"=\"$font\""
  done
}

_wine_env_fail() { # message
  echo "wine-env: $1 (log: $PALISOR_WINE_DIR/wine.log)" >&2
  tail -n 20 "$PALISOR_WINE_DIR/wine.log" >&2
  return 1
}

# Starts the persistent wineserver and Wine's background services with their
# output in the log. (Debian's wineserver wrapper passes -p0; ours comes after
# it and wins.)
_wine_env_serve() {
  local log=$PALISOR_WINE_DIR/wine.log
  wineserver -p"${PALISOR_WINE_PERSIST:-600}" </dev/null >>"$log" 2>&1 || _wine_env_fail "wineserver failed" || return 1
  wine cmd /c exit 0 </dev/null >>"$log" 2>&1 || _wine_env_fail "first program failed" || return 1
}

wine_env_start() { # test COM numbers...
  local dir t0 t1 t2
  dir=$(mktemp -d "${TMPDIR:-/tmp}/palisor-wine.XXXXXX") || return 1
  export PALISOR_WINE_DIR=$dir
  export WINEPREFIX=$dir/prefix WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and their installers would ask.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$dir/ports"
  local log=$dir/wine.log

  t0=$(_wine_env_ms)
  wineboot --init </dev/null >>"$log" 2>&1 || _wine_env_fail "wineboot --init failed" || return 1
  t1=$(_wine_env_ms)
  # Version 5 registry files are UTF-16: the font names include Chinese ones.
  _wine_env_registry "$@" | iconv -f UTF-8 -t UTF-16 >"$dir/setup.reg"
  wine regedit /S "$dir/setup.reg" </dev/null >>"$log" 2>&1 || _wine_env_fail "regedit failed" || return 1
  # Wine reads the port map when its device manager starts: restart it.
  wineserver -k >>"$log" 2>&1 || true
  wineserver -w || true
  _wine_env_serve || return 1
  t2=$(_wine_env_ms)
  echo "wine-env: prefix $WINEPREFIX ready in $((t2 - t0)) ms" \
       "(wineboot $((t1 - t0)) ms, ports + fonts + restart $((t2 - t1)) ms)"
}

# Code page 936 and the zh-CN locale, as on a Chinese Windows. Wine takes them
# from the Linux locale, which Debian does not generate by default: build it
# into the prefix folder instead of changing the machine.
wine_env_chinese_locale() {
  local dir=$PALISOR_WINE_DIR/locale
  if [ ! -d "$dir/zh_CN.UTF-8" ]; then
    mkdir -p "$dir"
    localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" >>"$PALISOR_WINE_DIR/wine.log" 2>&1 ||
      _wine_env_fail "localedef zh_CN.UTF-8 failed" || return 1
  fi
  # The running Wine processes keep their locale: start them again.
  wineserver -k >>"$PALISOR_WINE_DIR/wine.log" 2>&1 || true
  wineserver -w || true
  # (bash itself cannot load the new locale and would warn: keep it quiet)
  { export LOCPATH=$dir LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; } 2>/dev/null
  _wine_env_serve
}

# The clean-up on every way out of the calling script: its end, an error exit
# under set -e, Ctrl-C, kill or a lost terminal.
wine_env_trap() {
  trap wine_env_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

wine_env_stop() {
  [ -n "${PALISOR_WINE_DIR:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$PALISOR_WINE_DIR"
  unset PALISOR_WINE_DIR WINEPREFIX
}
