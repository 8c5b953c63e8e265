# The program's page driven over the engine's debugging protocol (a websocket per page), for
# check-on-windows.ps1. Every wait has a limit: a page that never answers fails the part that waits
# on it, and the socket is dropped. lint.check_on_windows tries this client on Linux against a
# stand-in socket.

# A field of a message of the protocol, or $null when it has none (strict mode makes a missing
# property an error).
function Get-Field($object, [string]$name) {
    if ($null -eq $object) { return $null }
    $property = $object.PSObject.Properties[$name]
    if ($null -eq $property) { return $null }
    return $property.Value
}

# The program's page among the engine's debugging targets (the answer of /json/list), or $null.
# Windows PowerShell hands a JSON array on as one object: the pipeline unrolls it.
function Select-PageTarget($targets, [string]$origin) {
    foreach ($target in @($targets | ForEach-Object { $_ })) {
        $url = [string](Get-Field $target 'url')
        if ((Get-Field $target 'type') -eq 'page' -and
            ($url -eq $origin -or $url.StartsWith("$origin/", [StringComparison]::OrdinalIgnoreCase))) {
            return $target
        }
    }
    return $null
}

# One message of the protocol: an answer (Id with Result or Error) or an event (Method with Params).
function ConvertFrom-ProtocolMessage([string]$json) {
    $raw = $json | ConvertFrom-Json
    $message = [pscustomobject]@{ Id = $null; Method = $null; Params = $null; Result = $null; Error = $null }
    $id = Get-Field $raw 'id'
    if ($null -ne $id) { $message.Id = [long]$id }
    $message.Method = Get-Field $raw 'method'
    $message.Params = Get-Field $raw 'params'
    $message.Result = Get-Field $raw 'result'
    $refusal = Get-Field $raw 'error'
    if ($null -ne $refusal) {
        $message.Error = [string](Get-Field $refusal 'message')
        if (-not $message.Error) { $message.Error = 'an error without a message' }
    }
    return $message
}

# The value of a Runtime.evaluate answer; a throw when the page's script threw.
function Get-EvaluationValue($result) {
    $thrown = Get-Field $result 'exceptionDetails'
    if ($null -ne $thrown) {
        $text = Get-Field (Get-Field $thrown 'exception') 'description'
        if (-not $text) { $text = Get-Field $thrown 'text' }
        throw "the page's script threw: $text"
    }
    return Get-Field (Get-Field $result 'result') 'value'
}

function New-ProtocolSession($socket) {
    return [pscustomobject]@{
        Socket = $socket
        NextId = 1
        Events = New-Object System.Collections.ArrayList
        Buffer = New-Object byte[] 65536
    }
}

function Wait-Task($session, $task, [double]$seconds, [string]$what) {
    $done = $false
    try {
        $done = $task.Wait([TimeSpan]::FromSeconds([Math]::Max(0, $seconds)))
    } catch {
        $session.Socket.Abort()
        throw "$what failed: $($_.Exception.GetBaseException().Message)"
    }
    if (-not $done) {
        $session.Socket.Abort()
        throw "no $what within $([Math]::Round($seconds, 1)) s"
    }
}

function Send-Protocol($session, [string]$method, [hashtable]$params) {
    $id = $session.NextId
    $session.NextId = $id + 1
    $json = @{ id = $id; method = $method; params = $params } | ConvertTo-Json -Depth 10 -Compress
    $bytes = [System.Text.Encoding]::UTF8.GetBytes($json)
    $task = $session.Socket.SendAsync([System.ArraySegment[byte]]::new($bytes),
        [System.Net.WebSockets.WebSocketMessageType]::Text, $true, [System.Threading.CancellationToken]::None)
    Wait-Task $session $task 10 "sending of $method"
    return $id
}

function Receive-Protocol($session, [double]$seconds) {
    $deadline = [DateTime]::UtcNow.AddSeconds($seconds)
    $message = New-Object System.IO.MemoryStream
    do {
        $task = $session.Socket.ReceiveAsync([System.ArraySegment[byte]]::new($session.Buffer),
            [System.Threading.CancellationToken]::None)
        Wait-Task $session $task ($deadline - [DateTime]::UtcNow).TotalSeconds 'message from the page'
        $received = $task.Result
        if ($received.MessageType -eq [System.Net.WebSockets.WebSocketMessageType]::Close) {
            throw 'the page closed its debugging connection'
        }
        $message.Write($session.Buffer, 0, $received.Count)
    } while (-not $received.EndOfMessage)
    return ConvertFrom-ProtocolMessage ([System.Text.Encoding]::UTF8.GetString($message.ToArray()))
}

# Calls `method` and returns its result; events that come meanwhile are kept for Wait-ProtocolEvent,
# answers to calls nobody waits for are dropped.
function Invoke-Protocol($session, [string]$method, [hashtable]$params = @{}, [double]$seconds = 15) {
    $id = Send-Protocol $session $method $params
    $deadline = [DateTime]::UtcNow.AddSeconds($seconds)
    while ($true) {
        $left = ($deadline - [DateTime]::UtcNow).TotalSeconds
        if ($left -le 0) { throw "no answer to $method within $seconds s" }
        $message = Receive-Protocol $session $left
        if ($message.Id -eq $id) {
            if ($null -ne $message.Error) { throw "the page refused ${method}: $($message.Error)" }
            return $message.Result
        }
        if ($null -ne $message.Method) { $null = $session.Events.Add($message) }
    }
}

function Wait-ProtocolEvent($session, [string]$method, [double]$seconds) {
    $deadline = [DateTime]::UtcNow.AddSeconds($seconds)
    while ($true) {
        for ($i = 0; $i -lt $session.Events.Count; $i++) {
            if ($session.Events[$i].Method -eq $method) {
                $found = $session.Events[$i]
                $session.Events.RemoveAt($i)
                return $found
            }
        }
        $left = ($deadline - [DateTime]::UtcNow).TotalSeconds
        if ($left -le 0) { throw "no $method within $seconds s" }
        $message = Receive-Protocol $session $left
        if ($null -ne $message.Method) { $null = $session.Events.Add($message) }
    }
}

function Invoke-PageScript($session, [string]$expression, [double]$seconds = 15) {
    $result = Invoke-Protocol $session 'Runtime.evaluate' @{
        expression = $expression; awaitPromise = $true; returnByValue = $true; userGesture = $true
    } $seconds
    return Get-EvaluationValue $result
}

function Close-ProtocolSession($session) {
    if ($null -eq $session) { return }
    try { $session.Socket.Dispose() } catch { Write-Host "      (closing the debugging connection: $($_.Exception.Message))" }
}

function Get-FreePort {
    $listener = New-Object System.Net.Sockets.TcpListener ([System.Net.IPAddress]::Loopback), 0
    $listener.Start()
    try { return $listener.LocalEndpoint.Port } finally { $listener.Stop() }
}

function Connect-Page([int]$port, [string]$origin, [double]$seconds = 10) {
    $targets = Invoke-RestMethod -Uri "http://127.0.0.1:$port/json/list" -TimeoutSec ([int][Math]::Ceiling($seconds)) -UseBasicParsing
    $page = Select-PageTarget $targets $origin
    if ($null -eq $page) { throw "the page ($origin) is not among the engine's debugging targets" }
    $session = New-ProtocolSession (New-Object System.Net.WebSockets.ClientWebSocket)
    $task = $session.Socket.ConnectAsync([Uri](Get-Field $page 'webSocketDebuggerUrl'),
        [System.Threading.CancellationToken]::None)
    Wait-Task $session $task $seconds 'connection to the page'
    return $session
}

# A connection to the page once it is served and its script runs; a throw, with the last fault,
# after `seconds`.
function Wait-PageReady([int]$port, [string]$origin, [double]$seconds) {
    $ready = "document.readyState === 'complete' && !!document.getElementById('saveBtn')"
    $deadline = [DateTime]::UtcNow.AddSeconds($seconds)
    $fault = 'nothing answered'
    while ([DateTime]::UtcNow -lt $deadline) {
        $session = $null
        try {
            $session = Connect-Page $port $origin 5
            if (Invoke-PageScript $session $ready 5) { return $session }
            $fault = 'the page was not ready'
        } catch {
            $fault = $_.Exception.Message
        }
        Close-ProtocolSession $session
        Start-Sleep -Milliseconds 500
    }
    throw "the page was not served, or its script did not run, within $seconds s ($fault)"
}

# A real click, as the engine's input takes a mouse's, at the middle of an element's box once
# nothing covers it there (the page's save notice slides over the save control for a while).
function Invoke-ElementClick($session, [string]$id) {
    $where = "(() => { const e = document.getElementById('$id');" +
             " e.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});" +
             " const r = e.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;" +
             " const hit = document.elementFromPoint(x, y);" +
             " return {x: x, y: y, free: !!hit && (hit === e || e.contains(hit))}; })()"
    $deadline = [DateTime]::UtcNow.AddSeconds(10)
    do {
        $box = Invoke-PageScript $session $where
        if (Get-Field $box 'free') { break }
        Start-Sleep -Milliseconds 250
    } while ([DateTime]::UtcNow -lt $deadline)
    if (-not (Get-Field $box 'free')) { throw "something covers #$id where it would be clicked" }
    $x = [double](Get-Field $box 'x')
    $y = [double](Get-Field $box 'y')
    $null = Invoke-Protocol $session 'Input.dispatchMouseEvent' @{ type = 'mouseMoved'; x = $x; y = $y }
    foreach ($type in 'mousePressed', 'mouseReleased') {
        $null = Invoke-Protocol $session 'Input.dispatchMouseEvent' @{
            type = $type; x = $x; y = $y; button = 'left'; buttons = 1; clickCount = 1
        }
    }
}

# Gives the page files as a person gives them: a click on the drop zone opens the chooser, which
# the engine hands to this connection instead of showing it. The chooser's mode ('selectMultiple'
# when it takes several files).
function Open-FilesThroughChooser($session, [string[]]$paths) {
    $null = Invoke-Protocol $session 'Page.enable'
    $null = Invoke-Protocol $session 'Page.setInterceptFileChooserDialog' @{ enabled = $true }
    try {
        Invoke-ElementClick $session 'dropZone'
        $chooser = Wait-ProtocolEvent $session 'Page.fileChooserOpened' 15
        $node = Get-Field $chooser.Params 'backendNodeId'
        if ($null -eq $node) { throw 'the chooser was not opened by the page''s file input' }
        $null = Invoke-Protocol $session 'DOM.setFileInputFiles' @{ files = $paths; backendNodeId = $node }
        return Get-Field $chooser.Params 'mode'
    } finally {
        # Not over a dropped connection, whose fault is the one to tell.
        if ($session.Socket.State -eq [System.Net.WebSockets.WebSocketState]::Open) {
            $null = Invoke-Protocol $session 'Page.setInterceptFileChooserDialog' @{ enabled = $false }
        }
    }
}

# Crashes the page's render process through the protocol: 'crashed' once the engine reports the
# page's target crashed, 'refused: ...' when it will not, 'unconfirmed' when neither comes within
# `seconds`. The connection is closed after.
function Invoke-PageCrash($session, [double]$seconds = 10) {
    $outcome = 'unconfirmed'
    try {
        $crash = Send-Protocol $session 'Page.crash' @{}
        $deadline = [DateTime]::UtcNow.AddSeconds($seconds)
        while ($outcome -eq 'unconfirmed' -and [DateTime]::UtcNow -lt $deadline) {
            $message = Receive-Protocol $session ($deadline - [DateTime]::UtcNow).TotalSeconds
            if ($message.Method -eq 'Inspector.targetCrashed') { $outcome = 'crashed' }
            if ($message.Id -eq $crash -and $null -ne $message.Error) { $outcome = "refused: $($message.Error)" }
        }
    } catch {
        Write-Host "      (the page's connection at the crash: $($_.Exception.Message))"
    }
    Close-ProtocolSession $session
    return $outcome
}
