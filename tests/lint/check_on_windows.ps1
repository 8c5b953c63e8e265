#Requires -Version 7.4
# The check on real Windows (shell/tests/win32/check-on-windows.ps1 and its helpers in check/) has
# no Windows to run on here. What can be tried without one is tried:
#   - its helpers that touch no system (engine command lines, expected names, the share of white in
#     a picture), loaded from its files without running them, on cases of their own;
#   - its debugging-protocol client, against a stand-in socket that answers as the engine's end
#     does: events between answers, answers to other calls, messages in pieces, refusals, scripts
#     that throw, a closed connection, and silence, which must end the wait in time;
#   - what it expects of the program (title, data folder, origin, browser arguments, the notice
#     bar's window class, the bar's words, the page's ids and classes) against the sources;
#   - its C#, compiled in the C# 5 that Windows PowerShell's Add-Type takes.
#
#   pwsh -NoProfile -File tests/lint/check_on_windows.ps1 [ROOT]     ROOT: the repository, by default
param([string]$Root = (Join-Path $PSScriptRoot '../..'))
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'
$PSStyle.OutputRendering = 'PlainText'

$Root = (Resolve-Path $Root).Path
$checkFolder = Join-Path $Root 'shell/tests/win32'
$entry = Join-Path $checkFolder 'check-on-windows.ps1'
$helpers = @(Get-ChildItem -Path (Join-Path $checkFolder 'check') -Filter '*.ps1' | ForEach-Object { $_.FullName })
$scripts = @($entry) + $helpers

$passed = 0
$failed = 0
function Expect([bool]$ok, [string]$what) {
    if ($ok) { $script:passed++ } else { $script:failed++; Write-Host "FAIL  $what" }
}
function Expect-Throw([scriptblock]$action, [string]$part, [string]$what) {
    $message = $null
    try { & $action } catch { $message = $_.Exception.Message }
    Expect ($null -ne $message -and $message.Contains($part)) "$what (threw: $message)"
}

# A section's cases; a throw that no case expected fails the section and the next one runs.
function Test-Section([string]$name, [scriptblock]$cases) {
    try { & $cases } catch { $script:failed++; Write-Host "FAIL  $name stopped: $($_.Exception.Message) (line $($_.InvocationInfo.ScriptLineNumber))" }
}

function Read-Ast([string]$path) {
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($path, [ref]$tokens, [ref]$errors)
    if (@($errors).Count -gt 0) { throw "$path does not parse: $($errors[0].Message)" }
    return $ast
}

# The helpers' functions, defined here without running the rest of their files (which load
# Windows' user32 and drawing).
foreach ($file in $helpers) {
    foreach ($function in (Read-Ast $file).FindAll({ param($node) $node -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $false)) {
        . ([scriptblock]::Create($function.Extent.Text))
    }
}

# ---------------------------------------------------------------------------------------------
# Engine processes by their command lines.

Test-Section 'engine processes' {

    $local = 'C:\Users\runner admin\AppData\Local'
    $own = "$local\org.tansyfold.inventory"
    $runtime = '"C:\Program Files (x86)\Microsoft\EdgeWebView\Application\131.0.2903.70\msedgewebview2.exe"'
    $browser = "$runtime --embedded-browser-webview=1 --webview-exe-name=tansyfold.exe --user-data-dir=""$own\EBWebView""" +
               ' --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,msBuiltIn' +
               ' --autoplay-policy=no-user-gesture-required --enable-features=msBuiltInToo'
    $browserCases = @(
        @($browser, $own, $true, 'the browser process of the data folder'),
        @($browser, $own.ToUpperInvariant(), $true, 'the data folder in other case'),
        @($browser, "$own\", $true, 'the data folder given with a trailing backslash'),
        @("$runtime --type=renderer --user-data-dir=""$own\EBWebView"" --lang=en-US", $own, $false, 'a renderer'),
        @("$runtime ""--type=crashpad-handler"" ""--user-data-dir=$own\EBWebView""", $own, $false, 'the crash handler, each argument quoted whole'),
        @("$runtime --user-data-dir=""$local\other.app\EBWebView""", $own, $false, 'another program''s engine'),
        @("$runtime --user-data-dir=""$own-old\EBWebView""", $own, $false, 'a data folder whose name starts with the program''s'),
        @("$runtime --user-data-dir=C:\Users\a[1]\AppData\Local\org.tansyfold.inventory\EBWebView", 'C:\Users\a[1]\AppData\Local\org.tansyfold.inventory', $true, 'a path with wildcard characters, unquoted'),
        @("$runtime --embedded-browser-webview=1", $own, $false, 'no data folder at all')
    )
    foreach ($case in $browserCases) {
        Expect ((Test-EngineBrowserProcess $case[0] $case[1]) -eq $case[2]) "Test-EngineBrowserProcess: $($case[3])"
    }
    Expect ((Get-ProcessType $browserCases[3][0]) -eq 'renderer') 'Get-ProcessType: a renderer'
    Expect ((Get-ProcessType $browser) -eq '') 'Get-ProcessType: the browser process'

    $programArguments = '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required'
    $argumentCases = @(
        @($browser, '', 'features joined with the engine''s own'),
        @("$runtime --disable-features=msPdfOOUI --autoplay-policy=no-user-gesture-required --disable-features=msSmartScreenProtection,msWebOOUI", '', 'features over two switches'),
        @("$runtime --disable-features=msWebOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required", '--disable-features=msPdfOOUI', 'a feature left out'),
        @("$runtime --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=user-gesture-required", '--autoplay-policy=no-user-gesture-required', 'a switch with another value'),
        @("$runtime --enable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required", '--disable-features=msWebOOUI --disable-features=msPdfOOUI --disable-features=msSmartScreenProtection', 'features enabled rather than disabled')
    )
    foreach ($case in $argumentCases) {
        $missing = @(Find-MissingBrowserArguments $case[0] $programArguments) -join ' '
        Expect ($missing -eq $case[1]) "Find-MissingBrowserArguments: $($case[2]) (missing: '$missing')"
    }
    $split = @(Split-CommandLine '"C:\a b\x.exe"  --k="v w" plain')
    Expect (($split -join '|') -eq 'C:\a b\x.exe|--k=v w|plain') "Split-CommandLine keeps quoted spaces ($($split -join '|'))"
}

# ---------------------------------------------------------------------------------------------
# Names, bytes and pictures.

Test-Section 'names, bytes and pictures' {

    foreach ($case in @(@('Key.sav', 1, 'Key (1).sav'), @('user.dat', 2, 'user (2).dat'), @('a.b.sav', 1, 'a.b (1).sav'),
                        @('noext', 1, 'noext (1)'), @('.hidden', 1, '.hidden (1)'))) {
        Expect ((Get-NumberedName $case[0] $case[1]) -eq $case[2]) "Get-NumberedName $($case[0]) $($case[1])"
    }
    $fixture = New-Fixture 16 3
    $edited = Set-Fields $fixture @{ 4 = 0x01020304; 12 = -2 }
    Expect ((($edited[4..7]) -join ',') -eq '4,3,2,1' -and (($edited[12..15]) -join ',') -eq '254,255,255,255') 'Set-Fields writes 32-bit little-endian values'
    Expect ((Test-SameBytes $fixture (New-Fixture 16 3)) -and -not (Test-SameBytes $fixture $edited)) 'Set-Fields leaves the original as it was'
    Expect (@($fixture | Where-Object { $_ -eq 0 }).Count -eq 0) 'a fixture has no zero byte, which the page would read as an empty field'
    # White, near white, the page's text and its darkest background.
    $share = Get-WhiteShare @(0xFFFFFFFF, 0xFFF6F6F6, 0xFFFFF8EE, 0xFF1A0800)
    Expect ($share -eq 0.5) "Get-WhiteShare counts white and near white, not the page's text colour ($share)"
    Expect ((Test-TextHasAll 'Key (1).sav was saved as' @('Key (1).sav', 'saved as')) -and -not (Test-TextHasAll 'Key.sav' @('Key (1).sav'))) 'Test-TextHasAll'
}

# ---------------------------------------------------------------------------------------------
# The debugging-protocol client against a stand-in for the engine's end of the connection, which
# answers each call with the frames that `reply` gives for it and is silent once they are used up.

function New-Frame([string]$text, [bool]$end = $true) { return [pscustomobject]@{ Text = $text; End = $end } }
function Split-Frames([string]$text, [int]$pieces) {
    $size = [Math]::Ceiling($text.Length / $pieces)
    $frames = @()
    for ($at = 0; $at -lt $text.Length; $at += $size) {
        $frames += New-Frame $text.Substring($at, [Math]::Min($size, $text.Length - $at)) ($at + $size -ge $text.Length)
    }
    return $frames
}

function New-StandInSocket([scriptblock]$reply) {
    $socket = [pscustomobject]@{
        Frames = New-Object System.Collections.Queue
        Sent = New-Object System.Collections.ArrayList
        Reply = $reply
        State = [System.Net.WebSockets.WebSocketState]::Open
        Aborted = $false
    }
    $socket | Add-Member ScriptMethod SendAsync {
        param($segment, $type, $end, $token)
        $request = [System.Text.Encoding]::UTF8.GetString($segment.Array, $segment.Offset, $segment.Count) | ConvertFrom-Json
        $null = $this.Sent.Add($request)
        foreach ($frame in @(& $this.Reply $request)) { $this.Frames.Enqueue($frame) }
        return [System.Threading.Tasks.Task]::CompletedTask
    }
    $socket | Add-Member ScriptMethod ReceiveAsync {
        param($segment, $token)
        $source = [System.Threading.Tasks.TaskCompletionSource[System.Net.WebSockets.WebSocketReceiveResult]]::new()
        if ($this.Frames.Count -eq 0) { return $source.Task }
        $frame = $this.Frames.Dequeue()
        if ($frame -eq 'close') {
            $source.SetResult([System.Net.WebSockets.WebSocketReceiveResult]::new(0, 'Close', $true))
        } else {
            $bytes = [System.Text.Encoding]::UTF8.GetBytes($frame.Text)
            [Array]::Copy($bytes, 0, $segment.Array, $segment.Offset, $bytes.Length)
            $source.SetResult([System.Net.WebSockets.WebSocketReceiveResult]::new($bytes.Length, 'Text', $frame.End))
        }
        return $source.Task
    }
    $socket | Add-Member ScriptMethod Abort { $this.Aborted = $true; $this.State = [System.Net.WebSockets.WebSocketState]::Aborted }
    $socket | Add-Member ScriptMethod Dispose { }
    return $socket
}

Test-Section 'the debugging-protocol client' {

    # An event, an answer to a call nobody waits for, then the answer in three pieces.
    $session = New-ProtocolSession (New-StandInSocket {
        param($request)
        New-Frame '{"method":"Page.fileChooserOpened","params":{"mode":"selectMultiple","backendNodeId":7}}'
        New-Frame "{""id"":$($request.id + 100),""result"":{}}"
        Split-Frames "{""id"":$($request.id),""result"":{""result"":{""type"":""number"",""value"":42}}}" 3
    })
    Expect ((Invoke-PageScript $session '6 * 7') -eq 42) 'the answer to a call comes through an event, a stray answer and pieces'
    $event = Wait-ProtocolEvent $session 'Page.fileChooserOpened' 1
    Expect ((Get-Field $event.Params 'backendNodeId') -eq 7) 'an event that came during a call is kept for the one who waits for it'
    Expect ($session.Socket.Sent[0].method -eq 'Runtime.evaluate' -and $session.Socket.Sent[0].params.returnByValue) 'a page script is sent as Runtime.evaluate, by value'

    $answers = [ordered]@{
        '{"id":1,"error":{"code":-32601,"message":"Page.crash wasn''t found"}}' = 'refused Runtime.evaluate: Page.crash wasn''t found'
        '{"id":1,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught","exception":{"description":"TypeError: e is null"}}}}' = 'threw: TypeError: e is null'
        '{"id":1,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}}}' = 'threw: Uncaught'
        '{"id":1,"error":{"code":-32000}}' = 'an error without a message'
    }
    foreach ($answer in $answers.Keys) {
        $session = New-ProtocolSession (New-StandInSocket ([scriptblock]::Create("New-Frame '$($answer.Replace("'", "''"))'")))
        Expect-Throw { Invoke-PageScript $session 'x' } $answers[$answer] "a page's answer $answer"
    }
    $session = New-ProtocolSession (New-StandInSocket { param($request) New-Frame "{""id"":$($request.id),""result"":{""result"":{""type"":""undefined""}}}" })
    Expect ($null -eq (Invoke-PageScript $session 'undefined')) 'a script that gives nothing gives $null'

    $session = New-ProtocolSession (New-StandInSocket { 'close' })
    Expect-Throw { Invoke-PageScript $session 'x' } 'closed' 'a connection the page closes'

    # Silence: every wait ends at its limit and drops the connection.
    $session = New-ProtocolSession (New-StandInSocket { })
    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    Expect-Throw { Invoke-PageScript $session 'x' 1 } 'within' 'a page that never answers'
    Expect ($clock.Elapsed.TotalSeconds -lt 5 -and $session.Socket.Aborted) "the wait for a silent page ends at its limit and drops the connection ($($clock.Elapsed.TotalSeconds) s)"
    $session = New-ProtocolSession (New-StandInSocket { })
    Expect-Throw { Wait-ProtocolEvent $session 'Page.fileChooserOpened' 1 } 'within' 'an event that never comes'

    # The chooser: the protocol's order of calls, with a real click at the drop zone's middle.
    function New-ChooserSocket([bool]$fromInput) {
        return New-StandInSocket {
            param($request)
            $answer = '{}'
            if ($request.method -eq 'Runtime.evaluate') { $answer = '{"result":{"type":"object","value":{"x":120.5,"y":80,"free":true}}}' }
            New-Frame "{""id"":$($request.id),""result"":$answer}"
            if ($request.method -eq 'Input.dispatchMouseEvent' -and $request.params.type -eq 'mouseReleased') {
                if ($fromInput) {
                    New-Frame '{"method":"Page.fileChooserOpened","params":{"frameId":"F","mode":"selectMultiple","backendNodeId":31}}'
                } else {
                    New-Frame '{"method":"Page.fileChooserOpened","params":{"frameId":"F","mode":"selectSingle"}}'
                }
            }
        }.GetNewClosure()
    }
    $session = New-ProtocolSession (New-ChooserSocket $true)
    $mode = Open-FilesThroughChooser $session @('C:\t\a.sav')
    $sent = @($session.Socket.Sent)
    $calls = ($sent | ForEach-Object { $_.method + $(if ($_.method -eq 'Input.dispatchMouseEvent') { ':' + $_.params.type } else { '' }) }) -join ' '
    Expect ($calls -eq 'Page.enable Page.setInterceptFileChooserDialog Runtime.evaluate Input.dispatchMouseEvent:mouseMoved Input.dispatchMouseEvent:mousePressed Input.dispatchMouseEvent:mouseReleased DOM.setFileInputFiles Page.setInterceptFileChooserDialog') "the chooser's calls, in order ($calls)"
    Expect ($mode -eq 'selectMultiple') 'the chooser''s mode is told'
    $press = $sent[4].params
    Expect ($press.x -eq 120.5 -and $press.y -eq 80 -and $press.button -eq 'left' -and $press.clickCount -eq 1) 'the click is a left button''s, at the middle of the box'
    $files = $sent[6].params
    Expect ($files.files -is [array] -and @($files.files).Count -eq 1 -and $files.files[0] -eq 'C:\t\a.sav' -and $files.backendNodeId -eq 31) 'one chosen file goes to the input the chooser came from, as a list'
    Expect ($sent[1].params.enabled -and -not $sent[7].params.enabled) 'the chooser is taken over, then given back'
    $session = New-ProtocolSession (New-ChooserSocket $false)
    Expect-Throw { Open-FilesThroughChooser $session @('C:\t\a.sav') } 'file input' 'a chooser that no file input opened'
    Expect (-not $session.Socket.Sent[-1].params.enabled) 'the chooser is given back after a fault too'

    # The page among the debugging targets, from the answer as both PowerShells hand it on.
    $targets = '[{"type":"service_worker","url":"http://tansy.localhost/sw.js"},' +
               '{"type":"page","url":"http://tansy.localhost.example/index.html"},{"type":"page","url":"about:blank"},' +
               '{"type":"page","url":"http://tansy.localhost/index.html","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/A"}]'
    foreach ($shape in @(($targets | ConvertFrom-Json), ($targets | ConvertFrom-Json -NoEnumerate))) {
        $page = Select-PageTarget $shape 'http://tansy.localhost'
        Expect ($null -ne $page -and $page.webSocketDebuggerUrl.EndsWith('/A')) 'Select-PageTarget picks the program''s page, not another origin''s that starts alike'
    }
    Expect ($null -eq (Select-PageTarget ('[{"type":"page","url":"about:blank"}]' | ConvertFrom-Json -NoEnumerate) 'http://tansy.localhost')) 'Select-PageTarget without the page'
}

# ---------------------------------------------------------------------------------------------
# What the check expects of the program, against the sources.

Test-Section 'what the check expects of the program' {

    $assignment = (Read-Ast $entry).Find({ param($node)
        $node -is [System.Management.Automation.Language.AssignmentStatementAst] -and $node.Left.Extent.Text -eq '$Expect' }, $false)
    $expected = $assignment.Right.Expression.SafeGetValue()
    $config = Get-Content -Raw (Join-Path $Root 'shell/src/config.cpp')
    function Get-CppString([string]$source, [string]$field) {
        $match = [regex]::Match($source, "\.$field\s*=((?:\s*""(?:[^""\\]|\\.)*"")+)")
        if (-not $match.Success) { return $null }
        return (([regex]::Matches($match.Groups[1].Value, '"((?:[^"\\]|\\.)*)"') | ForEach-Object { $_.Groups[1].Value }) -join '')
    }
    foreach ($pair in @(@('Title', 'title'), @('DataFolderName', 'identifier'), @('Origin', 'windows_origin'), @('BrowserArguments', 'windows_browser_arguments'))) {
        $source = Get-CppString $config $pair[1]
        Expect ($expected[$pair[0]] -eq $source) "the check's $($pair[0]) '$($expected[$pair[0]])' is the program's .$($pair[1]) '$source'"
    }
    $bar = [regex]::Match((Get-Content -Raw (Join-Path $Root 'shell/src/host/win32/notice_bar.cpp')), 'kNoticeClass\[\]\s*=\s*L"([^"]*)"').Groups[1].Value
    Expect ($expected.NoticeClass -eq $bar) "the check's NoticeClass '$($expected.NoticeClass)' is the bar's window class '$bar'"

    # The bar's words: every English part the check looks for is in a text of the catalogue's template.
    $template = Get-Content -Raw (Join-Path $Root 'po/tansyfold.pot')
    $texts = foreach ($item in [regex]::Matches($template, '(?m)^msgid((?:\s*"(?:[^"\\]|\\.)*"\s*$)+)')) {
        ([regex]::Matches($item.Groups[1].Value, '"((?:[^"\\]|\\.)*)"') | ForEach-Object { $_.Groups[1].Value }) -join ''
    }
    foreach ($key in @($expected.Keys | Where-Object { $_ -like '*Text' })) {
        Expect (@($texts | Where-Object { $_.Contains($expected[$key]) }).Count -gt 0) "the bar's words '$($expected[$key])' ($key) are in a text of po/tansyfold.pot"
    }

    # The page's ids and classes that the check's page scripts name.
    $page = Get-Content -Raw (Join-Path $Root 'dist/index.html')
    $source = ($scripts | ForEach-Object { Get-Content -Raw $_ }) -join "`n"
    # (The element that Invoke-ElementClick is given by name is left to the calls that name it.)
    $ids = @([regex]::Matches($source, "getElementById\('([^'$]+)'\)|Invoke-ElementClick \`$session '([^']+)'") |
        ForEach-Object { if ($_.Groups[1].Success) { $_.Groups[1].Value } else { $_.Groups[2].Value } } | Sort-Object -Unique)
    Expect ($ids.Count -ge 5) "the check names the page's elements ($($ids -join ', '))"
    foreach ($id in $ids) { Expect ($page.Contains("id=""$id""")) "the page has the element #$id that the check uses" }
    foreach ($class in @([regex]::Matches($source, "classList\.contains\('([^']+)'\)") | ForEach-Object { $_.Groups[1].Value } | Sort-Object -Unique)) {
        Expect ($page.Contains("classList.add('$class')")) "the page sets the class '$class' that the check looks for"
    }

    # The helpers that the check loads are there.
    $loaded = [regex]::Match((Get-Content -Raw $entry), "foreach \(\`$part in ([^)]+)\)").Groups[1].Value
    $names = @([regex]::Matches($loaded, "'([^']+)'") | ForEach-Object { $_.Groups[1].Value })
    Expect ($names.Count -gt 0) 'the check loads its helpers'
    foreach ($name in $names) { Expect (Test-Path (Join-Path $checkFolder "check/$name.ps1")) "the check's helper check/$name.ps1 is there" }
}

# ---------------------------------------------------------------------------------------------
# Every wait of the check has a limit of its own: one that hangs (an installer, a program that
# does not end) fails its part, and the results are written all the same, before the workflow's
# time limit stops the whole step with nothing written.

Test-Section 'every wait has a limit' {

    foreach ($file in $scripts) {
        $name = [System.IO.Path]::GetFileName($file)
        $ast = Read-Ast $file
        $waiting = $ast.FindAll({ param($node)
            if ($node -isnot [System.Management.Automation.Language.CommandAst]) { return $false }
            $parameters = @($node.CommandElements | Where-Object { $_ -is [System.Management.Automation.Language.CommandParameterAst] } |
                ForEach-Object { $_.ParameterName })
            switch ($node.GetCommandName()) {
                'Start-Process' { return $parameters -contains 'Wait' }
                'Wait-Process' { return $parameters -notcontains 'Timeout' }
                default { return $false }
            } }, $true)
        foreach ($call in $waiting) { Expect $false "$name`:$($call.Extent.StartLineNumber) waits without a limit: $($call.Extent.Text)" }
        $endless = $ast.FindAll({ param($node)
            $node -is [System.Management.Automation.Language.InvokeMemberExpressionAst] -and
            $node.Member.Extent.Text -in 'WaitForExit', 'Wait', 'WaitOne' -and @($node.Arguments).Count -eq 0 }, $true)
        foreach ($call in $endless) { Expect $false "$name`:$($call.Extent.StartLineNumber) waits without a limit: $($call.Extent.Text)" }
        Expect $true "$name has no wait without a limit"
    }
}

# ---------------------------------------------------------------------------------------------
# The C# that the check adds, as Windows PowerShell's Add-Type compiles it: C# 5.

Test-Section 'the C# of the check' {

    foreach ($file in $scripts) {
        $calls = (Read-Ast $file).FindAll({ param($node)
            $node -is [System.Management.Automation.Language.CommandAst] -and $node.GetCommandName() -eq 'Add-Type' }, $true)
        foreach ($call in $calls) {
            $elements = @($call.CommandElements)
            for ($i = 0; $i -lt $elements.Count - 1; $i++) {
                $parameter = $elements[$i]
                if ($parameter -isnot [System.Management.Automation.Language.CommandParameterAst] -or $parameter.ParameterName -ne 'TypeDefinition') { continue }
                $code = $elements[$i + 1].SafeGetValue()
                $fault = $null
                try { Add-Type -TypeDefinition $code -CompilerOptions '-langversion:5' -IgnoreWarnings } catch { $fault = $_.Exception.Message }
                Expect ($null -eq $fault) "the C# of $([System.IO.Path]::GetFileName($file)):$($parameter.Extent.StartLineNumber) compiles as C# 5 ($fault)"
            }
        }
    }
}

Write-Host "check_on_windows: $passed passed, $failed failed"
exit ([int]($failed -gt 0))
