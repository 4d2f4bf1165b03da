#pragma once

// The desktop's light or dark preference and its wish for reduced animation.
//
// Both are read from the XDG desktop portal's settings over the session bus
// ("org.freedesktop.appearance" "color-scheme" and
// "org.gnome.desktop.interface" "enable-animations") and followed through
// its SettingChanged signal. Without a portal, or when the desktop states no
// colour preference, the lightness of the application palette decides.
// Tests force either value.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusVariant;

namespace kippet::appearance {

enum class Scheme { Light, Dark };

class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY schemeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    // The one instance of the process, created on first use; the first use
    // starts watching the desktop portal on the session bus.
    static Appearance &instance();

    Scheme scheme() const { return m_scheme; }
    bool isDark() const { return m_scheme == Scheme::Dark; }
    bool reduceMotion() const { return m_reduceMotion; }

    // Forces a scheme (tests, previews); std::nullopt follows the desktop
    // again.
    void forceScheme(std::optional<Scheme> scheme);
    // Forces the reduced-animation wish; std::nullopt follows the desktop.
    void forceReduceMotion(std::optional<bool> reduce);

    // Watches the portal settings of `service` on `bus` instead of the
    // desktop portal (tests point it at a stand-in service).
    void watchPortal(const QDBusConnection &bus, const QString &service);

    // The portal's colour-scheme value as a scheme: 1 prefers dark, 2 prefers
    // light, anything else states no preference.
    static std::optional<Scheme> schemeFromPortalValue(const QVariant &value);

Q_SIGNALS:
    void schemeChanged();
    void reduceMotionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    Appearance();
    void readSetting(const QString &group, const QString &key);
    void applySetting(const QString &group, const QString &key, const QVariant &value);
    void recompute();

    std::optional<Scheme> m_forcedScheme;
    std::optional<bool> m_forcedReduceMotion;
    std::optional<Scheme> m_portalScheme;
    std::optional<bool> m_portalAnimations;
    Scheme m_scheme = Scheme::Light;
    bool m_reduceMotion = false;
    QDBusConnection m_bus;
    QString m_service;
    int m_watchEpoch = 0;
};

} // namespace kippet::appearance
