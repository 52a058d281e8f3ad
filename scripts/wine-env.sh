# Sourced: the Wine settings every run of the project uses. The prefix is the
# project's own, never the user's ~/.wine.
_tovras_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${TOVRAS_WINEPREFIX:-$_tovras_repo/.deps/wine-prefix}"
export WINEDEBUG=-all
export WINEARCH=win64
unset _tovras_repo
