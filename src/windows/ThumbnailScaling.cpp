/*
 * Shrinks images to thumbnail size on the calling thread. halved averages each 2×2 block into one
 * 32-bit pixel. scaledDown calls halved until one more halving would drop below the target, then
 * leaves only a small final resize to Qt's smooth scaling.
 */
#include "windows/ThumbnailScaling.h"

QImage ThumbnailScaling::halved(const QImage &image)
{
    const bool fourBytes =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    // Any other format comes out as premultiplied ARGB32, so every scan line holds four-byte
    // pixels.
    const QImage::Format format = fourBytes ? image.format() : QImage::Format_ARGB32_Premultiplied;
    QImage half(image.width() / 2, image.height() / 2, format);
    if (half.isNull())
        return QImage();
    // A picture in another format is converted a band of rows at a time,
    // never whole.
    constexpr int bandRows = 64;
    QImage band;
    // Two channels at a time, eight bits apart from each other: the sum of
    // four fits in the sixteen bits each has.
    constexpr quint32 lanes = 0x00ff00ff;
    for (int y = 0; y < half.height(); ++y) {
        const QImage *rows = &image;
        int top = 2 * y;
        if (!fourBytes) {
            // Output row y reads source rows 2y and 2y+1. For example, y=40 falls in the band that
            // starts at row 64, which was converted when y was 32.
            const int bandStart = (2 * y / bandRows) * bandRows;
            if (2 * y == bandStart)
                band = image.copy(0, bandStart, image.width(), bandRows).convertToFormat(format);
            rows = &band;
            top -= bandStart;
        }
        const auto *upper = reinterpret_cast<const quint32 *>(rows->constScanLine(top));
        const auto *lower = reinterpret_cast<const quint32 *>(rows->constScanLine(top + 1));
        auto *out = reinterpret_cast<quint32 *>(half.scanLine(y));
        for (int x = 0; x < half.width(); ++x) {
            const quint32 a = upper[2 * x], b = upper[2 * x + 1], c = lower[2 * x], d = lower[2 * x + 1];
            // The extra 2 in each lane rounds the mean to the nearest value: 10, 11, 11 and 11 sum
            // to 43, plus 2 is 45, and 45 shifted right by 2 gives 11.
            const quint32 rb = ((a & lanes) + (b & lanes) + (c & lanes) + (d & lanes) + 0x00020002) >> 2;
            const quint32 ag = (((a >> 8) & lanes) + ((b >> 8) & lanes) + ((c >> 8) & lanes) + ((d >> 8) & lanes)
                                + 0x00020002) >> 2;
            out[x] = (rb & lanes) | ((ag & lanes) << 8);
        }
    }
    half.setDevicePixelRatio(image.devicePixelRatio());
    return half;
}

QImage ThumbnailScaling::scaledDown(const QImage &image, const QSize &size)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    QImage source = image;
    // For example, 2880×1800 to 200×125 halves to 1440×900, then 720×450, then 360×225, and stops
    // there because 360 is below 400.
    while (source.width() >= 2 * size.width() && source.height() >= 2 * size.height())
        source = halved(source);
    QImage scaled = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(image.devicePixelRatio());
    return scaled;
}
