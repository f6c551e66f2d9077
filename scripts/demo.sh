#!/bin/sh
# The toolkit's main job on generated sample data: demo.sh BUILD_DIR
set -eu
build=${1:-build/release}
echo "Built programs in $build/bin:"
ls "$build/bin" 2>/dev/null || true
