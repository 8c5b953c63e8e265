# Confirms on a Windows machine with the WebView2 runtime what the tests under Wine cannot show,
# with the program from the zip (and, when given, its installer). Each part starts the program
# afresh, once the engine's browser process of the part before has ended:
#   1. started minimized, as a shortcut set to "Minimized" starts it (SW_SHOWMINNOACTIVE), the
#      program keeps running without taking the foreground, the engine runs with the program's
#      data folder and browser arguments, and once the user brings it up the page has the keyboard
#      and the window shows the painted page (a screenshot is kept); closing the window ends it
#      with 0;
#   2. from its first frame the window shows the page's colour, never a white web view; the page
#      opens the file chooser from a real click on its drop zone, the chooser is answered with two
#      files, and two saves, each from a real click on the save control, land four files in the
#      Downloads folder: the first under the loaded names, the second as "name (1).ext", none
#      replaced, each whole under its final name, with the bytes the page wrote; after the first
#      the bar says where the files are (the folder's name, its whole path below) with its "Show
#      in folder" button, after the second it names the numbered files, what to copy under which
#      name, and the button;
#   3. a page kept busy by a long script: the program stays alive and answering, the bar says so,
#      the page is not reloaded (its state is kept), and the bar goes away once the page answers;
#      then a crash of the page's render process: the program stays alive, the page is loaded
#      again (its state is gone) and the bar says so;
#   4. the installer installs the program with its Start-menu entry, the installed program starts
#      and ends with 0, and removing it takes the program's folder away; each run of the installer
#      has a time limit of its own, so that one that hangs fails the part and the results are
#      still written.
# The page is driven over the engine's debugging port, open for parts 2 and 3 alone. No debugging
# connection is open while the page is kept busy: the engine does not take a page for
# unresponsive while a debugger is attached to it (it may be stopped at a breakpoint). The script
# ends with the number of failed checks as its exit code (the results are also written to
# results.txt in the evidence folder), then lists what a person has to look at. The CI workflow
# .github/workflows/windows.yml runs it on a hosted Windows runner.
#
# Usage, in the folder where the zip was unpacked (Windows PowerShell 5.1 or PowerShell 7), with
# this script where the repository has it (its helpers are in check\ beside it):
#   powershell -ExecutionPolicy Bypass -File ...\shell\tests\win32\check-on-windows.ps1
#       [-Program .\tansyfold.exe] [-Msi .\tansyfold-0.1.0-x64.msi] [-Evidence .\check-evidence]
#       [-BusySeconds 45] [-MsiSeconds 300]
# The installer part needs an administrator's shell. It saves into the user's Downloads folder,
# under names of its own that it removes again.
param(
    [string]$Program = (Join-Path (Get-Location) 'tansyfold.exe'),
    [string]$Msi = '',
    [string]$Evidence = (Join-Path (Get-Location) 'check-evidence'),
    # How long the page is kept busy: long enough for the engine to find it unresponsive, which it
    # does only after input has waited on the page for several seconds.
    [int]$BusySeconds = 45,
    # How long one run of the installer (to install, or to remove) may take.
    [int]$MsiSeconds = 300
)
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'

# What the program is, as its sources have it; the project's lint.check_on_windows test holds
# every value here against the sources, so that a change there cannot leave this check behind.
# Literals only: that test reads them without running this script.
$Expect = @{
    Title = 'tansy1'
    DataFolderName = 'org.tansyfold.inventory'
    Origin = 'http://tansy.localhost'
    BrowserArguments = '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required'
    NoticeClass = 'tansyfold-notice'
    # Parts of the bar's English sentences that stay when the words around them change; file
    # names and folders are matched in every language.
    SavedText = 'are in'
    SavedAsText = 'was saved as'
    CopyAsText = 'into the game''s folder as'
    ShowInFolderText = 'Show in folder'
    ReloadedText = 'and was loaded again'
    NotRespondingText = 'is not responding'
}

# The helpers, one file per concern, beside this script.
foreach ($part in 'processes', 'page', 'window', 'files') {
    . (Join-Path (Join-Path $PSScriptRoot 'check') "$part.ps1")
}
# Screen and window in the same pixels, whatever the display's scale.
$null = [CheckWindow]::SetProcessDPIAware()

# Written to the host, not the pipeline: a check inside a function must not become part of what the
# function returns.
$failures = 0
$results = New-Object System.Collections.ArrayList
function Check([bool]$ok, [string]$what) {
    if ($ok) { $line = "ok    $what" } else { $line = "FAIL  $what"; $script:failures++ }
    Write-Host $line
    $null = $script:results.Add($line)
}
function WaitFor([scriptblock]$condition, [double]$seconds = 30) {
    $deadline = (Get-Date).AddSeconds($seconds)
    while (-not (& $condition) -and (Get-Date) -lt $deadline) { Start-Sleep -Milliseconds 250 }
    return [bool](& $condition)
}

$data = Join-Path $env:LOCALAPPDATA $Expect.DataFolderName
# Only this script's own engine arguments reach the program.
Remove-Item Env:\WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS -ErrorAction SilentlyContinue
$null = New-Item -ItemType Directory -Force -Path $Evidence
$sentencesInEnglish = (Get-UICulture).TwoLetterISOLanguageName -ne 'ko'
$running = $null

function Get-EngineProcesses {
    return @(Get-CimInstance Win32_Process -Filter "Name = 'msedgewebview2.exe'" | Where-Object { $null -ne $_.CommandLine })
}
# The engine's browser process for the program's data folder (none or one).
function Get-EngineBrowser {
    return @(Get-EngineProcesses | Where-Object { Test-EngineBrowserProcess $_.CommandLine $data })
}

# A new start with other browser arguments fails while the engine's browser process for the same
# data folder lives on (it outlives the program by a moment), so every part waits for its end.
function Wait-EngineEnded([string]$when) {
    $ended = WaitFor { @(Get-EngineBrowser).Count -eq 0 } 60
    Check $ended "the engine's browser process for the data folder has ended $when"
    if (-not $ended) {
        foreach ($engine in @(Get-EngineBrowser)) { Stop-Process -Id $engine.ProcessId -Force -ErrorAction SilentlyContinue }
        $null = WaitFor { @(Get-EngineBrowser).Count -eq 0 } 15
    }
}

# Starts the program, optionally as a shortcut set to "Minimized" starts it, and with more browser
# arguments for the engine (which the engine reads from the environment and appends to the
# program's own), and waits for its window.
function Start-Program([string]$path, [switch]$Minimized, [string]$EngineArguments = '') {
    if ($EngineArguments) { $env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS = $EngineArguments }
    try {
        if ($Minimized) {
            $full = [System.IO.Path]::GetFullPath($path)
            $id = [CheckWindow]::StartMinimizedNotActive($full, (Split-Path -Parent $full))
            $started = [System.Diagnostics.Process]::GetProcessById($id)
        } else {
            $started = Start-Process -FilePath $path -WindowStyle Normal -PassThru
        }
    } finally {
        Remove-Item Env:\WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS -ErrorAction SilentlyContinue
    }
    $script:running = $started
    $null = $started.Handle  # keeps the exit code readable after the end
    $shown = WaitFor { $started.Refresh(); $started.MainWindowTitle -eq $Expect.Title } 60
    Check $shown "the window ""$($Expect.Title)"" opens ($path)"
    if (-not $shown) { throw 'the program''s window did not open' }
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

function Test-ProgramAlive($started) {
    return (-not $started.HasExited) -and [CheckWindow]::Answers($started.MainWindowHandle, 5000)
}

# Runs the installer with `arguments` within its time limit: its exit code, or $null when it did
# not end in time (it is stopped then).
function Invoke-Installer([string[]]$arguments) {
    $installer = Start-Process msiexec.exe -ArgumentList $arguments -PassThru
    $null = $installer.Handle  # keeps the exit code readable after the end
    if ($installer.WaitForExit($MsiSeconds * 1000)) { return $installer.ExitCode }
    Stop-Process -Id $installer.Id -Force -ErrorAction SilentlyContinue
    return $null
}

# Runs one part; a fault in it (a page that does not answer, say) fails that part alone, and the
# program and the engine have ended before the next part starts.
function Invoke-Part([string]$name, [scriptblock]$body) {
    Write-Host ''
    Write-Host "== $name"
    $script:running = $null
    try {
        & $body
    } catch {
        Check $false "$name stopped early: $($_.Exception.Message)"
        if ($null -ne $script:running -and -not $script:running.HasExited) {
            $picture = Join-Path $Evidence ('failed-' + ($name -replace '[^A-Za-z0-9]+', '-') + '.png')
            $null = Save-Picture $script:running.MainWindowHandle $picture
        }
    } finally {
        if ($null -ne $script:running -and -not $script:running.HasExited) {
            Stop-Process -Id $script:running.Id -Force
        }
        Wait-EngineEnded "after part $name"
    }
}

$FilesLoaded = "document.getElementById('tabSav').classList.contains('loaded') &&" +
               " document.getElementById('tabDat').classList.contains('loaded') &&" +
               " document.getElementById('editorSection').classList.contains('visible')"

# ---------------------------------------------------------------------------------------------

Check (Test-Path $Program) "the program is at $Program"
$runtime = $null
foreach ($key in 'HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}',
                 'HKLM:\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}',
                 'HKCU:\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}') {
    $entry = Get-ItemProperty -Path $key -Name pv -ErrorAction SilentlyContinue
    if ($null -ne $entry -and $entry.pv -and $entry.pv -ne '0.0.0.0') { $runtime = $entry.pv; break }
}
Check ($null -ne $runtime) "the WebView2 runtime is installed (version $runtime)"
Wait-EngineEnded 'before the first start'

Invoke-Part '1. Started minimized' {
    $front = [CheckWindow]::GetForegroundWindow()
    $started = Start-Program $Program -Minimized
    $window = $started.MainWindowHandle
    Check ([CheckWindow]::IsIconic($window)) 'the window starts minimized, as asked'
    Check (WaitFor { Test-Path (Join-Path $data 'EBWebView') } 60) "the engine keeps its data in $data"
    $found = WaitFor { @(Get-EngineBrowser).Count -gt 0 } 60
    Check $found 'the engine''s browser process runs for the program''s data folder'
    if ($found) {
        $engine = @(Get-EngineBrowser)[0]
        $missing = @(Find-MissingBrowserArguments $engine.CommandLine $Expect.BrowserArguments)
        Check ($missing.Count -eq 0) "the engine has the program's browser arguments (missing: $($missing -join ' '))"
    }
    Start-Sleep -Seconds 3
    Check (-not $started.HasExited) 'the program keeps running while minimized'
    $now = [CheckWindow]::GetForegroundWindow()
    Check ($now -ne $window -and ($front -eq [IntPtr]::Zero -or $now -eq $front)) ("started without activation, " +
        "the program leaves the foreground where it was ($front before, $now now, the program's window $window)")
    # As the user brings it up from the task bar: restored, and a click that makes it the front.
    $null = [CheckWindow]::ShowWindow($window, 9)  # SW_RESTORE
    Start-Sleep -Seconds 1
    [CheckWindow]::ClickTitleBar($window)
    Start-Sleep -Seconds 3
    Check (-not [CheckWindow]::IsIconic($window)) 'the window is restored'
    Check ([CheckWindow]::GetForegroundWindow() -eq $window) 'brought up, the window is at the front'
    Check (WaitFor { [CheckWindow]::KeyboardInPage($window) } 10) 'brought up, the page has the keyboard'
    Check (Save-Picture $window (Join-Path $Evidence 'main-window.png')) 'restored, the window shows the painted page (main-window.png)'
    Stop-Program $started 'closing the window ends the program with exit code 0'
}

$downloads = (New-Object -ComObject Shell.Application).NameSpace('shell:Downloads').Self.Path
$stem = 'tansyfold-check-' + [Guid]::NewGuid().ToString('N').Substring(0, 8)
$fixtures = Join-Path ([System.IO.Path]::GetTempPath()) $stem
$null = New-Item -ItemType Directory -Force -Path $fixtures
$sav = "$stem.sav"
$dat = "$stem.dat"
$savBytes = New-Fixture 0x2C4 3
$datBytes = New-Fixture 0x18 5
[System.IO.File]::WriteAllBytes((Join-Path $fixtures $sav), $savBytes)
[System.IO.File]::WriteAllBytes((Join-Path $fixtures $dat), $datBytes)
$chosen = @((Join-Path $fixtures $sav), (Join-Path $fixtures $dat))
$landedNames = @($sav, $dat, (Get-NumberedName $sav 1), (Get-NumberedName $dat 1))

Invoke-Part '2. Files chosen and saved twice' {
    $port = Get-FreePort
    $started = Start-Program $Program -EngineArguments "--remote-debugging-port=$port"
    $window = $started.MainWindowHandle
    $null = [CheckWindow]::SetForegroundWindow($window)  # nothing else's pixels in its pictures
    $frames = Watch-WhiteFrames $window 30 (Join-Path $Evidence 'start-white.png')
    Check ($frames.Painted -and $frames.White -eq 0) ("from its first frame the window shows the page's colour, never a " +
        "white web view ($($frames.White) of $($frames.Frames) frames white, page painted: $($frames.Painted))")
    $session = Wait-PageReady $port $Expect.Origin 60
    try {
        $mode = Open-FilesThroughChooser $session $chosen
        Check ($mode -eq 'selectMultiple') "a click on the drop zone opens a chooser for several files (mode: $mode)"
        Check (WaitFor { [bool](Invoke-PageScript $session $FilesLoaded) } 15) 'the page takes both chosen files'
        $null = Invoke-PageScript $session "document.getElementById('money').value = '1234567'; document.getElementById('level').value = '42'; true"
        $expected = @{ $sav = Get-EditedSave $savBytes 'sav' 1234567 42; $dat = Get-EditedSave $datBytes 'dat' 1234567 42 }

        foreach ($round in 1, 2) {
            Invoke-ElementClick $session 'saveBtn'
            $names = @{}
            foreach ($name in $sav, $dat) {
                if ($round -eq 1) { $names[$name] = $name } else { $names[$name] = Get-NumberedName $name 1 }
            }
            foreach ($name in $sav, $dat) {
                $landed = $names[$name]
                $path = Join-Path $downloads $landed
                $there = WaitFor { Test-Path -LiteralPath $path } 30
                Check $there "save $round puts $name into $downloads as $landed"
                if ($there) {
                    Check (Test-SameBytes (Read-Landed $path) $expected[$name]) "$landed holds, once under its name, the bytes the page wrote"
                }
            }
            $wanted = @($names[$sav], $names[$dat], $downloads)
            if ($round -eq 1) { $wanted += [System.IO.Path]::GetFileName($downloads.TrimEnd([char]92)) }
            if ($sentencesInEnglish) {
                $wanted += $Expect.ShowInFolderText
                if ($round -eq 1) { $wanted += $Expect.SavedText } else { $wanted += @($Expect.SavedAsText, $Expect.CopyAsText) }
            }
            $bar = Wait-Bar $window $Expect.NoticeClass { param($text) Test-TextHasAll $text $wanted } 30
            Check ($bar.Shown -and (Test-TextHasAll $bar.Text $wanted)) "after save $round the bar names $($wanted -join ', ') ($(Format-Bar $bar))"
        }
        $left = @(Get-ChildItem -LiteralPath $downloads -Force | Where-Object { $_.Name.Contains($stem) } | ForEach-Object { $_.Name } | Sort-Object)
        $four = @($landedNames | Sort-Object)
        Check (($left -join '|') -eq ($four -join '|')) "the Downloads folder holds the four saved files and nothing else of the saves ($($left -join ', '))"
        foreach ($name in $sav, $dat) {
            $path = Join-Path $downloads $name
            if (Test-Path -LiteralPath $path) {
                Check (Test-SameBytes ([System.IO.File]::ReadAllBytes($path)) $expected[$name]) "the second save left $name as the first wrote it"
            }
        }
        $null = Save-Picture $window (Join-Path $Evidence 'after-two-saves.png')
    } finally {
        Close-ProtocolSession $session
    }
    Stop-Program $started 'after two saves, closing the window ends the program with exit code 0'
}
foreach ($name in $landedNames) { Remove-Item -LiteralPath (Join-Path $downloads $name) -ErrorAction SilentlyContinue }

Invoke-Part '3. A busy page, then a crashed one' {
    $port = Get-FreePort
    $started = Start-Program $Program -EngineArguments "--remote-debugging-port=$port"
    $window = $started.MainWindowHandle
    $session = Wait-PageReady $port $Expect.Origin 60
    $marked = "window.checkMark === '$stem' && ($FilesLoaded)"
    try {
        $null = Open-FilesThroughChooser $session $chosen
        $null = Invoke-PageScript $session "window.checkMark = '$stem'; true"
        Check (WaitFor { [bool](Invoke-PageScript $session $marked) } 15) 'the page holds both files and a mark of this run'
        Check (-not (Get-Bar $window $Expect.NoticeClass).Shown) 'before the page is kept busy, the bar is hidden'

        # Busy: a script that holds the page's thread, and input that waits on it, as a person's
        # input waits on a page that hangs: the real pointer moving over it, and real presses of
        # Shift, which change nothing on the page. The script starts once the debugging connection
        # is closed: while one is attached to the page, the engine takes a page that does not
        # answer for one stopped at a breakpoint, and says nothing.
        $startIn = 3
        $null = Invoke-PageScript $session ("setTimeout(() => { const end = Date.now() + $($BusySeconds * 1000);" +
                                            " while (Date.now() < end) {} }, $($startIn * 1000)); true")
        Close-ProtocolSession $session
        $session = $null
        $busyUntil = (Get-Date).AddSeconds($startIn + $BusySeconds)
        $client = New-Object CheckWindow+Rect
        $null = [CheckWindow]::GetClientRect($window, [ref]$client)
        $centre = New-Object CheckWindow+Point
        $centre.X = [int]($client.Right / 2)
        $centre.Y = [int]($client.Bottom / 2)
        $null = [CheckWindow]::ClientToScreen($window, [ref]$centre)
        $alive = $true
        $seen = $null
        $nudge = 0
        while ((Get-Date) -lt $busyUntil.AddSeconds(-3)) {
            $nudge++
            $null = [CheckWindow]::SetCursorPos($centre.X + ($nudge % 5) * 4, $centre.Y + ($nudge % 3) * 4)
            if ($nudge % 4 -eq 1) { [CheckWindow]::PressShift() }
            if (-not (Test-ProgramAlive $started)) { $alive = $false; break }
            $bar = Get-Bar $window $Expect.NoticeClass
            if ($bar.Shown -and $null -eq $seen) { $seen = $bar }
            Start-Sleep -Milliseconds 500
        }
        Check $alive 'while the page is busy, the program runs and its window answers'
        $busyBar = $seen
        if ($null -eq $busyBar) { $busyBar = Get-Bar $window $Expect.NoticeClass }
        Check ($null -ne $seen) "while the page is busy, the bar says so ($(Format-Bar $busyBar))"
        if ($null -ne $seen -and $sentencesInEnglish) {
            Check (-not (Test-TextHasAll $seen.Text @($Expect.ReloadedText))) 'the busy page''s bar does not say it was loaded again'
            Check (Test-TextHasAll $seen.Text @($Expect.NotRespondingText)) 'the busy page''s bar says the page is not responding'
        }
        # Attached again only now, once the bar has had its say.
        $session = Wait-PageReady $port $Expect.Origin ($BusySeconds + 30)
        Check ([bool](Invoke-PageScript $session $marked)) 'once the script ends, the page answers with its files and mark: it was not loaded again'
        $gone = WaitFor { -not (Get-Bar $window $Expect.NoticeClass).Shown } 30
        Check $gone "once the page answers, the bar goes away ($(Format-Bar (Get-Bar $window $Expect.NoticeClass)))"
        Check (-not $started.HasExited) 'the program still runs'

        # Crashed: the page's render process ends under it, through the protocol or, where that is
        # not confirmed, from outside: the renderers of the engine's browser process.
        $outcome = Invoke-PageCrash $session
        $session = $null
        if ($outcome -ne 'crashed') {
            Write-Host "      (the protocol's crash: $outcome; ending the render process instead)"
            $browser = @(Get-EngineBrowser | ForEach-Object { $_.ProcessId })
            foreach ($process in Get-EngineProcesses) {
                if ((Get-ProcessType $process.CommandLine) -eq 'renderer' -and $browser -contains $process.ParentProcessId) {
                    Stop-Process -Id $process.ProcessId -Force -ErrorAction SilentlyContinue
                }
            }
        }
        $bar = Wait-Bar $window $Expect.NoticeClass { param($text) (-not $sentencesInEnglish) -or (Test-TextHasAll $text @($Expect.ReloadedText)) } 30
        Check $bar.Shown "after the crash the bar tells of it ($(Format-Bar $bar))"
        if ($sentencesInEnglish) { Check (Test-TextHasAll $bar.Text @($Expect.ReloadedText)) 'the bar says the page was loaded again' }
        Check (Test-ProgramAlive $started) 'after the crash the program runs and its window answers'
        $session = Wait-PageReady $port $Expect.Origin 60
        Check (-not [bool](Invoke-PageScript $session "typeof window.checkMark !== 'undefined' || ($FilesLoaded)")) 'after the crash the page is loaded anew: its files and mark are gone'
        $null = Save-Picture $window (Join-Path $Evidence 'after-crash.png')
    } finally {
        Close-ProtocolSession $session
    }
    Stop-Program $started 'after a busy and a crashed page, closing the window ends the program with exit code 0'
}
Remove-Item -LiteralPath $fixtures -Recurse -Force -ErrorAction SilentlyContinue

if ($Msi) {
    Invoke-Part '4. The installer, from install to removal' {
        $log = Join-Path $Evidence 'msi-install.log'
        $installCode = Invoke-Installer @('/i', "`"$Msi`"", '/qn', '/norestart', '/l*v', "`"$log`"")
        Check ($installCode -eq 0) "the installer installs within $MsiSeconds s (exit code: $installCode; $log)"
        $folder = Join-Path $env:ProgramFiles 'tansyfold'
        $installed = Join-Path $folder 'tansyfold.exe'
        Check (Test-Path $installed) "the program is installed at $installed"
        $shortcut = Join-Path $env:ProgramData 'Microsoft\Windows\Start Menu\Programs\tansyfold.lnk'
        Check (Test-Path $shortcut) 'the Start menu has "tansyfold"'
        if (Test-Path $installed) {
            $started = Start-Program $installed
            Start-Sleep -Seconds 3
            Stop-Program $started 'the installed program ends with exit code 0 when its window is closed'
            Wait-EngineEnded 'after the installed program, before its removal'
        }
        $log = Join-Path $Evidence 'msi-remove.log'
        $removeCode = Invoke-Installer @('/x', "`"$Msi`"", '/qn', '/norestart', '/l*v', "`"$log`"")
        Check ($removeCode -eq 0) "the installer removes it within $MsiSeconds s (exit code: $removeCode; $log)"
        Check (-not (Test-Path $folder)) "$folder is gone"
        Check (-not (Test-Path $shortcut)) 'the Start-menu entry is gone'
    }
}

$null = $results.Add("$failures check(s) failed")
[System.IO.File]::WriteAllLines((Join-Path $Evidence 'results.txt'), [string[]]$results.ToArray())
Write-Host ''
Write-Host "$failures check(s) failed."
Write-Host ''
Write-Host 'Now look for yourself (start the program again):'
Write-Host '  1. Dragging Key.sav and user.dat from Explorer onto the drop zone highlights it and loads both.'
Write-Host '  2. Ctrl with the wheel, Ctrl+plus or Ctrl+minus leave the page at 100 %; F12 opens nothing;'
Write-Host '     a right click shows the standard menu; the title stays "tansy1".'
Write-Host '  3. On a display scaled above 100 %, the dialogs and the page are sharp.'
Write-Host '  4. A save shows no download flyout of the engine, only the bar.'
Write-Host '  5. A page that hangs (a busy script) offers in the bar to wait or to reload it now; reloading'
Write-Host '     loads the page again, waiting keeps it as it was.'
exit $failures
