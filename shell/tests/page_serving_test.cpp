/*
 * Checks the way from a request URL to a response. The store finds an entry by exact key and
 * decodes its Brotli stream, the resolver tries several keys for a path, and the request step adds
 * status and headers. Damaged stores reuse the built-in entry's key, size and digest with another
 * stream, while stores of several entries are compressed on the spot. Entries only view their
 * streams, so the buffers have to outlive them.
 */
#include "page_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace tansy {
namespace {

constexpr std::string_view kOrigin = "tansy://localhost";

std::string read_page() {
    // Binary mode keeps line ends as they are, since bodies are compared byte for byte. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(TANSY_PAGE_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const PageEntry& embedded_entry() {
    // The reference is used after this expression ends, so the entries must live longer than the
    // store object they are reached through.
    return PageStore::embedded().entries().front();
}

std::span<const std::uint8_t> embedded_stream() {
    return embedded_entry().stream;
}

// The stored page's entry with another stream in its place.
PageEntry with_stream(std::span<const std::uint8_t> stream) {
    // Key, size and digest stay those of the real page, so a lookup still finds the entry and only
    // the stream can make it fail.
    PageEntry entry = embedded_entry();
    entry.stream = stream;
    return entry;
}

TEST(PageStore, FetchDecodesTheStoredPageByExactKey) {
    const PageStore store = PageStore::embedded();
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries().front().key, "/index.html");
    // The store holds the page compressed, not as plain text.
    EXPECT_LT(embedded_stream().size(), read_page().size() / 2);

    EXPECT_EQ(store.fetch("/index.html"), read_page());
    // Keys are compared byte for byte.
    for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "/"}) {
        // Even / misses: falling back to the index page is the resolver's work, not the store's.
        EXPECT_EQ(store.fetch(key), std::nullopt) << key;
    }
}

TEST(PageStore, DamagedStreamsYieldNothing) {
    const std::span<const std::uint8_t> good = embedded_stream();
    std::vector<std::uint8_t> flipped(good.begin(), good.end());
    flipped[flipped.size() / 2] ^= 0x5A;
    flipped[flipped.size() / 3] ^= 0xA5;
    std::vector<std::uint8_t> trailing(good.begin(), good.end());
    trailing.push_back(0x00);
    const std::vector<std::uint8_t> empty;
    const struct {
        const char* name;
        std::span<const std::uint8_t> stream;
    } cases[] = {
        {"truncated to half", good.first(good.size() / 2)},
        {"last byte missing", good.first(good.size() - 1)},
        {"bytes flipped", flipped},
        {"stray byte after the end", trailing},
        {"empty", empty},
    };
    for (const auto& c : cases) {
        const PageEntry entries[] = {with_stream(c.stream)};
        EXPECT_EQ(PageStore(entries).fetch("/index.html"), std::nullopt) << c.name;
    }
}

// Brotli has no checksum: many single-bit flips decode cleanly into a page of the right length
// with other bytes. The recorded size and digest keep those from being served as the page.
TEST(PageStore, AStreamThatDecodesIntoOtherBytesYieldsNothing) {
    const std::string page = read_page();
    const std::span<const std::uint8_t> good = embedded_stream();
    std::vector<std::uint8_t> damaged(good.begin(), good.end());
    std::optional<std::string> wrong;
    // Flips one bit at a time, from byte 64 on, until one decodes into other bytes of the right
    // length. Bit 517, for example, is bit 5 of byte 64, mask 0x20.
    for (std::size_t bit = 8 * 64; bit < damaged.size() * 8 && !wrong; ++bit) {
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        wrong = brotli_decode(damaged);
        // Other lengths are passed over because the recorded size alone would catch them, and an
        // unchanged page because that flip did no harm.
        if (wrong && (wrong->size() != page.size() || *wrong == page)) wrong.reset();
        // The same XOR again restores the byte. It is skipped on a hit, so damaged leaves the loop
        // with exactly one flipped bit.
        if (!wrong) damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // Without a hit every flip has been undone and the stream is whole again, so the checks below
    // would fail for the wrong reason.
    ASSERT_TRUE(wrong) << "no flip decodes cleanly into other bytes of the page's length";

    const PageEntry entries[] = {with_stream(damaged)};
    EXPECT_EQ(PageStore(entries).fetch("/index.html"), std::nullopt);
    EXPECT_EQ(serve_page_request(PageStore(entries), {.url = "tansy://localhost/"}, kOrigin).status,
              500);
}

struct RequestCase {
    std::string_view url;
    std::string_view content_type;
};

TEST(ServePageRequest, EveryPathOnTheOriginGetsThePage) {
    // The store has one entry, so each body is the root page, yet the type follows the requested
    // path: /picture.svg?x=1 loses its query, matches no key, gets the root page and is still
    // typed as SVG.
    const RequestCase cases[] = {
        {"tansy://localhost/", "text/html"},
        {"tansy://localhost", "text/html"},
        {"tansy://localhost/index.html", "text/html"},
        {"tansy://localhost/index.html?x=1#top", "text/html"},
        {"tansy://localhost/index.html#top?x=1", "text/html"},
        {"tansy://localhost/%69ndex.html", "text/html"},
        {"tansy://localhost/missing", "text/html"},
        {"tansy://localhost/a/b/c/", "text/html"},
        {"tansy://localhost/script.js", "text/html"},  // the content check beats the extension
        {"tansy://localhost/style.css?v=2", "text/html"},
        {"tansy://localhost/picture.svg", "image/svg+xml"},
        {"tansy://localhost/picture.svg?x=1", "image/svg+xml"},
        {"tansy://localhost/picture%2Esvg", "image/svg+xml"},  // decoded before typing
        {"tansy://localhost/picture.svg/", "image/svg+xml"},
        {"tansy://localhost/picture.svg.txt", "text/html"},
        {"tansy://other/picture.svg", "text/html"},  // another host: served as the root
        {"http://tansy.localhost/picture.svg", "text/html"},
        {"tansy://localhost/%zz", "text/html"},  // invalid escape kept as text
        {"tansy://localhost/%4", "text/html"},   // incomplete escape
        {"tansy://localhost/%", "text/html"},
        {"tansy://localhost/%FF%FE", "text/html"},  // invalid UTF-8
        {"tansy://localhost/%C3%28.svg", "image/svg+xml"},
        {"tansy://localhost/%ED%A0%80/x", "text/html"},
        {"tansy://localhost/../../etc/passwd", "text/html"},
        {"tansy://localhost/..%2F..%2Fetc%2Fpasswd", "text/html"},
    };
    const PageStore store = PageStore::embedded();
    const std::string page = read_page();
    for (const RequestCase& c : cases) {
        const PageResponse response = serve_page_request(store, {.url = c.url}, kOrigin);
        EXPECT_EQ(response.status, 200) << c.url;
        // Vectors compare in order, so the origin header has to come first here; in the 500 answer
        // it comes second.
        const std::vector<HttpHeader> expected = {
            {"Access-Control-Allow-Origin", std::string(kOrigin)},
            {"Content-Type", std::string(c.content_type)}};
        EXPECT_EQ(response.headers, expected) << c.url;
        EXPECT_TRUE(response.body == page) << c.url;
    }
}

TEST(ServePageRequest, MethodHeadersAndBodyChangeNothing) {
    const PageStore store = PageStore::embedded();
    const PageResponse get = serve_page_request(store, {.url = "tansy://localhost/x.svg"}, kOrigin);
    // A server that honoured this Range would send 11 bytes, and one that honoured HEAD no body;
    // here the full page is expected for both.
    const HttpHeader headers[] = {{"Accept", "text/plain"}, {"Range", "bytes=0-10"}};
    const std::uint8_t body[] = {1, 2, 3};
    for (const char* method : {"POST", "HEAD", "DELETE", "BREW"}) {
        const PageResponse other = serve_page_request(
            store,
            {.url = "tansy://localhost/x.svg", .method = method, .headers = headers, .body = body},
            kOrigin);
        EXPECT_EQ(other.status, get.status) << method;
        EXPECT_EQ(other.headers, get.headers) << method;
        EXPECT_EQ(other.body, get.body) << method;
    }
}

TEST(ServePageRequest, AnswersForTheOriginItIsGiven) {
    const PageStore store = PageStore::embedded();
    // The same URL is typed text/html under kOrigin, where its host is foreign. With its own
    // origin given, the path counts and .svg decides.
    const PageResponse response = serve_page_request(
        store, {.url = "http://tansy.localhost/picture.svg"}, "http://tansy.localhost");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers,
              (std::vector<HttpHeader>{{"Access-Control-Allow-Origin", "http://tansy.localhost"},
                                       {"Content-Type", "image/svg+xml"}}));
}

TEST(ServePageRequest, DamagedStoreAnswers500WithTheResolvedPath) {
    const std::span<const std::uint8_t> good = embedded_stream();
    // The key is still /index.html, so the fallback finds the entry, but the stream lacks its last
    // 7 bytes and does not decode.
    const PageEntry entries[] = {with_stream(good.first(good.size() - 7))};
    const PageStore store(entries);
    // The body names the decoded path without its outer slashes, though //twice loses only one of
    // its two. An empty path or a foreign host counts as index.html. In %FF%E2%82 the lone FF
    // gives one U+FFFD and the cut-off pair E2 82 one more.
    const struct {
        std::string_view url;
        std::string_view body;
    } cases[] = {
        {"tansy://localhost/", "asset not found: index.html"},
        {"tansy://localhost", "asset not found: index.html"},
        {"tansy://elsewhere/missing", "asset not found: index.html"},
        {"tansy://localhost/index.html?x=1", "asset not found: index.html"},
        {"tansy://localhost/%69ndex.html/", "asset not found: index.html"},
        {"tansy://localhost/a/b/c/", "asset not found: a/b/c"},
        {"tansy://localhost//twice", "asset not found: /twice"},
        {"tansy://localhost/picture.svg", "asset not found: picture.svg"},
        {"tansy://localhost/%zz%4", "asset not found: %zz%4"},
        {"tansy://localhost/%FF%E2%82", "asset not found: \uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        const PageResponse response = serve_page_request(store, {.url = c.url}, kOrigin);
        EXPECT_EQ(response.status, 500) << c.url;
        EXPECT_EQ(response.headers,
                  (std::vector<HttpHeader>{{"Content-Type", "text/plain"},
                                           {"Access-Control-Allow-Origin", std::string(kOrigin)}}))
            << c.url;
        EXPECT_EQ(response.body, c.body) << c.url;
    }
}

// A store with more entries shows the order of the four tries.
struct Stored {
    std::vector<std::uint8_t> stream;
    std::size_t size;
    std::uint64_t digest;
    // The entry views this object's stream, so the Stored must outlive the entry and any store
    // using it.
    PageEntry entry(std::string_view key) const { return {key, stream, size, digest}; }
};

Stored stored_text(std::string_view text) {
    // size goes in as the buffer's capacity and comes back as the bytes written. Without the
    // resize the unused tail would count as stray bytes after the stream's end, which the store
    // refuses.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    // Size and digest describe the plain text, not the compressed bytes, as they are checked
    // against the decoded result.
    return {std::move(out), text.size(), page_digest(text)};
}

TEST(ResolvePage, TriesThePathThenHtmlThenIndexThenTheRoot) {
    const Stored root = stored_text("<!DOCTYPE html>root");
    const Stored about = stored_text("<!DOCTYPE html>about");
    const Stored docs = stored_text("<!DOCTYPE html>docs");
    const Stored raw = stored_text("plain bytes");
    const PageEntry entries[] = {root.entry("/index.html"), about.entry("/about.html"),
                                 docs.entry("/docs/index.html"), raw.entry("/notes.txt")};
    const PageStore store(entries);
    ASSERT_EQ(store.fetch("/about.html"), "<!DOCTYPE html>about");

    // /docs misses as /docs and /docs.html and hits /docs/index.html. /About differs in case,
    // misses all three and ends at the root. /notes.svg also gets the root page, but its type
    // comes from the path asked for.
    const struct {
        std::string_view path;
        std::string_view body;
        std::string_view media_type;
    } cases[] = {
        {"", "<!DOCTYPE html>root", "text/html"},
        {"/about", "<!DOCTYPE html>about", "text/html"},
        {"/about.html", "<!DOCTYPE html>about", "text/html"},
        {"/About", "<!DOCTYPE html>root", "text/html"},
        {"/docs", "<!DOCTYPE html>docs", "text/html"},
        {"/docs/", "<!DOCTYPE html>docs", "text/html"},
        {"/./docs//", "<!DOCTYPE html>docs", "text/html"},
        {"\\docs", "<!DOCTYPE html>docs", "text/html"},
        {"/notes.txt", "plain bytes", "application/octet-stream"},
        {"/notes.svg", "<!DOCTYPE html>root", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        const PageResolution resolution = resolve_page(store, c.path);
        const auto* page = std::get_if<ResolvedPage>(&resolution);
        ASSERT_NE(page, nullptr) << c.path;
        EXPECT_EQ(page->body, c.body) << c.path;
        EXPECT_EQ(page->media_type, c.media_type) << c.path;
    }
}

TEST(ResolvePage, HtmlEntriesAreServedAsLossyUtf8OthersAsStored) {
    // FF never occurs in valid UTF-8. The digest covers this raw byte, so it can be replaced only
    // after the store has checked the text. U+FFFD makes the HTML body two bytes longer.
    const Stored bad_html = stored_text("<!DOCTYPE html>\xFF!");
    const Stored bad_raw = stored_text("raw\xFF!");
    const PageEntry entries[] = {bad_html.entry("/index.html"), bad_raw.entry("/raw.bin")};
    const PageStore store(entries);
    EXPECT_EQ(std::get<ResolvedPage>(resolve_page(store, "/")).body, "<!DOCTYPE html>\uFFFD!");
    EXPECT_EQ(std::get<ResolvedPage>(resolve_page(store, "/raw.bin")).body, "raw\xFF!");
}

TEST(PageKey, FormsTheStoreKey) {
    // Backslashes become slashes, empty and . segments vanish, and one slash is put in front. A ..
    // segment is kept as plain text and climbs nowhere: ../x gives /../x.
    const struct {
        std::string_view path;
        std::string_view key;
    } cases[] = {
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"a\\b", "/a/b"},
        {"a//b/./c/", "/a/b/c"},
        {"", "/"},
        {"./", "/"},
        {"../x", "/../x"},
        {"\\\\a\\\\", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_key(c.path), c.key) << c.path;
}

TEST(PageMediaType, SvgByPathThenContentThenExtension) {
    // The .svg ending wins even over HTML content, while .js and .png give way to it.
    EXPECT_EQ(page_media_type("<!DOCTYPE html><p>", "x.svg"), "image/svg+xml");
    EXPECT_EQ(page_media_type("<!DOCTYPE html><p>", "x.js"), "text/html");
    EXPECT_EQ(page_media_type("\xEF\xBB\xBF\n  <!doctype HTML>", "x.png"), "text/html");
    EXPECT_EQ(page_media_type("<html><body>", "x"), "text/html");
    // The name has to end after html, so htmlx is no HTML doctype, and a path without an extension
    // leaves only the generic type.
    EXPECT_EQ(page_media_type("<!DOCTYPE htmlx>", "x"), "application/octet-stream");
    EXPECT_EQ(page_media_type("GIF89a", "x.html"), "text/html");
    EXPECT_EQ(page_media_type("", "x"), "application/octet-stream");
}

}  // namespace
}  // namespace tansy
