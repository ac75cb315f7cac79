# Sourced by the comparison scripts. `record KEY VALUE`: with RESULTS naming a file, one line
# "KEY<tab>VALUE" appended to it, so that a run of several comparisons (goals_compare.sh) can read
# the figures back without parsing the tables.
record() { [[ -z ${RESULTS:-} ]] || printf '%s\t%s\n' "$1" "$2" >>"$RESULTS"; }
