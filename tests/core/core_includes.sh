#!/bin/bash
# The library is the bottom floor: a file of src/core includes the C
# interface, the standard library and other files of src/core, never a file
# of the plug-ins, their frame, the platform, the writers or the programs
# above them, so that the format rules cannot come to lean on any of these.
# With a folder argument, checks that folder instead (the test of the test).
set -u
core=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../src/core" && pwd)}
status=0
while IFS= read -r line; do
  echo "a core file includes from outside the library: $line" >&2
  status=1
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](image|archive|frame|host|platform|writers|wic|tools|desktop|web)/' \
           "$core"/*.h "$core"/*.cpp 2>/dev/null)
if ! compgen -G "$core/*.cpp" > /dev/null; then
  echo "no core sources in $core" >&2
  status=1
fi
exit $status
