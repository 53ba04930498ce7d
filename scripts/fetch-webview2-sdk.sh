#!/usr/bin/env bash
# Restores the WebView2 SDK from NuGet into the machine's cache, once per version, and prints
# the folder that holds include/ (WebView2.h) and x64/WebView2Loader.dll. Never committed.
set -euo pipefail
version=${WEBVIEW2_SDK_VERSION:-1.0.2903.40}
cache=${PELVAR_CACHE:-$HOME/.cache/pelvar}
out="$cache/webview2-sdk-$version"
if [ ! -f "$out/.done" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # A throwaway project: the ordinary NuGet client is the only one that reaches the registry.
  cat > "$work/restore.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version" /></ItemGroup>
</Project>
XML
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$work/restore.csproj" --packages "$work/packages" >&2
  pkg="$work/packages/microsoft.web.webview2/$version/build/native"
  rm -rf "$out"
  mkdir -p "$out/include" "$out/x64"
  cp "$pkg/include/WebView2.h" "$pkg/include/WebView2EnvironmentOptions.h" "$out/include/"
  cp "$pkg/x64/WebView2Loader.dll" "$out/x64/"
  cp "$work/packages/microsoft.web.webview2/$version/LICENSE.txt" "$out/" 2>/dev/null || true
  touch "$out/.done"
fi
echo "$out"
