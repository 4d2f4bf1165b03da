/*
 * Works out whether the application should look dark and reduce motion, and signals when either
 * result changes. Inputs are the forced values, the portal's settings and the application palette;
 * each is stored or read on its own, and recompute() ranks them. watchPortal() subscribes to
 * changes and asks for the current settings without blocking, and both the replies and later
 * signals pass through applySetting(). Until a reply arrives the fallbacks apply, so the result
 * can change shortly after start.
 */
#include "platform/appearance/Appearance.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace kippet::appearance {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal's Read wraps the value in one variant more than ReadOne and
// SettingChanged do; unwrap however many there are.
QVariant unwrap(QVariant value)
{
    // The limit of four layers keeps the loop finite; a value nested deeper comes back still
    // wrapped and then counts as no preference.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType)
                break;
            value = argument.asVariant();
        } else {
            break;
        }
    }
    return value;
}

bool paletteLooksDark()
{
    // A palette needs a QGuiApplication; without one the answer is false, which recompute() turns
    // into Light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QPalette palette = QGuiApplication::palette();
    // Text lighter than its window means a dark theme, whatever the actual colours are.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}
} // namespace

Appearance &Appearance::instance()
{
    // Created on the heap and never deleted, so no destructor runs during static teardown, when
    // Qt's own objects may already be gone.
    static Appearance *appearance = [] {
        auto *created = new Appearance;
        created->watchPortal(QDBusConnection::sessionBus(), portalService);
        return created;
    }();
    return *appearance;
}

// QDBusConnection has no default constructor, so the bus starts as a named connection, and the
// empty m_service tells watchPortal() that there is nothing to disconnect yet.
Appearance::Appearance()
    : m_bus(QStringLiteral("kippet-appearance-unconnected"))
{
    // Follows palette changes of the desktop for the fallback.
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
    recompute();
}

// Portal values are still recorded while a scheme is forced, so lifting the force shows the latest
// one at once.
void Appearance::forceScheme(std::optional<Scheme> scheme)
{
    m_forcedScheme = scheme;
    recompute();
}

void Appearance::forceReduceMotion(std::optional<bool> reduce)
{
    m_forcedReduceMotion = reduce;
    recompute();
}

void Appearance::watchPortal(const QDBusConnection &bus, const QString &service)
{
    if (m_bus.isConnected() && !m_service.isEmpty()) {
        // The arguments must match those of the connect() call below, or the old service would go
        // on delivering changes.
        m_bus.disconnect(m_service, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                         SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
    // Makes replies still under way stale: a read started in epoch 1 is dropped once this counter
    // stands at 2.
    ++m_watchEpoch;
    m_bus = bus;
    m_service = service;
    m_portalScheme.reset();
    m_portalAnimations.reset();
    // Runs before the connection check so that values of the previous portal lose their effect
    // even when the new bus is not connected.
    recompute();
    if (!m_bus.isConnected())
        return;
    // Subscribing before reading means that a change made between the two steps is not missed.
    m_bus.connect(m_service, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readSetting(appearanceGroup, colorSchemeKey);
    readSetting(interfaceGroup, animationsKey);
}

void Appearance::readSetting(const QString &group, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 2000), this);
    const int epoch = m_watchEpoch;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key, epoch] {
        watcher->deleteLater();
        // A reply whose type does not match QDBusVariant is an error here as well, just like the
        // 2000 ms time-out.
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // An answer for a portal we no longer watch, or no portal at all:
        // the fallback stays in effect.
        if (epoch != m_watchEpoch || reply.isError())
            return;
        applySetting(group, key, reply.argumentAt<0>().variant());
    });
}

void Appearance::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    applySetting(group, key, value.variant());
}

std::optional<Scheme> Appearance::schemeFromPortalValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (number == 1)
        return Scheme::Dark;
    if (number == 2)
        return Scheme::Light;
    return std::nullopt;
}

void Appearance::applySetting(const QString &group, const QString &key, const QVariant &value)
{
    if (group == appearanceGroup && key == colorSchemeKey) {
        // A value of 0, or one that is no number, clears the stored scheme and hands the choice
        // back to the palette.
        m_portalScheme = schemeFromPortalValue(value);
    } else if (group == interfaceGroup && key == animationsKey) {
        const QVariant plain = unwrap(value);
        // Anything but a real bool counts as no statement, which leaves motion unreduced.
        if (plain.metaType() == QMetaType::fromType<bool>())
            m_portalAnimations = plain.toBool();
        else
            m_portalAnimations.reset();
    } else {
        // The portal signals changes of other settings too; they need no new computation.
        return;
    }
    recompute();
}

bool Appearance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        recompute();
    return QObject::eventFilter(watched, event);
}

void Appearance::recompute()
{
    Scheme scheme = Scheme::Light;
    if (m_forcedScheme)
        scheme = *m_forcedScheme;
    else if (m_portalScheme)
        scheme = *m_portalScheme;
    else
        scheme = paletteLooksDark() ? Scheme::Dark : Scheme::Light;

    // The portal states whether animations are enabled, so its value is inverted: false gives
    // reduced motion, true or no value gives normal motion.
    const bool reduce = m_forcedReduceMotion ? *m_forcedReduceMotion : (m_portalAnimations ? !*m_portalAnimations : false);

    const bool schemeChangedNow = scheme != m_scheme;
    const bool reduceChangedNow = reduce != m_reduceMotion;
    // Both results are stored before either signal goes out, so a slot that reads the other
    // property already sees its new value.
    m_scheme = scheme;
    m_reduceMotion = reduce;
    if (schemeChangedNow)
        Q_EMIT schemeChanged();
    if (reduceChangedNow)
        Q_EMIT reduceMotionChanged();
}

} // namespace kippet::appearance

#include "moc_Appearance.cpp"
