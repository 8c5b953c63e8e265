# Confirms on a Windows machine with the WebView2 runtime what the tests under Wine cannot show,
# with the program from the zip (and, when given, its installer):
#   - started minimized, as a shortcut set to "Minimized" starts it, the program keeps running, the
#     engine runs with the program's data folder and browser arguments, and once restored the
#     window shows the page, painted (a screenshot is kept);
#   - one save of both files puts both downloads into the Downloads folder with the bytes the page
#     wrote (the page is driven through the engine's debugging port, open for that run alone);
#   - closing the window ends the program with exit code 0;
#   - the installer installs the program with its Start-menu entry, the installed program starts and
#     ends with 0, and removing it takes the program's folder away.
# It ends with the number of failed checks as its exit code, then lists what a person has to look
# at. The CI workflow .github/workflows/windows.yml runs it on a hosted Windows runner.
#
# Usage, in the folder where the zip was unpacked (Windows PowerShell 5.1 or PowerShell 7):
#   powershell -ExecutionPolicy Bypass -File check-on-windows.ps1 [-Program .\tansyfold.exe]
#       [-Msi .\tansyfold-0.1.0-x64.msi] [-Evidence .\check-evidence]
# The installer part needs an administrator's shell.
param(
    [string]$Program = (Join-Path (Get-Location) 'tansyfold.exe'),
    [string]$Msi = '',
    [string]$Evidence = (Join-Path (Get-Location) 'check-evidence')
)
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'

Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class CheckWindow {
    [StructLayout(LayoutKind.Sequential)]
    public struct Rect { public int Left, Top, Right, Bottom; }
    [StructLayout(LayoutKind.Sequential)]
    public struct Point { public int X, Y; }
    [DllImport("user32.dll")] public static extern bool SetProcessDPIAware();
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr window, int command);
    [DllImport("user32.dll")] public static extern bool IsIconic(IntPtr window);
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr window);
    [DllImport("user32.dll")] public static extern bool GetClientRect(IntPtr window, out Rect rect);
    [DllImport("user32.dll")] public static extern bool ClientToScreen(IntPtr window, ref Point point);
}
'@
# Screen and window in the same pixels, whatever the display's scale.
$null = [CheckWindow]::SetProcessDPIAware()

# Written to the host, not the pipeline: a check inside a function must not become part of what the
# function returns.
$failures = 0
function Check([bool]$ok, [string]$what) {
    if ($ok) { Write-Host "ok    $what" } else { Write-Host "FAIL  $what"; $script:failures++ }
}
function WaitFor([scriptblock]$condition, [int]$seconds = 30) {
    $deadline = (Get-Date).AddSeconds($seconds)
    while (-not (& $condition) -and (Get-Date) -lt $deadline) { Start-Sleep -Milliseconds 250 }
    return [bool](& $condition)
}

$data = Join-Path $env:LOCALAPPDATA 'org.tansyfold.inventory'
$arguments = '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection ' +
             '--autoplay-policy=no-user-gesture-required'
$null = New-Item -ItemType Directory -Force -Path $Evidence

# Starts the program, optionally minimized and with more browser arguments for the engine (which
# the engine reads from the environment), and waits for its window.
function Start-Program([string]$path, [switch]$Minimized, [string]$EngineArguments = '') {
    $style = 'Normal'
    if ($Minimized) { $style = 'Minimized' }
    $env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS = $EngineArguments
    try {
        $started = Start-Process -FilePath $path -WindowStyle $style -PassThru
    } finally {
        Remove-Item Env:\WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS -ErrorAction SilentlyContinue
    }
    $null = $started.Handle  # keeps the exit code readable after the end
    $shown = WaitFor { $started.Refresh(); $started.MainWindowTitle -eq 'tansy1' }
    Check $shown "the window ""tansy1"" opens ($path)"
    return $started
}

function Stop-Program($started, [string]$what) {
    if ($started.HasExited) {
        Check $false "$what (it had already ended with $($started.ExitCode))"
        return
    }
    $null = $started.CloseMainWindow()
    $ended = $started.WaitForExit(15000)
    Check ($ended -and $started.ExitCode -eq 0) $what
    if (-not $ended) { Stop-Process -Id $started.Id -Force }
}

# The window's client area as it is on the screen, saved as a PNG; whether it shows more than a
# plain background, as a painted page does.
function Save-ClientArea([IntPtr]$window, [string]$path) {
    $null = [CheckWindow]::ShowWindow($window, 9)  # SW_RESTORE
    $null = [CheckWindow]::SetForegroundWindow($window)
    Start-Sleep -Seconds 3
    $client = New-Object CheckWindow+Rect
    $null = [CheckWindow]::GetClientRect($window, [ref]$client)
    $corner = New-Object CheckWindow+Point
    $null = [CheckWindow]::ClientToScreen($window, [ref]$corner)
    $width = $client.Right - $client.Left
    $height = $client.Bottom - $client.Top
    if ($width -le 0 -or $height -le 0) { return $false }
    $picture = New-Object System.Drawing.Bitmap $width, $height
    try {
        $canvas = [System.Drawing.Graphics]::FromImage($picture)
        $canvas.CopyFromScreen($corner.X, $corner.Y, 0, 0, $picture.Size)
        $canvas.Dispose()
        $picture.Save($path, [System.Drawing.Imaging.ImageFormat]::Png)
        $colours = @{}
        for ($x = 0; $x -lt $width; $x += [Math]::Max(1, [int]($width / 40))) {
            for ($y = 0; $y -lt $height; $y += [Math]::Max(1, [int]($height / 30))) {
                $colours[$picture.GetPixel($x, $y).ToArgb()] = $true
            }
        }
        return $colours.Count -gt 10
    } finally {
        $picture.Dispose()
    }
}

# Runs `expression` in the page through the engine's debugging port and returns its value.
function Invoke-Page([int]$port, [string]$expression) {
    # Windows PowerShell hands a JSON array on as one object: ForEach-Object unrolls it.
    $targets = Invoke-RestMethod -Uri "http://127.0.0.1:$port/json/list" -TimeoutSec 10
    $page = @($targets | ForEach-Object { $_ } |
        Where-Object { $_.type -eq 'page' -and $_.url -like 'http://tansy.localhost/*' })
    if ($page.Count -eq 0) { throw 'the page is not among the engine''s debugging targets' }
    $socket = New-Object System.Net.WebSockets.ClientWebSocket
    $none = [System.Threading.CancellationToken]::None
    try {
        $socket.ConnectAsync([Uri]$page[0].webSocketDebuggerUrl, $none).Wait()
        $request = @{
            id = 1
            method = 'Runtime.evaluate'
            params = @{ expression = $expression; awaitPromise = $true; returnByValue = $true; userGesture = $true }
        } | ConvertTo-Json -Depth 5 -Compress
        $bytes = [System.Text.Encoding]::UTF8.GetBytes($request)
        $socket.SendAsync([System.ArraySegment[byte]]::new($bytes),
                          [System.Net.WebSockets.WebSocketMessageType]::Text, $true, $none).Wait()
        $buffer = New-Object byte[] 65536
        while ($true) {
            $message = New-Object System.IO.MemoryStream
            do {
                $received = $socket.ReceiveAsync([System.ArraySegment[byte]]::new($buffer), $none).Result
                $message.Write($buffer, 0, $received.Count)
            } while (-not $received.EndOfMessage)
            $answer = [System.Text.Encoding]::UTF8.GetString($message.ToArray()) | ConvertFrom-Json
            if (($answer.PSObject.Properties.Name -contains 'id') -and $answer.id -eq 1) { break }
        }
    } finally {
        $socket.Dispose()
    }
    if ($answer.PSObject.Properties.Name -contains 'error') { throw "the page refused: $($answer.error.message)" }
    if ($answer.result.PSObject.Properties.Name -contains 'exceptionDetails') {
        throw "the page threw: $($answer.result.exceptionDetails.text)"
    }
    return $answer.result.result.value
}

# `length` zero bytes with 32-bit little-endian `fields` (offset -> value) written in.
function New-SaveBytes([int]$length, [hashtable]$fields) {
    $bytes = New-Object byte[] $length
    foreach ($offset in $fields.Keys) { [BitConverter]::GetBytes([int]$fields[$offset]).CopyTo($bytes, [int]$offset) }
    return ,$bytes
}

Check (Test-Path $Program) "the program is at $Program"

# 1. Started minimized: nothing fails while the window cannot take the focus.
$started = Start-Program $Program -Minimized
$window = $started.MainWindowHandle
Check ([CheckWindow]::IsIconic($window)) 'the window starts minimized, as asked'
Check (WaitFor { Test-Path (Join-Path $data 'EBWebView') }) "the engine keeps its data in $data"
$engine = $null
$found = WaitFor {
    $script:engine = Get-CimInstance Win32_Process -Filter "Name = 'msedgewebview2.exe'" |
        Where-Object { $_.CommandLine -like "*$data*" } | Select-Object -First 1
    $null -ne $script:engine
}
Check $found 'the engine runs for the program'
if ($found) { Check ($engine.CommandLine.Contains($arguments)) 'the engine has the browser arguments' }
Start-Sleep -Seconds 3
Check (-not $started.HasExited) 'the program keeps running while minimized'
$screenshot = Join-Path $Evidence 'main-window.png'
Check (Save-ClientArea $window $screenshot) "restored, the window shows the painted page ($screenshot)"
Check (-not [CheckWindow]::IsIconic($window)) 'the window is restored'
Stop-Program $started 'closing the window ends the program with exit code 0'

# 2. One save: both files land in the Downloads folder, with the bytes the page wrote.
$port = 9317
$started = Start-Program $Program -EngineArguments "$arguments --remote-debugging-port=$port"
$downloads = (New-Object -ComObject Shell.Application).NameSpace('shell:Downloads').Self.Path
$stem = 'tansyfold-check-' + [Guid]::NewGuid().ToString('N').Substring(0, 8)
$ready = WaitFor {
    try { return [bool](Invoke-Page $port "typeof handleFiles === 'function' && !!document.getElementById('saveBtn')") }
    catch { return $false }
}
Check $ready 'the page is served and its script runs'
if ($ready) {
    $script = @"
(async () => {
  await handleFiles([new File([new Uint8Array(0x2C4)], '$stem.sav'),
                     new File([new Uint8Array(0x18)], '$stem.dat')]);
  document.getElementById('money').value = '1234567';
  document.getElementById('level').value = '42';
  saveFiles();
  return document.getElementById('editorSection').classList.contains('visible');
})()
"@
    Check ([bool](Invoke-Page $port $script)) 'the page takes both files and saves them'
    $expected = @{
        "$stem.sav" = New-SaveBytes 0x2C4 @{ 0x148 = 1234567; 0x2B0 = 42 }
        "$stem.dat" = New-SaveBytes 0x18 @{ 0x10 = 1234567; 0x0C = 42 }
    }
    foreach ($name in $expected.Keys) {
        $path = Join-Path $downloads $name
        $landed = WaitFor { Test-Path $path } 30
        Check $landed "$name lands in $downloads"
        if ($landed) {
            Start-Sleep -Seconds 1
            $bytes = [System.IO.File]::ReadAllBytes($path)
            Check ([Convert]::ToBase64String($bytes) -eq [Convert]::ToBase64String($expected[$name])) "$name holds the bytes the page wrote"
            Remove-Item $path
        }
    }
}
Stop-Program $started 'after a save, closing the window ends the program with exit code 0'

# 3. The installer, from install to removal.
if ($Msi) {
    $log = Join-Path $Evidence 'msi-install.log'
    $install = Start-Process msiexec.exe -ArgumentList @('/i', "`"$Msi`"", '/qn', '/norestart', '/l*v', "`"$log`"") -Wait -PassThru
    Check ($install.ExitCode -eq 0) "the installer installs ($log)"
    $folder = Join-Path $env:ProgramFiles 'tansyfold'
    $installed = Join-Path $folder 'tansyfold.exe'
    Check (Test-Path $installed) "the program is installed at $installed"
    $shortcut = Join-Path $env:ProgramData 'Microsoft\Windows\Start Menu\Programs\tansyfold.lnk'
    Check (Test-Path $shortcut) 'the Start menu has "tansyfold"'
    if (Test-Path $installed) {
        $started = Start-Program $installed
        Start-Sleep -Seconds 3
        Stop-Program $started 'the installed program ends with exit code 0 when its window is closed'
    }
    $log = Join-Path $Evidence 'msi-remove.log'
    $remove = Start-Process msiexec.exe -ArgumentList @('/x', "`"$Msi`"", '/qn', '/norestart', '/l*v', "`"$log`"") -Wait -PassThru
    Check ($remove.ExitCode -eq 0) "the installer removes it ($log)"
    Check (-not (Test-Path $folder)) "$folder is gone"
    Check (-not (Test-Path $shortcut)) 'the Start-menu entry is gone'
}

Write-Host ''
Write-Host 'Now look for yourself (start the program again):'
Write-Host '  1. Dragging Key.sav and user.dat from Explorer onto the drop zone highlights it and loads both.'
Write-Host '  2. Ctrl with the wheel, Ctrl+plus or Ctrl+minus leave the page at 100 %; F12 opens nothing;'
Write-Host '     a right click shows the standard menu; the title stays "tansy1".'
Write-Host '  3. On a display scaled above 100 %, the dialogs and the page are sharp.'
exit $failures
