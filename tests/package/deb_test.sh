#!/usr/bin/env bash
# Builds the Debian package from this build tree with cpack and checks it as Debian's tools and a
# user's desktop see it: its files, its computed Depends, the desktop file and the AppStream
# metadata, and, unpacked into a throw-away root, the programs, the engine library and the file
# type association.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with status $?" >&2' ERR
build=$1 source=$2 engine=${3:-}
work=$(mktemp -d /tmp/mailvert-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli update-mime-database \
            update-desktop-database gio readelf; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps installs it)"
done

# The package, built exactly as `cpack -G DEB` in the build folder builds it, but into a folder of
# its own.
if ! (cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  die "cpack -G DEB failed"
fi
debs=("$work"/cpack/*.deb)
((${#debs[@]} == 1)) || die "cpack wrote ${#debs[@]} packages"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "mailvert_${version}_amd64.deb" ]] || fail "package file named $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == mailvert ]] || fail "package name $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"

# dpkg-deb -c: the files a user gets, and nothing outside the places they belong.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected=(
  /usr/bin/mailvert
  /usr/bin/mailvert-cli
  /usr/share/applications/mailvert.desktop
  /usr/share/mime/packages/mailvert.xml
  /usr/share/metainfo/io.github.mailvert.Mailvert.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/mailvert.svg
  /usr/share/man/man1/mailvert.1.gz
  /usr/share/man/man1/mailvert-cli.1.gz
  /usr/share/bash-completion/completions/mailvert-cli
  /usr/share/doc/mailvert/README.md
  /usr/share/doc/mailvert/docs/main-window.png
  /usr/share/doc/mailvert/examples/sample.ost
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/mailvert.png")
done
[[ -n $engine ]] && expected+=("/usr/lib/mailvert/$engine")
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "dpkg-deb -c does not list $path"
done
while read -r path; do
  [[ $path == */ ]] && continue
  case $path in
    /usr/bin/mailvert | /usr/bin/mailvert-cli | /usr/lib/mailvert/* | /usr/share/applications/* | \
    /usr/share/mime/packages/* | /usr/share/metainfo/* | /usr/share/icons/hicolor/* | \
    /usr/share/man/man1/* | /usr/share/bash-completion/completions/* | /usr/share/doc/mailvert/*) ;;
    *) fail "the package holds $path, outside the places its files belong" ;;
  esac
done <"$work/contents"

# dpkg-deb -I: Depends computed from what the files link against (versioned by the libraries'
# shlibs), plus the libraries loaded at run time, and nothing a build needs.
dpkg-deb -I "$deb" >"$work/info"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for computed in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6webenginewidgets6 libgmime-3.0-0 zlib1g libical3; do
  [[ $depends =~ (^|, )${computed//+/\\+}\ \(\>=\ [^\)]+\) ]] || fail "Depends has no computed, versioned $computed"
done
for runtime in libqt6svg6 libqt6webenginecore6-bin; do
  [[ $depends =~ (^|, )$runtime(,|\ |$) ]] || fail "Depends lacks $runtime, loaded at run time"
done
# libpff is the engine unless the package brings its own; then it is an alternative, suggested.
suggests=$(dpkg-deb -f "$deb" Suggests)
if [[ -n $engine ]]; then
  [[ ! $depends =~ libpff ]] || fail "Depends names libpff though the package brings its engine"
  [[ $suggests =~ (^|, )libpff1(,|\ |$) ]] || fail "Suggests lacks libpff1: '$suggests'"
else
  [[ $depends =~ (^|, )libpff1(,|\ |$) ]] || fail "Depends lacks libpff1, the engine loaded at run time"
fi
[[ ! $depends =~ -dev(,|\ |$) ]] || fail "Depends names a -dev package"
grep -q '^ Description: ' "$work/info" || fail "dpkg-deb -I shows no Description"

# Unpacked into a throw-away root as dpkg would install it.
root=$work/root
dpkg -x "$deb" "$root"
for program in mailvert mailvert-cli; do
  [[ -x $root/usr/bin/$program ]] || { fail "$program is not executable"; continue; }
  ! readelf -S "$root/usr/bin/$program" | grep -q '\.debug_info' || fail "$program is not stripped"
done
desktop-file-validate "$root/usr/share/applications/mailvert.desktop" || fail "desktop-file-validate"
metainfo=$root/usr/share/metainfo/io.github.mailvert.Mailvert.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net"
grep -q '<id>io.github.mailvert.Mailvert</id>' "$metainfo" || fail "the metainfo's id is not its file name"
grep -q '<launchable type="desktop-id">mailvert.desktop</launchable>' "$metainfo" || fail "metainfo launchable"
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | sed -n 1p | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metainfo's newest release is $newest, the package's version $version"
grep -q '<screenshot' "$metainfo" || fail "the metainfo has no screenshot"

# The programs run from the root with the environment a user has: no LD_LIBRARY_PATH, no engine
# chosen by hand.
run() { env -u LD_LIBRARY_PATH -u MAILVERT_ENGINE QT_QPA_PLATFORM=offscreen "$@"; }
got=$(run "$root/usr/bin/mailvert-cli" --version) || fail "mailvert-cli --version failed"
[[ $got == "$version" ]] || fail "mailvert-cli --version printed '$got', the package is $version"
got=$(run "$root/usr/bin/mailvert" --version) || fail "mailvert --version failed"
[[ $got == "$version" ]] || fail "mailvert --version printed '$got', the package is $version"

sample=$root/usr/share/doc/mailvert/examples/sample.ost
if run env LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$root/usr/bin/mailvert-cli" info "$sample" >"$work/sample-info" 2>&1; then
  grep -q '^Folders: [1-9]' "$work/sample-info" || fail "mailvert-cli info on the sample: $(cat "$work/sample-info")"
else
  fail "mailvert-cli info on the packaged sample failed: $(cat "$work/sample-info")"
fi
if [[ -n $engine ]]; then
  # The engine came from the package's private folder, found relative to the program.
  cat "$work"/ld.* 2>/dev/null | grep -q "file=$root/usr/lib/mailvert/$engine .*dynamically loaded" ||
    fail "mailvert-cli did not load $root/usr/lib/mailvert/$engine"
fi

# Double-clicking an .ost or .pst: the desktop's databases, built the way the package's triggers
# build them, give the files the Outlook type (by name, and by the "!BDN" magic alone) and name
# Mailvert as their handler.
share=$work/share
mkdir -p "$share" "$work/home" "$work/config"
cp -r "$root/usr/share/mime" "$root/usr/share/applications" "$share/"
desktop() { env XDG_DATA_DIRS="$share" XDG_DATA_HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
                PATH="$root/usr/bin:$PATH" "$@"; }
desktop update-mime-database "$share/mime" || fail "update-mime-database"
desktop update-desktop-database "$share/applications" || fail "update-desktop-database"
cp "$sample" "$work/Archive.PST"
cp "$sample" "$work/no-extension"
for file in "$sample" "$work/Archive.PST" "$work/no-extension"; do
  type=$(desktop gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
  [[ $type == application/vnd.ms-outlook ]] || fail "$(basename "$file") has the type '$type'"
done
handler=$(desktop gio mime application/vnd.ms-outlook 2>&1 | sed -n 1p)
[[ $handler == *": mailvert.desktop" ]] || fail "the handler of application/vnd.ms-outlook: $handler"

((failures == 0)) || exit 1
echo "package $(basename "$deb") checked"
