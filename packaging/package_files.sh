# shellcheck shell=bash
# How the project's own .deb and .rpm files are put together from a laid
# out tree (sourced, not run): file times from SOURCE_DATE_EPOCH, which
# must be set, and the build settings fixed, so that two runs give the
# same bytes.

# Builds OUT from PKG, whose DEBIAN/control is CONTROL with @VERSION@ and
# @SIZE@ filled in, and whose DEBIAN/md5sums lists every file under usr/.
build_deb() { # PKG CONTROL VERSION OUT
  local pkg=$1 size
  size=$(du -k -s --apparent-size "$pkg/usr" | cut -f1)
  sed -e "s/@VERSION@/$3/" -e "s/@SIZE@/$size/" "$2" >"$pkg/DEBIAN/control"
  (cd "$pkg" && find usr -type f -exec md5sum {} + | sort -k 2 >DEBIAN/md5sums)
  chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
  find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$4" >/dev/null
}

# Builds RECIPE's binary packages in the rpmbuild tree TOP, whose SOURCES/
# holds what RECIPE names, as packaged by CONTACT; says why not on stderr.
build_rpm() { # TOP RECIPE CONTACT [RPMBUILD-OPTION...]
  rpmbuild --quiet --define "_topdir $1" --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" --define "_buildhost reproducible" \
    --define "_build_id_links none" --define "packager $3" "${@:4}" \
    -bb "$2" >"$1/rpmbuild.log" 2>&1 || { cat "$1/rpmbuild.log" >&2; return 1; }
}
