/*
 * Builds fixture files, mounts and fills small file systems, and drives the page with real X
 * pointer input. Page helpers ask the page through the driver for a position inside its viewport,
 * add the window's origin, and click or drag there. Results are then polled for, since the page
 * and the program work in other processes. A test opens the page first, as the other helpers need
 * the window that returns.
 */
#include "page_fixture.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tansy::test {

namespace fs = std::filesystem;

// Opens at the end so that the position gives the size for a single allocation. A file that can't
// be opened reads as empty, which lets callers poll for one that doesn't exist yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the low bits
        // repeat after short periods. Seed 7 becomes 1025555898, whose top byte is 61.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::int32_t read_i32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Little-endian: the bytes FE FF FF FF give -2. Without the cast to an unsigned byte, a
    // negative char would overwrite the higher bits. The caller keeps offset + 3 inside the
    // string.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return static_cast<std::int32_t>(value);
}

void write_i32(std::string& bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
}

// A missing folder gives the same empty set as an empty one.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

Tmpfs::Tmpfs(const fs::path& at, const std::string& options, unsigned long flags) : m_at(at) {
    fs::create_directories(at);
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
    // Read straight after the mount, before another call can change errno.
    m_error = m_mounted ? 0 : errno;
}

Tmpfs::~Tmpfs() {
    // Detaches even while files on it are still open.
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
}

std::string Tmpfs::why_not() const {
    return std::strerror(m_error);
}

void fill_file_system(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Flushing each block brings a full disk to light here instead of leaving it in the stream's
    // buffer. The filler stays, so the space remains taken.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
}

void PageTest::SetUp() {
    fs::create_directories(saves());
    write_file(saves() / "Key.sav", key_sav);
    write_file(saves() / "user.dat", user_dat);
}

XWindow PageTest::open(Driver& driver) {
    driver.wait_load();
    const auto window = x.wait_window(driver.process().pid());
    EXPECT_TRUE(window);
    return window.value_or(0);
}

// The selector is pasted between single quotes, so it can't contain one. Scrolling comes first,
// since the rectangle is relative to the viewport: left 100, width 50 and a window at 300 click at
// 425.
void PageTest::click(Driver& driver, XWindow window, std::string_view selector, unsigned button) {
    const nlohmann::json rect = driver.js(
        "const e = document.querySelector('" + std::string(selector) +
        "'); e.scrollIntoView({block: 'center'});"
        "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    const Geometry origin = x.geometry(window);
    x.click(origin.x + static_cast<int>(rect[0].get<double>()),
            origin.y + static_cast<int>(rect[1].get<double>()), button);
}

void PageTest::wait_for(Driver& driver, std::string_view condition) {
    const std::string body = "return " + std::string(condition) + ";";
    // Only a boolean true ends the wait, so the condition must be a comparison or a call that
    // yields one.
    EXPECT_TRUE(eventually([&] { return driver.js(body) == true; }, 30s)) << condition;
}

void PageTest::choose_through_the_file_input(Driver& driver, XWindow window,
                                             const std::vector<fs::path>& files) {
    nlohmann::json paths = nlohmann::json::array();
    for (const fs::path& file : files) paths.push_back(file.string());
    // The answer is handed over before the click that opens the chooser. A failed assertion leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(driver.send("choose " + paths.dump()).ok);
    click(driver, window, "#dropZone");
    wait_for(driver, "document.getElementById('editorSection').classList.contains('visible')");
}

void PageTest::drop_onto_the_page(Driver& driver, XWindow window,
                                  const std::vector<fs::path>& files) {
    std::vector<std::string> argv{drag_source_path().string()};
    for (const fs::path& file : files) argv.push_back(file.string());
    Process source(argv, env.vars);
    ASSERT_EQ(source.read_line(60s), "ready") << source.stderr_text();
    const auto source_window = x.wait_window(source.pid());
    ASSERT_TRUE(source_window);
    // Puts the source window where the drag's fixed starting point, 1000,100, falls on it.
    x.move(*source_window, 900, 0);

    const nlohmann::json zone = driver.js(
        "const r = document.getElementById('dropZone').getBoundingClientRect();"
        "return [r.x + r.width / 2, r.y + r.height / 2];");
    const Geometry origin = x.geometry(window);
    ASSERT_TRUE(x.drag(
        1000, 100, origin.x + static_cast<int>(zone[0].get<double>()),
        origin.y + static_cast<int>(zone[1].get<double>()),
        [&] { return source.stderr_text().find("drag began") != std::string::npos; },
        [&] {
            return driver.js(
                       "return document.getElementById('dropZone').classList"
                       ".contains('drag');") == true;
        }))
        << "the page never saw the drag; the source said: " << source.stderr_text();
    // The drop is the target's once the source has seen the drag end.
    EXPECT_TRUE(eventually(
        [&] { return source.stderr_text().find("drag ended") != std::string::npos; }, 30s))
        << source.stderr_text();
}

bool PageTest::downloaded(const std::string& name, const std::string& bytes) {
    // Compares the whole content, so a file still being written keeps the wait going.
    return eventually([&] { return read_file(env.downloads() / name) == bytes; }, 30s);
}

void PageTest::wait_for_progress(Driver& driver) {
    nlohmann::json notices;
    ASSERT_TRUE(eventually(
        [&] {
            notices = driver.send("notices").value;
            for (const auto& message : notices["messages"]) {
                if (message["kind"] == "progress") return true;
            }
            return false;
        },
        60s))
        << notices;
}

}  // namespace tansy::test
