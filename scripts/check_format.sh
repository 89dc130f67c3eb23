#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it with the repository's .clang-format,
# or a QML file from what qmlformat makes of it, and lists those files; `scripts/check_format.sh --fix`
# formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
qmlformat=${QMLFORMAT:-/usr/lib/qt6/bin/qmlformat}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
mapfile -t qml_files < <(git ls-files '*.qml')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    # qmlformat -i leaves a backup copy beside each file: write its output over the file instead.
    for f in "${qml_files[@]}"; do
        formatted=$("$qmlformat" "$f")
        if [ "$formatted" != "$(cat "$f")" ]; then
            printf '%s\n' "$formatted" >"$f"
        fi
    done
    exit 0
fi
drift=()
for f in "${files[@]}"; do
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
        drift+=("$f")
    fi
done
for f in "${qml_files[@]}"; do
    if ! "$qmlformat" "$f" 2>/dev/null | cmp -s - "$f"; then
        drift+=("$f")
    fi
done
if [ ${#drift[@]} -gt 0 ]; then
    echo "These files differ from .clang-format or qmlformat (run scripts/check_format.sh --fix):" >&2
    printf '  %s\n' "${drift[@]}" >&2
    exit 1
fi
