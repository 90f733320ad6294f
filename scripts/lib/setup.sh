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
  g++-mingw-w64-x86-64
  curl procps iproute2 util-linux sqlite3 e2fsprogs
)

ql_say() { printf '\033[1m==> %s\033[0m\n' "$*"; }

ql_need_root() {
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "Installing packages needs root (or sudo)." >&2
    return 1
  fi
}

ql_sudo() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the Debian packages that are missing; runs apt-get update only when something is.
ql_install_system_packages() {
  local missing=()
  local pkg
  for pkg in "${QL_APT_PACKAGES[@]}"; do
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

ql_build_web() {
  ql_npm_ci "$QL_ROOT/web"
  ql_say "Building the web interface"
  (cd "$QL_ROOT/web" && npm run --silent build)
}

ql_build_native() {
  ql_say "Building the native programs"
  cmake -S "$QL_ROOT" -B "$QL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$QL_BUILD" --parallel "$(nproc)"
}

ql_setup_and_build() {
  ql_install_system_packages
  ql_build_web
  ql_build_native
}
