#!/usr/bin/env bash
# Checks the compiled help book: it holds its table of contents, its index and every
# page of the sources, every page is reachable from the table of contents, and every
# link, picture and anchor named inside it (pages, contents and index) resolves to
# something the book holds.
#
# Usage: check_book.sh BOOK.chm SOURCE_FOLDER
# Exit codes: 0 passed, 1 failed, 77 skipped (the CHM tools are not installed).
set -euo pipefail

fail() {
    echo "check_book: FAIL: $*" >&2
    exit 1
}

[ $# -eq 2 ] || fail "usage: $0 BOOK.chm SOURCE_FOLDER"
book=$1
sources=$2
for tool in enum_chmLib extract_chmLib; do
    if ! command -v "$tool" >/dev/null; then
        echo "check_book: SKIP: $tool is missing (Debian package libchm-bin)" >&2
        exit 77
    fi
done
[ -s "$book" ] || fail "$book is missing; build first"

work=$(mktemp -d "${TMPDIR:-/tmp}/check_book.XXXXXX")
trap 'rm -rf "$work"' EXIT

# What the book says it holds, and what it really holds once taken apart.
enum_chmLib "$book" >"$work/listing" || fail "enum_chmLib cannot read $book"
extract_chmLib "$book" "$work/book" >/dev/null || fail "extract_chmLib cannot take $book apart"
listed() { awk -v name="/$1" '$NF == name { found = 1 } END { exit !found }' "$work/listing"; }

project=$sources/ORVKestrune.hhp
[ -f "$project" ] || fail "$project is missing"
contents=$(sed -n 's/^Contents file=\(.*\)$/\1/p' "$project" | tr -d '\r')
index=$(sed -n 's/^Index file=\(.*\)$/\1/p' "$project" | tr -d '\r')
default_topic=$(sed -n 's/^Default topic=\(.*\)$/\1/p' "$project" | tr -d '\r')
[ -n "$contents" ] && [ -n "$index" ] && [ -n "$default_topic" ] ||
    fail "the project names no contents, index or default topic"

# The viewer finds the table of contents and the first page through the #SYSTEM file.
listed '#SYSTEM' || fail "the book has no #SYSTEM file"
for name in "$contents" "$index" "$default_topic"; do
    listed "$name" || fail "the book does not hold $name"
    grep -aqF "$name" "$work/book/#SYSTEM" || fail "the book's #SYSTEM file does not name $name"
done

# Every page of the sources is in the book, and reachable from the table of contents.
pages=0
for page in "$sources"/*.html; do
    name=$(basename "$page")
    listed "$name" || fail "the book does not hold the page $name"
    cmp -s "$page" "$work/book/$name" || fail "the book's $name differs from the source"
    grep -qiF "value=\"$name\"" "$work/book/$contents" || fail "the table of contents does not lead to $name"
    pages=$((pages + 1))
done
[ "$pages" -gt 0 ] || fail "no pages in $sources"

# Every reference inside the book: href and src in the pages, Local in contents and index.
references() {
    grep -oiE '(href|src)="[^"]*"' "$1" | sed -E 's/^[^"]*"//; s/"$//'
    grep -oiE '<param name="Local" value="[^"]*"' "$1" | sed -E 's/.*value="//; s/"$//'
}
checked=0
while IFS= read -r -d '' file; do
    from=$(dirname "$file")
    shown=${file#"$work/book/"}
    while IFS= read -r ref; do
        [ -n "$ref" ] || fail "$shown: an empty link"
        case "$ref" in
            *:*) fail "$shown: $ref leads out of the book" ;;
        esac
        target=${ref%%#*}
        anchor=""
        [ "$target" = "$ref" ] || anchor=${ref#*#}
        if [ -z "$target" ]; then
            path=$file
        else
            path=$from/$target
        fi
        [ -f "$path" ] || fail "$shown: $ref names ${target}, which the book does not hold"
        if [ -n "$anchor" ]; then
            grep -qiE "<a [^>]*name=\"$anchor\"" "$path" ||
                fail "$shown: $ref names the anchor $anchor, which $target lacks"
        fi
        checked=$((checked + 1))
    done < <(references "$file")
done < <(find "$work/book" -type f \( -name '*.html' -o -name '*.hhc' -o -name '*.hhk' \) -print0)
[ "$checked" -gt 0 ] || fail "no links found at all"

echo "check_book: $pages pages, $checked links and pictures, all in the book"
