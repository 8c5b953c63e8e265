#Requires -Version 7.4
# The Windows check's page client (shell/tests/win32/check/page.ps1) driving the page in Debian's
# Chromium, which speaks the engine's debugging protocol, so that what the check does to the page
# on Windows is known to work before any Windows runs it: the page found among the targets, the
# file chooser taken over and answered from a real click on the drop zone, the files' values in
# the page, a real click on the save control saving both files with the bytes the check expects,
# a page kept busy ending a call at its time limit and keeping its state, one kept busy with no
# connection attached as the check keeps it, and the protocol's crash taken and confirmed.
#
#   pwsh -NoProfile -File tests/page/check_on_windows.ps1     CHROMIUM_PATH: /usr/bin/chromium by default
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'
$PSStyle.OutputRendering = 'PlainText'

$root = (Resolve-Path (Join-Path $PSScriptRoot '../..')).Path
foreach ($part in 'page', 'files') { . (Join-Path $root "shell/tests/win32/check/$part.ps1") }
$chromium = $env:CHROMIUM_PATH
if (-not $chromium) { $chromium = '/usr/bin/chromium' }

# The check's own test of loaded files, read from the check.
$tokens = $null
$errors = $null
$check = [System.Management.Automation.Language.Parser]::ParseFile((Join-Path $root 'shell/tests/win32/check-on-windows.ps1'), [ref]$tokens, [ref]$errors)
$loadedAssignment = $check.Find({ param($node)
    $node -is [System.Management.Automation.Language.AssignmentStatementAst] -and $node.Left.Extent.Text -eq '$FilesLoaded' }, $false)
$FilesLoaded = & ([scriptblock]::Create($loadedAssignment.Right.Extent.Text))

$passed = 0
$failed = 0
function Expect([bool]$ok, [string]$what) {
    if ($ok) { $script:passed++; Write-Host "ok    $what" } else { $script:failed++; Write-Host "FAIL  $what" }
}

$work = Join-Path ([System.IO.Path]::GetTempPath()) ('check-on-windows-' + [Guid]::NewGuid().ToString('N'))
$profileFolder = Join-Path $work 'profile'
$downloads = Join-Path $work 'downloads'
$null = New-Item -ItemType Directory -Force -Path $profileFolder, $downloads
$savBytes = New-Fixture 0x2C4 3
$datBytes = New-Fixture 0x18 5
[System.IO.File]::WriteAllBytes((Join-Path $work 'Key.sav'), $savBytes)
[System.IO.File]::WriteAllBytes((Join-Path $work 'user.dat'), $datBytes)

$pageUrl = [System.Uri]::new((Join-Path $root 'dist/index.html')).AbsoluteUri
$browser = Start-Process -FilePath $chromium -PassThru -RedirectStandardError (Join-Path $work 'chromium.log') -ArgumentList @(
    '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--remote-debugging-port=0', "--user-data-dir=$profileFolder",
    '--window-size=800,600', $pageUrl)
$session = $null
try {
    $portFile = Join-Path $profileFolder 'DevToolsActivePort'
    $deadline = (Get-Date).AddSeconds(60)
    while (-not (Test-Path $portFile) -and (Get-Date) -lt $deadline) { Start-Sleep -Milliseconds 100 }
    $port = [int](Get-Content $portFile -TotalCount 1)

    $session = Wait-PageReady $port 'file://' 60
    Expect $true 'the page is found among the targets and answers'

    $mode = Open-FilesThroughChooser $session @((Join-Path $work 'Key.sav'), (Join-Path $work 'user.dat'))
    Expect ($mode -eq 'selectMultiple') "a real click on the drop zone opens the chooser, for several files ($mode)"
    $loaded = $false
    for ($try = 0; $try -lt 40 -and -not $loaded; $try++) { $loaded = [bool](Invoke-PageScript $session $FilesLoaded); if (-not $loaded) { Start-Sleep -Milliseconds 100 } }
    Expect $loaded 'the files given to the chooser are loaded, as the check sees it'
    $money = Invoke-PageScript $session "document.getElementById('money').value"
    Expect ($money -eq [string][BitConverter]::ToInt32($savBytes, 0x148)) "the page shows the money of the given Key.sav ($money)"

    $null = Invoke-Protocol $session 'Browser.setDownloadBehavior' @{ behavior = 'allow'; downloadPath = $downloads }
    $null = Invoke-PageScript $session "document.getElementById('money').value = '1234567'; document.getElementById('level').value = '42'; true"
    Invoke-ElementClick $session 'saveBtn'
    foreach ($case in @(@('Key.sav', (Get-EditedSave $savBytes 'sav' 1234567 42)), @('user.dat', (Get-EditedSave $datBytes 'dat' 1234567 42)))) {
        $path = Join-Path $downloads $case[0]
        $deadline = (Get-Date).AddSeconds(30)
        while (-not (Test-Path $path) -and (Get-Date) -lt $deadline) { Start-Sleep -Milliseconds 100 }
        Expect ((Test-Path $path) -and (Test-SameBytes ([System.IO.File]::ReadAllBytes($path)) $case[1])) "a real click on the save control saves $($case[0]) with the bytes the check expects"
    }
    Invoke-ElementClick $session 'saveBtn'
    Expect $true 'a second click on the save control finds it uncovered'

    # Busy: a call meets its time limit, and the page keeps its state once it answers again.
    $null = Invoke-PageScript $session "window.checkMark = 'kept'; setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end) {} }, 0); true"
    Start-Sleep -Milliseconds 300
    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    $timedOut = $false
    try { $null = Invoke-PageScript $session '1' 1 } catch { $timedOut = $_.Exception.Message.Contains('within') }
    Expect ($timedOut -and $clock.Elapsed.TotalSeconds -lt 3) "a call to a busy page ends at its limit ($($clock.Elapsed.TotalSeconds) s)"
    Close-ProtocolSession $session
    $session = Wait-PageReady $port 'file://' 30
    Expect ((Invoke-PageScript $session 'window.checkMark') -eq 'kept') 'once it answers again, the page has kept its state'

    # Busy as the check makes it, with no debugging connection attached while it lasts: the script
    # is given a delay, and the connection closes before it starts.
    $null = Invoke-PageScript $session "window.checkMark = 'alone'; setTimeout(() => { const end = Date.now() + 3000; while (Date.now() < end) {} }, 1000); true"
    Close-ProtocolSession $session
    $session = $null
    Start-Sleep -Milliseconds 1500
    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    $session = Wait-PageReady $port 'file://' 30
    $waited = $clock.Elapsed.TotalSeconds
    Expect ($waited -gt 1 -and (Invoke-PageScript $session 'window.checkMark') -eq 'alone') ("a page made busy once the connection " +
        "closed is busy with none attached (answered again after $([Math]::Round($waited, 1)) s) and keeps its state")

    $outcome = Invoke-PageCrash $session
    $session = $null
    Expect ($outcome -eq 'crashed') "the protocol's crash is taken and confirmed ($outcome)"
} finally {
    Close-ProtocolSession $session
    if (-not $browser.HasExited) { Stop-Process -Id $browser.Id -Force }
    $null = $browser.WaitForExit(10000)
    Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
}

Write-Host "check_on_windows in Chromium: $passed passed, $failed failed"
exit ([int]($failed -gt 0 -or $passed -eq 0))
