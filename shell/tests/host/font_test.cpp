// The page's fonts in the real program: the page's requests never leave the program's origin, a
// font address the program does not know gets a 404, and the page looks as it does in Chromium
// with the same font files (tests/page/reference, retaken with the page tests' command), from its
// first paint on.
#include "harness.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace tansy::test {
namespace {

constexpr std::string_view kOrigin = "tansy://localhost/";
// The page's own colour where only the body's background is (the start-up benchmark's point).
constexpr int kBackgroundX = 40;
constexpr int kBackgroundY = 300;

// An image of 0xRRGGBB pixels, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;
};

Image read_png(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) return {};
    Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const auto channel = [&](std::size_t at) { return static_cast<unsigned long>(bytes[at]); };
        image.pixels.push_back((channel(i) << 16) | (channel(i + 1) << 8) | channel(i + 2));
    }
    return image;
}

// The share of the pixels of `area` that differ between two images of the page by more than a
// rendering wobble, with `b` moved by (dx, dy): glyph edges and gradients move by a few steps
// between engines, a glyph of another font much further.
double changed_share(const Image& a, const Image& b, const Geometry& area, int dx = 0, int dy = 0) {
    constexpr int kChannelTolerance = 24;
    std::size_t changed = 0;
    std::size_t total = 0;
    for (int y = std::max(area.y, 1); y < std::min(area.y + area.height, a.height - 1); ++y) {
        for (int x = std::max(area.x, 1); x < std::min(area.x + area.width, a.width - 1); ++x) {
            const unsigned long p = a.pixels[static_cast<std::size_t>(y) * a.width + x];
            const unsigned long q = b.pixels[static_cast<std::size_t>(y + dy) * b.width + x + dx];
            int difference = 0;
            for (const int shift : {0, 8, 16}) {
                difference = std::max(difference, std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                                           static_cast<int>((q >> shift) & 0xFF)));
            }
            changed += difference > kChannelTolerance;
            ++total;
        }
    }
    return total == 0 ? 1.0 : static_cast<double>(changed) / static_cast<double>(total);
}

// The same, for the best placing of `b` within a pixel either way: two engines may round a
// centred line of text to neighbouring pixels.
double changed_share_placed(const Image& a, const Image& b, const Geometry& area) {
    double best = 1.0;
    for (const int dy : {-1, 0, 1}) {
        for (const int dx : {-1, 0, 1}) best = std::min(best, changed_share(a, b, area, dx, dy));
    }
    return best;
}

// The boxes of the page's texts in its own fonts at start: the title and the drop zone's heading
// in Jua, the texts around them in Nanum Gothic. The emoji beside them come from the system. A
// box is the text's own, without its element's padding and border, which engines place apart.
std::vector<std::pair<std::string, Geometry>> text_boxes(Driver& driver) {
    const nlohmann::json boxes = driver.js(R"(
        return ['header h1', 'header p', '.badge', '#tabSav .fname', '#dropZoneTitle',
                '#dropZoneHint'].map(s => {
          const text = document.createRange();
          text.selectNodeContents(document.querySelector(s));
          const r = text.getBoundingClientRect();
          return [s, Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];
        });)");
    std::vector<std::pair<std::string, Geometry>> found;
    for (const nlohmann::json& box : boxes) {
        found.emplace_back(box[0], Geometry{box[1], box[2], box[3], box[4]});
    }
    return found;
}

const Image& reference_look() {
    static const Image reference = read_png(TANSY_LOOK_REFERENCE);
    return reference;
}

// Whether a pixel at the background point shows the page's own colour, as Chromium paints it.
bool is_page_colour(unsigned long pixel) {
    const Image& reference = reference_look();
    if (reference.pixels.empty()) return false;
    const unsigned long page_colour =
        reference.pixels[static_cast<std::size_t>(kBackgroundY) * reference.width + kBackgroundX];
    for (const int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                     static_cast<int>((page_colour >> shift) & 0xFF)) > 24) {
            return false;
        }
    }
    return true;
}

class Fonts : public testing::Test {
  protected:
    // The window's page as it is on screen once it has been painted and holds still.
    Image settled(XWindow window) {
        const Geometry area = x.geometry(window);
        EXPECT_TRUE(eventually(
            [&] { return is_page_colour(x.pixel(area.x + kBackgroundX, area.y + kBackgroundY)); },
            60s))
            << "the page's colours never showed";
        std::optional<std::vector<unsigned long>> shot = x.still_pixels(area);
        EXPECT_TRUE(shot) << "the page did not settle";
        return {area.width, area.height, shot ? std::move(*shot) : x.pixels(area)};
    }

    VirtualDisplay display;
    XClient x{display.name()};
};

TEST_F(Fonts, NoRequestOfThePageLeavesTheProgramsOriginAndUnknownFontsGetNotFound) {
    ProgramEnv env{display};
    Driver driver(env);
    driver.wait_load();
    // Every face of the page's style sheet, whichever view would need it first.
    EXPECT_EQ(driver.js("await Promise.all(Array.from(document.fonts, f => f.load()));"
                        "return Array.from(document.fonts, f => f.family + ' ' + f.weight + ' ' + "
                        "f.status);"),
              (nlohmann::json{"Jua 400 loaded", "Nanum Gothic 400 loaded",
                              "Nanum Gothic 700 loaded", "Nanum Gothic 800 loaded"}));
    // Addresses of the service and of the font folder that the program does not hold; and the
    // service's hosts written as absolute names, with a trailing dot, which are the same hosts.
    EXPECT_EQ(driver.js(R"(
        const statuses = [];
        for (const url of ['https://fonts.gstatic.com/s/jua/v16/unknown.woff2',
                           'https://fonts.googleapis.com/icon?family=Material+Icons',
                           'tansy://localhost/.fonts/jua-900.woff2',
                           'https://fonts.googleapis.com./css2?family=Jua',
                           'https://fonts.gstatic.com./s/jua/v16/unknown.woff2']) {
          statuses.push((await fetch(url)).status);
        }
        const face = new FontFace('Unknown', 'url(https://fonts.gstatic.com/s/x/v1/x.woff2)');
        statuses.push(await face.load().then(() => 'loaded', () => face.status));
        return statuses;)"),
              (nlohmann::json{404, 404, 404, 200, 404, "error"}));

    const nlohmann::json resources = driver.send("resources").value;
    std::vector<std::string> started;
    for (const nlohmann::json& resource : resources) {
        started.push_back(resource["started"]);
        // What the engine sent, and where its answer came from: the program's origin only.
        ASSERT_FALSE(resource["sent"].empty()) << resource;
        for (const nlohmann::json& sent : resource["sent"]) {
            EXPECT_TRUE(sent.get<std::string>().starts_with(kOrigin)) << resource;
        }
        EXPECT_TRUE(resource["response"].get<std::string>().starts_with(kOrigin)) << resource;
        const bool known =
            resource["started"].get<std::string>().find("unknown") == std::string::npos &&
            resource["started"].get<std::string>().find("/x.woff2") == std::string::npos &&
            resource["started"].get<std::string>().find("icon?") == std::string::npos &&
            resource["started"].get<std::string>().find("900") == std::string::npos;
        EXPECT_EQ(resource["status"], known ? 200 : 404) << resource;
    }
    // The page asked for its style sheet at the service, and for each face the program named.
    EXPECT_NE(std::ranges::find(started,
                                "https://fonts.googleapis.com/css2?family=Jua&family=Nanum+"
                                "Gothic:wght@400;700;800&display=swap"),
              started.end());
    for (const char* face :
         {"jua-400", "nanum-gothic-400", "nanum-gothic-700", "nanum-gothic-800"}) {
        EXPECT_NE(std::ranges::find(started, std::string(kOrigin) + ".fonts/" + face + ".woff2"),
                  started.end())
            << face;
    }

    // The count does see a request that leaves: one to a port of this machine that nothing serves.
    driver.js("new Image().src = 'https://127.0.0.1:65535/probe.png';");
    EXPECT_TRUE(eventually([&] {
        for (const nlohmann::json& resource : driver.send("resources").value) {
            for (const nlohmann::json& sent : resource["sent"]) {
                if (sent.get<std::string>().find("127.0.0.1:65535/probe.png") !=
                    std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }));
}

TEST_F(Fonts, ThePageLooksAsInChromiumWithTheSameFontFiles) {
    const Image& reference = reference_look();
    ASSERT_EQ(reference.width, 800);
    ASSERT_EQ(reference.height, 600);
    ProgramEnv env{display};
    Driver driver(env);
    driver.wait_load();
    const auto window = x.wait_window(driver.process().pid());
    ASSERT_TRUE(window);
    driver.js("await document.fonts.ready;");
    const auto boxes = text_boxes(driver);
    // Within a text's box the two engines differ in a few glyph edges: up to 17 % (the badge's
    // small text, with Debian 12's engine; 3 % with Debian 13's); the same text in the system's
    // fallback font differs in 25 to 60 %.
    constexpr double kSameFont = 0.2;
    const Image shown = settled(*window);
    ASSERT_EQ(shown.width, reference.width);
    ASSERT_EQ(shown.height, reference.height);
    // Debian 13's engine sets some lines a pixel from where Chromium sets them (0.9 % of the
    // window, 0.1 % with Debian 12's); the fallback font changes 7 %.
    EXPECT_LE(changed_share(shown, reference, {0, 0, 800, 600}), 0.02);
    for (const auto& [text, area] : boxes) {
        EXPECT_LE(changed_share_placed(shown, reference, area), kSameFont) << text;
    }

    // The same page in the system's fallback font is told apart, text by text.
    driver.js(R"(
        const style = document.createElement('style');
        style.textContent = '* { font-family: sans-serif !important; }';
        document.head.append(style);)");
    const Image fallback = settled(*window);
    for (const auto& [text, area] : boxes) {
        EXPECT_GT(changed_share_placed(fallback, reference, area), kSameFont) << text;
    }
}

TEST_F(Fonts, TheFirstPaintHasThePagesFonts) {
    ASSERT_EQ(reference_look().width, 800);
    ProgramEnv env{display};
    Driver driver(env);
    const auto window = x.wait_window(driver.process().pid());
    ASSERT_TRUE(window);
    const Geometry area = x.geometry(*window);
    // The first frame that shows the page's colours, caught as soon as the screen has it.
    std::vector<unsigned long> first;
    ASSERT_TRUE(eventually(
        [&] {
            for (int i = 0; i < 200; ++i) {
                std::vector<unsigned long> shot = x.pixels(area);
                if (shot.size() == static_cast<std::size_t>(area.width) * area.height &&
                    is_page_colour(
                        shot[static_cast<std::size_t>(kBackgroundY) * area.width + kBackgroundX])) {
                    first = std::move(shot);
                    return true;
                }
            }
            return false;
        },
        60s));
    const Image at_first_paint{area.width, area.height, std::move(first)};
    driver.wait_load();
    driver.js("await document.fonts.ready;");
    const Image later = settled(*window);
    // Each text is in its own font from the first paint on: nothing changes once it settles.
    for (const auto& [text, box] : text_boxes(driver)) {
        EXPECT_LE(changed_share(at_first_paint, later, box), 0.002) << text;
    }
}

TEST_F(Fonts, WithoutItsExtensionTheProgramDoesNotStart) {
    // The program copied alone: the page would ask the font service itself, so it says what is
    // missing and ends.
    const TempDir place;
    std::filesystem::create_directories(place.path() / "bin");
    const std::filesystem::path alone = place.path() / "bin" / "tansyfold";
    std::filesystem::copy_file(program_path(), alone);
    ProgramEnv env{display};
    Process program({alone.string()}, env.vars);
    EXPECT_EQ(program.wait(60s), 101);
    EXPECT_NE(program.stderr_text().find("Failed to setup app: the web process extension is "
                                         "missing: " +
                                         (place.path() / "lib").string()),
              std::string::npos)
        << program.stderr_text();
}

}  // namespace
}  // namespace tansy::test
