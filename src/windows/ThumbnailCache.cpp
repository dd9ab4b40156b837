#include "windows/ThumbnailCache.h"

#include "output/HistoryService.h"
#include "platform/FileOps.h"
#include "platform/FileSystemCall.h"
#include "platform/Log.h"
#include "windows/ThumbnailScaling.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <optional>
#include <png.h>
#include <vector>

namespace {

bool g_leftLoadsAtQuit = false;

// At quit: waits for the loads as long as they make progress.
bool finishLoads(QThreadPool &pool)
{
    const auto since = FileSystemCall::Clock::now();
    while (!pool.waitForDone(20)) {
        if (FileSystemCall::longestUnreturned() >= FileSystemCall::stuckAfter
            || FileSystemCall::quietFor(std::thread::id(), since) >= FileSystemCall::silentAfter) {
            vlog(QStringLiteral("[Vorna] quit: a history picture's read has not returned; not waiting for it"));
            return false;
        }
    }
    return true;
}

// Enough for every picture of a full history on both pages at two pixels
// per point, with room to spare.
constexpr qint64 kCacheBytes = 48ll * 1024 * 1024;

// libpng's errors end the read, and are not printed.
void stopReading(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void readFromFile(png_structp png, png_bytep out, png_size_t size)
{
    auto *file = static_cast<QFile *>(png_get_io_ptr(png));
    if (file->read(reinterpret_cast<char *>(out), qint64(size)) != qint64(size))
        png_error(png, "short read");
}

// The header, with the rows set to come as R, G, B, A bytes. False for a
// damaged header; passes tells how many the rows take.
bool startPngRead(png_structp png, png_infop info, png_uint_32 &width, png_uint_32 &height, int &passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t(width) * 4;
}

// Each block of factor x factor pixels, premultiplied, summed into one
// pixel of out (width / factor x height / factor); the rest of the last
// columns and rows is left out.
bool readPngBlocks(png_structp png, png_uint_32 width, png_uint_32 height, int factor, uchar *row, quint64 *sums,
                   uchar *out, qsizetype outStride)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const png_uint_32 columns = width / png_uint_32(factor);
    const png_uint_32 rows = height / png_uint_32(factor);
    const quint64 area = quint64(factor) * quint64(factor);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        const png_uint_32 block = y / png_uint_32(factor);
        if (block >= rows)
            continue;
        for (png_uint_32 x = 0; x < columns * png_uint_32(factor); ++x) {
            const uchar *px = row + size_t(x) * 4;
            quint64 *sum = sums + size_t(x / png_uint_32(factor)) * 4;
            sum[0] += quint64(px[0]) * px[3];
            sum[1] += quint64(px[1]) * px[3];
            sum[2] += quint64(px[2]) * px[3];
            sum[3] += px[3];
        }
        if (y % png_uint_32(factor) != png_uint_32(factor - 1))
            continue;
        uchar *line = out + qsizetype(block) * outStride;
        for (png_uint_32 x = 0; x < columns * 4; ++x) {
            const quint64 scale = x % 4 == 3 ? area : area * 255;
            line[x] = uchar((sums[x] + scale / 2) / scale);
            sums[x] = 0;
        }
    }
    return true;
}

// A PNG at a fraction of its size, read a row at a time: a whole-number
// part of it no smaller than bounds either way. Null for a damaged file;
// nothing for an interlaced one, whose rows do not come one after another.
std::optional<QImage> readPngReduced(QFile &file, const QSize &bounds)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopReading, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const auto done = qScopeGuard([&] { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); });
    if (!info)
        return QImage();
    png_set_read_fn(png, &file, readFromFile);
    png_uint_32 width = 0, height = 0;
    int passes = 0;
    if (!startPngRead(png, info, width, height, passes) || width == 0 || height == 0)
        return QImage();
    if (passes != 1)
        return std::nullopt;
    const int factor = int(std::max<png_uint_32>(
        1, std::min(width / png_uint_32(bounds.width()), height / png_uint_32(bounds.height()))));
    QImage out(int(width) / factor, int(height) / factor, QImage::Format_RGBA8888_Premultiplied);
    std::vector<uchar> row(size_t(width) * 4);
    std::vector<quint64> sums(size_t(out.width()) * 4);
    if (out.isNull()
        || !readPngBlocks(png, width, height, factor, row.data(), sums.data(), out.bits(), out.bytesPerLine()))
        return QImage();
    return out;
}

QImage readScaled(const QString &path, const QSize &bounds)
{
    // A named pipe or a device in the picture's place is refused at once,
    // as a damaged picture is.
    QFile file;
    if (!FileOps::openRegularFile(path, file))
        return {};
    QImageReader reader(&file);
    reader.setAutoTransform(false);
    const QSize full = reader.size();
    const QSize fitted = full.isValid() && !full.isEmpty()
                             ? full.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                             : QSize();
    // A JPEG is decoded at about the thumbnail's size, and a large PNG a row
    // at a time at a fraction of its size (an interlaced one whole). The
    // other formats are decoded whole (Qt would scale them from a full-size
    // copy in four bytes a pixel) and then halved down.
    if (fitted.isValid() && reader.format() == "jpeg" && fitted.width() < full.width())
        reader.setScaledSize(fitted);
    if (fitted.isValid() && reader.format() == "png" && full.width() >= 2 * fitted.width()
        && full.height() >= 2 * fitted.height()) {
        if (!file.seek(0))
            return {};
        if (const std::optional<QImage> reduced = readPngReduced(file, fitted))
            return reduced->isNull() ? QImage() : ThumbnailScaling::scaledDown(*reduced, fitted);
        if (!file.seek(0))
            return {};
        reader.setDevice(&file);
    }
    QImage image;
    // A damaged file may still give a partly filled image: only a complete
    // read counts.
    if (!reader.read(&image) || image.isNull())
        return {};
    if (image.width() > bounds.width() || image.height() > bounds.height())
        image = ThumbnailScaling::scaledDown(
            image, image.size().scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return image;
}

} // namespace

ThumbnailCache &ThumbnailCache::shared()
{
    static ThumbnailCache *cache = [] {
        auto *c = new ThumbnailCache;
        if (auto *app = QCoreApplication::instance()) {
            c->setParent(app);
            QObject::connect(app, &QCoreApplication::aboutToQuit, c,
                             [c] { g_leftLoadsAtQuit = !finishLoads(c->m_pool); });
        }
        return c;
    }();
    return *cache;
}

bool ThumbnailCache::leftLoadsAtQuit()
{
    return g_leftLoadsAtQuit;
}

ThumbnailCache::ThumbnailCache()
{
    m_cache.setMaxCost(kCacheBytes);
    // Two decodes at a time: the pictures come quickly without taking the
    // whole machine or holding many rows of pixels at once.
    m_pool.setMaxThreadCount(2);
}

QString ThumbnailCache::key(const QUuid &id, const QSize &bounds)
{
    return id.toString(QUuid::WithoutBraces) + QStringLiteral("@%1x%2").arg(bounds.width()).arg(bounds.height());
}

QUuid ThumbnailCache::idOf(const QString &key)
{
    return QUuid::fromString(QStringView(key).left(key.indexOf(u'@')));
}

void ThumbnailCache::keepOnly(const QList<HistoryItem> &history)
{
    QSet<QUuid> ids;
    for (const HistoryItem &item : history)
        ids.insert(item.id);
    for (const QString &k : m_cache.keys())
        if (!ids.contains(idOf(k)))
            m_cache.remove(k);
    m_failed.removeIf([&](const QString &k) { return !ids.contains(idOf(k)); });
}

QImage ThumbnailCache::thumbnail(const HistoryItem &item, const QSize &bounds, State *state)
{
    const QString k = key(item.id, bounds);
    if (const QImage *image = m_cache.object(k)) {
        if (state)
            *state = State::ready;
        return *image;
    }
    if (m_failed.contains(k)) {
        if (state)
            *state = State::failed;
        return {};
    }
    if (state)
        *state = State::loading;
    if (m_loading.contains(k))
        return {};
    m_loading.insert(k);
    const QString png = HistoryService::shared().imagePath(item.id);
    const ImageHandle handle = item.image;
    const QUuid id = item.id;
    QPointer<ThumbnailCache> self(this);
    m_pool.start([self, k, id, png, handle, bounds] {
        // Reading the picture is a call into the history folder.
        const QImage image = FileSystemCall::run([&] { return load(png, handle, bounds); });
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [self, k, id, image] {
            if (self)
                self->finished(k, id, image);
        }, Qt::QueuedConnection);
    });
    return {};
}

void ThumbnailCache::finished(const QString &k, const QUuid &id, const QImage &image)
{
    if (!m_loading.remove(k))
        return; // cleared meanwhile
    if (image.isNull())
        m_failed.insert(k);
    else
        m_cache.insert(k, new QImage(image), qMax<qint64>(1, image.sizeInBytes()));
    emit thumbnailChanged(id);
}

void ThumbnailCache::waitForLoads()
{
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

void ThumbnailCache::clear()
{
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
    m_cache.clear();
    m_failed.clear();
    m_loading.clear();
}

QImage ThumbnailCache::load(const QString &historyPng, const ImageHandle &image, const QSize &bounds)
{
    if (bounds.isEmpty())
        return {};
    if (QFileInfo::exists(historyPng))
        return readScaled(historyPng, bounds); // null when the file is damaged
    if (image.isNull())
        return {};
    if (image.isDecoded()) {
        const QImage pixels = image.image();
        if (pixels.isNull())
            return {};
        // A capture is in memory right after it is taken, while its file is
        // being encoded: scaled on this thread alone.
        const QSize fitted = pixels.size().scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        QImage scaled = ThumbnailScaling::scaledDown(pixels, fitted);
        scaled.setDevicePixelRatio(1.0);
        return scaled;
    }
    const QString source = image.sourcePath();
    if (!source.isEmpty() && QFileInfo(source) != QFileInfo(historyPng))
        return readScaled(source, bounds);
    // The history file may have been put in place (and the pixels let go)
    // while this looked.
    if (QFileInfo::exists(historyPng))
        return readScaled(historyPng, bounds);
    return {};
}
