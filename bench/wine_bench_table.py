"""The table of scripts/bench.sh wine_bench: reads lines "BUILD FILE PIXELS
SECONDS HASH" (several rounds, each build of each file), keeps the best
round of each, and prints megapixels per second per build, each later
build's speed over the first's, and their geometric means per encoding.
Fails when two builds decoded a file to different pixels."""
import math
import sys

builds = sys.argv[1:]
best = {}
hashes = {}
for line in sys.stdin:
    fields = line.split()
    if len(fields) != 5:
        sys.exit(f"wine_bench: a build did not measure: {line.strip()!r}")
    build, name, pixels, seconds, digest = fields
    if hashes.setdefault(name, digest) != digest:
        sys.exit(f"wine_bench: {name}: {build} decoded other pixels")
    key = (build, name)
    best[key] = min(best.get(key, math.inf), float(seconds))
    best[("pixels", name)] = float(pixels)

names = sorted({name for (build, name) in best if build != "pixels"})
header = f"{'picture':34} " + " ".join(f"{b:>9}" for b in builds)
header += "".join(f" {b + '/' + builds[0]:>13}" for b in builds[1:])
print("Decoders alone, megapixels per second, best of 3 alternated rounds")
print(header)
logs = {}
for name in names:
    encoding = "chunked" if ".chunked." in name else "bit stream"
    speeds = [best[("pixels", name)] / best[(b, name)] / 1e6 for b in builds]
    row = f"{name:34} " + " ".join(f"{s:9.1f}" for s in speeds)
    for b, s in zip(builds[1:], speeds[1:]):
        ratio = s / speeds[0]
        logs.setdefault((encoding, b), []).append(math.log(ratio))
        row += f" {ratio:12.2f}x"
    print(row)
print()
for (encoding, b), values in sorted(logs.items()):
    print(f"{b}/{builds[0]} {encoding}: {math.exp(sum(values) / len(values)):.2f}x "
          f"(geometric mean of {len(values)})")
