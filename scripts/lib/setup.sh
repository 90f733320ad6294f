# Shared set-up for scripts/run and scripts/test: system packages, npm packages, the build.
# Sourced, not run. Works as root on a machine that has never seen the project.

QL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
QL_BUILD="${QL_BUILD_DIR:-$QL_ROOT/build}"

QL_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libgl1-mesa-dri libegl1 libgbm1 fonts-dejavu-core fonts-noto-color-emoji
  libbrotli-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev libssl-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils xdotool trayer imagemagick
  g++-mingw-w64-x86-64 wine64
  curl procps iproute2 util-linux sqlite3 e2fsprogs bindfs ccache
)

# Every compile goes through ccache, whose cache lies outside the clone (~/.cache/ccache): the next
# run on this machine, from this clone or a fresh one, compiles only what changed. Paths below
# the clone are hashed relative to it, so that clones in other places share the entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QL_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# A stage's heading, with the time since the script started (where the minutes of a run went).
ql_say() { printf '\033[1m==> %s\033[0m  (%d:%02d)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

ql_need_root() {
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "Installing packages needs root (or sudo)." >&2
    return 1
  fi
}

ql_sudo() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the Debian packages that are missing, of QL_APT_PACKAGES and of those named; runs
# apt-get update only when something is.
ql_install_system_packages() {
  local missing=()
  local pkg
  for pkg in "${QL_APT_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  # Node.js may come from elsewhere than Debian (with npm inside): only the commands matter.
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
  fi
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  ql_need_root || return 1
  ql_say "Installing system packages: ${missing[*]}"
  ql_sudo apt-get update -qq
  ql_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# npm ci in a folder when its node_modules is missing or older than its lock file.
ql_npm_ci() {
  local dir="$1"
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    ql_say "Installing npm packages in ${dir#$QL_ROOT/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# Every npm package the build and the checks need: the interface's and the window shell's own
# (its page scripts are bundled with its own esbuild).
ql_install_npm_packages() {
  ql_npm_ci "$QL_ROOT/web"
  ql_npm_ci "$QL_ROOT/webshell/js"
}

# scripts/run and scripts/test configure this build alike, so that one after the other rebuilds
# nothing. Warnings stay warnings here: with warnings as errors, a newer compiler's new warning
# would stop a user's scripts/run. The launcher keeps each object's warnings beside it, and
# scripts/test fails on them (ql_check_warnings), including on those of objects scripts/run built.
ql_configure_native() {
  cmake -S "$QL_ROOT" -B "$QL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_WERROR=OFF \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$QL_ROOT/scripts/lib/record-warnings;ccache" >/dev/null
}

# The web interface alone (web/dist), as the native build makes it.
ql_build_web() {
  ql_configure_native && cmake --build "$QL_BUILD" --target web_interface
}

ql_build_native() {
  ql_say "Building the native programs"
  ql_configure_native && cmake --build "$QL_BUILD" --parallel "$(nproc)"
}

# Prints the kept warnings of every object of the current build and fails when there are any.
# Objects the build no longer has are left out, whatever they once said.
ql_check_warnings() {
  local object found=1
  while read -r object; do
    if [ -s "$QL_BUILD/$object.warnings" ]; then
      echo "---- $object"
      cat "$QL_BUILD/$object.warnings"
      found=0
    fi
  done < <(ninja -C "$QL_BUILD" -t targets all | sed -nE 's/^(.+\.o): CXX_COMPILER.*/\1/p')
  [ "$found" -ne 0 ]
}

# ql_install [more Debian packages...]
ql_install() {
  ql_install_system_packages "$@"
  ql_install_npm_packages
}

# The native build builds the web interface too, whenever its sources changed: the program
# always embeds the pages of the sources it was built from.
ql_build() {
  ql_build_native
}

ql_setup_and_build() {
  ql_install
  ql_build
}
