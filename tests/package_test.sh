#!/usr/bin/env bash
# The .deb as a Debian user gets it: lintian finds no error; both programs,
# their manual pages, copyright and changelog are in it, stripped; unpacked,
# the window-free program runs and `man palisor-headless` reads its page.
# Usage: package_test.sh PALISOR.deb
set -euo pipefail
deb="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ *Depends: /depends: /p'

# Errors fail; what else lintian says is shown (README: which remain, why).
# As a user, as lintian asks, when this runs as root: from a copy of the
# package in a folder of the user's, since the clone may be in a folder
# other users cannot enter (root's home, a mktemp -d folder).
as_user=()
lint_deb="$deb"
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" TMPDIR="$work")
  chmod 777 "$work"
  lint_deb="$work/$(basename "$deb")"
  cp "$deb" "$lint_deb"
  chmod 644 "$lint_deb"
fi
(cd "$work" && "${as_user[@]}" lintian --fail-on error --display-info --tag-display-limit 0 "$lint_deb") \
  | sed 's/^/lintian: /' || fail "lintian reports errors"
echo "ok: lintian reports no error"

dpkg-deb --contents "$deb" | awk '{print $NF}' > "$work/contents"
for path in usr/bin/palisor usr/bin/palisor-headless usr/share/man/man1/palisor.1.gz \
            usr/share/man/man1/palisor-headless.1.gz usr/share/doc/palisor/copyright \
            usr/share/doc/palisor/changelog.gz usr/share/applications/palisor.desktop; do
  grep -qx "./$path" "$work/contents" || fail "no /$path in the package"
done
echo "ok: programs, manual pages, copyright and changelog are in it"

dpkg-deb -x "$deb" "$work/root"
for program in palisor palisor-headless; do
  # Stripped: no symbol table, no debugging sections.
  if readelf -S "$work/root/usr/bin/$program" | grep -Eq '\.symtab|\.debug_'; then
    fail "$program is not stripped"
  fi
done
echo "ok: both programs are stripped"

# The Python client where Debian's Python finds it, its plugin registered,
# its version the package's.
site="$work/root/usr/lib/python3/dist-packages"
python_version="$(cd "$work" && PYTHONPATH="$site" /usr/bin/python3 -c '
import importlib.metadata as m, palisor
plugins = [e.value for e in m.entry_points(group="pytest11") if e.name == "palisor"]
assert plugins == ["palisor.pytest_plugin"], plugins
print(palisor.__version__)')" || fail "python3 cannot import palisor from the package"
[ "$python_version" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the Python client is version $python_version"
echo "ok: import palisor $python_version from the package, its pytest plugin registered"

version="$("$work/root/usr/bin/palisor-headless" --version)"
[ "$version" = "palisor-headless $(dpkg-deb -f "$deb" Version)" ] || fail "--version printed '$version'"
echo "ok: $version runs from the unpacked package"

# man finds the page by name where the package put it.
page="$(MANPATH="$work/root/usr/share/man" MANWIDTH=80 man palisor-headless 2>&1)" \
  || fail "man palisor-headless: $page"
grep -q -- '--keep-going' <<<"$page" || fail "the page of palisor-headless lacks its options: $page"
MANPATH="$work/root/usr/share/man" man -w palisor >/dev/null || fail "no page for palisor"
echo "ok: man palisor-headless reads the installed page"
