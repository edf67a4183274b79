#!/bin/sh
# The zip CPack makes of the Windows build: the programs, LIESMICH.txt, the licence, HINWEISE.txt
# and the licence texts side by side, every text with Windows line ends; each program carries
# the version resource Windows shows in its properties and starts under Wine.
# windows-package.sh WINE-RUN PREFIX CMAKE BUILD-DIR PACKAGE-NAME VERSION WITH-WINDOW (1 or 0)
set -u
run="$1 $2"
cmake=$3
build=$4
name=$5
version=$6
with_window=$7
window=
[ "$with_window" = 1 ] && window="KimSet.exe "
here=$(dirname "$0")
. "$here/../support/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1)
check "cpack" 0 $?
zip=$scratch/$name.zip
check "the zip" yes "$([ -f "$zip" ] && echo yes)"
mkdir "$scratch/zip"
(cd "$scratch/zip" && "$cmake" -E tar xf "$zip")
files=$(cd "$scratch/zip/$name" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
check "the files of the zip" "HINWEISE.txt ${window}LICENSE.txt LIESMICH.txt Lizenzen/Apache-2.0.txt \
Lizenzen/gcc-runtime.txt Lizenzen/mingw-w64.txt Lizenzen/zlib.txt kimset-cli.exe \
kimset-make-demo-data.exe " "$files"
for text in LIESMICH.txt HINWEISE.txt LICENSE.txt Lizenzen/Apache-2.0.txt Lizenzen/mingw-w64.txt \
    Lizenzen/gcc-runtime.txt Lizenzen/zlib.txt; do
    check "every line of $text ends in CR LF" 0 \
        "$(awk '!/\r$/ { n++ } END { print n + 0 }' "$scratch/zip/$name/$text")"
done

# The version resources: KimSet.exe carries the version alone, the other two their descriptions.
versions() {
    wrestool -x --raw --type=16 "$1" >"$scratch/version.res" &&
        python3 "$here/version_info.py" "$scratch/version.res" | tr '\n' '|'
}
numbers="FileVersion(fixed)=$version|ProductVersion(fixed)=$version|"
texts="[040704B0] FileVersion=$version|[040704B0] ProductVersion=$version|"
if [ "$with_window" = 1 ]; then
    check "the version of KimSet.exe" "$numbers$texts" "$(versions "$scratch/zip/$name/KimSet.exe")"
fi
check "the version of kimset-cli.exe" \
    "$numbers[040704B0] FileDescription=KimSet für die Eingabeaufforderung und Skripte|$texts" \
    "$(versions "$scratch/zip/$name/kimset-cli.exe")"
check "the version of kimset-make-demo-data.exe" \
    "$numbers[040704B0] FileDescription=Legt eine Beispieltabelle kom_acc zum Ausprobieren an|$texts" \
    "$(versions "$scratch/zip/$name/kimset-make-demo-data.exe")"

check "kimset-cli.exe from the zip runs" "kimset-cli $version" \
    "$($run "$scratch/zip/$name/kimset-cli.exe" --version 2>&1 | tr -d '\r')"
$run "$scratch/zip/$name/kimset-make-demo-data.exe" --help >/dev/null 2>&1
check "kimset-make-demo-data.exe from the zip runs" 0 $?

checks_done
