#!/usr/bin/env bash
# Formats the project's C++ sources with Debian's clang-format after
# .clang-format (Qt's style, 120 columns), and checks its shell scripts
# with Debian's shellcheck. With --check it changes nothing and fails,
# naming the files, when a source is not formatted or a script has a
# finding; the test command runs it so.
#   bash tools/format.sh [--check]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
check=false
[ "${1:-}" = "--check" ] && check=true

bash tools/setup.sh clang-format shellcheck >&2
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
mapfile -t scripts < <(git ls-files '*.sh')

status=0
if $check; then
    for file in "${sources[@]}"; do
        if ! clang-format --style=file "$file" | cmp -s - "$file"; then
            echo "not formatted: $file (bash tools/format.sh formats it)"
            status=1
        fi
    done
else
    clang-format --style=file -i "${sources[@]}"
fi
shellcheck -x "${scripts[@]}" || status=1
exit $status
