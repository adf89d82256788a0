#!/bin/sh
# Checks built files for the hardening the build asks for: a position-independent executable with an
# interpreter, read-only relocations bound at start (GNU_RELRO and BIND_NOW), the stack protector
# (__stack_chk_fail) and, with --fortify, fortified libc calls (__*_chk).
# Usage: check-hardening.sh [--readelf PATH] [--fortify] EXECUTABLE [LIBRARY...]
set -u

readelf=readelf
fortify=no
while [ $# -gt 0 ]; do
  case "$1" in
    --readelf) readelf=$2; shift 2 ;;
    --fortify) fortify=yes; shift ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ]; then
  echo "usage: $0 [--readelf PATH] [--fortify] EXECUTABLE [LIBRARY...]" >&2
  exit 2
fi
if ! command -v "$readelf" >/dev/null 2>&1; then
  echo "no readelf at '$readelf': install binutils or pass --readelf" >&2
  exit 2
fi

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

check_file() {
  file=$1
  kind=$2
  if [ ! -f "$file" ]; then
    fail "$file" "missing: build it first"
    return
  fi
  segments=$("$readelf" -lW "$file" 2>&1) || { fail "$file" "not an ELF file readelf can read"; return; }
  dynamic=$("$readelf" -dW "$file" 2>&1)
  symbols=$("$readelf" -sW "$file" 2>&1)

  if [ "$kind" = executable ]; then
    "$readelf" -hW "$file" | grep -Eq '^ *Type: +DYN' || fail "$file" "not position-independent (ELF type is not DYN)"
    echo "$segments" | grep -q 'INTERP' || fail "$file" "no program interpreter: a shared object, not an executable"
  fi
  echo "$segments" | grep -q 'GNU_RELRO' || fail "$file" "no GNU_RELRO segment (link with -z relro)"
  echo "$dynamic" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[[:space:]]NOW' ||
    fail "$file" "relocations are bound lazily (link with -z now)"
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "$file" "no stack protector (__stack_chk_fail absent)"
  if [ "$fortify" = yes ]; then
    echo "$symbols" | grep -Eq ' __[a-z0-9_]+_chk(@|$| )' || fail "$file" "no fortified calls (__*_chk absent)"
  fi
}

check_file "$1" executable
shift
for library in "$@"; do
  check_file "$library" library
done

if [ "$failures" -gt 0 ]; then
  echo "$failures hardening check(s) failed" >&2
  exit 1
fi
echo "hardened: PIE, RELRO, BIND_NOW, stack protector$( [ "$fortify" = yes ] && echo ', fortified calls')"
