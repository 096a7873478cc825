# debian_build SOURCE WORK OUT: copies the files of the source tree SOURCE
# that git knows of (committed or not, but not what .gitignore leaves out)
# into WORK/korvex-VERSION, runs `dpkg-buildpackage -us -uc` there and moves
# what it makes (the source package, the binary and debug symbol packages,
# the .changes) into OUT. Sourced by scripts/package.sh and
# scripts/check-reproducible.sh.
debian_build() {
  local source=$1 work=$2 out=$3 version tree
  version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
  tree=$work/korvex-$version
  mkdir -p "$tree" "$out"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      [ -e "$source/$file" ] && printf '%s\0' "$file"
    done | tar -C "$source" --null -T - -cf - | tar -C "$tree" -xf -
  echo "dpkg-buildpackage in $tree"
  (cd "$tree" && dpkg-buildpackage -us -uc -j"${PACKAGE_JOBS:-$(nproc)}") >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "dpkg-buildpackage failed: $work/build.log" >&2
    return 1
  }
  find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.ddeb' -o -name '*.dsc' \
    -o -name '*.tar.*' -o -name '*.changes' -o -name '*.buildinfo' \) -exec mv -t "$out" {} +
}
