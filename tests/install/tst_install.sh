#!/usr/bin/env bash
# Installs the build tree into a temporary root (prefix /usr) and checks what a user would get:
#   tst_install.sh BUILD_DIR EXPECTED_FILES VERSION APP_ID PRIVATE_LIBDIR
# Every check runs; the test fails at the end when any failed.
set -uo pipefail
build=$1 expected=$2 version=$3 id=$4 libdir=$5
src=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# A destination outside the prefix would land beside usr/ and show in the file list.
if ! DESTDIR="$root/stage" cmake --install "$build" --prefix /usr >"$root/install.log" 2>&1; then
    cat "$root/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi
stage=$root/stage
usr=$stage/usr

# The installed files, exactly.
want=$( (sed "s|@LIBDIR@|$libdir|; s|@ID@|$id|" "$expected"
    for f in "$src"/assets/licenses/*.txt; do echo "usr/share/doc/ombrel/licenses/${f##*/}"; done) | sort)
have=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort)
[ "$have" = "$want" ] || fail "installed files differ (< expected, > installed):
$(diff <(echo "$want") <(echo "$have"))"

# The installed binaries search only the private folder, relative to themselves: no path into the
# build tree is left behind.
runpath() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p'; }
private_from_bin=$(realpath -m --relative-to=/usr/bin "/usr/$libdir")
while read -r elf want; do
    have=$(runpath "$usr/$elf")
    [ "$have" = "$want" ] || fail "$elf searches '$have' for libraries, expected '$want'"
done <<EOT
bin/ombrel
bin/ombrel-cli \$ORIGIN/$private_from_bin
$libdir/libombrel-app.so \$ORIGIN
$libdir/libombrel-core.so
EOT

# Desktop entry and AppStream data: valid, and naming the one application id.
desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate rejects $id.desktop"
appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli rejects $id.metainfo.xml"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"
# A version bump needs its release entry and its changelog entry.
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release entry for $version"
zcat "$usr/share/doc/ombrel/changelog.gz" | head -n1 | grep -q "^ombrel ($version)" ||
    fail "the changelog's latest entry is not $version"

# The installed programs run from the installed tree: the host finds the App library in the
# private folder and the QML module inside it.
cli=$usr/bin/ombrel-cli
out=$("$cli" --version) || fail "installed ombrel-cli --version exits $?"
[ "$out" = "ombrel-cli $version" ] || fail "installed ombrel-cli --version prints '$out'"
frame=$(OMBREL_DATA_DIR="$root/data" QT_QPA_PLATFORM=offscreen "$usr/bin/ombrel" --first-frame 2>"$root/host.err")
status=$?
if [ $status -ne 0 ] || ! [[ $frame =~ ^[0-9]+$ ]] || grep -Eq 'not installed|not found|Cannot|failed' "$root/host.err"; then
    fail "installed ombrel --first-frame: exit $status, output '$frame', errors:
$(cat "$root/host.err")"
fi

# Bash completion: what Tab offers after the given words (the last one is being completed).
# shellcheck disable=SC1090
source "$usr/share/bash-completion/completions/ombrel-cli"
offered() {
    COMP_WORDS=(ombrel-cli "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _ombrel_cli
    echo "${COMPREPLY[*]}"
}
mkdir -p "$root/files/dir" && touch "$root/files/export.csv"
while IFS='|' read -r words want; do
    read -ra argv <<<"$words"
    [ "${words: -1}" = " " ] && argv+=("")
    got=$(offered "${argv[@]}")
    [ "$got" = "$want" ] || fail "completion of '$words': '$got', expected '$want'"
done <<EOT
ed|edit
pass|passwd passphrase
edit x --fa|--favorite
--data-dir $root/files ls --|--favorites --json
add --title |
generate --no-|--no-upper --no-digits --no-symbols
import $root/files/ex|$root/files/export.csv
--data-dir $root/files/d|$root/files/dir
EOT
commands=$(offered "")
for command in init ls show add edit rm passwd breach-check update-check health import generate passphrase strength; do
    [[ " $commands " == *" $command "* ]] || fail "completion does not offer the command $command"
done

# Every command and option the completion offers is one ombrel-cli accepts.
for command in $commands; do
    [[ $command == -* ]] && continue
    err=$(OMBREL_SITE_URL=http://127.0.0.1:9 "$cli" --data-dir "$root/empty" --password-stdin "$command" \
        </dev/null 2>&1 >/dev/null)
    [[ $err == *"unknown command"* ]] && fail "ombrel-cli refuses the command $command, which help and completion offer"
    for option in $(offered "$command" x --); do
        err=$(OMBREL_SITE_URL=http://127.0.0.1:9 "$cli" --data-dir "$root/empty" --password-stdin \
            "$command" "$option" </dev/null 2>&1 >/dev/null)
        [[ $err == *"unknown option"* ]] && fail "ombrel-cli $command refuses $option, which help and completion offer"
    done
done

if command -v zsh >/dev/null; then
    zsh -n "$usr/share/zsh/vendor-completions/_ombrel-cli" || fail "the zsh completion does not parse"
fi

[ $failures -eq 0 ] && echo "PASS"
exit $((failures > 0))
