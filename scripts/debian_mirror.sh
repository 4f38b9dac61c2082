# debian_mirror FILE...: prints the URI of the first enabled `deb` source of
# the suite `bookworm` found in the given apt source files, read as deb822
# (`*.sources`) or one-line entries (anything else), and fails when there is
# none. The setup script reaches bookworm-backports through that mirror, so
# it works behind whatever mirror the machine is set up with.

debian_mirror() {
  local file uri
  for file in "$@"; do
    [ -r "$file" ] || continue
    case "$file" in
      *.sources) uri=$(_debian_mirror_deb822 <"$file") ;;
      *) uri=$(_debian_mirror_one_line <"$file") ;;
    esac
    if [ -n "$uri" ]; then
      printf '%s\n' "$uri"
      return 0
    fi
  done
  return 1
}

# `deb [options] uri suite component...`; `#` starts a comment anywhere.
_debian_mirror_one_line() {
  awk '
    { sub(/#.*/, "") }
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) {
        while (i <= NF && $i !~ /\]$/) i++
        i++
      }
      if (i + 1 <= NF && $(i + 1) == "bookworm") { print $i; exit }
    }'
}

# Stanzas of `Field: value` lines apart by blank lines; field names in any
# case, values continued on indented lines, `#` lines are comments.
_debian_mirror_deb822() {
  awk '
    function reset() { types = ""; uris = ""; suites = ""; enabled = ""; field = "" }
    function take() {
      if ((" " types " ") ~ / deb / && enabled != "no" && (" " suites " ") ~ / bookworm /) {
        split(uris, list, " ")
        if (list[1] != "") { print list[1]; found = 1; exit }
      }
      reset()
    }
    function store(value) {
      if (field == "types") types = types " " value
      else if (field == "uris") uris = uris " " value
      else if (field == "suites") suites = suites " " value
      else if (field == "enabled") enabled = tolower(value)
    }
    BEGIN { reset() }
    /^#/ { next }
    /^[[:space:]]*$/ { take(); next }
    /^[[:space:]]/ { store($0); next }
    {
      colon = index($0, ":")
      if (colon == 0) { field = ""; next }
      field = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1)
      gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
      store(value)
    }
    END { if (!found) take() }'
}
