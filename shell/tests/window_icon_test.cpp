// The window icon compiled into the program, read back against its PNG with libpng. Linux only:
// the Windows build has no libpng, and its icon test reads the icon from the executable.
#include "context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <vector>

namespace tansy {
namespace {

TEST(ShellContext, DefaultIconIsThePixelsOfThe32x32Png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, TANSY_ICON_FILE)) << image.message;
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));

    const ShellContext context = build_shell_context();
    ASSERT_EQ(context.icon.rgba.size(), 4096u);
    EXPECT_TRUE(std::ranges::equal(context.icon.rgba, pixels));
    // Not a blank or opaque square: the artwork has both transparent and opaque pixels.
    bool transparent = false, opaque = false;
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
        transparent |= pixels[i] == 0;
        opaque |= pixels[i] == 255;
    }
    EXPECT_TRUE(transparent && opaque);

    EXPECT_EQ(context.pages.entries().size(), 1u);
    EXPECT_EQ(context.config.identity.product_name, context.package.name);
    EXPECT_TRUE(context.grant.allows("app.name", "main", true));
}

}  // namespace
}  // namespace tansy
