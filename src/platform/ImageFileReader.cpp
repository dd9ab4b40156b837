#include "platform/ImageFileReader.h"

#include "platform/FileOps.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

namespace {

// Room in a picture file for what is not its pixels (a colour profile,
// EXIF, XMP, a thumbnail).
constexpr qint64 kImageMetadataBytes = qint64(64) << 20;

// The first bytes of a file, up to an end, for a decoder that would read on
// as long as there are bytes: past the end it finds the file's end.
class BoundedFile : public QIODevice
{
public:
    BoundedFile(QFile &file, qint64 end) : m_file(file), m_end(end)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    qint64 size() const override { return m_end; }
    // Whether the decoder asked for bytes past the end, short of the file's.
    bool ranOut() const { return m_ranOut && m_end < m_file.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 left = m_end - pos();
        if (left <= 0) {
            m_ranOut = m_ranOut || maxSize > 0;
            return 0;
        }
        if (!m_file.seek(pos()))
            return -1;
        return m_file.read(data, std::min(maxSize, left));
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile &m_file;
    qint64 m_end = 0;
    bool m_ranOut = false;
};

// A format Qt reads is read no further than the picture its header tells
// can take: its pixels raw, four bytes a pixel, and its metadata. A file
// whose picture runs on past that holds no picture that size, and is
// refused.
QImage readWithQt(QFile &f, const QString &path)
{
    // What comes before the pixels fits in the room for metadata.
    QSize claimed;
    {
        BoundedFile head(f, std::min(f.size(), kImageMetadataBytes));
        QImageReader probe(&head);
        claimed = probe.size();
        if (head.ranOut()) {
            vlog(QStringLiteral("[Vorna] open: not read: %1 holds more than %2 bytes before its pixels")
                     .arg(path)
                     .arg(kImageMetadataBytes));
            return QImage();
        }
    }
    if (!f.seek(0))
        return QImage();
    const qint64 end = claimed.isValid() ? qint64(claimed.width()) * claimed.height() * 4 + kImageMetadataBytes
                                         : f.size();
    if (f.size() <= end) {
        QImageReader reader(&f);
        reader.setAutoTransform(true);
        return reader.read();
    }
    BoundedFile bounded(f, end);
    QImageReader reader(&bounded);
    reader.setAutoTransform(true);
    const QImage img = reader.read();
    if (bounded.ranOut()) {
        vlog(QStringLiteral("[Vorna] open: not read: %1 holds more bytes than %2 x %3 pixels could take")
                 .arg(path)
                 .arg(claimed.width())
                 .arg(claimed.height()));
        return QImage();
    }
    return img;
}

// Reads from its own copy of the descriptor, which TIFFClose closes.
QImage readTiff(int fd, const QString &path)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return QImage();
    ::lseek(own, 0, SEEK_SET); // libtiff reads the header where the file stands
    TIFF *tif = TIFFFdOpen(own, QFile::encodeName(path).constData(), "r");
    if (!tif) {
        ::close(own);
        return QImage();
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    QImage out;
    if (ImageFileReader::fitsAllocationLimit(w, h)) {
        QImage img(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGBA8888_Premultiplied);
        // Rows come top to bottom as R, G, B, A bytes with associated alpha.
        if (!img.isNull()
            && TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t *>(img.bits()), ORIENTATION_TOPLEFT, 0))
            out = img;
    }
    TIFFClose(tif);
    return out;
}

// How much of a WebP file tells the picture's size: the RIFF header and the
// first chunk's (VP8, VP8L or VP8X) header.
constexpr qint64 kWebPHeadBytes = 64;

// Reads the header first: a picture too large to allocate, or a file that
// claims more bytes than its pixels could ever take encoded (they take no
// more than raw, four bytes a pixel), is refused before the rest is read.
// Of the file, only the RIFF container's bytes are read.
QImage readWebP(QFile &f, const QString &path)
{
    if (!f.seek(0))
        return QImage();
    const QByteArray head = f.read(kWebPHeadBytes);
    int w = 0, h = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t *>(head.constData()), static_cast<size_t>(head.size()), &w, &h)
        || !ImageFileReader::fitsAllocationLimit(w, h))
        return QImage();
    const qint64 container = qint64(qFromLittleEndian<quint32>(head.constData() + 4)) + 8;
    const qint64 length = std::min(f.size(), container);
    if (length > qint64(w) * h * 4 + kImageMetadataBytes) {
        vlog(QStringLiteral("[Vorna] open: not read: %1 claims %2 bytes for %3 x %4 pixels")
                 .arg(path)
                 .arg(length)
                 .arg(w)
                 .arg(h));
        return QImage();
    }
    if (!f.seek(0))
        return QImage();
    const QByteArray bytes = f.read(length);
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    if (!WebPGetInfo(data, static_cast<size_t>(bytes.size()), &w, &h) || !ImageFileReader::fitsAllocationLimit(w, h))
        return QImage();
    QImage img(w, h, QImage::Format_RGBA8888);
    if (img.isNull())
        return QImage();
    if (!WebPDecodeRGBAInto(data, static_cast<size_t>(bytes.size()), img.bits(),
                            static_cast<size_t>(img.sizeInBytes()), static_cast<int>(img.bytesPerLine())))
        return QImage();
    return img;
}

// A HEIF file is read where libheif asks, so only its boxes' headers, the
// metadata and the primary picture's data are read, never the whole file.
// The bytes read are counted against two budgets. The boxes are read a few
// bytes at a time, and a read past their budget fails, which libheif takes
// as the end of the data. An item's data (a picture, EXIF) is read in one
// piece, once libheif has asked whether the bytes up to its end exist and
// has gone to its start: that read is taken for granted by libheif, so it
// never fails but on a real I/O error; its budget is kept where libheif
// asks, by answering that a position past what the budget allows lies
// beyond the end, which libheif turns into an error. The small reads come
// from a buffer.
class HeifSource
{
public:
    HeifSource(int fd, int64_t size, int64_t metadataBudget, int64_t dataBudget)
        : m_fd(fd), m_size(size), m_metadataBudget(metadataBudget), m_dataBudget(dataBudget)
    {
    }

    int64_t position() const { return m_position; }
    bool overBudget() const { return m_overBudget || m_dataBudget < 0; }
    void setBudgets(int64_t metadata, int64_t data)
    {
        m_metadataBudget = metadata;
        m_dataBudget = data;
    }

    // Whether the file's bytes up to target may be read.
    bool mayReadTo(int64_t target)
    {
        m_granted = -1;
        m_itemRead = false;
        if (target < 0 || target > m_size)
            return false;
        if (overBudget() || target - m_position > m_dataBudget + m_metadataBudget) {
            m_overBudget = true;
            return false;
        }
        m_granted = target;
        return true;
    }

    bool seek(int64_t position)
    {
        if (position < 0 || position > m_size)
            return false;
        // Going back to the start of the bytes just asked for: an item's data.
        m_itemRead = m_granted >= 0 && position < m_granted;
        m_position = position;
        return true;
    }

    bool read(char *out, size_t size)
    {
        if (m_itemRead && m_position + int64_t(size) == m_granted) {
            m_dataBudget -= int64_t(size);
        } else if (size > uint64_t(m_metadataBudget)) {
            m_overBudget = true;
            return false;
        } else {
            m_metadataBudget -= int64_t(size);
        }
        m_itemRead = false;
        while (size > 0) {
            const int64_t offset = m_position - m_bufferStart;
            if (offset >= 0 && offset < m_buffer.size()) {
                const size_t n = std::min(size, size_t(m_buffer.size() - offset));
                std::memcpy(out, m_buffer.constData() + offset, n);
                out += n;
                size -= n;
                m_position += int64_t(n);
                continue;
            }
            const bool direct = size >= size_t(kBufferBytes);
            if (!direct)
                m_buffer.resize(kBufferBytes);
            char *into = direct ? out : m_buffer.data();
            const ssize_t got = ::pread(m_fd, into, direct ? size : size_t(kBufferBytes), m_position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                m_buffer.clear();
                return false;
            }
            if (direct) {
                out += got;
                size -= size_t(got);
                m_position += got;
            } else {
                m_buffer.resize(got);
                m_bufferStart = m_position;
            }
        }
        return true;
    }

private:
    static constexpr qsizetype kBufferBytes = 64 * 1024;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_position = 0;
    int64_t m_metadataBudget = 0; // bytes of boxes that may still be read
    int64_t m_dataBudget = 0;     // bytes of items' data that may still be read
    bool m_overBudget = false;
    int64_t m_granted = -1;  // where the bytes libheif last asked for end
    bool m_itemRead = false; // whether the next read is of an item's data
    QByteArray m_buffer; // the file's bytes from m_bufferStart on
    int64_t m_bufferStart = 0;
};

// What reading a HEIF file's boxes may take: its metadata (item lists and
// properties, a colour profile) is far smaller in any real file.
constexpr int64_t kHeifMetadataBytes = int64_t(16) << 20;

const heif_reader kHeifFileReader = {
    1,
    [](void *source) -> int64_t { return static_cast<HeifSource *>(source)->position(); },
    [](void *data, size_t size, void *source) -> int {
        return static_cast<HeifSource *>(source)->read(static_cast<char *>(data), size) ? 0 : 1;
    },
    [](int64_t position, void *source) -> int { return static_cast<HeifSource *>(source)->seek(position) ? 0 : 1; },
    [](int64_t targetSize, void *source) -> heif_reader_grow_status {
        return static_cast<HeifSource *>(source)->mayReadTo(targetSize) ? heif_reader_grow_status_size_reached
                                                                         : heif_reader_grow_status_size_beyond_eof;
    },
};

// The boxes are read within kHeifMetadataBytes. Reading the boxes takes in
// the primary picture's data, whose size is not known yet: the items' data
// is then bounded by the file alone. Decoding reads the picture's data again,
// within what its pixels take raw, four bytes a pixel, plus as much again as
// the boxes may take.
QImage readHeif(int fd, qint64 size, const QString &path)
{
    heif_context *ctx = heif_context_alloc();
    if (!ctx)
        return QImage();
    HeifSource source(fd, size, kHeifMetadataBytes, size);
    QImage out;
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    int w = 0, h = 0;
    if (heif_context_read_from_reader(ctx, &kHeifFileReader, &source, nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        w = heif_image_handle_get_width(handle);
        h = heif_image_handle_get_height(handle);
    }
    if (handle && !source.overBudget() && ImageFileReader::fitsAllocationLimit(w, h)) {
        source.setBudgets(kHeifMetadataBytes, int64_t(w) * h * 4 + kHeifMetadataBytes);
        if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
                == heif_error_Ok
            && !source.overBudget()) {
            int stride = 0;
            const uint8_t *plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int iw = heif_image_get_width(image, heif_channel_interleaved);
            const int ih = heif_image_get_height(image, heif_channel_interleaved);
            // The picture keeps libheif's pixels rather than a copy of them,
            // and releases them when it goes.
            if (plane && iw > 0 && ih > 0 && stride % 4 == 0) {
                out = QImage(
                    plane, iw, ih, stride, QImage::Format_RGBA8888,
                    [](void *decoded) { heif_image_release(static_cast<heif_image *>(decoded)); }, image);
                if (!out.isNull())
                    image = nullptr; // released with the picture
            }
        }
    }
    if (source.overBudget())
        vlog(QStringLiteral("[Vorna] open: not read: %1 claims more bytes than its picture could take").arg(path));
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

} // namespace

QImage ImageFileReader::read(const QString &path, const std::function<void()> &opened)
{
    // Only regular files are read at all, and the open never waits (a named
    // pipe would hold it until someone writes to it).
    QFile f;
    const bool isOpen = FileOps::openRegularFile(path, f);
    if (opened)
        opened();
    if (!isOpen) {
        const QFileInfo info(path);
        if (info.exists() && !info.isFile() && !info.isDir())
            vlog("[Vorna] open: not a regular file: " + path);
        return QImage();
    }
    const int fd = f.handle();

    {
        const QImage img = readWithQt(f, path);
        if (!img.isNull())
            return img;
    }

    // Formats Qt has no plugin for here: look at the file's first bytes.
    if (!f.seek(0))
        return QImage();
    const QByteArray head = f.read(16);
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return readTiff(fd, path);
    const bool webp = head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
    const bool heif = head.size() >= 12 && head.mid(4, 4) == "ftyp";
    if (!webp && !heif)
        return QImage();
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (limit > 0 && f.size() > limit)
        return QImage();
    return webp ? readWebP(f, path) : readHeif(fd, f.size(), path);
}

bool ImageFileReader::fitsAllocationLimit(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return false;
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    return limitBytes <= 0 || width * height * 4 <= limitBytes;
}

void ImageFileReader::raiseAllocationLimit()
{
    constexpr int limitMiB = int(largestImageBytes >> 20);
    if (QImageReader::allocationLimit() > 0 && QImageReader::allocationLimit() < limitMiB)
        QImageReader::setAllocationLimit(limitMiB);
}
