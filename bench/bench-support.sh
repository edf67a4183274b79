# Sourced by the benchmark scripts once they have set `work` (their scratch
# folder) and `fail MESSAGE`.

# A fresh copy of the table (and index) named by $1 in $work/run, synced.
fresh() {
    rm -rf "$work/run"
    mkdir "$work/run"
    cp "$work/$1/kom_acc.dbf" "$work/$1/kom_acc.cdx" "$work/run/"
    sync "$work/run/kom_acc.dbf" "$work/run/kom_acc.cdx"
}

# measure_to OUT JOB COMMAND...: runs the command, its output appended to OUT,
# and appends "wall user system peak-KB" to the job's file; measure JOB
# COMMAND... discards the output. The wall time is taken to the millisecond
# (time(1) gives hundredths, too coarse for ratios of runs near 0.1 s).
measure_to() {
    out=$1 job=$2
    shift 2
    started=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >>"$out" || fail "$* ist fehlgeschlagen"
    ended=$(date +%s%N)
    printf '%s ' "$(awk -v a="$started" -v b="$ended" 'BEGIN {printf "%.3f", (b - a) / 1e9}')" \
        >>"$work/$job.times"
    cat "$work/time" >>"$work/$job.times"
}
measure() {
    measure_to /dev/null "$@"
}

# median JOB COLUMN [FILE-SUFFIX]
median() {
    awk -v c="$2" '{print $c}' "$work/$1.${3:-times}" | sort -n |
        awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }

# row WIDTH LABEL JOB: the table's head (JOB empty) or a job's medians.
row() {
    if [ -z "$3" ]; then
        printf "%-${1}s %8s %8s %8s %9s\n" "$2" "Wand s" "User s" "Sys s" "Spitze MB"
    else
        printf "%-${1}s %8s %8s %8s %9s\n" "$2" "$(median "$3" 1)" "$(median "$3" 2)" \
            "$(median "$3" 3)" "$(awk -v k="$(median "$3" 4)" 'BEGIN {printf "%.1f", k / 1024}')"
    fi
}
