// What the tests of the page in the real program share: fixture files, the page opened in the
// test driver, and real clicks on its elements.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tansy::test {

// In one read: the large saves are hundreds of MiB.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Deterministic noise, so every field of a fixture holds some other value.
std::string noise(std::size_t size, std::uint32_t seed);
std::int32_t read_i32(const std::string& bytes, std::size_t offset);
void write_i32(std::string& bytes, std::size_t offset, std::int32_t value);
std::set<std::string> names_in(const std::filesystem::path& folder);

// A file system of its own over a folder, for one test: read-only, or small enough to fill.
class Tmpfs {
  public:
    Tmpfs(const std::filesystem::path& at, const std::string& options, unsigned long flags = 0);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return m_mounted; }
    std::string why_not() const;

  private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    int m_error = 0;
};

// Fills the file system that holds `folder`.
void fill_file_system(const std::filesystem::path& folder);

// The program with the page, a private display and home, and the two saves to load.
class PageTest : public testing::Test {
  protected:
    void SetUp() override;

    std::filesystem::path saves() const { return env.home.path() / "saves"; }
    XWindow open(Driver& driver);
    // A real click in the middle of the element the selector names.
    void click(Driver& driver, XWindow window, std::string_view selector, unsigned button = 1);
    void wait_for(Driver& driver, std::string_view condition);
    void choose_through_the_file_input(Driver& driver, XWindow window,
                                       const std::vector<std::filesystem::path>& files);
    // Drags `files` from another program (a file manager's stand-in) onto the drop zone and lets
    // go there; fails the test when the page never saw the drag arrive.
    void drop_onto_the_page(Driver& driver, XWindow window,
                            const std::vector<std::filesystem::path>& files);
    // Waits until `name` in the download folder holds exactly `bytes`.
    bool downloaded(const std::string& name, const std::string& bytes);
    // Waits until the bar shows a save's progress, the sign that the save is running.
    void wait_for_progress(Driver& driver);

    VirtualDisplay display;
    ProgramEnv env{display};
    XClient x{display.name()};
    const std::string key_sav = noise(800, 7);
    const std::string user_dat = noise(32, 11);
};

}  // namespace tansy::test
