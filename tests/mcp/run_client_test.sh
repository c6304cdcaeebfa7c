#!/usr/bin/env bash
# Installs the pinned MCP client (npm ci into a folder of the build tree) and runs the end-to-end
# tests: against the headless server, and against the editor program in a terminal. Without node
# or npm the test is skipped (exit 77).
set -euo pipefail
headless="$1"
editor="$2"
here="$(cd "$(dirname "$0")" && pwd)"
dest="$(dirname "$headless")/mcp_client"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIPPED: node and npm are needed for the MCP client test"
  exit 77
fi
mkdir -p "$dest"
if ! cmp -s "$here/package-lock.json" "$dest/package-lock.json" || [[ ! -d "$dest/node_modules" ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$dest/"
  (cd "$dest" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/client.test.mjs" "$here/editor.test.mjs" "$dest/"
cd "$dest"
MCP_HEADLESS="$headless" EDITOR_PROGRAM="$editor" node --test client.test.mjs editor.test.mjs
