/*
 * Keeps preferences in memory under text keys and mirrors them to one JSON file, where each value
 * carries a type tag so it reads back as the type written. The constructor loads the file once.
 * Every setter goes through store(), which marks the map dirty, asks for a save 150 ms later on
 * the store's own thread and emits changed(). A save encodes the map under m_mutex, then writes
 * the file outside that lock under m_writeMutex, either on the background writer or on the
 * caller's thread. A file that cannot be parsed, is too large or holds unreadable values is set
 * aside rather than overwritten.
 */
#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"
#include "platform/BackgroundWrites.h"
#include "platform/FileOps.h"
#include "platform/Log.h"
#include "platform/WriteRetry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <memory>

namespace {

// The process-wide store of standard(): created on first use and dropped by resetStandard(), both
// under g_standardMutex.
std::unique_ptr<UserDefaults> g_standard;
QMutex g_standardMutex;

// Each stored value is {"type": ..., "value": ...} so that reading the file
// gives back exactly the type that was written.
QJsonValue encodeTyped(const QVariant &v)
{
    QJsonObject o;
    switch (v.typeId()) {
    case QMetaType::Bool:
        o["type"] = "bool";
        o["value"] = v.toBool();
        break;
    // Integers go as decimal text, which decodeTyped reads back with toLongLong, so the full
    // 64-bit range survives without passing through a JSON number.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        o["type"] = "integer";
        o["value"] = QString::number(v.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        o["type"] = "double";
        o["value"] = v.toDouble();
        break;
    case QMetaType::QString:
        o["type"] = "string";
        o["value"] = v.toString();
        break;
    case QMetaType::QByteArray:
        o["type"] = "data";
        // Bytes are stored as Base64 text, which is plain Latin-1.
        o["value"] = QString::fromLatin1(v.toByteArray().toBase64());
        break;
    case QMetaType::QDateTime:
        o["type"] = "date";
        // Dates are written in UTC with milliseconds, so a local time reads back as the same
        // instant expressed in UTC.
        o["value"] = v.toDateTime().toUTC().toString(Qt::ISODateWithMs);
        break;
    case QMetaType::QStringList:
    // Lists recurse element by element with no depth limit here; setObject checks the depth with
    // isStorable before a value gets this far.
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant &e : v.toList())
            a.append(encodeTyped(e));
        o["type"] = "array";
        o["value"] = a;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject m;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            m[it.key()] = encodeTyped(it.value());
        o["type"] = "dictionary";
        o["value"] = m;
        break;
    }
    // Any other kind gives a null JSON value. decodeTyped rejects it because it is not an object,
    // so such a key would be dropped on the next load.
    default:
        return QJsonValue();
    }
    return o;
}

// depth: how many lists and maps hold this value.
bool decodeTyped(const QJsonValue &j, QVariant *out, int depth = 0)
{
    // A value fails as a whole when its type tag and JSON kind disagree (an "integer" holding a
    // JSON number, say) or when any element inside it fails.
    if (!j.isObject())
        return false;
    const QJsonObject o = j.toObject();
    const QString type = o.value("type").toString();
    const QJsonValue val = o.value("value");
    if (type == "bool" && val.isBool()) {
        *out = val.toBool();
    } else if (type == "integer" && val.isString()) {
        bool ok = false;
        const qint64 n = val.toString().toLongLong(&ok);
        if (!ok)
            return false;
        *out = QVariant::fromValue<qint64>(n);
    } else if (type == "double" && val.isDouble()) {
        *out = val.toDouble();
    } else if (type == "string" && val.isString()) {
        *out = val.toString();
    } else if (type == "data" && val.isString()) {
        // AbortOnBase64DecodingErrors makes malformed Base64 fail the value instead of decoding
        // whatever part it can.
        const auto r = QByteArray::fromBase64Encoding(val.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return false;
        *out = *r;
    } else if (type == "date" && val.isString()) {
        const QDateTime d = QDateTime::fromString(val.toString(), Qt::ISODateWithMs);
        if (!d.isValid())
            return false;
        *out = d;
    } else if (type == "array" && val.isArray()) {
        // The top list is decoded at depth 0, so lists nested up to maxNesting levels pass,
        // matching isStorable, which accepts nesting() up to maxNesting. The check also bounds the
        // recursion for any file.
        if (depth >= UserDefaults::maxNesting)
            return false;
        QVariantList list;
        for (const QJsonValue &e : val.toArray()) {
            QVariant v;
            if (!decodeTyped(e, &v, depth + 1))
                return false;
            list.append(v);
        }
        *out = list;
    } else if (type == "dictionary" && val.isObject()) {
        if (depth >= UserDefaults::maxNesting)
            return false;
        QVariantMap map;
        const QJsonObject m = val.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            QVariant v;
            if (!decodeTyped(it.value(), &v, depth + 1))
                return false;
            map.insert(it.key(), v);
        }
        *out = map;
    } else {
        return false;
    }
    return true;
}

// True for every integer and floating kind a QVariant may carry, before normalized() narrows them
// to qint64 and double.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Declared ahead because nesting() and nestingAround() call each other.
int nesting(const QVariant &value);

// One more than the deepest of the values, or -1 when one cannot be stored.
template <typename Values>
int nestingAround(const Values &values)
{
    // For [1, [2]]: the 1 gives 0 and the inner list gives 1, so the outer list gives 2. An empty
    // list gives 1.
    int deepest = 0;
    for (const QVariant &e : values) {
        const int n = nesting(e);
        if (n < 0)
            return -1;
        deepest = std::max(deepest, n);
    }
    return deepest + 1;
}

// How many lists and maps the value holds one inside the other (0 for a
// plain value), or -1 when it holds a kind that cannot be stored.
int nesting(const QVariant &value)
{
    if (isNumber(value))
        return 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return 0;
    case QMetaType::QStringList:
        // A string list counts as one level, like a list of plain strings.
        return 1;
    case QMetaType::QVariantList:
        return nestingAround(value.toList());
    case QMetaType::QVariantMap:
        return nestingAround(value.toMap());
    default:
        return -1;
    }
}

// Every file is wrapped as {"version": 1, "values": {...}} and indented. load() requires the
// "values" object and does not check the version.
QByteArray fileBytes(const QJsonObject &values)
{
    QJsonObject root;
    root["version"] = 1;
    root["values"] = values;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Brings a value to the kinds the readers and encodeTyped expect: any integer becomes qint64,
// float becomes double, string lists become variant lists, and lists and maps are normalized
// element by element. Example: QStringList{"a"} becomes QVariantList{QString("a")}, which
// arrayForKey then returns.
QVariant normalized(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QVariant::fromValue<qint64>(v.toLongLong());
    case QMetaType::Float:
        return QVariant(v.toDouble());
    case QMetaType::QStringList: {
        QVariantList l;
        for (const QString &s : v.toStringList())
            l.append(s);
        return l;
    }
    case QMetaType::QVariantList: {
        QVariantList l;
        for (const QVariant &e : v.toList())
            l.append(normalized(e));
        return l;
    }
    case QMetaType::QVariantMap: {
        QVariantMap m;
        const QVariantMap src = v.toMap();
        for (auto it = src.begin(); it != src.end(); ++it)
            m.insert(it.key(), normalized(it.value()));
        return m;
    }
    default:
        return v;
    }
}

} // namespace

// The store is moved to the application's thread so that the save timer scheduleSave creates there
// runs in that thread's event loop. At aboutToQuit it starts a background write of anything
// pending. Without an application object it stays on the creating thread and gets no quit hook.
UserDefaults &UserDefaults::standard()
{
    QMutexLocker lock(&g_standardMutex);
    if (!g_standard) {
        g_standard = std::make_unique<UserDefaults>(defaultFilePath());
        if (auto *app = QCoreApplication::instance()) {
            g_standard->moveToThread(app->thread());
            QObject::connect(app, &QCoreApplication::aboutToQuit, g_standard.get(), [] {
                if (g_standard)
                    g_standard->flushInBackground();
            });
        }
    }
    return *g_standard;
}

void UserDefaults::resetStandard()
{
    QMutexLocker lock(&g_standardMutex);
    // Pending changes are written synchronously first, so the store that the next standard() loads
    // sees them.
    if (g_standard)
        g_standard->flush();
    g_standard.reset();
}

QString UserDefaults::defaultFilePath()
{
    return AppPaths::appConfigDir() + "/defaults.json";
}

// m_retry calls flushInBackground for each later try. The file is loaded here, before the object
// can be shared, so load() takes no lock.
UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent), m_path(filePath), m_retry(new WriteRetry([this] { flushInBackground(); }, this)),
      m_writes(std::make_unique<BackgroundWrites>(QStringLiteral("defaults")))
{
    load();
}

UserDefaults::~UserDefaults()
{
    // A write already running on the background thread uses this object, so it must finish first;
    // then whatever is still pending is written. flush() returns at once when nothing is dirty.
    m_writes->waitForDone();
    flush();
}

void UserDefaults::setAside(const QString &why, const QByteArray *kept)
{
    // A name that is free, so an earlier file kept aside is never replaced.
    const QString aside = FileOps::asideName(m_path);
    bool ok;
    // With kept, the bytes are copied and the original file stays where it is, to be overwritten
    // by the next save with the values that did decode. Without it, the file itself is renamed
    // away.
    if (kept)
        ok = FileOps::writeAtomically(aside, *kept);
    else
        ok = QFile::rename(m_path, aside);
    if (ok)
        vlog("[Vorna] defaults: " + why + "; kept the file aside as " + aside);
    else
        vlog("[Vorna] defaults: " + why + "; could not keep the file aside as " + aside);
    // A file that keeps turning out unreadable must not fill the disk with
    // copies; the one just kept stays, whatever the dates of the others.
    FileOps::pruneAside(m_path, keptAside, ok ? aside : QString());
}

// m_values stays empty when the path is empty, the file is absent or the file cannot be used;
// otherwise only the values that decode are taken.
void UserDefaults::load()
{
    if (m_path.isEmpty())
        return;
    const QFileInfo info(m_path);
    if (!info.exists())
        return;
    {
        // Never waits: a named pipe or a device in the file's place is
        // refused at once, and kept aside like a damaged file.
        QFile f;
        QString error;
        if (!FileOps::openRegularFile(m_path, f, &error)) {
            // A regular file that fails to open (no permission, say) is only logged and left in
            // place; anything else standing at the path is renamed aside.
            if (!info.isFile())
                setAside("the preferences file is not a regular file");
            else
                vlog("[Vorna] defaults: cannot read " + m_path + ": " + error);
            return;
        }
    }
    QByteArray bytes;
    QString error;
    // The read is bounded by maxFileBytes, the same limit flush() keeps when writing.
    if (!FileOps::readAtMost(m_path, maxFileBytes, &bytes, &error)) {
        // Too large to be ours (or unreadable after all): keep it out of
        // the way of the next save.
        setAside("the preferences file cannot be read (" + error + ")");
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // The top must be an object holding a "values" object; the version field is not looked at.
    if (err.error != QJsonParseError::NoError || !doc.isObject()
        || !doc.object().value("values").isObject()) {
        // Nothing usable: move the file out of the way so the next save
        // cannot destroy what the user had.
        setAside("the preferences file is not readable JSON");
        return;
    }
    const QJsonObject values = doc.object().value("values").toObject();
    QStringList bad;
    // Each key decodes on its own, so one bad value costs only that key.
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVariant v;
        if (decodeTyped(it.value(), &v))
            m_values.insert(it.key(), v);
        else
            bad.append(it.key());
    }
    // The file is kept aside as the exact bytes read, so the skipped values are not lost when the
    // next save writes only the readable ones.
    if (!bad.isEmpty())
        setAside("skipped unreadable values for " + bad.join(", "), &bytes);
}

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

// Numbers are true when nonzero. Text is true for "yes" or "true" in any case, or for a
// whole-string integer other than zero. Examples: " YES " is true, "2" is true, "1x" is false
// because toLongLong fails and gives 0, and "0.5" is false. Bytes, dates, lists and maps give
// false.
bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare("yes", Qt::CaseInsensitive) == 0 || s.compare("true", Qt::CaseInsensitive) == 0)
            return true;
        return s.toLongLong() != 0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    // Doubles are handled before other numbers so they can be clamped. NaN gives 0, values beyond
    // about ±9.2e18 saturate to the qint64 limits instead of overflowing the cast, and the rest
    // truncate toward zero (2.9 gives 2, -2.9 gives -2).
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (!(d == d))
            return 0;
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    if (isNumber(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString) {
        // Leading integer of the text, as a scanner would read it.
        const QString s = v.toString().trimmed();
        // Examples: "42abc" gives 42 and "-7.5" gives -7, while "abc" and a lone "+" give 0
        // because the prefix is empty or just a sign.
        qsizetype end = 0;
        if (end < s.size() && (s[end] == '-' || s[end] == '+'))
            ++end;
        while (end < s.size() && s[end].isDigit())
            ++end;
        return s.left(end).toLongLong();
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (isNumber(v))
        return v.toDouble();
    // Unlike integerForKey, the whole trimmed text must parse: "3.5" gives 3.5, but "3.5x" gives
    // 0.0.
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::Bool)
        return QString(v.toBool() ? "1" : "0");
    // Checked before isNumber so that a double is not truncated. 17 significant digits read back
    // to the same double, so 0.1 gives "0.10000000000000001".
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 17);
    if (isNumber(v))
        return QString::number(v.toLongLong());
    // Bytes, dates, lists, maps and absent keys give no text.
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = object(key);
    // Only QVariantList matches. setObject normalizes string lists to that kind, so they are found
    // here.
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArrayForKey(const QString &key) const
{
    const auto list = arrayForKey(key);
    if (!list)
        return std::nullopt;
    QStringList out;
    // One element that is not text makes the whole answer empty rather than a partial list.
    for (const QVariant &e : *list) {
        if (e.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

bool UserDefaults::isStorable(const QVariant &value)
{
    // nesting() gives -1 for unsupported kinds, so those fail the first test.
    const int n = nesting(value);
    return n >= 0 && n <= maxNesting;
}

bool UserDefaults::canKeep(const QVariant &value, QString *why)
{
    const int n = nesting(value);
    if (n < 0) {
        if (why)
            *why = QStringLiteral("it holds a kind of value that cannot be stored");
        return false;
    }
    if (n > maxNesting) {
        if (why)
            *why = QStringLiteral("it is nested %1 deep, deeper than the %2 the preferences take").arg(n).arg(maxNesting);
        return false;
    }
    // The size is that of a whole file holding only this value under the key "value", with its
    // type tags and indentation, normalized the way setObject would store it.
    QJsonObject alone;
    alone.insert(QStringLiteral("value"), encodeTyped(normalized(value)));
    const qint64 size = fileBytes(alone).size();
    if (size > maxFileBytes) {
        if (why)
            *why = QStringLiteral("it takes %1 bytes, more than the %2 a preferences file may have")
                       .arg(size)
                       .arg(maxFileBytes);
        return false;
    }
    return true;
}

qint64 UserDefaults::fileSize() const
{
    // The values are encoded under the lock and serialized after it is released, as flush() builds
    // the file, so the figure is what a save would write now.
    QJsonObject values;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_values.begin(); it != m_values.end(); ++it)
            values.insert(it.key(), encodeTyped(it.value()));
    }
    return fileBytes(values).size();
}

qint64 UserDefaults::entrySize(const QString &key, const QVariant &value)
{
    // none is the size of a file with no values, computed once; subtracting it leaves only the
    // bytes the entry itself adds.
    static const qint64 none = fileBytes(QJsonObject()).size();
    QJsonObject alone;
    alone.insert(key, encodeTyped(normalized(value)));
    // One more for the comma that parts it from the next entry.
    return fileBytes(alone).size() - none + 1;
}

// An invalid value removes the key. Any other value is inserted as given, without the isStorable
// check that setObject makes.
void UserDefaults::store(const QString &key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        if (value.isValid())
            m_values.insert(key, value);
        else
            m_values.remove(key);
        m_dirty = true;
    }
    // Scheduling and the signal happen after the lock is released, so slots connected to changed()
    // can read the store again without blocking on m_mutex. changed() fires even when the key was
    // absent or the value did not change.
    scheduleSave();
    emit changed(key);
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    // A value that fails isStorable removes any earlier value under the key instead of keeping it.
    if (!value.isValid() || !isStorable(value)) {
        removeObject(key);
        return;
    }
    store(key, normalized(value));
}

// These fixed types are always storable, so they skip isStorable and normalization; setInteger
// stores qint64 directly, the kind normalized() gives.
void UserDefaults::setBool(const QString &key, bool value) { store(key, QVariant(value)); }
void UserDefaults::setInteger(const QString &key, qint64 value) { store(key, QVariant::fromValue<qint64>(value)); }
void UserDefaults::setDouble(const QString &key, double value) { store(key, QVariant(value)); }
void UserDefaults::setString(const QString &key, const QString &value) { store(key, QVariant(value)); }
void UserDefaults::setData(const QString &key, const QByteArray &value) { store(key, QVariant(value)); }
void UserDefaults::removeObject(const QString &key) { store(key, QVariant()); }

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

void UserDefaults::scheduleSave()
{
    if (m_path.isEmpty())
        return;
    // The timer lives on the store's own thread; writes from elsewhere ask
    // that thread to start it.
    QMetaObject::invokeMethod(this, [this] {
        // The timer is created on first use, on the store's thread. A running timer is not
        // restarted, so a burst of changes is written 150 ms after its first change.
        if (!m_saveTimer) {
            m_saveTimer = new QTimer(this);
            m_saveTimer->setSingleShot(true);
            m_saveTimer->setInterval(150);
            connect(m_saveTimer, &QTimer::timeout, this, [this] { flushInBackground(); });
        }
        if (!m_saveTimer->isActive())
            m_saveTimer->start();
    }, Qt::AutoConnection);
}

void UserDefaults::flushInBackground()
{
    if (m_path.isEmpty())
        return;
    // The write runs on the m_writes thread. flush() there takes m_writeMutex, so it cannot
    // interleave with a flush() called directly.
    m_writes->start([this] { flush(); });
}

bool UserDefaults::finishWritesAtQuit(std::chrono::milliseconds stuckAfter)
{
    // One more write is queued so that changes made since the last save are included; then the
    // call waits for the writer.
    flushInBackground();
    return m_writes->finishAtQuit(stuckAfter);
}

bool UserDefaults::flush()
{
    if (m_path.isEmpty())
        return true;
    // The mutex is held for the whole write, so two flushes on different threads write the file in
    // the order they took the values.
    const QMutexLocker writing(&m_writeMutex);
    QJsonObject values;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_dirty)
            return true;
        for (auto it = m_values.begin(); it != m_values.end(); ++it)
            values.insert(it.key(), encodeTyped(it.value()));
        // Cleared as soon as the values are taken: a change made while the file is being written
        // sets it again and leads to another save.
        m_dirty = false;
    }
    const QByteArray bytes = fileBytes(values);
    if (bytes.size() > maxFileBytes) {
        // The next launch would refuse such a file and lose every
        // preference: the previous file stays instead.
        vlog(QStringLiteral("[Vorna] defaults: not written: the preferences take %1 bytes, more than the %2 a "
                            "preferences file may have")
                 .arg(bytes.size())
                 .arg(maxFileBytes));
        return false;
    }
    // The folder is created first in case it does not exist yet. Its result is not checked,
    // because writeAtomically reports any failure that follows.
    FileSystemCall::run([this] { return QDir().mkpath(QFileInfo(m_path).absolutePath()); });
    QString error;
    if (!FileOps::writeAtomically(m_path, bytes, &error)) {
        {
            QMutexLocker lock(&m_mutex);
            // The values are marked pending again so the retry writes them, together with anything
            // changed meanwhile.
            m_dirty = true;
        }
        m_retry->failed("[Vorna] defaults: cannot write " + error + "; trying again shortly");
        return false;
    }
    m_retry->reset();
    return true;
}
