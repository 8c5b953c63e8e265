// The Windows host made with its real window and message loop, and the engine's recording double
// in place of WebView2: the window, the web view's creation and settings, serving the page, and
// the failures of start-up.
#include "environment_options.hpp"
#include "host_harness.hpp"
#include "startup.hpp"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#ifndef TANSY_PAGE_FILE
#error "the build passes the page file's path as TANSY_PAGE_FILE"
#endif

namespace tansy::win32::testing {
namespace {

// Reads the page file whole and in binary, so the bytes can be compared exactly with a response
// body. A file that cannot be opened gives an empty string rather than an error, so the caller
// must check for that before it compares anything.
std::string page_file() {
    // Wine reaches the build machine's files through drive Z:.
    std::string path = TANSY_PAGE_FILE;
    // An absolute Unix path such as /src/page.html becomes Z:/src/page.html; a path that already
    // starts with a drive letter is left as it is.
    if (path.starts_with('/')) path = "Z:" + path;
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
// The shell allocates the path, so it is received through `path.put()` and copied into a string of
// its own before `path` goes out of scope. The check is an EXPECT because gtest's ASSERT macros
// can only be used in functions that return void.
std::wstring local_app_data() {
    CoTaskString path;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, path.put()), S_OK);
    return std::wstring(path.view());
}
// The icon's colour pixels, 32 bits each in the system's blue, green, red, alpha order.
std::vector<std::uint8_t> icon_pixels(HICON icon) {
    ICONINFO info{};
    // No icon gives an empty vector, which cannot equal the full pixel array of `icon_bgra`, so a
    // window without an icon fails the comparison instead of crashing the test.
    if (!icon || !GetIconInfo(icon, &info)) return {};
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = WindowIcon::kWidth;
    // A negative height asks GetDIBits for rows from the top down. With a positive one the bottom
    // row would come first and the icon would compare upside down.
    format.bmiHeader.biHeight = -WindowIcon::kHeight;
    format.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, each row is already a multiple of four bytes, so the rows follow one
    // another without padding.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(WindowIcon::kBytes);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, info.hbmColor, 0, WindowIcon::kHeight, pixels.data(), &format,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GetIconInfo makes new copies of both bitmaps, which the caller must delete. The icon itself
    // stays with its owner.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}
// The colour `window` paints its background in, before anything is drawn over it.
COLORREF background_of(HWND window) {
    // Has the window erase its background into a small bitmap in memory, so the result does not
    // depend on what is visible on the screen or on what lies over the window.
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    // The bitmap is made to match the window's device context, not the memory one: a new memory
    // context holds a monochrome bitmap, and a bitmap compatible with that would lose the colour.
    HBITMAP canvas = CreateCompatibleBitmap(screen, 8, 8);
    const HGDIOBJ previous = SelectObject(memory, canvas);
    RECT all{0, 0, 8, 8};
    // The canvas starts grey, so a window that ignores WM_ERASEBKGND gives back grey and not a
    // leftover value that might pass for its background.
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
    const COLORREF colour = GetPixel(memory, 4, 4);
    // The bitmap must be out of the device context before it is deleted, since GDI does not delete
    // a bitmap that is still selected.
    SelectObject(memory, previous);
    DeleteObject(canvas);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return colour;
}
// Puts the program's icon in the byte order that `icon_pixels` reads back. Only the first and
// third bytes of each pixel change places: 10 20 30 FF becomes 30 20 10 FF, with green and alpha
// left alone.
std::vector<std::uint8_t> icon_bgra() {
    const std::span<const std::uint8_t, WindowIcon::kBytes> rgba = default_icon_rgba();
    std::vector<std::uint8_t> bgra(rgba.begin(), rgba.end());
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return bgra;
}

TEST(WebViewHost, MakesTheWebViewInOrderWithTheConfiguredSettings) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state), 0);

    // The order matters as well as the calls, and repeated entries count. The settings, handlers,
    // document scripts and resource filters all stand before Navigate, because a script added
    // later would miss the first document and a filter added later could miss its requests.
    const Log expected = {
        "CreateCoreWebView2EnvironmentWithOptions",
        "CreateCoreWebView2ControllerOptions",
        "CreateCoreWebView2ControllerWithOptions",
        "get_CoreWebView2",
        "get_Profile",
        "put_PreferredColorScheme(LIGHT)",
        "SetPermissionState(" +
            std::to_string(COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS) +
            ", http://tansy.localhost, " + std::to_string(COREWEBVIEW2_PERMISSION_STATE_ALLOW) +
            ")",
        "get_Settings",
        "put_IsStatusBarEnabled(FALSE)",
        "put_AreDefaultContextMenusEnabled(TRUE)",
        "put_IsZoomControlEnabled(FALSE)",
        "put_AreDevToolsEnabled(FALSE)",
        "put_IsScriptEnabled(TRUE)",
        "put_IsGeneralAutofillEnabled(TRUE)",
        "put_IsPinchZoomEnabled(FALSE)",
        "put_IsSwipeNavigationEnabled(FALSE)",
        "put_IsNonClientRegionSupportEnabled(TRUE)",
        "add_WindowCloseRequested",
        "add_ContentLoading",
        "add_NavigationCompleted",
        "add_NewWindowRequested",
        "add_PermissionRequested",
        "add_NavigationStarting",
        "add_FrameNavigationStarting",
        "add_ProcessFailed",
        "add_BrowserProcessExited",
        "AddScriptToExecuteOnDocumentCreated",
        "add_WebMessageReceived",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(http://tansy.*, 0, 0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(https://fonts.googleapis.com/*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(https://fonts.googleapis.com./*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(http://fonts.googleapis.com/*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(http://fonts.googleapis.com./*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(https://fonts.gstatic.com/*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(https://fonts.gstatic.com./*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(http://fonts.gstatic.com/*, 0, "
        "0xFFFFFFFF)",
        "AddWebResourceRequestedFilterWithRequestSourceKinds(http://fonts.gstatic.com./*, 0, "
        "0xFFFFFFFF)",
        "add_WebResourceRequested",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "AddScriptToExecuteOnDocumentCreated",
        "add_WebMessageReceived",
        "add_DownloadStarting",
        "Navigate(http://tansy.localhost/index.html)",
        "put_IsVisible(TRUE)",
        "MoveFocus(PROGRAMMATIC)",
        "add_GotFocus",
        "add_LostFocus",
        "add_MoveFocusRequested",
        "add_ContainsFullScreenElementChanged",
    };
    Log made = without_following(state->log);
    // What the window's messages add after creation (focus, the closing) is not creation.
    ASSERT_GE(made.size(), expected.size());
    // The size check above makes this a cut and never an extension; a shorter log would otherwise
    // be filled up with empty strings and fail with a less useful message.
    made.resize(expected.size());
    EXPECT_EQ(made, expected);
    // The cut copy no longer holds the end of the log, so the closing is checked on a fresh one:
    // nothing may be recorded after the engine is told to close.
    EXPECT_EQ(without_following(state->log).back(), "Close");
}

TEST(WebViewHost, MakesTheEnvironmentWithItsOptions) {
    const auto state = std::make_shared<EngineState>();
    const ShellContext context = build_shell_context();
    const std::wstring data_folder =
        local_app_data() + L"\\" + widen(context.config.identity.identifier);
    // Clears an empty folder left by an earlier run, so that the check further down sees one made
    // by this run. RemoveDirectoryW does not remove a folder with anything in it, and the result
    // is ignored because the folder may well not exist yet.
    RemoveDirectoryW(data_folder.c_str());
    EXPECT_EQ(run_with_double(state), 0);

    EXPECT_EQ(state->browser_arguments,
              L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
              L" --autoplay-policy=no-user-gesture-required");
    // The two switches are counted apart: 62 characters for the first, and 43 for the second with
    // the space that separates them, 105 in all.
    EXPECT_EQ(state->browser_arguments.size(), 62u + 43u);
    EXPECT_TRUE(state->browser_folder.empty());
    // Whether a folder was passed at all is checked before its value, and the test stops here if
    // none was.
    ASSERT_TRUE(state->data_folder_given);
    EXPECT_EQ(state->data_folder, data_folder);
    const DWORD attributes = GetFileAttributesW(data_folder.c_str());
    // This check is needed beside the next one: INVALID_FILE_ATTRIBUTES has every bit set, so a
    // missing folder would pass the directory test on its own.
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(state->browser_extensions, FALSE);
    EXPECT_EQ(state->target_version, L"144.0.3719.77");

    wchar_t language[LOCALE_NAME_MAX_LENGTH] = {};
    // The returned length includes the terminating null. Zero is a failure and 1 would be an empty
    // name, so only a value above 1 means that there is a language to compare with.
    ASSERT_GT(LCIDToLocaleName(GetUserDefaultUILanguage(), language, LOCALE_NAME_MAX_LENGTH,
                               LOCALE_ALLOW_NEUTRAL_NAMES),
              1);
    EXPECT_EQ(state->language, language);
}

TEST(WebViewHost, AnswersPageRequestsFromThePageStore) {
    const std::string page = page_file();
    // An empty page would let empty responses pass every comparison below, so the test stops if
    // the file could not be read.
    ASSERT_FALSE(page.empty());
    const auto state = std::make_shared<EngineState>();
    // Path, query, fragment, host and method vary, yet each request must get the same page with
    // status 200. Even a path that names nothing in the store is answered with the page and not
    // with a 404.
    const std::vector<std::pair<std::wstring, std::wstring>> requests = {
        {L"http://tansy.localhost/index.html", L"GET"},
        {L"http://tansy.localhost/", L"GET"},
        {L"http://tansy.localhost/missing?x=1#top", L"GET"},
        {L"http://tansy.example/other", L"POST"},
    };
    EXPECT_EQ(run_with_double(
                  state,
                  [&](HWND, HWND, Events& events) {
                      for (const auto& [uri, method] : requests) {
                          const std::optional<Response> response = events.request(uri, method);
                          // Must be an ASSERT, since the lines below dereference the response. It
                          // leaves only the lambda, and the program then still runs to its end.
                          ASSERT_TRUE(response) << narrow(uri);
                          EXPECT_EQ(response->status, 200) << narrow(uri);
                          EXPECT_EQ(response->reason, L"OK");
                          // The headers are compared as one string, so their order and the line
                          // break after the last one are part of what is checked.
                          EXPECT_EQ(response->headers,
                                    L"Access-Control-Allow-Origin: http://tansy.localhost\r\n"
                                    L"Content-Type: text/html\r\n");
                          // Compared inside EXPECT_TRUE so that a mismatch prints the address and
                          // not two whole pages.
                          EXPECT_TRUE(response->body == page) << narrow(uri);
                      }
                  }),
              0);
}

TEST(WebViewHost, OpensTheMainWindowAsConfigured) {
    const auto state = std::make_shared<EngineState>();
    EXPECT_EQ(run_with_double(state,
                              [&](HWND main, HWND view, Events&) {
                                  wchar_t title[32] = {};
                                  GetWindowTextW(main, title, 32);
                                  EXPECT_STREQ(title, L"tansy1");
                                  const UINT dpi = GetDpiForWindow(main);
                                  const RECT client = client_rect(main);
                                  // The configured size is in units of 1/96 inch and is scaled to
                                  // the window's DPI: at 120 DPI, 800 x 600 becomes 1000 x 750. A
                                  // client rectangle starts at 0,0, so its right and bottom are
                                  // the width and height.
                                  EXPECT_EQ(client.right, MulDiv(800, dpi, 96));
                                  EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96));
                                  const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
                                  // WS_OVERLAPPEDWINDOW is several bits together, so the masked
                                  // value is compared with the whole set; a test for non-zero
                                  // would pass with only one of them.
                                  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
                                  EXPECT_TRUE(IsWindowVisible(main));
                                  EXPECT_EQ(icon_pixels(reinterpret_cast<HICON>(
                                                SendMessageW(main, WM_GETICON, ICON_BIG, 0))),
                                            icon_bgra());
                                  // Until the page paints, the window shows the page's own
                                  // dark background rather than a white flash.
                                  EXPECT_EQ(background_of(main), RGB(0x1a, 0x08, 0x00));
                                  // The view's window covers the main one, so it must erase in the
                                  // same colour too; a white background there would hide the dark
                                  // one behind it.
                                  EXPECT_EQ(background_of(view), RGB(0x1a, 0x08, 0x00));
                              }),
              0);
}

TEST(WebViewHost, AFaultInAnEventHandlerEndsTheProgramWithItsMessage) {
    const auto state = std::make_shared<EngineState>();
    // Makes the double refuse to create a response, so the fault arises inside the host's own
    // request handler, after start-up has succeeded. That is why the message below has no "Failed
    // to setup app" in front.
    state->response_failure = E_OUTOFMEMORY;
    const auto [code, errors] = run_program(
        state,
        [](HWND, HWND, Events& events) { events.request(L"http://tansy.localhost/index.html"); },
        make_engine(state));
    EXPECT_EQ(code, kExitFatal);
    EXPECT_EQ(errors, "CreateWebResourceResponse failed: 0x8007000E\n");
}

TEST(WebViewHost, CreationFailsWhenTheEngineFails) {
    {
        // Without the runtime nothing of the engine is touched.
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        engine.require_runtime = [] { throw SetupError("the WebView2 Runtime is not installed"); };
        const auto [code, errors] = run_program(state, {}, engine);
        EXPECT_EQ(code, kExitFatal);
        EXPECT_EQ(errors, "Failed to setup app: the WebView2 Runtime is not installed\n");
        // The runtime check comes before any call to the engine, so its exception must leave the
        // log empty.
        EXPECT_TRUE(state->log.empty());
    }
    {
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        engine.create_environment = [](auto...) {
            // ERROR_FILE_NOT_FOUND is 2, which as an HRESULT is 0x80070002, the code expected in
            // the message. Here the runtime check passes and the first engine call is what fails.
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        };
        const auto [code, errors] = run_program(state, {}, engine);
        EXPECT_EQ(code, kExitFatal);
        EXPECT_EQ(errors,
                  "Failed to setup app: CreateCoreWebView2EnvironmentWithOptions failed: "
                  "0x80070002\n");
    }
}

// The user closed the window, or the program was asked to quit, while its web view was first made
// (a first start makes the engine's data, which takes seconds): an end like any other.
TEST(WebViewHost, AnEndWhileTheWebViewIsMadeIsNoFailure) {
    const struct {
        const char* name;
        // Run from inside the call that creates the environment. The main window already exists by
        // then, so the cases can post to it.
        std::function<void(EngineState&)> while_made;
    } cases[] = {
        {"a quit message while the environment is made",
         [](EngineState& state) {
             state.environment_time = 300;
             PostQuitMessage(0);
         }},
        {"the window closed while the environment is made",
         [](EngineState& state) {
             state.environment_time = 300;
             PostMessageW(main_window(), WM_CLOSE, 0, 0);
         }},
        // The engine ends the controller's making with E_ABORT as the window goes.
        {"the window closed while the controller is made",
         [](EngineState& state) {
             // Posted from the engine's queue and not directly, so that the close comes later than
             // in the case above, once this call has returned.
             state.queue.post([] { PostMessageW(main_window(), WM_CLOSE, 0, 0); });
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto state = std::make_shared<EngineState>();
        Engine engine = make_engine(state);
        // `make` takes a copy of the double's function before the assignment replaces it, so the
        // wrapper calls the double and not itself. `each` and `state` are held by reference, which
        // holds good because the engine is used only within this turn of the loop.
        engine.create_environment = [make = engine.create_environment, &each,
                                     &state](auto... args) {
            each.while_made(*state);
            return make(args...);
        };
        bool ready = false;
        const auto made_ready = [&](HWND, HWND, Events&) { ready = true; };
        const auto [code, errors] = run_program(state, made_ready, engine);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(errors, "");
        // The body runs only once the web view is made, so it must not have run at all, even
        // though the exit code is that of a normal end.
        EXPECT_FALSE(ready);
        EXPECT_EQ(main_window(), nullptr);
    }
}

// A web view that fails to be made is made again from a new environment, as the engine's
// documentation asks, a few times; then the failure is final and says in words what it knows.
TEST(WebViewHost, AWebViewThatFailsToBeMadeIsTriedAgain) {
    // ERROR_INVALID_STATE is 5023, or 0x139F, hence the 0x8007139F looked for in the message.
    constexpr HRESULT kOtherSettings = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const struct {
        const char* name;
        // One result for each failed attempt to make the controller, used in order. With two
        // failures the third attempt succeeds, so three environments are made; with three failures
        // there is no fourth attempt.
        std::vector<HRESULT> failures;
        std::size_t environments;
        std::string_view error;  // empty: made
        std::string_view words;
    } cases[] = {
        {"once", {E_FAIL}, 2, "", ""},
        {"twice", {E_FAIL, E_FAIL}, 3, "", ""},
        {"every time",
         {E_FAIL, E_FAIL, E_FAIL},
         3,
         "Failed to setup app: CreateCoreWebView2ControllerWithOptions failed: 0x80004005\n",
         ""},
        // Another copy runs the engine for the same data with other settings: no try can help.
        {"other settings", {kOtherSettings}, 1, "0x8007139F. ", "another copy of tansyfold"},
        {"access denied",
         {E_ACCESSDENIED, E_ACCESSDENIED, E_ACCESSDENIED},
         3,
         "0x80070005. ",
         "started as administrator under another user's account"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto state = std::make_shared<EngineState>();
        state->controller_failures = each.failures;
        const auto [code, errors] = run_program(state, {}, make_engine(state));
        EXPECT_EQ(count(state->log, "CreateCoreWebView2EnvironmentWithOptions"), each.environments);
        if (each.error.empty()) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(errors, "");
            // Failed attempts end before navigation, so the page is loaded once however many
            // environments were made.
            EXPECT_EQ(count(state->log, "Navigate(http://tansy.localhost/index.html)"), 1u);
            continue;
        }
        EXPECT_EQ(code, kExitFatal);
        EXPECT_NE(errors.find(each.error), std::string::npos) << errors;
        // The error and the words are looked for as parts of the output, not as the whole of it.
        // Searching for an empty string finds it at position 0, so a case without words passes
        // here.
        EXPECT_NE(errors.find(std::string(each.words)), std::string::npos) << errors;
        // The cases with an explanation must also name the data folder, which tells the user which
        // data the message is about.
        if (!each.words.empty()) {
            EXPECT_NE(errors.find(narrow(state->data_folder)), std::string::npos) << errors;
        }
    }
}

// Without a local application data folder the engine would keep its data beside the program,
// where under Program Files the user may not write: the temporary folder stands in, and the
// program says so.
TEST(WebViewHost, TheEnginesDataIsNeverBesideTheProgram) {
    const auto state = std::make_shared<EngineState>();
    Desktop desktop = system_desktop();
    desktop.local_app_data = [] { return std::nullopt; };
    const auto [code, errors] = run_program(state, {}, make_engine(state), desktop);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(state->data_folder_given);
    std::wstring temporary = system_desktop().temporary_folder().value();
    if (temporary.ends_with(L'\\')) temporary.pop_back();
    const std::wstring expected =
        temporary + L"\\" + widen(build_shell_context().config.identity.identifier);
    EXPECT_EQ(state->data_folder, expected);
    // Naming the folder is not enough: it must exist after the run.
    EXPECT_NE(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
    // The exit code is 0 and yet something is written: the change of folder is a warning and does
    // not stop the program.
    EXPECT_EQ(errors,
              "the local application data folder is unknown; the web engine keeps its "
              "data in " +
                  narrow(expected) + " instead\n");
}

// The window keeps inside its monitor's work area: the page at 800 x 600 where that fits, else as
// large as fits (a small laptop's screen at 125 %, say, under its task bar).
TEST(WebViewHost, TheWindowKeepsInsideTheWorkArea) {
    // At 96 DPI the first area has room for the page and its frame. The second is 600 x 450, too
    // small both ways. The third is 964 x 560, wide enough but too short, and its left edge at 60
    // shows that the window respects the area's origin and not only its size.
    const struct {
        const char* name;
        RECT work;
        bool page_as_configured;
    } cases[] = {
        {"room enough", {0, 0, 1024, 768}, true},
        {"too small", {100, 50, 700, 500}, false},
        {"too short, beside a task bar on the left", {60, 0, 1024, 560}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto state = std::make_shared<EngineState>();
        Desktop desktop = system_desktop();
        // Replaces only the work area, whichever window is asked about; the rest of the desktop
        // stays the system's.
        desktop.work_area = [&each](HWND) { return each.work; };
        EXPECT_EQ(run_with_double(
                      state,
                      [&](HWND main, HWND, Events&) {
                          const RECT outer = window_rect(main);
                          EXPECT_GE(outer.left, each.work.left);
                          EXPECT_GE(outer.top, each.work.top);
                          EXPECT_LE(outer.right, each.work.right);
                          EXPECT_LE(outer.bottom, each.work.bottom);
                          const RECT client = client_rect(main);
                          const UINT dpi = GetDpiForWindow(main);
                          if (each.page_as_configured) {
                              EXPECT_EQ(client.right, MulDiv(800, dpi, 96));
                              EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96));
                              return;
                          }
                          // As large as fits: the window fills the work area where the page is cut.
                          const LONG frame_width = (outer.right - outer.left) - client.right;
                          const LONG frame_height = (outer.bottom - outer.top) - client.bottom;
                          // Width is cut only where it has to be. In the second case 600 less the
                          // frame is below 800 and decides; in the third, 964 less an ordinary
                          // frame is more than 800, so at 96 DPI the page keeps its configured
                          // width.
                          EXPECT_EQ(client.right,
                                    std::min<LONG>(MulDiv(800, dpi, 96),
                                                   each.work.right - each.work.left - frame_width));
                          // No minimum is needed for the height, because both remaining areas, 450
                          // and 560 high, are shorter than the configured 600.
                          EXPECT_EQ(client.bottom, each.work.bottom - each.work.top - frame_height);
                          // The web view must have been given the reduced size too, or part of the
                          // page would lie outside the window.
                          EXPECT_TRUE(state->bounds == client);
                      },
                      std::nullopt, SW_SHOWNORMAL, desktop),
                  0);
    }
}

// The missing-runtime dialog's link is opened by the shell, which needs COM on the thread before it
// is asked.
TEST(WebViewHost, TheRuntimeIsAskedForInTheThreadsApartment) {
    const auto state = std::make_shared<EngineState>();
    Engine engine = make_engine(state);
    bool asked = false;
    // Starts as a failure, so that S_OK below can only come from the call made inside the runtime
    // check.
    HRESULT apartment = E_FAIL;
    APTTYPE apartment_type{};
    engine.require_runtime = [&] {
        asked = true;
        APTTYPEQUALIFIER qualifier{};
        // Asked at the very moment the host checks for the runtime, on the same thread.
        // CoGetApartmentType fails where COM has not been initialised, so S_OK shows that the host
        // set it up beforehand.
        apartment = CoGetApartmentType(&apartment_type, &qualifier);
        throw ShownSetupError("the WebView2 Runtime is not installed");
    };
    const auto [code, errors] = run_program(state, {}, engine);
    EXPECT_EQ(code, kExitFatal);
    ASSERT_TRUE(asked);
    EXPECT_EQ(apartment, S_OK);
    // The first single-threaded apartment of a process is reported as the main one and later ones
    // as plain STA, so either answer will do; a multithreaded apartment will not.
    EXPECT_TRUE(apartment_type == APTTYPE_MAINSTA || apartment_type == APTTYPE_STA);
}

}  // namespace
}  // namespace tansy::win32::testing
