# Shared by the scripts that run two builds in turns (sourced, not run).
#
#   qv_turns_summary FILE WHICH COLUMN    the minimum and median of the
#                                         "name=value" column COLUMN of the
#                                         lines of FILE that begin with WHICH,
#                                         with their count

qv_turns_summary() {
  awk -v w="$2" -v c="$3" '$1 == w {split($c, a, "="); print a[2]}' "$1" | sort -g |
    awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
      printf "min=%.3f median=%.3f (rounds=%d)", v[1], m, NR}'
}
