#!/usr/bin/env bash
# Installs what is missing, builds Travone, installs the VST3 into ~/.vst3 and starts the
# standalone application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRAVONE_BUILD_TESTS=OFF -DTRAVONE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target Travone_VST3 Travone_Standalone -j "$(nproc)"

artefacts="$build/plugin/Travone_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Travone.vst3"
cp -R "$artefacts/VST3/Travone.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Travone.vst3"

exec "$artefacts/Standalone/Travone"
