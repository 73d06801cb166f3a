#!/usr/bin/env bash
# Takes screenshot-en.png and screenshot-de.png: personcard on Jürgen Müller of the sample
# address book, once his three cards are merged, under Xvfb. The sample book gives him one
# phone number; a card from his office phone, written here into the throwaway folder, adds
# two more. Nothing touches the user's own data or session bus.
#
#   bash examples/personcard/screenshot.sh      (after building in build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${ZELVO_BUILD_DIR:-build}
cmake --build "$build" --target personcard duplicates personcard_grabscreen zelvo_vcardsource zelvo_phonenumbersfield zelvo_translations >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/cards" "$tmp/data" "$tmp/locale"
cat > "$tmp/cards/juergen-office.vcf" <<'CARD'
BEGIN:VCARD
VERSION:4.0
UID:urn:uuid:9b6c1f2e-4d1a-4f0e-9a57-1c2d3e4f5a6b
FN:Jürgen Müller
N:Müller;Jürgen;;;
EMAIL;TYPE=work:juergen.mueller@nordlicht.example
TEL;TYPE=work:030 5550199
TEL;TYPE=home:030 4471203
END:VCARD
CARD

# German national numbers need a German locale; compiled here, so it need not be installed.
localedef -i de_DE -f UTF-8 "$tmp/locale/de_DE.UTF-8" 2>/dev/null || true

# A copy: the vCard source writes UIDs into the phone backup's cards, which have none.
cp -r "$root/examples/sample-contacts" "$tmp/sample-contacts"
books="$tmp/sample-contacts"
export ZELVO_VCARD_DIRS="$books/personal:$books/work:$tmp/cards"
export XDG_DATA_HOME="$tmp/data"
export QT_PLUGIN_PATH="$root/$build/lib/plugins"
export LOCPATH="$tmp/locale"
# Through env, so that this shell does not try to switch to the locale itself.
env LC_ALL=de_DE.UTF-8 dbus-run-session -- "$root/$build/bin/duplicates" --apply >/dev/null 2>&1

# <LANGUAGE> <output>. Qt takes the system locale's country from LANGUAGE's first entry, and
# the phone numbers follow that country: "en_DE" keeps them German while gettext finds no
# English catalogue and shows the source texts.
shoot() {
    env LC_ALL=de_DE.UTF-8 LANGUAGE="$1" dbus-run-session -- xvfb-run -a -s "-screen 0 640x480x24" bash -c '
        "$0" vcard:urn:uuid:c68a6e43-3ebd-553c-ab3c-8b6dd4dbb1e1 & card=$!
        sleep 3
        "$1" "$2"; status=$?
        kill $card
        exit $status' \
        "$root/$build/bin/personcard" "$root/$build/bin/personcard_grabscreen" "$2" 2>/dev/null
}
shoot en_DE "$root/examples/personcard/screenshot-en.png"
shoot de "$root/examples/personcard/screenshot-de.png"
echo "written: examples/personcard/screenshot-en.png, examples/personcard/screenshot-de.png"
