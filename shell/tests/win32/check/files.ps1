# The saves' files for check-on-windows.ps1: the ones given to the page, the ones expected back, and
# how a landed one is read.

# The name a download takes when `name` is taken n - 1 times over: "Key.sav", 1 -> "Key (1).sav".
function Get-NumberedName([string]$name, [int]$n) {
    $dot = $name.LastIndexOf('.')
    if ($dot -le 0) { return "$name ($n)" }
    return $name.Substring(0, $dot) + " ($n)" + $name.Substring($dot)
}

# `length` bytes in a pattern, so that a shifted or cut copy shows.
function New-Fixture([int]$length, [int]$seed) {
    $bytes = New-Object byte[] $length
    for ($i = 0; $i -lt $length; $i++) { $bytes[$i] = [byte](($i * 7 + $seed) % 251 + 1) }
    return ,$bytes
}

# A copy of `bytes` with 32-bit little-endian `fields` (offset -> value) written in.
function Set-Fields([byte[]]$bytes, [hashtable]$fields) {
    $copy = [byte[]]$bytes.Clone()
    foreach ($offset in $fields.Keys) { [BitConverter]::GetBytes([int]$fields[$offset]).CopyTo($copy, [int]$offset) }
    return ,$copy
}

# What the page writes when it saves `bytes` of a Key.sav ('sav') or a user.dat ('dat') with these
# money and level: the two fields set, the rest as loaded.
function Get-EditedSave([byte[]]$bytes, [string]$kind, [int]$money, [int]$level) {
    if ($kind -eq 'sav') { return ,(Set-Fields $bytes @{ 0x148 = $money; 0x2B0 = $level }) }
    return ,(Set-Fields $bytes @{ 0x10 = $money; 0x0C = $level })
}

function Test-SameBytes([byte[]]$one, [byte[]]$other) {
    return [Convert]::ToBase64String($one) -eq [Convert]::ToBase64String($other)
}

# A file as it is first seen under its name: read at once, since a file must be whole before it
# takes its final name. A moment's sharing conflict with its writer is waited out.
function Read-Landed([string]$path) {
    for ($try = 0; ; $try++) {
        try {
            $stream = New-Object System.IO.FileStream $path, 'Open', 'Read', 'ReadWrite, Delete'
            try {
                $bytes = New-Object byte[] $stream.Length
                $read = 0
                while ($read -lt $bytes.Length) {
                    $n = $stream.Read($bytes, $read, $bytes.Length - $read)
                    if ($n -le 0) { break }
                    $read += $n
                }
                return ,$bytes
            } finally {
                $stream.Dispose()
            }
        } catch {
            if ($try -ge 20 -or -not ($_.Exception.GetBaseException() -is [System.IO.IOException])) { throw }
            Start-Sleep -Milliseconds 100
        }
    }
}
