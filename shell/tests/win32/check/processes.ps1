# The engine's processes as their command lines show them, for check-on-windows.ps1. Nothing here
# touches the system: lint.check_on_windows runs these on Linux with cases of its own.

# A Windows command line split into its arguments, quotes removed: "C:\a b\x.exe" --k="v w" gives
# C:\a b\x.exe and --k=v w.
function Split-CommandLine([string]$commandLine) {
    $arguments = @()
    foreach ($match in [regex]::Matches($commandLine, '(?:[^\s"]+|"[^"]*"?)+')) {
        $arguments += $match.Value.Replace('"', '')
    }
    return $arguments
}

function Get-SwitchValue([string[]]$arguments, [string]$switch) {
    foreach ($argument in $arguments) {
        if ($argument.StartsWith("$switch=", [StringComparison]::Ordinal)) {
            return $argument.Substring($switch.Length + 1)
        }
    }
    return $null
}

# Whether a command line is the engine's browser process for the program's data folder: the one
# process of the engine without a --type (its renderers, GPU and utility processes have one), whose
# user data folder is the program's (the engine keeps it in EBWebView inside the folder it is
# given). Paths are compared whole and without regard to case, as Windows compares them.
function Test-EngineBrowserProcess([string]$commandLine, [string]$dataFolder) {
    $arguments = @(Split-CommandLine $commandLine)
    if ($null -ne (Get-SwitchValue $arguments '--type')) { return $false }
    $folder = Get-SwitchValue $arguments '--user-data-dir'
    if ($null -eq $folder) { return $false }
    $folder = $folder.TrimEnd('\')
    $own = $dataFolder.TrimEnd('\')
    return [string]::Equals($folder, $own, [StringComparison]::OrdinalIgnoreCase) -or
           [string]::Equals($folder, "$own\EBWebView", [StringComparison]::OrdinalIgnoreCase)
}

# The kind of an engine process ('renderer', 'gpu-process', ...), '' for the browser process.
function Get-ProcessType([string]$commandLine) {
    $type = Get-SwitchValue @(Split-CommandLine $commandLine) '--type'
    if ($null -eq $type) { return '' }
    return $type
}

# The program's browser arguments that a command line lacks. Feature lists are compared feature by
# feature: the engine joins its own features into the list it is given.
function Find-MissingBrowserArguments([string]$commandLine, [string]$wanted) {
    $present = @(Split-CommandLine $commandLine)
    $missing = @()
    foreach ($argument in @(Split-CommandLine $wanted)) {
        if ($argument -match '^(--(?:enable|disable)-features)=(.*)$') {
            $switch = $Matches[1]
            $features = @()
            foreach ($have in $present) {
                if ($have.StartsWith("$switch=", [StringComparison]::Ordinal)) {
                    $features += $have.Substring($switch.Length + 1).Split(',')
                }
            }
            foreach ($feature in $Matches[2].Split(',')) {
                if ($features -cnotcontains $feature) { $missing += "$switch=$feature" }
            }
        } elseif ($present -cnotcontains $argument) {
            $missing += $argument
        }
    }
    return $missing
}
