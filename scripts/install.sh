#!/usr/bin/env bash
# Installs the built Keyvane (VST3, LV2, the application, its menu entry and icon) where Linux
# hosts and desktops look for them, and removes exactly that again.
#
#   scripts/install.sh                  for this user: ~/.vst3, ~/.lv2, ~/.local/bin,
#                                       ~/.local/share/applications, ~/.local/share/icons
#   scripts/install.sh --system         for everyone, under /usr/local (as root)
#   scripts/install.sh --uninstall      removes what the last install put there (add --system
#                                       for the system one)
# Options: --prefix DIR (with --system; default /usr/local), --build DIR (default build/release,
# built by scripts/test.sh release), -h/--help.
#
# It installs through the project's CMake install rules (cmake --install --strip) and writes a
# manifest of every file (with its checksum) and every folder it created; --uninstall reads it
# back and removes those files and, once empty again, those folders, but only where this layout
# installs under its prefix and only files that are still as installed: anything else a manifest
# names (an edited manifest, a file changed since, a file that was there before the install
# replaced it) is reported and kept. Nothing is touched when the build is missing or incomplete.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=install.sh

say() { printf '%s: %s\n' "$me" "$*"; }
fail() {
    printf '%s: error: %s\n' "$me" "$*" >&2
    exit 1
}
usage() {
    sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

layout=user prefix= build= action=install
while [ $# -gt 0 ]; do
    case "$1" in
        --system) layout=system ;;
        --uninstall) action=uninstall ;;
        --prefix)
            [ $# -ge 2 ] || fail "--prefix needs a folder"
            prefix=$2
            shift
            ;;
        --prefix=*) prefix=${1#--prefix=} ;;
        --build)
            [ $# -ge 2 ] || fail "--build needs a folder"
            build=$2
            shift
            ;;
        --build=*) build=${1#--build=} ;;
        -h | --help) usage 0 ;;
        *)
            printf '%s: unknown option %s\n\n' "$me" "$1" >&2
            usage 2 >&2
            ;;
    esac
    shift
done

if [ "$layout" = user ]; then
    [ -z "$prefix" ] || fail "--prefix goes with --system; a per-user install always goes into your home folder"
    [ -n "${HOME:-}" ] && [ -d "$HOME" ] || fail "HOME is not set to an existing folder"
    prefix=$(cd "$HOME" && pwd)
    manifest="$prefix/.local/share/keyvane/install-manifest.txt"
    where="for user $(id -un 2>/dev/null || echo "${USER:-?}") (home $prefix)"
    again=""
else
    prefix=${prefix:-/usr/local}
    case "$prefix" in /*) ;; *) fail "--prefix must be an absolute folder, not '$prefix'" ;; esac
    prefix=${prefix%/}
    prefix=${prefix:-/}
    manifest="$prefix/share/keyvane/install-manifest.txt"
    where="for all users under $prefix"
    again=" --system"
    [ "$prefix" = /usr/local ] || again+=" --prefix $prefix"
fi
case "$prefix" in *$'\n'* | *$'\t'*) fail "the folder '$prefix' has a line break or tab in its name" ;; esac

# Where this layout installs, relative to the prefix (cmake/KeyvaneInstall.cmake).
if [ "$layout" = user ]; then
    vst3_dir=.vst3 lv2_dir=.lv2 bin_dir=.local/bin share_dir=.local/share
else
    vst3_dir=lib/vst3 lv2_dir=lib/lv2 bin_dir=bin share_dir=share
fi
base=${prefix%/} # "" for the prefix /

# below_prefix <path>: prints the path relative to the prefix; fails when it is not below it or
# takes a detour ("..", ".", "//").
below_prefix() {
    case "$1" in "$base"/?*) ;; *) return 1 ;; esac
    local rel=${1#"$base"/}
    case "/$rel/" in */../* | */./* | *//*) return 1 ;; esac
    printf '%s' "$rel"
}

# installs_file <path>: the path is one this layout installs (a plug-in bundle's content, the
# program, its menu entry or an icon).
installs_file() {
    local rel size
    rel=$(below_prefix "$1") || return 1
    case "$rel" in
        "$vst3_dir"/Keyvane.vst3/?* | "$lv2_dir"/Keyvane.lv2/?* | "$bin_dir"/keyvane | \
            "$share_dir"/applications/keyvane.desktop)
            return 0
            ;;
        "$share_dir"/icons/hicolor/*/apps/keyvane.png | "$share_dir"/icons/hicolor/*/apps/keyvane.svg)
            size=${rel#"$share_dir"/icons/hicolor/}
            size=${size%/apps/*}
            case "$size" in */*) return 1 ;; esac
            return 0
            ;;
    esac
    return 1
}

# installs_folder <path>: the path is a folder this layout may have created: the folders of its
# files and their parents below the prefix, its manifest's folder and, for a system install
# under a new prefix, the prefix and the folders above it.
installs_folder() {
    local rel d rest
    if [ "$layout" = system ]; then
        d=$prefix
        while :; do
            [ "$1" = "$d" ] && return 0
            [ "$d" = / ] && break
            d=$(dirname "$d")
        done
    fi
    rel=$(below_prefix "$1") || return 1
    for d in "$vst3_dir" "$lv2_dir" "$bin_dir" "$share_dir"; do
        while [ "$d" != . ]; do
            [ "$rel" = "$d" ] && return 0
            d=$(dirname "$d")
        done
    done
    case "$rel" in
        "$vst3_dir"/Keyvane.vst3 | "$vst3_dir"/Keyvane.vst3/* | "$lv2_dir"/Keyvane.lv2 | "$lv2_dir"/Keyvane.lv2/* | \
            "$share_dir"/applications | "$share_dir"/keyvane | "$share_dir"/icons | "$share_dir"/icons/hicolor)
            return 0
            ;;
        "$share_dir"/icons/hicolor/?*)
            rest=${rel#"$share_dir"/icons/hicolor/}
            rest=${rest%/apps}
            case "$rest" in */*) return 1 ;; esac
            return 0
            ;;
    esac
    return 1
}

# checksum <file>: what the manifest records of a file, to tell later whether it is still as
# installed ("-" for what is not a regular file).
checksum() {
    if [ -f "$1" ] && [ ! -L "$1" ]; then sha256sum -- "$1" | cut -d' ' -f1; else echo -; fi
}

# ---- Uninstall ------------------------------------------------------------------------------
# Removes the files listed in the manifest, then the folders the install created, deepest
# first, each only if it is empty again (a folder that holds anything else is kept and named).
# Only paths where this layout installs are touched, and only files still as installed; the
# rest of the manifest is reported and kept. Manifests of earlier installs list files without
# a checksum: those are removed by their place alone.
uninstall() { # uninstall <what for the summary>
    local line entry path sum removed=0 gone=0 kept=0 refused=0 summary
    local -a listed=() dirs=()
    while IFS= read -r line; do
        case "$line" in
            "file "*) listed+=("${line#file }") ;;
            "dir "*) dirs+=("${line#dir }") ;;
            "replaced "*)
                say "kept ${line#replaced * }: it was there before the install replaced it"
                refused=$((refused + 1))
                ;;
        esac
    done <"$manifest"
    for entry in "${listed[@]}"; do
        sum= path=$entry
        case "$entry" in
            sha256:* | "- "*)
                sum=${entry%% *}
                path=${entry#* }
                ;;
        esac
        if ! installs_file "$path"; then
            say "kept $path: not a place where Keyvane installs $where"
            refused=$((refused + 1))
        elif [ ! -e "$path" ] && [ ! -L "$path" ]; then
            say "already gone: $path"
            gone=$((gone + 1))
        elif [ -n "$sum" ] && [ "$sum" != "-" ] && [ "sha256:$(checksum "$path")" != "$sum" ]; then
            say "kept $path: it changed since Keyvane installed it"
            refused=$((refused + 1))
        else
            rm -f -- "$path"
            say "removed $path"
            removed=$((removed + 1))
        fi
    done
    rm -f -- "$manifest"
    if [ ${#dirs[@]} -gt 0 ]; then
        while IFS= read -r path; do
            [ -d "$path" ] || continue
            if ! installs_folder "$path"; then
                say "kept folder $path: not a place where Keyvane installs $where"
                refused=$((refused + 1))
            elif rmdir -- "$path" 2>/dev/null; then
                say "removed folder $path"
            else
                say "kept folder $path: it holds files that are not Keyvane's"
                kept=$((kept + 1))
            fi
        done < <(printf '%s\n' "${dirs[@]}" | awk -F/ '{ print NF "\t" $0 }' | sort -rn | cut -f2-)
    fi
    summary="$1: $removed files removed"
    [ "$gone" -eq 0 ] || summary+=", $gone were already gone"
    [ "$kept" -eq 0 ] || summary+=", $kept folders kept"
    [ "$refused" -eq 0 ] || summary+=", $refused paths kept that were not Keyvane's to remove"
    say "$summary"
}

if [ "$action" = uninstall ]; then
    if [ ! -f "$manifest" ]; then
        say "nothing to uninstall $where: no manifest at $manifest"
        exit 0
    fi
    [ -w "$(dirname "$manifest")" ] || fail "cannot write to $(dirname "$manifest"): run as root (sudo $0 --uninstall --system)"
    say "uninstalling Keyvane $where (manifest $manifest)"
    uninstall "uninstalled"
    exit 0
fi

# ---- Install --------------------------------------------------------------------------------
command -v cmake >/dev/null || fail "cmake is not installed (scripts/setup.sh installs it)"
build=${build:-$root/build/release}
[ -d "$build" ] || fail "no build at $build: build it first with scripts/test.sh release; nothing was installed"
build=$(cd "$build" && pwd)
[ -f "$build/cmake_install.cmake" ] ||
    fail "$build is not a configured CMake build: build it first with scripts/test.sh release; nothing was installed"
grep -qs 'keyvane\.desktop' "$build/cmake_install.cmake" ||
    fail "$build was configured without the install rules: run cmake -S $root -B $build, then build again; nothing was installed"
if [ "$layout" = system ] && [ "$prefix" = /usr ] &&
    dpkg-query -W -f='${Status}' keyvane 2>/dev/null | grep -q 'ok installed'; then
    fail "the keyvane package owns /usr: remove it with apt-get remove keyvane, or install under /usr/local"
fi

# A trial install into a scratch folder: it proves that every part was built, and lists what
# the real install will write.
stage=$(mktemp -d "${TMPDIR:-/tmp}/keyvane-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake_install() { # cmake_install [extra options...]: the CMake install rules of this layout
    local component=()
    [ "$layout" = user ] && component=(--component user)
    cmake --install "$build" "${component[@]}" --prefix "$prefix" --strip "$@"
}
if ! DESTDIR="$stage" cmake_install >"$stage.log" 2>&1; then
    grep -A2 -E 'CMake Error' "$stage.log" | grep -v '^--$' | head -n 6 >&2 || tail -n 5 "$stage.log" >&2
    rm -f "$stage.log"
    fail "the build at $build is incomplete (the lines above name what is missing): build all formats with cmake --build $build (or scripts/test.sh release); nothing was installed"
fi
rm -f "$stage.log"
files=$(cd "$stage" && find . \( -type f -o -type l \) | sed 's/^\.//' | LC_ALL=C sort)
[ -n "$files" ] || fail "the install rules of $build install nothing; nothing was installed"
for required in Keyvane.vst3 Keyvane.lv2 /keyvane.desktop; do
    grep -qF "$required" <<<"$files" ||
        fail "the build at $build has no $required (KEYVANE_FORMATS must include Standalone, VST3 and LV2); nothing was installed"
done

existing=$prefix
while [ ! -d "$existing" ]; do existing=$(dirname "$existing"); done
[ -w "$existing" ] || fail "cannot write to $existing: run as root (sudo $0$again); nothing was installed"

# A second install replaces the first: undo it first so that its manifest stays exact.
if [ -f "$manifest" ]; then
    say "Keyvane is already installed $where: removing that install first"
    uninstall "previous install removed"
fi

# Folders the install will create (they do not exist yet), for the manifest.
created=()
while IFS= read -r dir; do
    [ -d "$dir" ] || created+=("$dir")
done < <((cd "$stage" && find . -type d | sed 's/^\.//' | grep -v '^$') | LC_ALL=C sort)
manifest_dir=$(dirname "$manifest")
probe=$manifest_dir
while [ ! -d "$probe" ]; do
    printf '%s\n' "${created[@]}" | grep -qxF "$probe" || created+=("$probe")
    probe=$(dirname "$probe")
done

# Files already there were not put there by this script (its last install was removed above):
# they are replaced, and the manifest says so, so that an uninstall leaves them alone.
replaced=()
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        say "replacing $path, which this script had not installed"
        replaced+=("$path")
    fi
done <<<"$files"

log=$(mktemp)
if ! cmake_install >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    fail "cmake --install failed part way: the files written so far are listed above; run $0 --uninstall$again to remove them"
fi
rm -f "$log"

mkdir -p "$manifest_dir"
{
    echo "# Keyvane install manifest, written by scripts/install.sh; scripts/install.sh --uninstall reads it."
    echo "# layout $layout, prefix $prefix, version $(cat "$root/VERSION" 2>/dev/null || echo unknown)"
    while IFS= read -r path; do
        [ -e "$path" ] || [ -L "$path" ] || fail "the install did not write $path"
        if printf '%s\n' "${replaced[@]}" | grep -qxF -- "$path"; then
            echo "replaced $(checksum "$path" | sed 's/^[^-]/sha256:&/') $path"
        else
            echo "file $(checksum "$path" | sed 's/^[^-]/sha256:&/') $path"
        fi
    done <<<"$files"
    if [ ${#created[@]} -gt 0 ]; then printf 'dir %s\n' "${created[@]}"; fi
} >"$manifest.new"
mv -f "$manifest.new" "$manifest"

# What went where.
bundle() { grep -m1 -F "/$1/" <<<"$files" | sed "s#/$1/.*#/$1#"; }
ending() { grep -m1 -E "$1\$" <<<"$files"; }
say "installed Keyvane $(cat "$root/VERSION" 2>/dev/null) $where:"
printf '  %-12s %s\n' \
    VST3 "$(bundle Keyvane.vst3)" \
    LV2 "$(bundle Keyvane.lv2)" \
    application "$(ending /keyvane)" \
    "menu entry" "$(ending /keyvane\\.desktop)" \
    icon "$(ending /scalable/apps/keyvane\\.svg) (and $(grep -c '/apps/keyvane\.png$' <<<"$files") bitmap sizes)" \
    manifest "$manifest"
say "$(wc -l <<<"$files") files; folders created: ${#created[@]}. Undo with: $0 --uninstall$again"
if [ "$layout" = user ]; then
    case ":${PATH:-}:" in
        *":$prefix/.local/bin:"*) ;;
        *) say "note: $prefix/.local/bin is not on your PATH; the menu entry starts Keyvane by its full path" ;;
    esac
fi
