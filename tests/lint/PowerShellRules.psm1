#Requires -Version 7.4
# The rules that tests/lint/powershell.ps1 holds every PowerShell script of the repository to: what
# can be found wrong in a script without running it, on a machine that has PowerShell 7 and no
# Windows. See that script for why each rule is there.
using namespace System.Management.Automation.Language
Set-StrictMode -Version Latest

# Commands, and parameters of commands, that Windows PowerShell 5.1 does not have.
$NewerCommands = @(
    'Test-Json', 'Join-String', 'Get-Error', 'ConvertFrom-Markdown', 'Show-Markdown', 'Get-MarkdownOption',
    'Set-MarkdownOption', 'Remove-Alias', 'Remove-Service', 'Get-Uptime', 'ConvertTo-CliXml',
    'ConvertFrom-CliXml', 'Get-SecureRandom'
)
$NewerWebParameters = @(
    'SkipCertificateCheck', 'SkipHttpErrorCheck', 'StatusCodeVariable', 'ResponseHeadersVariable',
    'Authentication', 'Token', 'SslProtocol', 'MaximumRetryCount', 'RetryIntervalSec', 'Form', 'Resume',
    'SkipHeaderValidation', 'HttpVersion', 'ConnectionTimeoutSeconds', 'OperationTimeoutSeconds',
    'AllowInsecureRedirect', 'PreserveAuthorizationOnRedirect', 'CustomMethod', 'NoProxy', 'FollowRelLink'
)
$NewerParameters = @{
    'ForEach-Object' = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
    'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
    'ConvertTo-Json' = @('AsArray', 'EnumsAsStrings', 'EscapeHandling')
    'Invoke-RestMethod' = $NewerWebParameters
    'Invoke-WebRequest' = $NewerWebParameters
    'Get-Content' = @('AsByteStream')
    'Set-Content' = @('AsByteStream')
    'Add-Content' = @('AsByteStream')
    'Start-Process' = @('Environment')
    'Select-String' = @('Raw', 'NoEmphasis')
    'Sort-Object' = @('Top', 'Bottom', 'Stable')
    'Select-Object' = @('SkipIndex')
    'Split-Path' = @('Extension', 'LeafBase')
    'Join-Path' = @('AdditionalChildPath')
    'Get-Date' = @('AsUTC', 'UnixTimeSeconds')
    'Get-ChildItem' = @('FollowSymlink')
    'Test-Connection' = @('TargetName', 'Ping', 'Repeat', 'TcpPort', 'MtuSize', 'Traceroute')
}

# Commands that only Windows has, which the scripts may call; and commands of modules that a script
# uses only where they are installed.
$WindowsCommands = @('Get-CimInstance', 'Invoke-CimMethod', 'Get-WmiObject', 'Get-Counter', 'Get-WinEvent', 'Get-Service')
$OptionalCommands = @('Invoke-ScriptAnalyzer')

$AutomaticVariables = @(
    '_', 'PSItem', 'args', 'input', 'this', 'true', 'false', 'null', 'Matches', 'LASTEXITCODE', 'PSScriptRoot',
    'PSCommandPath', 'PSVersionTable', 'PSEdition', 'PSStyle', 'ErrorActionPreference', 'ProgressPreference',
    'VerbosePreference', 'WarningPreference', 'DebugPreference', 'InformationPreference', 'ConfirmPreference',
    'Error', 'Host', 'HOME', 'PID', 'PWD', 'IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'ExecutionContext',
    'MyInvocation', 'PSBoundParameters', 'PSCmdlet', 'StackTrace', 'sender', 'EventArgs', 'Event', 'foreach',
    'switch', 'OFS', 'ShellId', 'PSCulture', 'PSUICulture', 'PSHOME', 'PSDefaultParameterValues'
)

function New-Problem($extent, [string]$message) {
    return [pscustomobject]@{ Line = $extent.StartLineNumber; Column = $extent.StartColumnNumber; Message = $message }
}

# The names a script defines as functions (the lint checks every script's calls against the
# functions of all of them, since a test may load another script's functions).
function Get-DefinedFunctions([string]$Path) {
    $tokens = $null
    $errors = $null
    $ast = [Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
    return @($ast.FindAll({ param($node) $node -is [FunctionDefinitionAst] }, $true) | ForEach-Object { $_.Name })
}

function Get-VariableName([System.Management.Automation.VariablePath]$path) {
    $name = $path.UserPath -replace '^(script|global|local|private|using):', ''
    if ($name.Contains(':')) { return $null }  # env:, function: and other drives
    return $name
}

# Variables that an assignment's left side sets: $a, [int]$a, $a, $b and [ref]$a alike.
function Get-TargetNames($target) {
    if ($target -is [VariableExpressionAst]) { return @(Get-VariableName $target.VariablePath) }
    if ($target -is [AttributedExpressionAst]) { return @(Get-TargetNames $target.Child) }
    if ($target -is [ArrayLiteralAst]) { return @($target.Elements | ForEach-Object { Get-TargetNames $_ }) }
    return @()
}

function Find-NewerSyntax($ast, $tokens) {
    $found = @()
    $nodes = $ast.FindAll({ param($node)
        $node -is [TernaryExpressionAst] -or $node -is [PipelineChainAst] -or
        ($node -is [BinaryExpressionAst] -and $node.Operator -eq [TokenKind]::QuestionQuestion) -or
        ($node -is [AssignmentStatementAst] -and $node.Operator -eq [TokenKind]::QuestionQuestionEquals) -or
        ($node -is [MemberExpressionAst] -and $node.NullConditional) -or
        ($node -is [IndexExpressionAst] -and $node.NullConditional) -or
        ($node -is [PipelineAst] -and $node.Background) -or
        ($node -is [ScriptBlockAst] -and $null -ne $node.CleanBlock)
    }, $true)
    foreach ($node in $nodes) {
        $what = switch ($node) {
            { $_ -is [TernaryExpressionAst] } { 'a ternary ? :'; break }
            { $_ -is [PipelineChainAst] } { '&& or || between pipelines'; break }
            { $_ -is [BinaryExpressionAst] } { 'the ?? operator'; break }
            { $_ -is [AssignmentStatementAst] } { 'the ??= operator'; break }
            { $_ -is [PipelineAst] } { 'a background & at the end of a pipeline'; break }
            { $_ -is [ScriptBlockAst] } { 'a clean block'; break }
            default { 'a ?. or ?[] access' }
        }
        $found += New-Problem $node.Extent "$what, which Windows PowerShell 5.1 cannot parse"
    }
    foreach ($token in $tokens) {
        if (($token.Kind -eq [TokenKind]::StringExpandable -or $token.Kind -eq [TokenKind]::HereStringExpandable) -and
            $token.Text -match '`u\{') {
            $found += New-Problem $token.Extent 'a `u{} escape, which Windows PowerShell 5.1 does not know'
        }
    }
    return $found
}

function Resolve-CommandName([string]$name) {
    $alias = Get-Alias -Name $name -ErrorAction Ignore
    if ($null -ne $alias) { return $alias.ResolvedCommandName }
    return $name
}

function Find-NewerCommands($ast) {
    $found = @()
    foreach ($call in $ast.FindAll({ param($node) $node -is [CommandAst] }, $true)) {
        $called = $call.GetCommandName()
        if (-not $called) { continue }
        $name = Resolve-CommandName $called
        if ($NewerCommands -contains $name) {
            $found += New-Problem $call.Extent "$name, which Windows PowerShell 5.1 does not have"
            continue
        }
        if (-not $NewerParameters.ContainsKey($name)) { continue }
        foreach ($parameter in $call.CommandElements | Where-Object { $_ -is [CommandParameterAst] }) {
            $given = $parameter.ParameterName
            foreach ($newer in $NewerParameters[$name]) {
                if ($given -eq $newer -or ($given.Length -ge 3 -and $newer.StartsWith($given, [StringComparison]::OrdinalIgnoreCase))) {
                    $found += New-Problem $parameter.Extent "$name -$newer, which Windows PowerShell 5.1 does not have"
                }
            }
        }
    }
    return $found
}

function Find-UnsetVariables($ast) {
    $set = [System.Collections.Generic.HashSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($name in $AutomaticVariables) { $null = $set.Add($name) }
    $setters = $ast.FindAll({ param($node)
        $node -is [AssignmentStatementAst] -or $node -is [ParameterAst] -or $node -is [ForEachStatementAst] -or
        ($node -is [ConvertExpressionAst] -and $node.Type.TypeName.Name -eq 'ref')
    }, $true)
    foreach ($node in $setters) {
        $names = switch ($node) {
            { $_ -is [AssignmentStatementAst] } { Get-TargetNames $_.Left; break }
            { $_ -is [ParameterAst] } { Get-VariableName $_.Name.VariablePath; break }
            { $_ -is [ForEachStatementAst] } { Get-VariableName $_.Variable.VariablePath; break }
            default { Get-TargetNames $_.Child }
        }
        foreach ($name in @($names)) { if ($name) { $null = $set.Add($name) } }
    }
    $found = @()
    $reported = [System.Collections.Generic.HashSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($use in $ast.FindAll({ param($node) $node -is [VariableExpressionAst] }, $true)) {
        $name = Get-VariableName $use.VariablePath
        if ($name -and -not $set.Contains($name) -and $reported.Add($name)) {
            $found += New-Problem $use.Extent "`$$name is read but never set"
        }
    }
    return $found
}

function Find-UnknownCommands($ast, [string[]]$known) {
    $found = @()
    foreach ($call in $ast.FindAll({ param($node) $node -is [CommandAst] }, $true)) {
        $name = $call.GetCommandName()
        if (-not $name) { continue }
        if ($known -contains $name -or $WindowsCommands -contains $name -or $OptionalCommands -contains $name) { continue }
        if ($name.EndsWith('.exe', [StringComparison]::OrdinalIgnoreCase) -or $name.Contains('\') -or $name.Contains('/')) { continue }
        if ($null -ne (Get-Command -Name $name -ErrorAction Ignore)) { continue }
        $found += New-Problem $call.Extent "$name is neither defined in the repository's scripts nor a command"
    }
    return $found
}

# Everything found wrong in one script: its text and bytes, and the functions that the
# repository's scripts define.
function Find-ScriptProblems {
    param(
        [Parameter(Mandatory)][string]$Text,
        [byte[]]$Bytes = @(),
        [string[]]$KnownFunctions = @()
    )
    $tokens = $null
    $errors = $null
    $ast = [Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    $found = @($errors | ForEach-Object { New-Problem $_.Extent "does not parse: $($_.Message)" })
    if ($found.Count -gt 0) { return $found }

    $hasMark = $Bytes.Count -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF
    if (-not $hasMark) {
        $line = 1
        foreach ($byte in $Bytes) {
            if ($byte -eq 0x0A) { $line++ }
            if ($byte -ge 0x80) {
                $found += [pscustomobject]@{ Line = $line; Column = 1; Message = 'a character beyond ASCII in a file without a UTF-8 byte-order mark, which Windows PowerShell 5.1 reads in the system''s code page' }
                break
            }
        }
    }
    # A script that asks for PowerShell 6 or later is held to what it asks for.
    $required = $null
    if ($null -ne $ast.ScriptRequirements) { $required = $ast.ScriptRequirements.RequiredPSVersion }
    if ($null -eq $required -or $required.Major -lt 6) {
        $found += Find-NewerSyntax $ast $tokens
        $found += Find-NewerCommands $ast
    }
    $functions = @($KnownFunctions) + @($ast.FindAll({ param($node) $node -is [FunctionDefinitionAst] }, $true) | ForEach-Object { $_.Name })
    $found += Find-UnsetVariables $ast
    $found += Find-UnknownCommands $ast $functions
    return $found
}

Export-ModuleMember -Function Find-ScriptProblems, Get-DefinedFunctions
