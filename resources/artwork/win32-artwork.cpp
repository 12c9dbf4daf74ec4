// Turns the wizard's PNG artwork into what the Windows face embeds: 32-bit bitmaps with premultiplied
// alpha (drawn with AlphaBlend and put into image lists) and the program icon.
// Not part of the build: run resources/artwork/win32-artwork.sh after changing a picture and commit the
// files it writes to resources/artwork/win32/.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPINFOHEADER (40 bytes) and the pixels bottom-up, BGRA premultiplied. heightFactor 2 for an icon
// entry, whose header counts the AND mask too.
std::vector<uint8_t> Dib(const QImage& source, int heightFactor) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(image.width()));
    Put32(out, static_cast<uint32_t>(image.height() * heightFactor));
    Put16(out, 1);  // planes
    Put16(out, 32); // bits per pixel
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<uint32_t>(image.width() * image.height() * 4));
    Put32(out, 2835); // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            out.push_back(static_cast<uint8_t>(qBlue(line[x])));
            out.push_back(static_cast<uint8_t>(qGreen(line[x])));
            out.push_back(static_cast<uint8_t>(qRed(line[x])));
            out.push_back(static_cast<uint8_t>(qAlpha(line[x])));
        }
    }
    return out;
}

bool Write(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "win32-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool WriteBitmap(const QImage& image, const QString& path) {
    const std::vector<uint8_t> dib = Dib(image, 1);
    std::vector<uint8_t> out;
    Put16(out, 0x4D42); // "BM"
    Put32(out, static_cast<uint32_t>(14 + dib.size()));
    Put32(out, 0);
    Put32(out, 14 + 40);
    out.insert(out.end(), dib.begin(), dib.end());
    return Write(path, out);
}

// An icon file with one 32-bit entry per size (colour with alpha, then an all-zero AND mask).
bool WriteIcon(const QImage& source, const QString& path) {
    const int sizes[] = {16, 32, 48};
    std::vector<std::vector<uint8_t>> entries;
    for (const int size : sizes) {
        const QImage scaled = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        std::vector<uint8_t> entry = Dib(scaled, 2);
        const int maskStride = ((size + 31) / 32) * 4;
        entry.insert(entry.end(), static_cast<size_t>(maskStride * size), 0);
        entries.push_back(std::move(entry));
    }
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, static_cast<uint32_t>(entries.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        out.push_back(static_cast<uint8_t>(sizes[k]));
        out.push_back(static_cast<uint8_t>(sizes[k]));
        out.push_back(0); // no palette
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<uint32_t>(entries[k].size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(entries[k].size());
    }
    for (const auto& entry : entries)
        out.insert(out.end(), entry.begin(), entry.end());
    return Write(path, out);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: win32-artwork ARTWORK_DIR\n");
        return 2;
    }
    const QDir artwork(QString::fromLocal8Bit(argv[1]));
    const QDir target(artwork.filePath(QStringLiteral("win32")));
    bool ok = QDir().mkpath(target.path());
    for (const char* name : {"header", "introduction", "connection", "update", "success", "fail", "cancel",
                             "restart", "next", "close"}) {
        const QImage image(artwork.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
        if (image.isNull()) {
            std::fprintf(stderr, "win32-artwork: cannot read %s.png\n", name);
            ok = false;
            continue;
        }
        ok &= WriteBitmap(image, target.filePath(QString::fromLatin1(name) + QStringLiteral(".bmp")));
        if (QByteArray(name) == "header")
            ok &= WriteIcon(image, target.filePath(QStringLiteral("tandrel-update.ico")));
    }
    return ok ? 0 : 1;
}
