#Requires -Version 7.4
# Every PowerShell script of the repository, checked without running it, as Windows PowerShell 5.1
# and PowerShell 7 would take it:
#   - it parses, by the language's own parser;
#   - it asks for nothing that Windows PowerShell 5.1 lacks: none of PowerShell 7's syntax (??, ?.,
#     ternaries, && and || between pipelines, background &, clean blocks, `u{} escapes), none of
#     the commands and parameters that came after 5.1 (ForEach-Object -Parallel, ...); a script
#     that starts with #Requires -Version 7 is held to that instead;
#   - it is ASCII, or UTF-8 with a byte-order mark: Windows PowerShell reads a file without one in
#     the system's code page;
#   - every variable it reads is set somewhere in it or is one of PowerShell's own, and every
#     command it calls is defined in one of the repository's scripts, is a command here, or is one
#     of the Windows-only commands that PowerShellRules.psm1 lists: strict mode turns a misspelt
#     variable into an error, and a misspelt command fails, only when that line runs, on a machine
#     that may be a Windows runner nobody watches;
#   - PSScriptAnalyzer's rules, where that module is installed (it is never fetched).
# The scripts of the CI workflows' PowerShell steps are held to the same rules
# (tests/lint/workflow_scripts.mjs lists them). Each rule is first tried on a snippet that breaks it, so that a rule that finds nothing fails
# here rather than passing every script.
#
#   pwsh -NoProfile -File tests/lint/powershell.ps1 [ROOT]     ROOT: the repository, by default
param([string]$Root = (Join-Path $PSScriptRoot '../..'))
Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'
$PSStyle.OutputRendering = 'PlainText'
Import-Module (Join-Path $PSScriptRoot 'PowerShellRules.psm1') -Force

$problems = 0

# Snippet -> a part of the one problem it must raise ('' when it must raise none).
$rules = [ordered]@{
    '$a = 1; $b = $a ?? 2' = 'the ?? operator'
    '$a = 1; $a ??= 2' = 'the ??= operator'
    '$a = 1; $b = $a ? 1 : 2' = 'a ternary'
    'Get-Date && Get-Date' = '&& or ||'
    '$a = Get-Date; ${a}?.Year' = '?. or ?[]'
    'Get-Date &' = 'background &'
    'function f { process {} clean {} }' = 'a clean block'
    '"`u{2193}"' = '`u{} escape'
    '1..3 | ForEach-Object -Parallel { $_ }' = 'ForEach-Object -Parallel'
    '1..3 | % -Parallel { $_ }' = 'ForEach-Object -Parallel'
    '"{}" | ConvertFrom-Json -AsHashtable' = 'ConvertFrom-Json -AsHashtable'
    'Invoke-RestMethod -Uri x -SkipCert' = 'Invoke-RestMethod -SkipCertificateCheck'
    'Test-Json -Json "{}"' = 'Test-Json, which'
    '$shown = 1; Write-Host $shwon' = '$shwon is read but never set'
    'Get-Dat' = 'Get-Dat is neither defined'
    'Get-Date -Format o' = ''
    '$x = 1; function f([int]$y) { $y + $x }; foreach ($z in 1) { f $z }' = ''
    'function f($p) { $t = $null; [void][Math]::DivRem(1, 1, [ref]$t); $script:count = $t }; Write-Host $script:count $env:PATH' = ''
    '$a, $b = 1, 2; [int]$c = $a + $b; Write-Host $c' = ''
    'Get-CimInstance Win32_Process; & msiexec.exe /x' = ''
    "#Requires -Version 7.4`n`$a = 1; `$b = `$a ?? 2" = ''
}
foreach ($snippet in $rules.Keys) {
    $found = @(Find-ScriptProblems -Text $snippet -Bytes ([System.Text.Encoding]::UTF8.GetBytes($snippet)))
    $wanted = $rules[$snippet]
    $ok = if ($wanted) { $found.Count -eq 1 -and $found[0].Message.Contains($wanted) } else { $found.Count -eq 0 }
    if (-not $ok) {
        $said = ($found | ForEach-Object { $_.Message }) -join '; '
        Write-Host "rule case: ``$snippet`` should raise '$wanted', raised: $said"
        $problems++
    }
}
$encoded = @{
    'ASCII' = @([byte][char]'1')
    'UTF-8 with a byte-order mark' = @([byte]0xEF, 0xBB, 0xBF) + [System.Text.Encoding]::UTF8.GetBytes("'`u{2026}'")
}
foreach ($case in $encoded.Keys) {
    $text = [System.Text.Encoding]::UTF8.GetString($encoded[$case]).TrimStart([char]0xFEFF)
    if (@(Find-ScriptProblems -Text $text -Bytes $encoded[$case]).Count -ne 0) { Write-Host "rule case: $case raised a problem"; $problems++ }
}
$unmarked = @(Find-ScriptProblems -Text "'`u{2026}'" -Bytes ([System.Text.Encoding]::UTF8.GetBytes("'`u{2026}'")))
if ($unmarked.Count -ne 1 -or -not $unmarked[0].Message.Contains('byte-order mark')) {
    Write-Host 'rule case: UTF-8 without a byte-order mark raised no problem'
    $problems++
}

$Root = (Resolve-Path $Root).Path
# The repository's scripts as git knows them; in a copy without git, every one outside what the
# build and setup make.
$files = @(git -C $Root ls-files --cached --others --exclude-standard -- '*.ps1' '*.psm1' 2>$null |
    Sort-Object -Unique | ForEach-Object { Join-Path $Root $_ } | Where-Object { Test-Path -LiteralPath $_ })
if ($LASTEXITCODE -ne 0) {
    $made = '^(build[^/]*|node_modules|\.tools|\.windows-sdk|release|\.git)/'
    $files = @(Get-ChildItem -Path $Root -Recurse -File -Include '*.ps1', '*.psm1' |
        Where-Object { [System.IO.Path]::GetRelativePath($Root, $_.FullName).Replace('\', '/') -notmatch $made } |
        ForEach-Object { $_.FullName } | Sort-Object)
}
if ($files.Count -eq 0) {
    Write-Host "powershell: no script under $Root"
    exit 1
}
$functions = @($files | ForEach-Object { Get-DefinedFunctions $_ })
$analyzer = $null -ne (Get-Module -ListAvailable -Name PSScriptAnalyzer)
foreach ($file in $files) {
    $shown = [System.IO.Path]::GetRelativePath($Root, $file)
    $bytes = [System.IO.File]::ReadAllBytes($file)
    $text = [System.IO.File]::ReadAllText($file)
    foreach ($problem in Find-ScriptProblems -Text $text -Bytes $bytes -KnownFunctions $functions) {
        Write-Host "${shown}:$($problem.Line):$($problem.Column): $($problem.Message)"
        $problems++
    }
    if ($analyzer) {
        foreach ($record in @(Invoke-ScriptAnalyzer -Path $file -Severity Error)) {
            Write-Host "${shown}:$($record.Line):$($record.Column): $($record.Message) [$($record.RuleName)]"
            $problems++
        }
    }
}

# The scripts inside the workflows' PowerShell steps, which run only on a hosted runner.
$steps = @()
$workflows = Join-Path $Root '.github/workflows'
if (Test-Path $workflows) {
    $listed = node (Join-Path $PSScriptRoot 'workflow_scripts.mjs') $workflows
    if ($LASTEXITCODE -ne 0) {
        Write-Host 'powershell: the workflows'' PowerShell steps could not be listed'
        $problems++
    } else {
        $steps = @(($listed -join "`n") | ConvertFrom-Json)
    }
}
foreach ($step in $steps) {
    $shown = [System.IO.Path]::GetRelativePath($Root, $step.file)
    foreach ($problem in Find-ScriptProblems -Text $step.text -Bytes ([System.Text.Encoding]::UTF8.GetBytes($step.text)) -KnownFunctions $functions) {
        Write-Host "${shown}:$($step.line + $problem.Line - 1): $($problem.Message) (a step run by $($step.shell))"
        $problems++
    }
}

if (-not $analyzer) { Write-Host 'powershell: PSScriptAnalyzer is not installed here; its rules were not applied' }
Write-Host "powershell: $($files.Count) scripts and $($steps.Count) workflow steps checked, $problems problem(s)"
exit ([int]($problems -gt 0))
