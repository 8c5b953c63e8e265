# The program's window as the screen and user32 show it, for check-on-windows.ps1: its start as a
# shortcut set to "Minimized" starts it, the foreground and the keyboard, its pictures, and its
# notice bar's words.

Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition @'
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

public static class CheckWindow {
    [StructLayout(LayoutKind.Sequential)]
    public struct Rect { public int Left, Top, Right, Bottom; }
    [StructLayout(LayoutKind.Sequential)]
    public struct Point { public int X, Y; }

    [DllImport("user32.dll")] public static extern bool SetProcessDPIAware();
    [DllImport("user32.dll")] public static extern bool ShowWindow(IntPtr window, int command);
    [DllImport("user32.dll")] public static extern bool IsIconic(IntPtr window);
    [DllImport("user32.dll")] public static extern bool IsWindowVisible(IntPtr window);
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr window);
    [DllImport("user32.dll")] public static extern bool GetClientRect(IntPtr window, out Rect rect);
    [DllImport("user32.dll")] public static extern bool ClientToScreen(IntPtr window, ref Point point);
    [DllImport("user32.dll")] public static extern bool SetCursorPos(int x, int y);
    [DllImport("user32.dll")] public static extern IntPtr GetForegroundWindow();
    [DllImport("user32.dll")] public static extern bool GetWindowRect(IntPtr window, out Rect rect);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)]
    public static extern IntPtr FindWindowExW(IntPtr parent, IntPtr after, string className, string title);

    [DllImport("user32.dll")] static extern bool IsChild(IntPtr parent, IntPtr window);
    [DllImport("user32.dll")] static extern uint GetWindowThreadProcessId(IntPtr window, out uint process);
    [DllImport("user32.dll")] static extern bool GetGUIThreadInfo(uint thread, ref GuiThreadInfo info);
    [DllImport("user32.dll")] static extern void mouse_event(uint flags, int x, int y, uint data, UIntPtr extra);
    [DllImport("user32.dll")] static extern void keybd_event(byte key, byte scan, uint flags, UIntPtr extra);
    [StructLayout(LayoutKind.Sequential)]
    struct GuiThreadInfo {
        public int Size;
        public int Flags;
        public IntPtr Active, Focus, Capture, MenuOwner, MoveSize, Caret;
        public Rect CaretRect;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    struct StartupInfo {
        public int Size;
        public string Reserved, Desktop, Title;
        public int X, Y, Width, Height, Columns, Rows, Fill, Flags;
        public short ShowWindow, Reserved2;
        public IntPtr Reserved3, Input, Output, Error;
    }
    [StructLayout(LayoutKind.Sequential)]
    struct ProcessInformation { public IntPtr Process, Thread; public int ProcessId, ThreadId; }
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    static extern bool CreateProcessW(string application, StringBuilder commandLine, IntPtr processAttributes,
                                      IntPtr threadAttributes, bool inheritHandles, uint flags, IntPtr environment,
                                      string directory, ref StartupInfo startup, out ProcessInformation started);
    [DllImport("kernel32.dll")] static extern bool CloseHandle(IntPtr handle);

    const int STARTF_USESHOWWINDOW = 0x1;
    const short SW_SHOWMINNOACTIVE = 7;
    const uint MOUSEEVENTF_LEFTDOWN = 0x2;
    const uint MOUSEEVENTF_LEFTUP = 0x4;
    const byte VK_SHIFT = 0x10;
    const uint KEYEVENTF_KEYUP = 0x2;

    // A press of Shift, as the user's, for whatever has the keyboard: a key that changes nothing on
    // the page, and that the page must still take.
    public static void PressShift() {
        keybd_event(VK_SHIFT, 0, 0, UIntPtr.Zero);
        keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, UIntPtr.Zero);
    }

    // Starts `path` as Explorer starts a shortcut set to "Minimized": minimized, and without
    // taking the foreground (SW_SHOWMINNOACTIVE; PowerShell's minimized start asks for
    // SW_SHOWMINIMIZED, which activates). The process's id.
    public static int StartMinimizedNotActive(string path, string directory) {
        StartupInfo startup = new StartupInfo();
        startup.Size = Marshal.SizeOf(typeof(StartupInfo));
        startup.Flags = STARTF_USESHOWWINDOW;
        startup.ShowWindow = SW_SHOWMINNOACTIVE;
        ProcessInformation started;
        if (!CreateProcessW(path, new StringBuilder("\"" + path + "\""), IntPtr.Zero, IntPtr.Zero, false, 0,
                            IntPtr.Zero, directory, ref startup, out started)) {
            throw new System.ComponentModel.Win32Exception(Marshal.GetLastWin32Error());
        }
        CloseHandle(started.Thread);
        CloseHandle(started.Process);
        return started.ProcessId;
    }

    // A click of the left button on the window's title bar, as the user brings a window to the
    // front: real input, which the system lets activate a window, unlike SetForegroundWindow from
    // a program in the background.
    public static void ClickTitleBar(IntPtr window) {
        Rect outer;
        GetWindowRect(window, out outer);
        Point client = new Point();
        ClientToScreen(window, ref client);
        SetCursorPos((outer.Left + outer.Right) / 2, (outer.Top + client.Y) / 2);
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, UIntPtr.Zero);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, UIntPtr.Zero);
    }

    // Whether the keyboard focus of the window's thread is in the page: in a window inside it that
    // belongs to the engine's processes, not to the program (its own window, the notice bar and
    // the bar's buttons are the program's).
    public static bool KeyboardInPage(IntPtr window) {
        uint program;
        uint thread = GetWindowThreadProcessId(window, out program);
        GuiThreadInfo info = new GuiThreadInfo();
        info.Size = Marshal.SizeOf(typeof(GuiThreadInfo));
        if (thread == 0 || !GetGUIThreadInfo(thread, ref info) || info.Focus == IntPtr.Zero) return false;
        uint owner;
        GetWindowThreadProcessId(info.Focus, out owner);
        return IsChild(window, info.Focus) && owner != program;
    }

    [DllImport("user32.dll", CharSet = CharSet.Unicode)]
    static extern IntPtr SendMessageTimeoutW(IntPtr window, uint message, IntPtr wparam, IntPtr lparam,
                                             uint flags, uint milliseconds, out IntPtr result);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)]
    static extern IntPtr SendMessageTimeoutW(IntPtr window, uint message, IntPtr wparam, StringBuilder lparam,
                                             uint flags, uint milliseconds, out IntPtr result);
    delegate bool ChildVisitor(IntPtr window, IntPtr data);
    [DllImport("user32.dll")]
    static extern bool EnumChildWindows(IntPtr parent, ChildVisitor visitor, IntPtr data);

    const uint WM_NULL = 0x0000;
    const uint WM_GETTEXT = 0x000D;
    const uint WM_GETTEXTLENGTH = 0x000E;
    const uint SMTO_ABORTIFHUNG = 0x0002;

    // Whether the window's thread takes a message within the time: a program that does not is hung.
    public static bool Answers(IntPtr window, uint milliseconds) {
        IntPtr result;
        return SendMessageTimeoutW(window, WM_NULL, IntPtr.Zero, IntPtr.Zero, SMTO_ABORTIFHUNG,
                                   milliseconds, out result) != IntPtr.Zero;
    }

    // The text of another process's window. GetWindowText reads only captions there, and a child
    // window has none; the message is answered by the window's own thread. Null when it does not
    // answer in time.
    public static string TextOf(IntPtr window, uint milliseconds) {
        IntPtr length;
        if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, IntPtr.Zero, IntPtr.Zero, SMTO_ABORTIFHUNG,
                                milliseconds, out length) == IntPtr.Zero) {
            return null;
        }
        StringBuilder text = new StringBuilder(length.ToInt32() + 1);
        IntPtr copied;
        if (SendMessageTimeoutW(window, WM_GETTEXT, new IntPtr(text.Capacity), text, SMTO_ABORTIFHUNG,
                                milliseconds, out copied) == IntPtr.Zero) {
            return null;
        }
        return text.ToString();
    }

    public static IntPtr[] ChildrenOf(IntPtr parent) {
        List<IntPtr> found = new List<IntPtr>();
        EnumChildWindows(parent, delegate(IntPtr window, IntPtr data) { found.Add(window); return true; },
                         IntPtr.Zero);
        return found.ToArray();
    }
}
'@

# The share of `colours` (ARGB) that are white or nearly so, as the engine paints a web view that
# has nothing of the page yet. The page's own lightest colour, its text, stays below.
function Get-WhiteShare([int[]]$colours) {
    if ($colours.Count -eq 0) { return 0.0 }
    $white = 0
    foreach ($colour in $colours) {
        $r = ($colour -shr 16) -band 0xFF
        $g = ($colour -shr 8) -band 0xFF
        $b = $colour -band 0xFF
        if ($r -ge 0xF5 -and $g -ge 0xF5 -and $b -ge 0xF5) { $white++ }
    }
    return $white / $colours.Count
}

# Whether `text` holds every one of `parts`, exactly as written.
function Test-TextHasAll([string]$text, [string[]]$parts) {
    foreach ($part in $parts) {
        if ($text.IndexOf($part, [StringComparison]::Ordinal) -lt 0) { return $false }
    }
    return $true
}

# The window's client area as it is on the screen: a bitmap, or $null while it has no area.
function Get-ClientPicture([IntPtr]$window) {
    $client = New-Object CheckWindow+Rect
    $null = [CheckWindow]::GetClientRect($window, [ref]$client)
    $corner = New-Object CheckWindow+Point
    $null = [CheckWindow]::ClientToScreen($window, [ref]$corner)
    $width = $client.Right - $client.Left
    $height = $client.Bottom - $client.Top
    if ($width -le 0 -or $height -le 0) { return $null }
    $picture = New-Object System.Drawing.Bitmap $width, $height
    $canvas = [System.Drawing.Graphics]::FromImage($picture)
    try { $canvas.CopyFromScreen($corner.X, $corner.Y, 0, 0, $picture.Size) } finally { $canvas.Dispose() }
    return $picture
}

# 24 x 18 points spread over the picture.
function Get-Samples($picture) {
    $colours = New-Object System.Collections.Generic.List[int]
    for ($i = 0; $i -lt 24; $i++) {
        for ($j = 0; $j -lt 18; $j++) {
            $x = [int](($i + 0.5) * $picture.Width / 24)
            $y = [int](($j + 0.5) * $picture.Height / 18)
            $colours.Add($picture.GetPixel($x, $y).ToArgb())
        }
    }
    return ,$colours.ToArray()
}

# Whether the points show more than a plain background, as the painted page does.
function Test-Painted([int[]]$colours) {
    return @($colours | Select-Object -Unique).Count -gt 10
}

# The window's client area into a PNG file; whether it showed the painted page.
function Save-Picture([IntPtr]$window, [string]$path) {
    $picture = Get-ClientPicture $window
    if ($null -eq $picture) { return $false }
    try {
        $picture.Save($path, [System.Drawing.Imaging.ImageFormat]::Png)
        return Test-Painted (Get-Samples $picture)
    } finally {
        $picture.Dispose()
    }
}

# Takes pictures of the window as fast as they come until the page has painted (and a second more)
# or `seconds` have passed: how many there were, and how many showed a white area, as a web view
# shows before its page paints unless its default background is set. The first white one is kept
# at `whitePath`.
function Watch-WhiteFrames([IntPtr]$window, [double]$seconds, [string]$whitePath) {
    $frames = 0
    $white = 0
    $deadline = (Get-Date).AddSeconds($seconds)
    $paintedAt = $null
    while ((Get-Date) -lt $deadline -and ($null -eq $paintedAt -or (Get-Date) -lt $paintedAt.AddSeconds(1))) {
        $picture = Get-ClientPicture $window
        if ($null -eq $picture) { Start-Sleep -Milliseconds 50; continue }
        try {
            $colours = Get-Samples $picture
            $frames++
            if ((Get-WhiteShare $colours) -ge 0.25) {
                if ($white -eq 0) { $picture.Save($whitePath, [System.Drawing.Imaging.ImageFormat]::Png) }
                $white++
            }
            if ($null -eq $paintedAt -and (Test-Painted $colours)) { $paintedAt = Get-Date }
        } finally {
            $picture.Dispose()
        }
    }
    return [pscustomobject]@{ Frames = $frames; White = $white; Painted = $null -ne $paintedAt }
}

# The notice bar, a child window of class `barClass`: whether it shows, and its words with those of
# any control on it.
function Get-Bar([IntPtr]$window, [string]$barClass) {
    $bar = [CheckWindow]::FindWindowExW($window, [IntPtr]::Zero, $barClass, $null)
    if ($bar -eq [IntPtr]::Zero) { return [pscustomobject]@{ Exists = $false; Shown = $false; Text = '' } }
    $words = @([CheckWindow]::TextOf($bar, 5000))
    foreach ($child in [CheckWindow]::ChildrenOf($bar)) { $words += [CheckWindow]::TextOf($child, 5000) }
    $text = (@($words | Where-Object { $_ }) -join ' ')
    return [pscustomobject]@{ Exists = $true; Shown = [CheckWindow]::IsWindowVisible($bar); Text = $text }
}

# Waits until the bar shows words that `accept` takes; the bar as last seen.
function Wait-Bar([IntPtr]$window, [string]$barClass, [scriptblock]$accept, [double]$seconds) {
    $deadline = (Get-Date).AddSeconds($seconds)
    while ($true) {
        $bar = Get-Bar $window $barClass
        if ($bar.Shown -and (& $accept $bar.Text)) { return $bar }
        if ((Get-Date) -ge $deadline) { return $bar }
        Start-Sleep -Milliseconds 250
    }
}

function Format-Bar($bar) {
    if (-not $bar.Exists) { return 'there is no notice bar' }
    if (-not $bar.Shown) { return 'the bar is hidden' }
    return "the bar says: $($bar.Text)"
}
