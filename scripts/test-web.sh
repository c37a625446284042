#!/usr/bin/env bash
# The page's test in a real browser (web/test, Node.js's test runner): serves
# dist/web on 127.0.0.1, drives Debian's Chromium headless through
# puppeteer-core, and compares what the page shows with what the native build
# of build/native makes of the same samples. Screenshots of every state go to
# build/web-test/screenshots.
# First runs the decoders' equivalence test built to WebAssembly under Node.js.
# Needs `build native` and `build web` (scripts/common.sh), and web/test's
# packages (scripts/install-deps.sh installs them).
# Usage: scripts/test-web.sh [NODE_TEST_OPTION...]   (e.g. --test-name-pattern=PAK)
set -euo pipefail
source "$(dirname "$0")/common.sh"

export TESSEL_WEB_DIR=$distRoot/web
export TESSEL=$buildRoot/native/tools/tessel/tessel
export TESSEL_PLUGINS=$buildRoot/native/plugins
export TESSEL_SAMPLES=$repo/samples
export TESSEL_WEB_ARTEFACTS=$buildRoot/web-test
# The decoders as the page runs them, against the reference decoders.
node "$buildRoot/web/tests/decoder_equivalence_test.js"
cd "$repo/web/test"
exec node --test --test-reporter=spec "$@" page.test.mjs
