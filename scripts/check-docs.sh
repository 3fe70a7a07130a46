#!/usr/bin/env bash
# Every relative link in the repository's pages (*.md at its top, docs/*.md)
# leads to a file or folder inside it, and every scripts/... or tests/...
# path they name exists. With --links-only, the links alone, of every
# Markdown file below FOLDER (an unpacked release, whose pages name paths of
# the source tree it does not hold). Exits 1 with one line per broken one.
# Usage: scripts/check-docs.sh [--links-only] [FOLDER]
set -euo pipefail
links_only=0
if [ "${1:-}" = --links-only ]; then links_only=1; shift; fi
root="$(cd "${1:-$(dirname "$0")/..}" && pwd -P)"
cd "$root"
broken=0
report() { echo "check-docs: $1: $2" >&2; broken=1; }

if [ "$links_only" -eq 1 ]; then
  mapfile -t pages < <(find . -name '*.md' -type f | sed 's|^\./||' | sort)
else
  pages=(*.md docs/*.md)
fi
for page in "${pages[@]}"; do
  [ -f "$page" ] || continue
  folder="$(dirname "$page")"
  # Markdown links and images: ](target) and src="target"; web links and
  # anchors within the page are not files.
  while IFS= read -r target; do
    target="${target%%#*}"
    [ -n "$target" ] || continue
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    case "$(realpath -m "$folder/$target")/" in
      "$root"/*) [ -e "$folder/$target" ] || report "$page" "link to a missing file: $target" ;;
      *) report "$page" "link out of $root: $target" ;;
    esac
  done < <(grep -o -E '\]\([^) ]+\)|src="[^"]+"' "$page" | sed -E 's/^\]\(//; s/\)$//; s/^src="//; s/"$//')
  [ "$links_only" -eq 0 ] || continue
  # Paths named in the text, from the repository root.
  while IFS= read -r path; do
    path="${path%%[.,:;)]}"
    [ -e "$path" ] || report "$page" "names a missing path: $path"
  done < <(grep -o -E '(^|[^A-Za-z0-9_./-])(scripts|tests)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$page" \
             | sed -E 's/^[^st]//' | sort -u)
done
exit "$broken"
