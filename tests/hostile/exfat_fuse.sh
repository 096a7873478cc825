#!/bin/bash
# The output path of the real korvex-cli on a real exFAT file system, one
# without unnamed files, no-replace renames or hard links, mounted through
# FUSE on a loop device: SIGKILL at random moments, each followed by a run
# that must leave the folder clean, and parallel runs into one folder.
# Skipped (77) where this cannot be mounted: not root, no /dev/fuse, no loop
# devices, or the tools missing.
set -u
hostile_test=$1

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "not root"
[ -e /dev/fuse ] || skip "no /dev/fuse"
for tool in mount.exfat-fuse mkfs.exfat losetup fusermount3; do
    command -v "$tool" >/dev/null || skip "no $tool"
done

work=$(mktemp -d)
loop=""
cleanup() {
    mountpoint -q "$work/mnt" && { fusermount3 -u "$work/mnt" || umount "$work/mnt"; }
    [ -n "$loop" ] && losetup -d "$loop"
    rm -rf "$work"
}
trap cleanup EXIT
truncate -s 256M "$work/exfat.img"
mkfs.exfat "$work/exfat.img" >/dev/null || skip "mkfs.exfat failed"
loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) || skip "no loop device"
mkdir "$work/mnt"
mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1 || skip "the FUSE mount failed"

TMPDIR="$work/mnt" "$hostile_test" \
    --gtest_filter='OutputPath.SigkillAtRandomMomentsLeavesNoPartialFile:OutputPath.ParallelRunsOfOneNameLoseNothing'
