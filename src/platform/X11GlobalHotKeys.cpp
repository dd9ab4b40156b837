/*
 * Grabs global keyboard shortcuts on the X server through Qt's own XCB connection and reports them
 * by id. The constructor collects each screen's root window, the XKB event code and the current
 * modifier bits, then installs the object as a native event filter. grab() turns the Shift,
 * Control, Alt and Super flags into X modifier bits and grabs each keycode on every root under
 * every state of Caps Lock and NumLock. Key presses on a root are matched to entries and emitted
 * as activated() once per physical press. Keyboard mapping events lead to one coalesced renewal,
 * and heldCombinations counts the grabs held across all instances in the process.
 */
#include "platform/X11GlobalHotKeys.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>

namespace {

// The eight core modifier bits. Key event state also carries pointer button bits, which this mask
// strips before matching.
constexpr quint16 kRelevantMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1
                                   | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// Keysyms of the modifier keys we look for in the modifier mapping.
constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kMetaL = 0xffe7, kMetaR = 0xffe8, kAltL = 0xffe9, kAltR = 0xffea;
constexpr xcb_keysym_t kSuperL = 0xffeb, kSuperR = 0xffec;

// (keycode, full mask) combinations that shortcuts of this process hold,
// with how many hold each. Main thread only.
QHash<quint32, int> &heldCombinations()
{
    static QHash<quint32, int> held;
    return held;
}

// Keycodes fit in 8 bits and masks in 16, so the pair packs without overlap: keycode 38 with
// Control (0x4) becomes 0x260004.
quint32 combinationKey(quint32 keycode, quint16 fullMask)
{
    return (keycode << 16) | fullMask;
}

// A press that comes this long after the previous press of a key that was
// never released is a new press: the release was lost somewhere.
constexpr quint32 kRepeatWindowMs = 2000;

// Null unless Qt runs on the xcb platform (on Wayland, say); every later call then does nothing
// and isAvailable() is false.
xcb_connection_t *qtConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

X11GlobalHotKeys::X11GlobalHotKeys(QObject *parent) : GlobalHotKeys(parent)
{
    m_connection = qtConnection();
    if (!m_connection)
        return;
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // One root window per screen: grabEntry grabs on each of them, and handleKeyPress accepts
    // events only from these windows.
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it))
        m_roots.append(it.data->root);

    static const char kXkb[] = "XKEYBOARD";
    // The name length excludes the terminating NUL. XKB's base event code is kept so its events
    // can be told apart in nativeEventFilter, and the reply is freed with free(), as XCB replies
    // are.
    auto cookie = xcb_query_extension(m_connection, sizeof(kXkb) - 1, kXkb);
    if (auto *reply = xcb_query_extension_reply(m_connection, cookie, nullptr)) {
        if (reply->present)
            m_xkbFirstEvent = reply->first_event;
        std::free(reply);
    }
    readModifierMapping();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    if (!m_connection)
        return;
    // The application may already be gone during shutdown, so the filter is removed only when it
    // exists. The grabs are then released and flushed so the server drops them now.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    for (Entry &entry : m_entries)
        releaseEntry(entry);
    xcb_flush(m_connection);
}

bool X11GlobalHotKeys::isAvailable() const
{
    return m_connection != nullptr && !m_roots.isEmpty();
}

void X11GlobalHotKeys::readModifierMapping()
{
    // Reset first, so a missing reply leaves every bit zero, and grabEntry then refuses Alt and
    // Super shortcuts.
    m_masks = Masks();
    auto cookie = xcb_get_modifier_mapping(m_connection);
    xcb_get_modifier_mapping_reply_t *reply = xcb_get_modifier_mapping_reply(m_connection, cookie, nullptr);
    if (!reply)
        return;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    quint16 metaMask = 0;
    // Rows 0..2 are Shift, Lock and Control; 3..7 are Mod1..Mod5.
    for (int row = 3; row < 8 && symbols; ++row) {
        // For each keycode bound to Mod1..Mod5 the first four keysyms are checked, and the first
        // row found for each kind of key wins. Example: Alt_L on Mod1 gives alt = 1 << 3 = 0x08.
        const quint16 bit = static_cast<quint16>(1u << row);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[row * perModifier + i];
            if (code == 0)
                continue;
            for (int col = 0; col < 4; ++col) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, code, col);
                if (sym == kNumLock && !m_masks.numLock)
                    m_masks.numLock = bit;
                else if ((sym == kAltL || sym == kAltR) && !m_masks.alt)
                    m_masks.alt = bit;
                else if ((sym == kSuperL || sym == kSuperR) && !m_masks.super)
                    m_masks.super = bit;
                else if ((sym == kMetaL || sym == kMetaR) && !metaMask)
                    metaMask = bit;
            }
        }
    }
    // Meta stands in for Alt only when no Alt key is on any modifier.
    if (!m_masks.alt)
        m_masks.alt = metaMask;
    if (symbols)
        xcb_key_symbols_free(symbols);
    std::free(reply);
}

bool X11GlobalHotKeys::grab(quint32 id, const QList<quint32> &x11Keycodes, Modifiers modifiers)
{
    // Any earlier grab under the same id is released first, so a failed grab leaves the id with no
    // shortcut at all.
    ungrab(id);
    if (!isAvailable() || x11Keycodes.isEmpty())
        return false;
    Entry entry;
    entry.keycodes = x11Keycodes;
    entry.modifiers = modifiers;
    if (!grabEntry(id, entry))
        return false;
    m_entries.insert(id, entry);
    return true;
}

bool X11GlobalHotKeys::grabEntry(quint32 id, Entry &entry)
{
    // What the entry holds is cleared, so a re-grab from renewGrabs starts from nothing.
    entry.held.clear();
    quint16 mask = 0;
    if (entry.modifiers & Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (entry.modifiers & Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (entry.modifiers & Alt) {
        // An Alt or Super that no modifier carries cannot be grabbed, so the shortcut is refused.
        if (!m_masks.alt)
            return false;
        mask |= m_masks.alt;
    }
    if (entry.modifiers & Super) {
        if (!m_masks.super)
            return false;
        mask |= m_masks.super;
    }
    entry.mask = mask;

    // The server lets a client grab what it already holds, so a second id on
    // the same combination would go unnoticed: refuse it as the server
    // refuses another client's.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        // Only the first keycode is compared, and only entries that currently hold grabs count.
        if (it.key() != id && !it->held.isEmpty() && it->mask == mask && it->keycodes.contains(entry.keycodes.first()))
            return false;
    }

    // The same shortcut with every state of the lock keys.
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    // X matches a grab only on its exact modifier state, so each lock state needs its own grab.
    // That makes 2 variants without a NumLock bit and 4 with one; the NumLock variants are left
    // out when the shortcut's own mask already has that bit.
    if (m_masks.numLock && !(mask & m_masks.numLock)) {
        variants.append(m_masks.numLock);
        variants.append(static_cast<quint16>(m_masks.numLock | XCB_MOD_MASK_LOCK));
    }

    struct Pending
    {
        quint32 keycode;
        quint16 fullMask;
        xcb_void_cookie_t cookie;
        quint32 root;
    };
    QList<Pending> pending;
    for (quint32 keycode : std::as_const(entry.keycodes)) {
        // X keycodes range from 8 to 255, so others are skipped. When none remain, pending is
        // empty and the shortcut is refused.
        if (keycode < 8 || keycode > 255)
            continue;
        for (quint32 root : std::as_const(m_roots)) {
            for (quint16 variant : std::as_const(variants)) {
                const quint16 full = mask | variant;
                // All checked requests are sent before any is checked, so the errors come back
                // together rather than one round trip per grab. Example: two keycodes on one root
                // with NumLock mapped make 8 grabs.
                pending.append({keycode, full,
                                xcb_grab_key_checked(m_connection, 0, root, full, static_cast<xcb_keycode_t>(keycode),
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                root});
            }
        }
    }
    // The usual keycode decides; other names of the same key are taken
    // where they are free.
    bool refused = pending.isEmpty();
    QList<Pending> owned;
    for (const Pending &p : std::as_const(pending)) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, p.cookie)) {
            // An error on the first keycode (another client holds it) refuses the whole shortcut;
            // errors on the other keycodes only leave those out.
            if (p.keycode == entry.keycodes.first())
                refused = true;
            std::free(error);
        } else {
            owned.append(p);
        }
    }
    for (const Pending &p : std::as_const(owned)) {
        // On refusal the grabs that did succeed are undone, so a refused shortcut holds nothing.
        if (refused)
            xcb_ungrab_key(m_connection, static_cast<xcb_keycode_t>(p.keycode), p.root, p.fullMask);
        else {
            entry.held.append({p.keycode, p.fullMask});
            // One count per root and lock variant, matched one for one by releaseEntry.
            ++heldCombinations()[combinationKey(p.keycode, p.fullMask)];
        }
    }
    xcb_flush(m_connection);
    return !refused;
}

void X11GlobalHotKeys::releaseEntry(Entry &entry)
{
    // held has one item per root, and each item is ungrabbed on every root. Repeating an ungrab
    // does no harm, and the count drops once per item, just as it rose.
    for (const auto &[keycode, fullMask] : std::as_const(entry.held)) {
        for (quint32 root : std::as_const(m_roots))
            xcb_ungrab_key(m_connection, static_cast<xcb_keycode_t>(keycode), root, fullMask);
        auto it = heldCombinations().find(combinationKey(keycode, fullMask));
        if (it != heldCombinations().end() && --*it <= 0)
            heldCombinations().erase(it);
    }
    entry.held.clear();
}

bool X11GlobalHotKeys::heldInProcess(quint32 keycode, quint16 fullMask)
{
    return heldCombinations().contains(combinationKey(keycode, fullMask));
}

QList<quint16> X11GlobalHotKeys::lockVariants() const
{
    // Lists the lock states; unlike grabEntry's list, the NumLock states are included whenever
    // NumLock is mapped.
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (m_masks.numLock) {
        variants.append(m_masks.numLock);
        variants.append(static_cast<quint16>(m_masks.numLock | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

void X11GlobalHotKeys::ungrab(quint32 id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    releaseEntry(*it);
    m_entries.erase(it);
    // Flushed so the server drops the grab at once, not at the next request.
    if (m_connection)
        xcb_flush(m_connection);
}

void X11GlobalHotKeys::scheduleRenewal()
{
    if (m_renewalQueued)
        return;
    // Set until the queued call runs, so mapping events that arrive before then add nothing. The
    // zero-delay timer runs after the events already waiting.
    m_renewalQueued = true;
    // Several mapping events come in a burst; renew once after them.
    QTimer::singleShot(0, this, [this] {
        m_renewalQueued = false;
        renewGrabs();
    });
}

void X11GlobalHotKeys::renewGrabs()
{
    // Keycodes name key positions and stay valid; what a mapping change can
    // move are the modifier bits of Alt, Super and NumLock. The server also
    // reports a "new keyboard" whenever input switches to another device
    // (xdotool's XTest keyboard, say), with nothing changed: then the grabs
    // stay as they are.
    const Masks before = m_masks;
    readModifierMapping();
    if (m_masks.alt == before.alt && m_masks.super == before.super && m_masks.numLock == before.numLock)
        return;
    // Every entry is released before any is grabbed again, so the duplicate check in grabEntry
    // does not see stale holds of other entries.
    for (Entry &entry : m_entries)
        releaseEntry(entry);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!grabEntry(it.key(), *it))
            vlog(QStringLiteral("[Vorna] hotkeys: shortcut %1 could not be grabbed again after a keyboard change")
                     .arg(it.key()));
    }
    emit grabsRenewed();
}

bool X11GlobalHotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_connection || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks events sent by another client; masking it treats those
    // events like the server's own.
    const quint8 type = event->response_type & 0x7f;
    switch (type) {
    case XCB_KEY_PRESS:
        // A matching press is consumed (true) so that Qt does not deliver it to a window, while
        // releases pass through.
        return handleKeyPress(event);
    case XCB_KEY_RELEASE:
        handleKeyRelease(event);
        return false;
    case XCB_MAPPING_NOTIFY: {
        const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        // Pointer mapping changes are ignored, since only keyboard and modifier changes can move
        // the modifier bits.
        if (mapping->request == XCB_MAPPING_MODIFIER || mapping->request == XCB_MAPPING_KEYBOARD)
            scheduleRenewal();
        return false; // Qt updates its own keymap too
    }
    default:
        break;
    }
    // XKB events share one event code; the second byte says which. 0 is a
    // new keyboard, 1 a changed map.
    if (m_xkbFirstEvent && type == m_xkbFirstEvent) {
        const quint8 xkbType = reinterpret_cast<const quint8 *>(event)[1];
        if (xkbType == 0 || xkbType == 1)
            scheduleRenewal();
    }
    return false;
}

bool X11GlobalHotKeys::handleKeyPress(const void *raw)
{
    const auto *event = static_cast<const xcb_key_press_event_t *>(raw);
    // Grabbed keys arrive with a root as the event window, while presses reported on other windows
    // are ordinary typing.
    if (!m_roots.contains(event->event))
        return false;
    const quint32 keycode = event->detail;
    // Caps Lock and NumLock are dropped from the state, so the shortcut matches whichever lock
    // variant the grab caught. The first entry whose keycodes and mask match wins.
    const quint16 state = event->state & kRelevantMasks & ~(XCB_MOD_MASK_LOCK | m_masks.numLock);
    quint32 matched = 0;
    bool found = false;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->keycodes.contains(keycode) && (state & ~m_masks.numLock) == (it->mask & ~m_masks.numLock)) {
            matched = it.key();
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    const quint32 time = event->time;
    bool repeat = false;
    // Server times are unsigned milliseconds, so the difference stays right across a wrap.
    // Example: a press at 1000 followed by another at 1030 with no release gives 30 < 2000, a
    // repeat; a press at 5000 after a lost release gives 4000, a new press.
    if (auto down = m_downSince.constFind(keycode); down != m_downSince.cend() && time - *down < kRepeatWindowMs)
        repeat = true; // detectable auto-repeat: presses without releases
    if (auto released = m_lastRelease.constFind(keycode); released != m_lastRelease.cend() && *released == time)
        repeat = true; // classic auto-repeat: a release and a press at the same moment
    // The press time is recorded either way, so while a key is held each repeat restarts the
    // window.
    m_downSince.insert(keycode, time);
    if (!repeat)
        emit activated(matched);
    // Repeats are consumed too, but without another activated().
    return true;
}

void X11GlobalHotKeys::handleKeyRelease(const void *raw)
{
    const auto *event = static_cast<const xcb_key_release_event_t *>(raw);
    const quint32 keycode = event->detail;
    // Only keys whose press matched a shortcut are tracked, so other releases leave the tables
    // alone.
    if (!m_downSince.contains(keycode))
        return;
    m_downSince.remove(keycode);
    // The release time lets the next press at exactly this time be recognized as classic
    // auto-repeat.
    m_lastRelease.insert(keycode, event->time);
}
