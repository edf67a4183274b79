# Sourced by the shell tests. `check NAME EXPECTED ACTUAL` counts a pass when
# the two are the same and otherwise prints both (through `check_show`, which
# a test may redefine, e.g. to show bytes); `checks_done` prints the counts and
# fails when a check failed.
failures=0
passes=0

check_show() {
    printf %s "$1"
}

check() {
    if [ "$2" = "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$(check_show "$2")" \
            "$(check_show "$3")"
    fi
}

checks_done() {
    printf '%d passed, %d failed\n' "$passes" "$failures"
    [ "$failures" -eq 0 ]
}
