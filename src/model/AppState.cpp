/*
 * Holds the program's capture and editor state in memory together with its preferences, which the
 * constructor loads from UserDefaults (with fallbacks for missing or zero values) and each
 * preference setter writes back. Every change reaches observers through announce, which emits
 * changed with the Property that moved, and value and setValue give the same access by Property.
 * Undo and redo copy the stacks and hand them to the setters, so each stack change is announced
 * too. Opening a picture goes either to a configured external editor or to the built-in one;
 * m_editorRequest numbers each request so results from background threads that arrive after a
 * newer request are dropped.
 */
#include "model/AppState.h"

#include "model/NotificationNames.h"
#include "model/VornaError.h"
#include "platform/AppPaths.h"
#include "platform/DesktopEntry.h"
#include "platform/FileOps.h"
#include "platform/FoundationJson.h"
#include "platform/Localized.h"
#include "platform/LoginItem.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QUuid>
#include <QtConcurrent>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

namespace {

// Whether path is a folder, asked on a thread of its own: a network folder
// that does not answer counts as one that is not there rather than hold up
// the launch (and with it every later start) for as long.
bool isAnsweringFolder(const QString &path)
{
    // The promise is shared with the detached thread, so after a timeout the thread can still set
    // it once the function has returned; that late answer then reaches no one.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    std::thread([path, answer] {
        const QFileInfo fi(path);
        answer->set_value(fi.exists() && fi.isDir());
    }).detach();
    // At most two seconds: a folder that answers more slowly counts as missing for this launch
    // only.
    if (answered.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        return answered.get();
    vlog(QStringLiteral("[Vorna] state: the save folder ") + path
         + QStringLiteral(" does not answer; saving into the default folder for now"));
    return false;
}

// Texts compare as Unicode text: canonically equivalent forms are equal.
bool sameText(const QString &a, const QString &b)
{
    // Identical code units skip normalization. For example, "é" as one code point and "e" followed
    // by a combining accent differ here but are equal after NFC.
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool sameOptionalText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Both absent counts as equal; one absent and one present never does.
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

bool sameTextList(const QStringList &a, const QStringList &b)
{
    // Order matters: the same paths in another order count as a different list.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameText(a[i], b[i]))
            return false;
    return true;
}

// Removes only the whitespace at both ends; it does not expand a tilde or normalize.
QString trimmedPath(const QString &s)
{
    return s.trimmed();
}

// A one-element list holding the default save folder, used when no usable list is stored.
QStringList desktopList()
{
    return {AppState::defaultSaveDirectory()};
}

// A malformed document, a non-array, or any non-string element rejects the whole list rather than
// keeping part of it. An empty array gives an empty list.
std::optional<QStringList> decodeStringArray(const QByteArray &data)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

// A compact JSON array of the texts, written in one pass: a list of
// folders can hold hundreds of thousands.
QByteArray compactJsonArray(const QStringList &texts)
{
    QByteArray out;
    // A capacity hint of about 40 bytes per entry plus the brackets; the output grows past it if
    // needed.
    out.reserve(2 + texts.size() * 40);
    out.append('[');
    for (const QString &text : texts) {
        // After the opening bracket alone the size is 1, so a comma goes before every entry but
        // the first. For example, ["a","b"] gets its comma only before "b".
        if (out.size() > 1)
            out.append(',');
        const QByteArray utf8 = text.toUtf8();
        // Only quotes, backslashes and control bytes below 0x20 need escaping. Multi-byte UTF-8
        // sequences have bytes of 0x80 and up, so they are copied unchanged, which JSON allows.
        const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) {
            return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
        });
        if (plain) {
            out.append('"');
            out.append(utf8);
            out.append('"');
        } else {
            // Texts that need escaping are quoted by FoundationJson::quote.
            out.append(FoundationJson::quote(text, false));
        }
    }
    out.append(']');
    return out;
}

} // namespace

// The platform's desktop folder, or home plus "/Desktop" when none is reported.
QString AppState::defaultSaveDirectory()
{
    const QString desktop = AppPaths::desktopDir();
    if (!desktop.isEmpty())
        return desktop;
    return AppPaths::home() + "/Desktop";
}

AppState::AppState(QObject *parent) : QObject(parent)
{
    // A history item whose image cannot be decoded is never shown blank.
    NotificationCenter::instance().addObserver(
        NotificationNames::historyItemDropped, this, [this](const NotificationCenter::Notification &n) {
            const QUuid id = n.userInfo.value(QStringLiteral("id")).toUuid();
            QList<HistoryItem> kept = m_history;
            // The history is replaced and announced only when at least one item carried the
            // dropped id; an unknown id changes nothing.
            if (kept.removeIf([&](const HistoryItem &item) { return item.id == id; }) > 0)
                setHistory(kept);
        });

    UserDefaults &d = defaults();

    // The starting color is not read from the stored preferences.
    m_currentColor = QColor(255, 59, 48); // the system red

    // A missing or unrecognised stored format falls back to PNG.
    m_defaultFormat = ImageFormats::fromRawValue(d.stringForKey("defaultFormat").value_or(QString()))
                          .value_or(ImageFormat::png);

    // The default folder stays unless the stored text is non-empty after trimming and, once the
    // tilde is expanded, answers as a folder. The kept value is the trimmed, unexpanded text. The
    // stored preference is not overwritten, so a folder that answers later is used at the next
    // launch.
    m_saveDirectory = defaultSaveDirectory();
    if (const auto stored = d.stringForKey("saveDirectory")) {
        const QString trimmed = trimmedPath(*stored);
        if (!trimmed.isEmpty()) {
            if (isAnsweringFolder(AppPaths::expandTilde(trimmed)))
                m_saveDirectory = trimmed;
        }
    }

    // A reading of 0 becomes 0.9, so 0 is never the loaded quality.
    const double q = d.doubleForKey("jpegQuality");
    m_jpegQuality = q == 0.0 ? 0.9 : q;

    // These three default to true, so presence is checked first: boolForKey alone cannot tell a
    // missing key from a stored false.
    m_copyToClipboard = d.contains("copyToClipboard") ? d.boolForKey("copyToClipboard") : true;
    m_playSound = d.contains("playSound") ? d.boolForKey("playSound") : true;
    m_showFloatingPreview = d.contains("showFloatingPreview") ? d.boolForKey("showFloatingPreview") : true;
    m_simpleMenuMode = d.boolForKey("simpleMenuMode");

    // A reading of 0 becomes 7 seconds. Loaded values are not clamped; clamping happens only in
    // the setters.
    const qint64 preview = d.integerForKey("floatingPreviewDurationSec");
    m_floatingPreviewDurationSec = preview == 0 ? 7 : preview;
    m_showCaptureFlash = d.boolForKey("showCaptureFlash");

    // An empty stored path counts as no editor at all.
    const auto editor = d.stringForKey("externalEditorPath");
    if (editor && !editor->isEmpty())
        m_externalEditorPath = *editor;

    m_includeCursor = d.boolForKey("includeCursor");
    const qint64 countdown = d.integerForKey("countdownSeconds");
    // Likewise, 0 becomes a 5-second countdown below and a 350 ms double-tap interval, while the
    // file size limit is taken as it is.
    m_countdownSeconds = countdown == 0 ? 5 : countdown;
    m_iCloudSyncEnabled = d.boolForKey("iCloudSyncEnabled");
    m_maxFileSizeKB = d.integerForKey("maxFileSizeKB");
    const qint64 interval = d.integerForKey("doubleTapIntervalMS");
    m_doubleTapIntervalMS = interval == 0 ? 350 : interval;
    m_preferredLanguage = d.stringForKey("preferredLanguage");

    // The desktop list stays unless the stored data decodes to a non-empty list, so an empty or
    // malformed stored list gives the default at launch.
    m_savedPaths = desktopList();
    if (const auto data = d.dataForKey("savedPaths")) {
        const auto list = decodeStringArray(*data);
        if (list && !list->isEmpty())
            m_savedPaths = *list;
    }

    // A settings import stores the list behind our back and posts this;
    // every view of the list reads it from here, so take the stored one
    // (as stored: an empty list stays empty while the program runs).
    NotificationCenter::instance().addObserver(
        NotificationNames::savedPathsChanged, this, [this](const NotificationCenter::Notification &) {
            // Set by setSavedPaths around its own post, so its own notification is not read back.
            if (m_postingSavedPaths)
                return;
            const auto data = defaults().dataForKey("savedPaths");
            const auto stored = data ? decodeStringArray(*data) : std::nullopt;
            // Undecodable data leaves the current list in place, and an equal list announces
            // nothing.
            if (!stored || sameTextList(*stored, m_savedPaths))
                return;
            m_savedPaths = *stored;
            announce(Property::savedPaths);
        });
}

AppState::~AppState() = default;

UserDefaults &AppState::defaults() const
{
    // Every read and write in this class goes through the standard store.
    return UserDefaults::standard();
}

void AppState::announce(Property p)
{
    // The single path by which any property change is emitted to observers.
    emit changed(p);
}

// ---- editor and capture state (memory only) ----

void AppState::setCapturedImage(const ImageHandle &v)
{
    // The in-memory setters return early on equal values, so setting the same value again emits
    // nothing.
    if (v == m_capturedImage)
        return;
    m_capturedImage = v;
    announce(Property::capturedImage);
}

void AppState::setIsCapturing(bool v)
{
    if (v == m_isCapturing)
        return;
    m_isCapturing = v;
    announce(Property::isCapturing);
}

void AppState::setCaptureMode(CaptureMode v)
{
    if (v == m_captureMode)
        return;
    m_captureMode = v;
    announce(Property::captureMode);
}

void AppState::setIsEditorOpen(bool v)
{
    if (v == m_isEditorOpen)
        return;
    m_isEditorOpen = v;
    announce(Property::isEditorOpen);
}

void AppState::setAnnotations(const QList<Annotation> &v)
{
    // Annotations, both stacks and the history are not compared: every call announces, even with
    // an equal list.
    m_annotations = v;
    announce(Property::annotations);
}

void AppState::setCurrentTool(AnnotationTool v)
{
    if (v == m_currentTool)
        return;
    m_currentTool = v;
    announce(Property::currentTool);
}

void AppState::setCurrentColor(const QColor &v)
{
    if (v == m_currentColor)
        return;
    m_currentColor = v;
    announce(Property::currentColor);
}

void AppState::setCurrentLineWidth(double v)
{
    if (v == m_currentLineWidth)
        return;
    m_currentLineWidth = v;
    announce(Property::currentLineWidth);
}

void AppState::setCurrentFontSize(double v)
{
    if (v == m_currentFontSize)
        return;
    m_currentFontSize = v;
    announce(Property::currentFontSize);
}

void AppState::setNextNumber(qint64 v)
{
    if (v == m_nextNumber)
        return;
    m_nextNumber = v;
    announce(Property::nextNumber);
}

void AppState::setUndoStack(const QList<EditorUndoStep> &v)
{
    m_undoStack = v;
    announce(Property::undoStack);
}

void AppState::setRedoStack(const QList<EditorUndoStep> &v)
{
    m_redoStack = v;
    announce(Property::redoStack);
}

// ---- preferences ----

void AppState::setDefaultFormat(ImageFormat v)
{
    // Preference setters write to the store on every call but announce only when the value
    // changed.
    const bool changed = v != m_defaultFormat;
    m_defaultFormat = v;
    defaults().setString("defaultFormat", ImageFormats::rawValue(v));
    if (changed)
        announce(Property::defaultFormat);
}

void AppState::setSaveDirectory(const QString &v)
{
    // A canonically equivalent spelling counts as unchanged and keeps the old spelling in memory.
    // The store always receives the trimmed text, while the member keeps v untrimmed when it
    // changes.
    const bool changed = !sameText(v, m_saveDirectory);
    if (changed)
        m_saveDirectory = v;
    defaults().setString("saveDirectory", trimmedPath(v));
    if (changed)
        announce(Property::saveDirectory);
}

void AppState::setJpegQuality(double v)
{
    const bool changed = !(v == m_jpegQuality); // NaN never equals
    m_jpegQuality = v;
    defaults().setDouble("jpegQuality", v);
    if (changed)
        announce(Property::jpegQuality);
}

// Generates one setter per boolean preference. The key is used both as the stored name, through
// stringizing, and as the Property enumerator, so both must have the same name.
#define VORNA_BOOL_PREFERENCE(setter, member, key)                                                        \
    void AppState::setter(bool v)                                                                          \
    {                                                                                                      \
        const bool changed = v != member;                                                                  \
        member = v;                                                                                        \
        defaults().setBool(QStringLiteral(#key), v);                                                       \
        if (changed)                                                                                       \
            announce(Property::key);                                                                       \
    }

VORNA_BOOL_PREFERENCE(setCopyToClipboard, m_copyToClipboard, copyToClipboard)
VORNA_BOOL_PREFERENCE(setPlaySound, m_playSound, playSound)
VORNA_BOOL_PREFERENCE(setShowFloatingPreview, m_showFloatingPreview, showFloatingPreview)
VORNA_BOOL_PREFERENCE(setShowCaptureFlash, m_showCaptureFlash, showCaptureFlash)
VORNA_BOOL_PREFERENCE(setIncludeCursor, m_includeCursor, includeCursor)
VORNA_BOOL_PREFERENCE(setICloudSyncEnabled, m_iCloudSyncEnabled, iCloudSyncEnabled)

#undef VORNA_BOOL_PREFERENCE

void AppState::setSimpleMenuMode(bool v)
{
    const bool changed = v != m_simpleMenuMode;
    m_simpleMenuMode = v;
    defaults().setBool("simpleMenuMode", v);
    // The menu-mode notification is posted on every call, even when the value is unchanged.
    NotificationCenter::instance().post(NotificationNames::menuModeChanged);
    if (changed)
        announce(Property::simpleMenuMode);
}

// Stores the clamped value; an out-of-range value is assigned again, clamped,
// so it is never written and observers see the settled value.
void AppState::storeClamped(Property p, qint64 &field, PreferenceRange range, const char *key)
{
    // For a range of 1 to 10, a field of 15 becomes 10, is stored as 10 and announced here; a
    // field of 4 is stored as 4 and not announced here.
    const qint64 clamped = range.clamp(field);
    if (clamped != field) {
        field = clamped;
        defaults().setInteger(QString::fromLatin1(key), clamped);
        announce(p);
        return;
    }
    defaults().setInteger(QString::fromLatin1(key), clamped);
}

void AppState::setFloatingPreviewDurationSec(qint64 v)
{
    // The comparison is made against the value before clamping. When v differs and lies out of
    // range, the property is announced twice: once by storeClamped and again below. For example,
    // if the current value is at the maximum and v is above it, the field settles back to the same
    // number but is still announced.
    const bool changed = v != m_floatingPreviewDurationSec;
    m_floatingPreviewDurationSec = v;
    storeClamped(Property::floatingPreviewDurationSec, m_floatingPreviewDurationSec,
                 PreferenceRanges::floatingPreviewDurationSec, "floatingPreviewDurationSec");
    if (changed)
        announce(Property::floatingPreviewDurationSec);
}

void AppState::setCountdownSeconds(qint64 v)
{
    const bool changed = v != m_countdownSeconds;
    m_countdownSeconds = v;
    // Countdown seconds follow the same order as the preview duration: compare, assign, clamp and
    // store, then announce.
    storeClamped(Property::countdownSeconds, m_countdownSeconds, PreferenceRanges::countdownSeconds, "countdownSeconds");
    if (changed)
        announce(Property::countdownSeconds);
}

void AppState::setDoubleTapIntervalMS(qint64 v)
{
    const bool changed = v != m_doubleTapIntervalMS;
    m_doubleTapIntervalMS = v;
    // The double-tap interval follows the same order: compare, assign, clamp and store, then
    // announce.
    storeClamped(Property::doubleTapIntervalMS, m_doubleTapIntervalMS, PreferenceRanges::doubleTapIntervalMS,
                 "doubleTapIntervalMS");
    if (changed)
        announce(Property::doubleTapIntervalMS);
}

void AppState::setExternalEditorPath(const std::optional<QString> &v)
{
    const bool changed = !sameOptionalText(v, m_externalEditorPath);
    if (changed)
        m_externalEditorPath = v;
    // Absence is stored as an empty string, which the constructor reads back as no editor.
    defaults().setString("externalEditorPath", v.value_or(QString()));
    if (changed)
        announce(Property::externalEditorPath);
}

// The name to show for the editor is the desktop file's non-empty Name, otherwise the file name
// without its suffix. For example, "/opt/editors/paint.sh" gives "paint", while ".hidden" has an
// empty base name and gives ".hidden". The path is used here without tilde expansion.
std::optional<QString> AppState::externalEditorName() const
{
    if (!m_externalEditorPath)
        return std::nullopt;
    const QString path = *m_externalEditorPath;
    const QFileInfo fi(path);
    if (path.endsWith(QLatin1String(".desktop")) && fi.isFile()) {
        // The desktop-file rules, not an INI reader: "Paint, Draw" is one
        // name and escapes such as \s are resolved.
        if (const auto entry = DesktopEntry::read(path)) {
            const QString name = entry->value(QStringLiteral("Name"));
            if (!name.isEmpty())
                return name;
        }
    }
    return fi.completeBaseName().isEmpty() ? fi.fileName() : fi.completeBaseName();
}

void AppState::setMaxFileSizeKB(qint64 v)
{
    const bool changed = v != m_maxFileSizeKB;
    m_maxFileSizeKB = v;
    // A negative value is stored as 0, while the member keeps v until the next launch reads it
    // back.
    defaults().setInteger("maxFileSizeKB", std::max<qint64>(v, 0));
    if (changed)
        announce(Property::maxFileSizeKB);
}

void AppState::setPreferredLanguage(const std::optional<QString> &v)
{
    const bool changed = !sameOptionalText(v, m_preferredLanguage);
    if (changed)
        m_preferredLanguage = v;
    // A chosen language is also stored as the only entry of AppleLanguages; clearing it removes
    // both keys.
    if (v) {
        defaults().setString("preferredLanguage", *v);
        defaults().setObject("AppleLanguages", QVariantList{*v});
    } else {
        defaults().removeObject("preferredLanguage");
        defaults().removeObject("AppleLanguages");
    }
    if (changed)
        announce(Property::preferredLanguage);
}

void AppState::setSavedPaths(const QStringList &v)
{
    const bool changed = !sameTextList(v, m_savedPaths);
    if (changed)
        m_savedPaths = v;

    // Keep the first occurrence of each path, in place. Paths are compared
    // in one canonical form, so that a long list takes one pass.
    QStringList unique;
    // Uniqueness is checked on the list as it now stands, so a list equal to the current one can
    // still shrink.
    unique.reserve(m_savedPaths.size());
    QSet<QString> seen;
    seen.reserve(m_savedPaths.size());
    for (const QString &p : std::as_const(m_savedPaths)) {
        const qsizetype before = seen.size();
        // Inserting a duplicate leaves the set's size unchanged, so the size comparison tells
        // whether p is new. For example, ["/a/é" precomposed, "/a/e" with a combining accent,
        // "/b"] keeps the first and "/b".
        seen.insert(p.normalized(QString::NormalizationForm_C));
        if (seen.size() != before)
            unique.append(p);
    }
    // Deduplication alone is also announced, even when the incoming list equalled the current one.
    const bool deduplicated = unique.size() != m_savedPaths.size();
    if (deduplicated)
        m_savedPaths = unique;

    // The list is written and the notification posted on every call, changed or not.
    defaults().setData("savedPaths", compactJsonArray(m_savedPaths));
    // Our own observer need not read back what was just stored.
    m_postingSavedPaths = true;
    NotificationCenter::instance().post(NotificationNames::savedPathsChanged);
    m_postingSavedPaths = false;
    if (changed || deduplicated)
        announce(Property::savedPaths);
}

// ---- layers and history ----

void AppState::setHiddenLayers(const QSet<AnnotationTool> &v)
{
    if (v == m_hiddenLayers)
        return;
    m_hiddenLayers = v;
    announce(Property::hiddenLayers);
}

void AppState::setHistory(const QList<HistoryItem> &v)
{
    m_history = v;
    announce(Property::history);
}

// ---- editor actions ----

void AppState::pushUndo()
{
    // Saves the current image and annotations as one undo step. Any new edit clears the redo
    // stack, and each stack change is announced.
    QList<EditorUndoStep> stack = m_undoStack;
    stack.append(EditorUndoStep{m_capturedImage, m_annotations});
    setUndoStack(stack);
    setRedoStack({});
}

void AppState::replaceImage(const ImageHandle &image)
{
    // The old image and its annotations go onto the undo stack, and then the annotations are
    // cleared, since they belonged to the old image.
    pushUndo();
    setCapturedImage(image);
    setAnnotations({});
}

void AppState::undo()
{
    // For example, with undo stack [A], redo stack [] and current B, undo gives undo stack [],
    // redo stack [B] and current A. Redo below mirrors this.
    if (m_undoStack.isEmpty())
        return;
    QList<EditorUndoStep> undoStack = m_undoStack;
    const EditorUndoStep step = undoStack.takeLast();
    setUndoStack(undoStack);
    QList<EditorUndoStep> redoStack = m_redoStack;
    redoStack.append(EditorUndoStep{m_capturedImage, m_annotations});
    setRedoStack(redoStack);
    setCapturedImage(step.image);
    setAnnotations(step.annotations);
}

void AppState::redo()
{
    if (m_redoStack.isEmpty())
        return;
    QList<EditorUndoStep> redoStack = m_redoStack;
    const EditorUndoStep step = redoStack.takeLast();
    setRedoStack(redoStack);
    QList<EditorUndoStep> undoStack = m_undoStack;
    undoStack.append(EditorUndoStep{m_capturedImage, m_annotations});
    setUndoStack(undoStack);
    setCapturedImage(step.image);
    setAnnotations(step.annotations);
}

void AppState::clearAnnotations()
{
    // The step is pushed before clearing, so undo brings the annotations back.
    pushUndo();
    setAnnotations({});
    setNextNumber(1);
}

void AppState::openEditor(const ImageHandle &image)
{
    // Bumping the request number makes any pending openEditorWhenDecoded from an earlier request
    // find a newer number and do nothing.
    ++m_editorRequest;
    setCapturedImage(image);
    setAnnotations({});
    // A new editor session starts with empty history and numbering from 1, and is marked open
    // before the notification goes out.
    setUndoStack({});
    setRedoStack({});
    setNextNumber(1);
    setIsEditorOpen(true);
    NotificationCenter::instance().post(NotificationNames::openEditor);
}

namespace {

// Writes the image as a PNG in the temporary folder; the path, or nothing.
// Decodes and encodes the whole image: not for the UI thread.
std::optional<QString> writeTemporaryPng(const ImageHandle &image)
{
    const QImage pixels = image.image();
    if (pixels.isNull())
        return std::nullopt;
    // Each call gets a fresh, UUID-named file in the temporary folder; nothing here removes it
    // afterwards.
    const QString path = AppPaths::tempDir() + QStringLiteral("/Vorna-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    QString error;
    const bool written = FileOps::writeAtomicallyFrom(
        path,
        [&pixels](QIODevice &out, QString *reason) {
            QImageWriter writer(&out, "png");
            if (writer.write(pixels))
                return true;
            // A failed write to the file gets the system's reason.
            if (writer.error() != QImageWriter::DeviceError)
                *reason = writer.errorString();
            return false;
        },
        &error);
    if (!written) {
        // An editor would only get part of a picture (a full disk).
        vlog(QStringLiteral("[Vorna] openInExternalEditor: cannot write ") + error);
        return std::nullopt;
    }
    return path;
}

// How the external editor is started: its program and arguments come from
// a desktop file's Exec line, or it is an executable that gets the file.
struct ExternalEditor
{
    QString path;
    std::optional<DesktopEntry> entry;
};

// The configured external editor when it can be started; nothing when none
// is set, it is missing or its desktop file is unusable (logged).
std::optional<ExternalEditor> usableExternalEditor(const std::optional<QString> &configured)
{
    // The path is tilde-expanded and must exist. A desktop file must also parse and yield a
    // command, all checked before any image is written.
    if (!configured)
        return std::nullopt;
    const QString editor = AppPaths::expandTilde(*configured);
    if (editor.isEmpty() || !QFileInfo::exists(editor))
        return std::nullopt;
    ExternalEditor result{editor, std::nullopt};
    if (editor.endsWith(QLatin1String(".desktop")) && QFileInfo(editor).isFile()) {
        result.entry = DesktopEntry::read(editor);
        if (!result.entry) {
            vlog(QStringLiteral("[Vorna] openInExternalEditor: cannot read ") + editor);
            return std::nullopt;
        }
        // A probe file list of "/" only tests that the Exec line can form a command; the real
        // document is passed later.
        if (!result.entry->commandForFiles({QStringLiteral("/")})) {
            vlog(QStringLiteral("[Vorna] openInExternalEditor: no usable Exec line in ") + editor);
            return std::nullopt;
        }
    }
    return result;
}

// The saved file to hand over, when it is there.
QString existingFile(const std::optional<QString> &filePath)
{
    // Empty when no path is given, the text is empty, or it is not a regular file; callers test
    // isEmpty.
    if (filePath && !filePath->isEmpty() && QFileInfo(*filePath).isFile())
        return *filePath;
    return QString();
}

// Starts the editor on the document; whether the process started.
bool startExternalEditor(const ExternalEditor &editor, const QString &document)
{
    QStringList command;
    QString workingDirectory;
    if (editor.entry) {
        // A missing Path key gives an empty working directory, for which startDetached uses this
        // process's own.
        workingDirectory = editor.entry->value(QStringLiteral("Path"));
        command = editor.entry->commandForFiles({document}).value_or(QStringList());
        // A command that cannot be formed fails without a log entry.
        if (command.isEmpty())
            return false;
    } else {
        // A plain executable gets the document as its only argument.
        command = {editor.path, document};
    }
    // Both branches leave at least one element, so the first can be taken as the program and the
    // rest as its arguments.
    const QString program = command.takeFirst();
    const bool started = QProcess::startDetached(program, command, workingDirectory);
    if (!started)
        vlog(QStringLiteral("[Vorna] openInExternalEditor: could not start ") + program);
    return started;
}

} // namespace

bool AppState::openInExternalEditor(const ImageHandle &image, const std::optional<QString> &filePath)
{
    // The editor's command is read before anything is written.
    const auto editor = usableExternalEditor(m_externalEditorPath);
    // Returns false without writing anything when no editor can be started.
    if (!editor)
        return false;
    QString document = existingFile(filePath);
    // Without a saved file, the temporary PNG is written on the calling thread.
    if (document.isEmpty()) {
        const auto written = writeTemporaryPng(image);
        if (!written)
            return false;
        document = *written;
    }
    return startExternalEditor(*editor, document);
}

void AppState::openInEditor(const ImageHandle &image, const std::optional<QString> &filePath)
{
    // The request number is taken first, so every fallback below carries it.
    const quint64 request = ++m_editorRequest;
    if (const auto editor = usableExternalEditor(m_externalEditorPath)) {
        const QString document = existingFile(filePath);
        // A saved file is handed over at once; if the editor fails to start, the built-in editor
        // opens instead.
        if (!document.isEmpty()) {
            if (startExternalEditor(*editor, document))
                return;
        } else if (!image.isNull()) {
            // Writing the PNG runs on a worker thread, and the continuation runs in this object's
            // thread. A failed write or start falls back with the same request number, so a newer
            // request in the meantime cancels the fallback.
            QtConcurrent::run([image] { return writeTemporaryPng(image); })
                .then(this, [this, editor = *editor, image, request](const std::optional<QString> &written) {
                    if (!written || !startExternalEditor(editor, *written))
                        openEditorWhenDecoded(image, request);
                });
            return;
        }
    }
    // Reached with no usable editor, a failed start, or a null image and no saved file.
    openEditorWhenDecoded(image, request);
}

void AppState::openEditorWhenDecoded(const ImageHandle &image, quint64 request)
{
    if (request != m_editorRequest)
        return;
    // A null or already decoded image opens at once; otherwise decoding is done on a worker thread
    // by asking for the pixels.
    if (image.isNull() || image.isDecoded()) {
        openEditor(image);
        return;
    }
    QtConcurrent::run([image] { return !image.image().isNull(); }).then(this, [this, image, request](bool decoded) {
        // Checked again because a newer request may have arrived while decoding.
        if (request != m_editorRequest)
            return;
        // An image that cannot be decoded shows an error instead of an empty editor.
        if (decoded)
            openEditor(image);
        else
            presentErrorAlert(VornaError::exportFailed(localized("the capture could not be read")),
                              localized("Could not open this image"));
    });
}

// ---- per-mode shortcuts ----

namespace {
QString hotKeyKey(CaptureShortcut mode)
{
    // Each capture mode has its own stored key, formed as "hotkey." followed by the mode's raw
    // value.
    return QStringLiteral("hotkey.") + CaptureShortcuts::rawValue(mode);
}
QString doubleTapKey(CaptureShortcut mode)
{
    return QStringLiteral("doubleTapTarget.") + CaptureShortcuts::rawValue(mode);
}
// The older single setting, consulted only for fullscreen when no per-mode value exists.
const QString kLegacyDoubleTapKey = QStringLiteral("doubleTapFullscreen");
} // namespace

HotKeyBinding AppState::hotKeyBinding(CaptureShortcut mode)
{
    if (const auto data = UserDefaults::standard().dataForKey(hotKeyKey(mode))) {
        // Stored data that does not parse falls back to the mode's default binding.
        if (const auto binding = HotKeyBinding::fromJson(*data))
            return *binding;
    }
    return HotKeyBinding::defaultBinding(mode);
}

void AppState::setHotKeyBinding(const HotKeyBinding &binding, CaptureShortcut mode)
{
    // Posts hotKeysChanged on every call; no AppState property is announced.
    UserDefaults::standard().setData(hotKeyKey(mode), binding.toJson());
    NotificationCenter::instance().post(NotificationNames::hotKeysChanged);
}

std::optional<CaptureShortcut> AppState::doubleTapTarget(CaptureShortcut mode)
{
    UserDefaults &d = UserDefaults::standard();
    if (const auto text = d.stringForKey(doubleTapKey(mode))) {
        // A stored empty text means that no target was chosen; any other text maps through
        // fromRawValue.
        if (text->isEmpty())
            return std::nullopt;
        return CaptureShortcuts::fromRawValue(*text);
    }
    if (mode != CaptureShortcut::fullscreen)
        return std::nullopt;
    // For fullscreen with no per-mode value, a legacy true gives window, a legacy false gives
    // none, and no legacy key at all gives window. Other modes with no value get none.
    if (d.contains(kLegacyDoubleTapKey))
        return d.boolForKey(kLegacyDoubleTapKey) ? std::optional(CaptureShortcut::window) : std::nullopt;
    return CaptureShortcut::window;
}

void AppState::setDoubleTapTarget(std::optional<CaptureShortcut> target, CaptureShortcut mode)
{
    UserDefaults &d = UserDefaults::standard();
    // None is stored as an empty text rather than removed, so a later read sees an explicit choice
    // instead of falling back to the legacy or default value.
    d.setString(doubleTapKey(mode), target ? CaptureShortcuts::rawValue(*target) : QString());
    if (mode == CaptureShortcut::fullscreen)
        d.removeObject(kLegacyDoubleTapKey);
}

// ---- launch at login ----

bool AppState::launchAtLogin()
{
    return LoginItem::isEnabled();
}

bool AppState::setLaunchAtLogin(bool enabled)
{
    const bool isOn = LoginItem::isEnabled();
    // Already in the requested state counts as success without touching the login item.
    if (enabled == isOn)
        return true;
    QString error;
    const bool ok = enabled ? LoginItem::enable(&error) : LoginItem::disable(&error);
    if (ok)
        return true;
    // A failed toggle is logged with the login item's own reason, and false tells the caller it
    // failed.
    vlog(QStringLiteral("Vorna launchAtLogin toggle failed: ") + error);
    return false;
}

// ---- generic access ----

namespace {
QVariant optionalText(const std::optional<QString> &v)
{
    // Absence becomes an invalid QVariant, which toOptionalText below turns back into nothing.
    return v ? QVariant(*v) : QVariant();
}
std::optional<QString> toOptionalText(const QVariant &v)
{
    // Invalid and null variants both mean absent; anything else is read as text.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}
} // namespace

QVariant AppState::value(Property p) const
{
    switch (p) {
    case Property::capturedImage: return QVariant::fromValue(m_capturedImage);
    case Property::isCapturing: return m_isCapturing;
    case Property::captureMode: return QVariant::fromValue(m_captureMode);
    case Property::isEditorOpen: return m_isEditorOpen;
    case Property::annotations: return QVariant::fromValue(m_annotations);
    case Property::currentTool: return QVariant::fromValue(m_currentTool);
    case Property::currentColor: return m_currentColor;
    case Property::currentLineWidth: return m_currentLineWidth;
    case Property::currentFontSize: return m_currentFontSize;
    case Property::nextNumber: return QVariant::fromValue(m_nextNumber);
    case Property::undoStack: return QVariant::fromValue(m_undoStack);
    case Property::redoStack: return QVariant::fromValue(m_redoStack);
    case Property::defaultFormat: return QVariant::fromValue(m_defaultFormat);
    case Property::saveDirectory: return m_saveDirectory;
    case Property::jpegQuality: return m_jpegQuality;
    case Property::copyToClipboard: return m_copyToClipboard;
    case Property::playSound: return m_playSound;
    case Property::showFloatingPreview: return m_showFloatingPreview;
    case Property::simpleMenuMode: return m_simpleMenuMode;
    case Property::floatingPreviewDurationSec: return QVariant::fromValue(m_floatingPreviewDurationSec);
    case Property::showCaptureFlash: return m_showCaptureFlash;
    case Property::externalEditorPath: return optionalText(m_externalEditorPath);
    case Property::includeCursor: return m_includeCursor;
    case Property::countdownSeconds: return QVariant::fromValue(m_countdownSeconds);
    case Property::iCloudSyncEnabled: return m_iCloudSyncEnabled;
    case Property::maxFileSizeKB: return QVariant::fromValue(m_maxFileSizeKB);
    case Property::doubleTapIntervalMS: return QVariant::fromValue(m_doubleTapIntervalMS);
    case Property::preferredLanguage: return optionalText(m_preferredLanguage);
    case Property::savedPaths: return m_savedPaths;
    case Property::hiddenLayers: return QVariant::fromValue(m_hiddenLayers);
    case Property::history: return QVariant::fromValue(m_history);
    }
    // Reached only for a value outside the enumerators.
    return QVariant();
}

void AppState::setValue(Property p, const QVariant &v)
{
    // Each property goes through its own setter, so comparison, storage and announcement stay in
    // one place. Values that do not convert take QVariant's defaults, such as false or 0.
    switch (p) {
    case Property::isCapturing: setIsCapturing(v.toBool()); break;
    case Property::captureMode: setCaptureMode(v.value<CaptureMode>()); break;
    case Property::isEditorOpen: setIsEditorOpen(v.toBool()); break;
    case Property::currentTool: setCurrentTool(v.value<AnnotationTool>()); break;
    case Property::currentColor: setCurrentColor(v.value<QColor>()); break;
    case Property::currentLineWidth: setCurrentLineWidth(v.toDouble()); break;
    case Property::currentFontSize: setCurrentFontSize(v.toDouble()); break;
    case Property::nextNumber: setNextNumber(v.toLongLong()); break;
    case Property::defaultFormat: setDefaultFormat(v.value<ImageFormat>()); break;
    case Property::saveDirectory: setSaveDirectory(v.toString()); break;
    case Property::jpegQuality: setJpegQuality(v.toDouble()); break;
    case Property::copyToClipboard: setCopyToClipboard(v.toBool()); break;
    case Property::playSound: setPlaySound(v.toBool()); break;
    case Property::showFloatingPreview: setShowFloatingPreview(v.toBool()); break;
    case Property::simpleMenuMode: setSimpleMenuMode(v.toBool()); break;
    case Property::floatingPreviewDurationSec: setFloatingPreviewDurationSec(v.toLongLong()); break;
    case Property::showCaptureFlash: setShowCaptureFlash(v.toBool()); break;
    case Property::externalEditorPath: setExternalEditorPath(toOptionalText(v)); break;
    case Property::includeCursor: setIncludeCursor(v.toBool()); break;
    case Property::countdownSeconds: setCountdownSeconds(v.toLongLong()); break;
    case Property::iCloudSyncEnabled: setICloudSyncEnabled(v.toBool()); break;
    case Property::maxFileSizeKB: setMaxFileSizeKB(v.toLongLong()); break;
    case Property::doubleTapIntervalMS: setDoubleTapIntervalMS(v.toLongLong()); break;
    case Property::preferredLanguage: setPreferredLanguage(toOptionalText(v)); break;
    case Property::savedPaths: setSavedPaths(v.toStringList()); break;
    case Property::capturedImage: setCapturedImage(v.value<ImageHandle>()); break;
    case Property::annotations: setAnnotations(v.value<QList<Annotation>>()); break;
    case Property::undoStack: setUndoStack(v.value<QList<EditorUndoStep>>()); break;
    case Property::redoStack: setRedoStack(v.value<QList<EditorUndoStep>>()); break;
    case Property::hiddenLayers: setHiddenLayers(v.value<QSet<AnnotationTool>>()); break;
    case Property::history: setHistory(v.value<QList<HistoryItem>>()); break;
    }
}
