#!/usr/bin/env bash
# Every relative link in README.md, CHANGELOG.md and docs/*.md leads to a
# file or folder of the repository, and every scripts/... or tests/... path
# they name exists. Exits 1 with one line per broken one.
# Usage: scripts/check-docs.sh [REPOSITORY]
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"
broken=0
report() { echo "check-docs: $1: $2" >&2; broken=1; }

for page in README.md CHANGELOG.md docs/*.md; do
  [ -f "$page" ] || continue
  folder="$(dirname "$page")"
  # Markdown links and images: ](target) and src="target"; web links and
  # anchors within the page are not files.
  while IFS= read -r target; do
    target="${target%%#*}"
    [ -n "$target" ] || continue
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    [ -e "$folder/$target" ] || report "$page" "link to a missing file: $target"
  done < <(grep -o -E '\]\([^) ]+\)|src="[^"]+"' "$page" | sed -E 's/^\]\(//; s/\)$//; s/^src="//; s/"$//')
  # Paths named in the text, from the repository root.
  while IFS= read -r path; do
    path="${path%%[.,:;)]}"
    [ -e "$path" ] || report "$page" "names a missing path: $path"
  done < <(grep -o -E '(^|[^A-Za-z0-9_./-])(scripts|tests)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$page" \
             | sed -E 's/^[^st]//' | sort -u)
done
exit "$broken"
