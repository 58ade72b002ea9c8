#!/usr/bin/env bash
# The service's unit as systemd rates it: an exposure of at most 1.5, and nothing
# back that it no longer needs (the port device, port instructions, a writable /sys).
set -euo pipefail
unit="$1/toolsd/systemd/kestrune-toolsd.service"
if ! command -v systemd-analyze >/dev/null; then
  echo "no systemd-analyze here" >&2
  exit 77
fi
systemd-analyze security --offline=yes --threshold=15 "$unit" | tail -n 1
for line in 'ProtectKernelTunables=yes' 'PrivateMounts=yes' 'RestrictAddressFamilies=none' 'TasksMax=' 'MemoryMax='; do
  grep -q "^$line" "$unit" || { echo "the unit has no $line" >&2; exit 1; }
done
if grep -Eq '^DeviceAllow=/dev/port|@raw-io' "$unit"; then
  echo "the unit still grants the I/O ports" >&2
  exit 1
fi
