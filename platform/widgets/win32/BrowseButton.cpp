#include "platform/widgets/win32/BrowseButton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/widgets/common/Looks.h"

namespace kimset::widgets::win32 {

namespace {

// The folder picture the Qt field shows too, an XPM (which is C source).
#include "platform/widgets/common/resources/folder.xpm"

// The picture's pixels: a colour each, or -1 for the magenta that counts as transparent.
struct Picture {
    int width = 0, height = 0;
    std::vector<long> pixels;
};

const Picture& folderPicture() {
    static const Picture picture = [] {
        Picture p;
        int colours = 0, perPixel = 1;
        const char* const* xpm = folder_xpm;
        char* end = nullptr;
        p.width = static_cast<int>(std::strtol(xpm[0], &end, 10));
        p.height = static_cast<int>(std::strtol(end, &end, 10));
        colours = static_cast<int>(std::strtol(end, &end, 10));
        perPixel = static_cast<int>(std::strtol(end, &end, 10));
        std::map<std::string, long> palette;
        for (int i = 1; i <= colours; ++i) {
            const std::string line = xpm[i];
            const std::string key = line.substr(0, static_cast<std::size_t>(perPixel));
            const auto hash = line.find('#');
            const long rgb =
                hash == std::string::npos ? -1 : std::strtol(line.c_str() + hash + 1, nullptr, 16);
            palette[key] = rgb == 0xFF00FF ? -1 : rgb;
        }
        for (int y = 0; y < p.height; ++y) {
            const std::string row = xpm[1 + colours + y];
            for (int x = 0; x < p.width; ++x) {
                const auto found = palette.find(row.substr(static_cast<std::size_t>(x * perPixel),
                                                           static_cast<std::size_t>(perPixel)));
                p.pixels.push_back(found == palette.end() ? -1 : found->second);
            }
        }
        return p;
    }();
    return picture;
}

COLORREF colour(looks::Rgb c) { return RGB(c.red, c.green, c.blue); }

}  // namespace

BrowseButton::BrowseButton(HWND parent) { createArea(L"KimSetBrowseButton", parent); }

void BrowseButton::paint(HDC dc, const RECT& area) {
    const looks::Rgb face = down()  ? looks::kBrowseDown
                            : hot() ? looks::kBrowseHot
                                    : looks::kBrowseNormal;
    HBRUSH brush = CreateSolidBrush(colour(face));
    FillRect(dc, &area, brush);
    DeleteObject(brush);
    const Picture& picture = folderPicture();
    const int pixel = std::max(1, static_cast<int>(std::lround(m_scale)));
    const int left = (area.right - picture.width * pixel) / 2;
    const int top = (area.bottom - picture.height * pixel) / 2;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const long rgb = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
            if (rgb < 0) continue;
            const RECT dot{left + x * pixel, top + y * pixel, left + (x + 1) * pixel,
                           top + (y + 1) * pixel};
            SetBkColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
            ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &dot, nullptr, 0, nullptr);
        }
}

}  // namespace kimset::widgets::win32
