#!/usr/bin/env bash
# Renders the manual page and checks that every quoted message holding the word "No" keeps it:
# mdoc reads a bare No in a macro line as a macro of its own and drops it from the text.
# Usage: bash man_page_test.sh pairsift.1
set -euo pipefail
page=$1
rendered=$(MANWIDTH=1000 man -l "$page" 2>/dev/null | col -b | tr -s ' \n' '  ')

# The text of every .Dq on a macro line whose message holds No, without its closing punctuation,
# quotes or zero-width escapes: what the reader must see.
messages=$(perl -ne '
  next unless /^\.(?:.*?\s)?Dq (.*)$/;
  my $message = $1;
  next unless $message =~ /(?:\\&)?\bNo\b/;
  $message =~ s/\s+[;,.]$//;
  $message =~ s/\\&//g;
  $message =~ s/^"(.*)"$/$1/;
  print "$message\n";' "$page")

if [ -z "$messages" ]; then
  echo "FAIL: no quoted message with No found in $page"
  exit 1
fi
status=0
while IFS= read -r message; do
  if [[ $rendered != *"$message"* ]]; then
    echo "FAIL: the rendered page lost a word of \"$message\""
    status=1
  fi
done <<<"$messages"
exit $status
