#include "platform/widgets/qt/TextHeight.h"

#include <QFontMetrics>
#include <QRawFont>
#include <QtEndian>
#include <cmath>

namespace kimset::widgets::qt {

namespace {

// Offsets inside the TrueType tables.
constexpr int kHeadUnitsPerEm = 18;
constexpr int kOs2WinAscent = 74;
constexpr int kOs2WinDescent = 76;

}  // namespace

int textHeight(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray head = raw.fontTable("head");
    const QByteArray os2 = raw.fontTable("OS/2");
    if (!raw.isValid() || head.size() < kHeadUnitsPerEm + 2 || os2.size() < kOs2WinDescent + 2)
        return QFontMetrics(font).height();
    const auto u16 = [](const QByteArray& table, int offset) {
        return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(table.constData()) + offset);
    };
    const int unitsPerEm = u16(head, kHeadUnitsPerEm);
    if (unitsPerEm == 0) return QFontMetrics(font).height();
    const double scale = raw.pixelSize() / unitsPerEm;
    return static_cast<int>(std::lround(u16(os2, kOs2WinAscent) * scale)) +
           static_cast<int>(std::lround(u16(os2, kOs2WinDescent) * scale));
}

}  // namespace kimset::widgets::qt
