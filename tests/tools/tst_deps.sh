#!/usr/bin/env bash
# The install step of ./run.sh and ./test.sh, run as they run it (set -euo pipefail), with
# stand-ins for dpkg-query, apt-get, npm, sudo and localedef first in PATH that log what they
# were asked. Usage: tst_deps.sh PATH/TO/deps.sh
set -uo pipefail
deps=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Writes the stand-ins. $1: what dpkg-query knows ("none", "all", or "all-but LIST").
make_standins() {
  local bin="$work/bin"
  rm -rf "$bin"; mkdir -p "$bin"
  : >"$work/calls"
  cat >"$bin/dpkg-query" <<STANDIN
#!/usr/bin/env bash
echo "dpkg-query \$*" >>"$work/calls"
mode="$1"
status=0
for a in "\$@"; do
  case "\$a" in -*) continue ;; esac
  case "\$mode" in
    none) echo "dpkg-query: no packages found matching \$a" >&2; status=1 ;;
    all) echo "\$a install ok installed" ;;
    all-but*) if [[ " \${mode#all-but } " == *" \$a "* ]]; then
                echo "dpkg-query: no packages found matching \$a" >&2; status=1
              else echo "\$a install ok installed"; fi ;;
  esac
done
exit \$status
STANDIN
  cat >"$bin/apt-get" <<STANDIN
#!/usr/bin/env bash
echo "apt-get \$*" >>"$work/calls"
[ -z "\${KV_TEST_APT_FAILS:-}" ] || { [ "\$1" != "\$KV_TEST_APT_FAILS" ] || exit 100; }
exit 0
STANDIN
  cat >"$bin/npm" <<STANDIN
#!/usr/bin/env bash
echo "npm \$*" >>"$work/calls"
exit 0
STANDIN
  cat >"$bin/sudo" <<STANDIN
#!/usr/bin/env bash
exec "\$@"
STANDIN
  cat >"$bin/localedef" <<STANDIN
#!/usr/bin/env bash
echo "localedef \$*" >>"$work/calls"
STANDIN
  chmod +x "$bin"/*
}

# Runs one function of deps.sh in a fresh bash as the scripts do; prints its exit status.
run_step() {
  (
    cd "$work/root" || exit 99
    PATH="$work/bin:$PATH" bash -c 'set -euo pipefail; source "$1"; shift; "$@"' step "$deps" "$@" \
      >"$work/out" 2>"$work/err"
  )
  echo $?
}

packages() { bash -c 'source "$1"; printf "%s\n" "${KV_DEBIAN_PACKAGES[@]}"' pk "$deps"; }

mkdir -p "$work/root"
fa="$work/root/.deps/node_modules/@fortawesome/fontawesome-free"
mkdir -p "$fa"
fa_version=$(bash -c 'source "$1"; echo "$KV_FA_VERSION"' v "$deps")
printf '{\n  "version": "%s"\n}\n' "$fa_version" >"$fa/package.json"
mapfile -t all < <(packages)
[ ${#all[@]} -gt 10 ] || fail "deps.sh lists only ${#all[@]} packages"

# A fresh machine: dpkg knows none of the packages and exits 1.
make_standins none
status=$(run_step kv_install_deps)
[ "$status" = 0 ] || fail "fresh machine: the install step returned $status ($(cat "$work/err"))"
grep -qx 'apt-get update -qq' "$work/calls" || fail "fresh machine: apt-get update was not asked for"
installs=$(grep -c '^apt-get install' "$work/calls" || true)
[ "$installs" = 1 ] || fail "fresh machine: $installs apt-get install calls instead of one"
line=$(grep '^apt-get install' "$work/calls" || true)
unasked=()
for p in "${all[@]}"; do
  [[ " $line " == *" $p "* ]] || unasked+=("$p")
done
[ ${#unasked[@]} = 0 ] || fail "fresh machine: not installed: ${unasked[*]}"
grep -q "^Installing: " "$work/out" || fail "fresh machine: the step did not say what it installs"

# Everything installed: nothing is asked of apt-get or npm.
make_standins all
status=$(run_step kv_install_deps)
[ "$status" = 0 ] || fail "all installed: the install step returned $status"
! grep -q '^apt-get\|^npm' "$work/calls" || fail "all installed: asked $(grep '^apt-get\|^npm' "$work/calls" | head -1)"

# Two packages missing: only those are installed.
make_standins "all-but cmake xvfb"
status=$(run_step kv_apt_install "${all[@]}")
[ "$status" = 0 ] || fail "two missing: the install step returned $status"
line=$(grep '^apt-get install' "$work/calls" || true)
[[ "$line" == *" cmake xvfb" ]] || fail "two missing: asked '$line'"

# apt-get failing ends the step loudly, with a non-zero status.
for failing in update install; do
  make_standins none
  status=$(KV_TEST_APT_FAILS=$failing run_step kv_install_deps)
  [ "$status" != 0 ] || fail "apt-get $failing failing: the step returned 0"
  grep -q "apt-get $failing failed" "$work/err" || fail "apt-get $failing failing: no message ($(cat "$work/err"))"
done

# Font Awesome missing: npm installs the pinned version.
rm -rf "$work/root/.deps"
make_standins all
status=$(run_step kv_install_deps)
[ "$status" = 0 ] || fail "Font Awesome missing: the step returned $status"
grep -q "^npm install .*@fortawesome/fontawesome-free@${fa_version}" "$work/calls" || fail "Font Awesome missing: npm was not asked"

# ctest arguments of ./test.sh: "given|expected", fields of each split at spaces.
ctest_args() { bash -c 'set -euo pipefail; source "$1"; shift; kv_ctest_args "$@"; echo "${KV_CTEST_ARGS[*]}"' a "$deps" "$@"; }
while IFS='|' read -r given expected; do
  # shellcheck disable=SC2086
  got=$(ctest_args $given)
  [ "$got" = "$expected" ] || fail "ctest arguments of '$given': '$got' instead of '$expected'"
done <<'CASES'
|-LE faults-full
-R tst_dbase|-LE faults-full -R tst_dbase
-LE x|-LE faults-full|x
-LEslow -R a|-LE faults-full|slow -R a
-L faults-full|-L faults-full
-L faults -LE x|-LE x -L faults
CASES

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "deps.sh: all cases passed"
