#!/usr/bin/env bash
# Fetches the browser terminal (xterm.js) the web page is built with, at a pinned version, from
# the npm registry into third_party/xterm (git-ignored), and checks the tarball against its
# known integrity hash before unpacking it. Does nothing when that version is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

package="@xterm/xterm"
version="5.5.0"
integrity="sha512-hqJHYaQb5OptNunnyAnkHyM8aCjZ1MEIDTQu1iIbbTD/xops91NB5yq1ZK/dC2JDbVWtF23zUtl9JE2NqwT87A=="
target="third_party/xterm"

if [ -f "$target/VERSION" ] && [ "$(cat "$target/VERSION")" = "$version" ]; then
    exit 0
fi
# Debian's npm, unless an npm came with another Node.js (whose package would conflict with it).
command -v npm >/dev/null || bash scripts/install-packages.sh npm

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tarball="$(cd "$work" && npm pack --silent "$package@$version")"
actual="sha512-$(openssl dgst -sha512 -binary "$work/$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
    echo "fetch-xterm: $tarball does not match its integrity hash ($actual)" >&2
    exit 1
fi
tar -xzf "$work/$tarball" -C "$work"
rm -rf "$target"
mkdir -p "$target"
cp "$work/package/lib/xterm.js" "$work/package/css/xterm.css" "$work/package/LICENSE" "$target/"
echo "$version" > "$target/VERSION"
