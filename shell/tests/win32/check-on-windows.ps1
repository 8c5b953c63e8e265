# Confirms on a Windows machine with the WebView2 runtime what the tests under Wine cannot show:
# the engine really starts for the program, with its data folder and its browser arguments, and
# closing the window ends the program with exit code 0. It then lists what a person has to look at.
#
# Not run by the project's tests: no machine that builds the project has the WebView2 runtime.
#
# Usage, in the folder where the zip was unpacked:
#   powershell -ExecutionPolicy Bypass -File check-on-windows.ps1 [-Program .\tansyfold.exe]
param([string]$Program = (Join-Path (Get-Location) 'tansyfold.exe'))

$failures = 0
function Check([bool]$ok, [string]$what) {
    if ($ok) { Write-Output "ok    $what" } else { Write-Output "FAIL  $what"; $script:failures++ }
}
function WaitFor([scriptblock]$condition, [int]$seconds = 30) {
    $deadline = (Get-Date).AddSeconds($seconds)
    while (-not (& $condition) -and (Get-Date) -lt $deadline) { Start-Sleep -Milliseconds 250 }
    return [bool](& $condition)
}

$data = Join-Path $env:LOCALAPPDATA 'org.tansyfold.inventory'
$arguments = '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection ' +
             '--autoplay-policy=no-user-gesture-required'

Check (Test-Path $Program) "the program is at $Program"
$process = Start-Process -FilePath $Program -PassThru
Check (WaitFor { $process.Refresh(); $process.MainWindowTitle -eq 'tansy1' }) 'the window "tansy1" opens'
Check (WaitFor { Test-Path (Join-Path $data 'EBWebView') }) "the engine keeps its data in $data"

$engine = $null
$found = WaitFor {
    $script:engine = Get-CimInstance Win32_Process -Filter "Name = 'msedgewebview2.exe'" |
        Where-Object { $_.CommandLine -like "*$data*" } | Select-Object -First 1
    $null -ne $script:engine
}
Check $found 'the engine runs for the program'
if ($found) {
    Check ($engine.CommandLine.Contains($arguments)) 'the engine has the browser arguments'
}

Start-Sleep -Seconds 3
Check (-not $process.HasExited) 'the program keeps running with the page'
$null = $process.CloseMainWindow()
$ended = $process.WaitForExit(15000)
Check ($ended -and $process.ExitCode -eq 0) 'closing the window ends the program with exit code 0'

Write-Output ''
Write-Output 'Now look for yourself (start the program again):'
Write-Output '  1. The page shows its heading, the two file tabs marked not loaded, and the drop zone.'
Write-Output '  2. Dragging Key.sav and user.dat from Explorer onto the drop zone highlights it and loads both.'
Write-Output '  3. Saving with both loaded puts two files under the loaded names into the Downloads folder.'
Write-Output '  4. Ctrl with the wheel, Ctrl+plus or Ctrl+minus leave the page at 100 %; F12 opens nothing;'
Write-Output '     a right click shows the standard menu; the title stays "tansy1".'
exit $failures
