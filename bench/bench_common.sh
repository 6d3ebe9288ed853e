# Shared by the compare_*.sh scripts that need a card; they source it after `set -euo pipefail`.
bench_fixtures=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures" && pwd)

# bench_require NAME TOOL...: ends the script (status 0) with "NAME: skipped, ..." when a tool is missing.
bench_require() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: skipped, $tool is not installed"
      exit 0
    fi
  done
}

# bench_card_workspace NAME: sets work to a new temporary folder, removed when the script ends, holding
# the test PKI ($work/pki) and a SoftHSM2 token labelled "Bench Card", user PIN 1234 ($work/token).
bench_card_workspace() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-bench-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$bench_fixtures/make_test_pki.sh" "$work/pki" >/dev/null
  TOKEN_LABEL="Bench Card" "$bench_fixtures/softhsm_token.sh" "$work/token" "$work/pki" >/dev/null
}
