# Shared by the *-instructions.sh scripts (sourced, not run): finds a counts
# driver in a build folder and counts its work under callgrind.
#
#   counts_start <build-dir> <driver-target>   sets $driver and $work
#   instructions <what> <count> [more...]      total instructions of a run
#   per_item <what> <low> <high> [more...]     instructions of one piece of
#                                              work: the difference of two
#                                              runs divided by that of counts
#   profile <what> <count> <rows> <function>   the costliest functions (self
#                                              cost) inside <function>

counts_start() {
    driver="$1/bench/$2"
    [ -x "$driver" ] || driver="$1/$2"
    if [ ! -x "$driver" ]; then
        echo "error: build the $2 target in $1 first" >&2
        exit 1
    fi
    command -v valgrind >/dev/null 2>&1 || { echo "error: valgrind is missing (scripts/setup.sh)" >&2; exit 1; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}

instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out.$1.$2" "$driver" "$@" \
        >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    sed -n 's/^summary: *//p' "$work/out.$1.$2"
}

per_item() {
    what=$1 low=$2 high=$3
    shift 3
    low_count=$(instructions "$what" "$low" "$@")
    high_count=$(instructions "$what" "$high" "$@")
    echo "$low_count $high_count $low $high" | awk '{ printf "%.0f", ($2 - $1) / ($4 - $3) }'
}

profile() {
    valgrind --tool=callgrind --toggle-collect="$4" --callgrind-out-file="$work/profile.$1" "$driver" "$1" "$2" \
        >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    callgrind_annotate "$work/profile.$1" 2>/dev/null |
        awk -v n="$3" '/file:function/ { on = 1; getline; next }
            on && /^ *[0-9,]+ \(/ && shown < n {
                line = $0; sub(/ \[.*$/, "", line); at = index(line, "%)");
                name = substr(line, at + 2); gsub(/\(anonymous namespace\)::/, "", name); sub(/\(.*$/, "", name); sub(/^ *(\?\?\?|[^ ]*\.[chS](pp)?):/, "", name);
                print "  " substr(line, 1, at + 1) " " name; ++shown }'
}
