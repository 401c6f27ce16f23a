#!/usr/bin/env bash
# Checks that the project's own C++ files are laid out as .clang-format says (the files that
# differ are listed, and the script fails), then runs clang-tidy with the checks of .clang-tidy
# over the project's own sources, as the default build compiles them (build/compile_commands.json;
# the build also makes the files that Qt's moc generates, which the sources include). Prints each
# finding and a count per check.
#   TIDY_JOBS   parallel clang-tidy processes (default 4)
#   arguments   regular expressions that choose the files for clang-tidy (default: every source of
#               the project)
set -euo pipefail
cd "$(dirname "$0")/.."

# The vendored code keeps its own layout.
mapfile -t cpp_files < <(git ls-files '*.cpp' '*.h' | grep -v '/vendor/')
unformatted=()
for file in "${cpp_files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  echo "clang-format: ${#unformatted[@]} file(s) differ from .clang-format (clang-format -i fixes them):"
  printf '  %s\n' "${unformatted[@]}"
  format_status=1
else
  echo "clang-format: every C++ file is laid out as .clang-format says"
  format_status=0
fi
cmake --preset default >/dev/null
cmake --build build >/dev/null

if (($# == 0)); then set -- "^$PWD/(manipulator_sdk|pc_app|tests|bench|fuzz)/"; fi
log=build/clang-tidy.log
# clang-tidy fails only where it cannot compile a file; findings are reported, not failures.
status=0
run-clang-tidy -p build -quiet -j "${TIDY_JOBS:-4}" "$@" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log" ||
  status=$?
grep -E ': (warning|error): ' "$log" | sort -u || true
echo "clang-tidy: findings per check (whole output in $log)"
grep -oE ': (warning|error): .*\[[a-z0-9.,-]+\]$' "$log" | sort -u | grep -oE '\[[a-z0-9.,-]+\]$' | sort | uniq -c |
  sort -rn || echo "  none"
((status != 0)) && exit "$status"
exit "$format_status"
