# Registers the KestrabarVR OpenXR layer (XrApiLayer_kestrabar.json beside
# this script) as an implicit OpenXR API layer for every user, or removes it.
# Run as administrator from the SDK's bin folder:
#   powershell -ExecutionPolicy Bypass -File install-openxr-layer.ps1
#   powershell -ExecutionPolicy Bypass -File install-openxr-layer.ps1 -Uninstall
# The OpenXR loader reads HKLM\Software\Khronos\OpenXR\1\ApiLayers\Implicit:
# one DWORD value per layer, named by its manifest's full path, 0 = enabled.
param([switch]$Uninstall)
$ErrorActionPreference = 'Stop'

$key = 'HKLM:\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
$manifest = Join-Path $PSScriptRoot 'XrApiLayer_kestrabar.json'

if ($Uninstall) {
    if (Test-Path $key) {
        Remove-ItemProperty -Path $key -Name $manifest -ErrorAction SilentlyContinue
    }
    Write-Output "Removed $manifest from $key"
    exit 0
}

foreach ($file in @($manifest, (Join-Path $PSScriptRoot 'XrApiLayer_kestrabar.dll'))) {
    if (-not (Test-Path -LiteralPath $file -PathType Leaf)) {
        Write-Error "Missing ${file}: run this script from the folder that holds the layer"
    }
}
if (-not (Test-Path -LiteralPath (Join-Path $PSScriptRoot 'KestrabarVR_API_x64.dll') -PathType Leaf)) {
    Write-Warning 'KestrabarVR_API_x64.dll is not beside the layer: games will get no kicks'
}
if (-not (Test-Path $key)) {
    New-Item -Path $key -Force | Out-Null
}
New-ItemProperty -Path $key -Name $manifest -PropertyType DWord -Value 0 -Force | Out-Null
Write-Output "Registered $manifest under $key"
Write-Output 'Switch it off for one run with DISABLE_XR_APILAYER_KESTRABAR_HAPTICS=1; check it with: kestrabar xr status'
