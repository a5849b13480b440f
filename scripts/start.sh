#!/usr/bin/env bash
# Installs what is missing, builds Kavio and starts it, as the user who runs
# it: packages are installed through sudo (install-deps.sh says so). Kavio is
# a desktop program of one user; run as root on a machine that has a desktop
# user, this says so and starts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# A person's account: a user of a number from 1000 with a home folder.
desktop_user() {
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "$SUDO_USER"
    return
  fi
  getent passwd | awk -F: '$3 >= 1000 && $3 < 65534 && $6 ~ /^\/home\// {print $1}' |
    while read -r user; do
      home=$(getent passwd "$user" | cut -d: -f6)
      if [ -d "$home" ]; then echo "$user"; break; fi
    done
}

if [ "$(id -u)" -eq 0 ]; then
  user=$(desktop_user)
  if [ -n "$user" ]; then
    echo "start: Kavio should not run as root. Run this as your own user ($user):" >&2
    echo "       bash scripts/start.sh   (missing packages are installed through sudo)" >&2
    exit 1
  fi
fi

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVIO_BUILD_TESTS=OFF
cmake --build build
exec ./build/app/kavio "$@"
