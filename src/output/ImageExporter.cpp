/*
 * Encodes images in the chosen format, shrinks an encoding to fit a byte limit and writes the
 * result to disk, either at the path a save panel returns or as a new file in a folder under a
 * name that does not clash. encode is the one dispatch point over the encoders. encodeWithinLimit
 * calls it, or a given encoder, again and again: first at lower qualities for the lossy formats,
 * then on smaller copies of the input. Encoding failures are thrown as VornaError; on the
 * save-panel path they become an ErrorReport handed to errorHandler in the application object's
 * thread.
 */
#include "output/ImageExporter.h"

#include "output/EncodingThreads.h"

#include "output/EncoderQuality.h"
#include "output/HeicEncoder.h"
#include "output/JpegEncoder.h"
#include "output/PngEncoder.h"
#include "output/TiffEncoder.h"
#include "output/WebpEncoder.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "platform/FileSystemCall.h"
#include "platform/Localized.h"
#include "platform/SavePanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QMimeDatabase>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

namespace {

// Quality falls by kQualityStep down to kQualityFloor. The scale then runs 0.9, 0.8 and so on
// while it stays at or above kSmallestScale; in floating point that ends at about 0.3.
constexpr double kQualityStep = 0.1;
constexpr double kQualityFloor = 0.15;
constexpr double kFirstScale = 0.9;
constexpr double kScaleStep = 0.1;
constexpr double kSmallestScale = 0.25;

// Only these formats take a quality, so only they get the quality steps before scaling.
bool isLossy(ImageFormat format)
{
    return format == ImageFormat::jpeg || format == ImageFormat::heic || format == ImageFormat::webp;
}

// For example, HEIC with failure 2 gives "HEIC destination", and failure 0 gives the bare label.
QString failureText(const char *label, int failure)
{
    // Failure values: 1 source, 2 destination, 3 finalize.
    static const char *const steps[] = {"", " source", " destination", " finalize"};
    return QString::fromLatin1(label) + QString::fromLatin1(steps[failure]);
}

// Encodes the image and writes it to path (atomically); the error, if any.
std::optional<ErrorReport> encodeAndWrite(const QImage &image, ImageFormat format, double quality,
                                          const QString &path)
{
    // An encoding error and a write error both come back as a report, so the caller only needs to
    // test one optional.
    QByteArray bytes;
    try {
        bytes = ImageExporter::encode(image, format, quality);
    } catch (const VornaError &error) {
        return ErrorReport(error);
    }
    QString error;
    if (!FileOps::writeAtomically(path, bytes, &error))
        return ErrorReport(error);
    return std::nullopt;
}

} // namespace

// A null or zero-sized image throws before any encoder runs.
QByteArray ImageExporter::encode(const QImage &image, ImageFormat format, double quality)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw VornaError::exportFailed(localized("could not read image data"));

    QByteArray bytes;
    switch (format) {
    // PNG, JPEG and TIFF signal failure with empty bytes; HEIC and WebP signal it with a Failure
    // code instead.
    case ImageFormat::png:
        bytes = PngEncoder::encode(image);
        if (bytes.isEmpty())
            throw VornaError::exportFailed(QStringLiteral("PNG encode"));
        return bytes;
    case ImageFormat::jpeg:
        bytes = JpegEncoder::encode(image, quality);
        if (bytes.isEmpty())
            throw VornaError::exportFailed(QStringLiteral("JPEG encode"));
        return bytes;
    case ImageFormat::tiff:
        bytes = TiffEncoder::encode(image);
        if (bytes.isEmpty())
            throw VornaError::exportFailed(QStringLiteral("TIFF encode"));
        return bytes;
    case ImageFormat::heic:
        if (const auto failure = HeicEncoder::encode(image, quality, &bytes); failure != HeicEncoder::Failure::none)
            throw VornaError::exportFailed(failureText("HEIC", int(failure)));
        return bytes;
    case ImageFormat::webp:
        if (const auto failure = WebpEncoder::encode(image, quality, &bytes); failure != WebpEncoder::Failure::none)
            throw VornaError::exportFailed(failureText("WebP", int(failure)));
        return bytes;
    }
    // Reached only for a format value outside the switch's cases.
    throw VornaError::exportFailed(localized("could not read image data"));
}

// Zero means no limit, which encodeWithinLimit reads from any maxBytes below 1. For example, 500
// gives 512000, while a value whose byte count would overflow qint64 gives 0.
qint64 ImageExporter::byteLimit(qint64 maxFileSizeKB)
{
    if (maxFileSizeKB <= 0 || maxFileSizeKB > std::numeric_limits<qint64>::max() / 1024)
        return 0;
    return maxFileSizeKB * 1024;
}

QByteArray ImageExporter::encodeWithinLimit(const QImage &image, ImageFormat format, qint64 maxBytes, double quality)
{
    return encodeWithinLimit(image, format, maxBytes, quality, &ImageExporter::encode);
}

QByteArray ImageExporter::encodeWithinLimit(const QImage &image, ImageFormat format, qint64 maxBytes, double quality,
                                            const Encoder &encoder)
{
    // A stored preference can hold any number. Starting the steps from the
    // clamped value keeps their count bounded (from a huge value, q - 0.1
    // would never get below it).
    double q = EncoderQuality::clamp(quality);
    // Each attempt done is progress of the save that waits for it.
    const auto attempt = [&encoder, format](const QImage &source, double atQuality) {
        QByteArray bytes = encoder(source, format, atQuality);
        FileSystemCall::madeProgress();
        return bytes;
    };
    // The first attempt uses the clamped quality. It is returned as it is when there is no limit
    // or it already fits.
    QByteArray data = attempt(image, q);
    if (maxBytes < 1 || data.size() <= maxBytes)
        return data;

    if (isLossy(format)) {
        // Starting at 0.5, this tries about 0.4, 0.3, 0.2 and then 0.15, the floor, stopping early
        // once a result fits. A quality already at the floor gets no steps.
        while (data.size() > maxBytes && q > kQualityFloor) {
            q = std::max(q - kQualityStep, kQualityFloor);
            data = attempt(image, q);
        }
    }
    if (data.size() <= maxBytes)
        return data;

    // Each scale is relative to the input, not to the previous attempt.
    for (double s = kFirstScale; data.size() > maxBytes && s >= kSmallestScale; s -= kScaleStep)
        data = attempt(scaledImage(image, s), q);
    return data;
}

QImage ImageExporter::scaledImage(const QImage &image, double factor)
{
    // Each side is rounded and kept at least one pixel. For example, 1000×333 at 0.9 becomes
    // 900×300.
    const int width = std::max(1, qRound(image.width() * factor));
    const int height = std::max(1, qRound(image.height() * factor));
    QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The device pixel ratio is carried over to the smaller copy.
    scaled.setDevicePixelRatio(image.devicePixelRatio());
    return scaled;
}

void ImageExporter::presentSavePanel(const QImage &image, ImageFormat format, double quality, const QString &folder,
                                     ErrorHandler errorHandler)
{
    SavePanel::Request request;
    request.name = QStringLiteral("saveImageAs");
    request.directory = AppPaths::expandTilde(folder);
    request.suggestedName = fileName(format);
    QString mime = ImageFormats::mimeType(format);
    // When the MIME database does not know the format's type, the filter falls back to PNG; the
    // default suffix stays the format's own.
    if (!QMimeDatabase().mimeTypeForName(mime).isValid())
        mime = ImageFormats::mimeType(ImageFormat::png);
    request.mimeTypeFilters = {mime};
    request.defaultSuffix = ImageFormats::fileExtension(format);
    request.canCreateDirectories = true;

    SavePanel::show(request, [image, format, quality, errorHandler](std::optional<QString> path) {
        // A cancelled panel or an empty path does nothing.
        if (!path || path->isEmpty())
            return;
        // The user chose this path in the panel, which asked before
        // replacing an existing file; the write itself is atomic.
        QtConcurrent::run(&EncodingThreads::pool(), [image, format, quality, path = *path] {
            return encodeAndWrite(image, format, quality, path);
        })
            .then(QCoreApplication::instance(), [errorHandler](const std::optional<ErrorReport> &error) {
                if (error && errorHandler)
                    errorHandler(*error);
            });
    });
}

QString ImageExporter::fileNameDateString(const QDateTime &date)
{
    // Hyphens and an underscore instead of colons and spaces, so the name suits file systems and
    // sorts by time.
    static const QString pattern = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
    return date.toString(pattern);
}

QString ImageExporter::fileName(ImageFormat format, const QDateTime &date)
{
    return QStringLiteral("Vorna_") + fileNameDateString(date) + QLatin1Char('.') + ImageFormats::fileExtension(format);
}

QString ImageExporter::writeNewFile(const QByteArray &bytes, const QString &folder, const QString &fileName,
                                    QString *errorText)
{
    const QString dir = AppPaths::expandTilde(folder);
    std::error_code ec;
    // The folder and any missing parents are created first. A failure leaves an empty result and
    // the system's message in errorText.
    FileSystemCall::run(
        [&] { return std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(dir).toStdString()), ec); });
    if (ec) {
        *errorText = QString::fromLocal8Bit(ec.message().c_str());
        return QString();
    }
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that only begins with a dot whole. For example, "shot.png" is tried as
    // "shot.png" first, then as "shot_2.png", "shot_3.png" and so on.
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    return AtomicFile::writeNew(
        dir, bytes,
        [&](int attempt) {
            return attempt == 1 ? fileName : base + QLatin1Char('_') + QString::number(attempt) + extension;
        },
        errorText);
}
