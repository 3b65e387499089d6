#!/usr/bin/env bash
# Signs the macOS build of Keyvane, and notarizes it when Apple credentials are given.
#
#   packaging/macos/sign.sh <build dir>
#
# Signs Keyvane.app, Keyvane.vst3 and Keyvane.component in <build dir>/Keyvane_artefacts/Release
# with the hardened runtime and the entitlements JUCE wrote for each (none beyond the defaults),
# then checks each signature. The identity comes from the environment:
#   KEYVANE_SIGN_IDENTITY    a "Developer ID Application: ..." identity in the keychain;
#                            empty: an ad hoc signature (runs on this Mac, not for shipping)
#   KEYVANE_NOTARY_APPLE_ID, KEYVANE_NOTARY_TEAM_ID, KEYVANE_NOTARY_PASSWORD (an app-specific
#                            password): with a Developer ID, the app is also sent to Apple's
#                            notary service, stapled and assessed by Gatekeeper
# Leaves <build dir>/Keyvane-macos.zip, the app as it is to be delivered.
set -euo pipefail

build=${1:?usage: packaging/macos/sign.sh <build dir>}
artefacts="$build/Keyvane_artefacts/Release"
generated="$build/Keyvane_artefacts/JuceLibraryCode"
identity=${KEYVANE_SIGN_IDENTITY:-}

say() { printf 'sign: %s\n' "$*" >&2; }
fail() {
    printf 'sign: error: %s\n' "$*" >&2
    exit 1
}

[ -d "$artefacts/Standalone/Keyvane.app" ] || fail "no $artefacts/Standalone/Keyvane.app: build first"

sign_bundle() { # sign_bundle <bundle> <target whose entitlements apply>
    local bundle=$1 entitlements="$generated/$2.entitlements"
    [ -f "$entitlements" ] || fail "no entitlements for $2 at $entitlements"
    if [ -n "$identity" ]; then
        codesign --force --timestamp --options runtime --entitlements "$entitlements" --sign "$identity" "$bundle"
    else
        codesign --force --options runtime --entitlements "$entitlements" --sign - "$bundle"
    fi
    codesign --verify --strict --deep --verbose=2 "$bundle"
}

if [ -n "$identity" ]; then say "signing with '$identity'"; else say "no KEYVANE_SIGN_IDENTITY: signing ad hoc"; fi
sign_bundle "$artefacts/Standalone/Keyvane.app" Keyvane_Standalone
if [ -d "$artefacts/VST3/Keyvane.vst3" ]; then sign_bundle "$artefacts/VST3/Keyvane.vst3" Keyvane_VST3; fi
if [ -d "$artefacts/AU/Keyvane.component" ]; then sign_bundle "$artefacts/AU/Keyvane.component" Keyvane_AU; fi

zip="$build/Keyvane-macos.zip"
rm -f "$zip"
ditto -c -k --keepParent "$artefacts/Standalone/Keyvane.app" "$zip"

if [ -n "$identity" ] && [ -n "${KEYVANE_NOTARY_APPLE_ID:-}" ]; then
    say "notarizing (this waits for Apple's answer)"
    xcrun notarytool submit "$zip" --apple-id "$KEYVANE_NOTARY_APPLE_ID" --team-id "${KEYVANE_NOTARY_TEAM_ID:?}" \
        --password "${KEYVANE_NOTARY_PASSWORD:?}" --wait
    xcrun stapler staple "$artefacts/Standalone/Keyvane.app"
    spctl --assess --type execute --verbose=4 "$artefacts/Standalone/Keyvane.app"
    rm -f "$zip"
    ditto -c -k --keepParent "$artefacts/Standalone/Keyvane.app" "$zip"
else
    say "not notarized (needs a Developer ID and KEYVANE_NOTARY_APPLE_ID)"
fi
say "$zip"
