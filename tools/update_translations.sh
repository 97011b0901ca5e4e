#!/usr/bin/env bash
# Refreshes the translation sources resources/translations/language_<code>.ts from the
# code (lupdate, from qttools5-dev-tools): texts new to the code arrive unfinished, to be
# translated in the .ts files (by hand or with linguist); texts the code no longer asks
# for are dropped. The English catalogue holds only the plural forms.
#
# With --check it changes nothing: it refreshes copies and fails, naming them, while any
# text of the code has no translation (the test Catalogues.HoldEveryTextOfTheCode).
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=${LUPDATE:-lupdate}
lrelease=${LRELEASE:-lrelease}
check=false
[[ ${1:-} == --check ]] && check=true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
target=resources/translations
if $check; then
  cp resources/translations/language_*.ts "$work/"
  target=$work
fi
find app mainwindow views panels catalogues controls looks documents model platform environment metrics hosts \
  \( -name tests -o -name testhost \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort >"$work/sources"
includes=()
for dir in $(find app mainwindow views panels catalogues controls looks documents model platform environment metrics \
  hosts resources sysapi -type d -name include); do
  includes+=(-I "$dir")
done
status=0
for lang in en de es fr; do
  extra=()
  [[ $lang == en ]] && extra=(-pluralonly)
  ts="$target/language_${lang}.ts"
  "$lupdate" -silent -no-obsolete -locations none -source-language en -target-language "$lang" "${extra[@]}" \
    "${includes[@]}" @"$work/sources" -ts "$ts"
  if $check; then
    report=$("$lrelease" "$ts" -qm "$work/language_${lang}.qm")
    echo "$lang: $(grep -o 'Generated.*' <<<"$report")"
    if grep -q 'type="unfinished"' "$ts"; then
      echo "Texts without a $lang translation (run tools/update_translations.sh and translate them):"
      grep -B2 'type="unfinished"' "$ts" | grep '<source>' | sed 's/^ */  /'
      status=1
    fi
    # A translation that holds no letter where its text has words is a placeholder
    # ("?" for "Learn"), not a translation.
    if [[ $lang != en ]] && ! python3 - "$ts" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
bad = []
for message in ET.parse(sys.argv[1]).getroot().iter("message"):
    source = message.findtext("source") or ""
    node = message.find("translation")
    forms = [f.text or "" for f in node.findall("numerusform")] or [node.text or ""]
    if re.search(r"[^\W\d_]{2}", source) and any(not re.search(r"[^\W\d_]", f) for f in forms):
        bad.append(source)
for source in bad:
    print("  " + source)
sys.exit(1 if bad else 0)
PY
    then
      echo "Placeholders instead of $lang translations (above)"
      status=1
    fi
  fi
done
exit $status
