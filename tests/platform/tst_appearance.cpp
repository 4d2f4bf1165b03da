/*
 * Checks the palette's colour values and how the light or dark scheme and reduced motion are
 * chosen. A forced scheme comes first, then the desktop portal's preference, and the application
 * palette decides when the portal states none. The portal is played by an object exported on the
 * real session bus, so values travel through D-Bus both as replies to Read and as change signals,
 * and the tests must let the event loop run before they see them. Appearance is one shared
 * instance, so whatever a test forces on it has to be undone afterwards.
 */
#include "platform/appearance/Appearance.h"
#include "platform/appearance/Palette.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using appearance::Appearance;
using appearance::DynamicColor;
using appearance::Scheme;

// A stand-in for the desktop portal's settings interface.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Keyed by group and key joined with a slash, such as
    // "org.freedesktop.appearance/color-scheme".
    QMap<QString, QVariant> values;

public Q_SLOTS:
    // Like the real portal's Read: the value wrapped in one variant more.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        const QVariant value = values.value(group + u'/' + key);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

Q_SIGNALS:
    // The signal wraps the value once while Read wraps it twice, so the receiver has to unwrap to
    // either depth.
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

public:
    // Stores the value before the signal goes out, so that a listener that answers the signal with
    // a Read gets the new value.
    void change(const QString &group, const QString &key, const QVariant &value)
    {
        values.insert(group + u'/' + key, value);
        Q_EMIT SettingChanged(group, key, QDBusVariant(value));
    }
};

class TestAppearance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this after each test function and data row, also after a failed one, so a forced
    // setting cannot leak into the next.
    void cleanup()
    {
        Appearance::instance().forceScheme(std::nullopt);
        Appearance::instance().forceReduceMotion(std::nullopt);
    }

    void paletteValues_data()
    {
        QTest::addColumn<DynamicColor>("color");
        QTest::addColumn<QRgb>("light");
        QTest::addColumn<QRgb>("dark");
        QTest::newRow("canvas") << Color::kippetCanvas << QRgb(0xF7F8FA) << QRgb(0x0E131B);
        QTest::newRow("surface") << Color::kippetSurface << QRgb(0xFFFFFF) << QRgb(0x151B25);
        QTest::newRow("hairline") << Color::kippetHairline << QRgb(0xE5E8EE) << QRgb(0x232C39);
        QTest::newRow("ink") << Color::kippetInk << QRgb(0x111827) << QRgb(0xE6EAF1);
        QTest::newRow("secondaryInk") << Color::kippetSecondaryInk << QRgb(0x6B7280) << QRgb(0x8E99AA);
        QTest::newRow("tertiaryInk") << Color::kippetTertiaryInk << QRgb(0x9AA3B2) << QRgb(0x677385);
        QTest::newRow("accent") << Color::kippetAccent << QRgb(0x2486FD) << QRgb(0x4C9DFF);
        QTest::newRow("success") << Color::kippetSuccess << QRgb(0x16A34A) << QRgb(0x34D399);
        QTest::newRow("warning") << Color::kippetWarning << QRgb(0xC77700) << QRgb(0xFBBF24);
        QTest::newRow("danger") << Color::kippetDanger << QRgb(0xDC2626) << QRgb(0xF87171);
        QTest::newRow("ticketBlue") << Color::kippetTicketBlue << QRgb(0x1649DF) << QRgb(0x1649DF);
        QTest::newRow("ticketMint") << Color::kippetTicketMint << QRgb(0x3AEDDB) << QRgb(0x3AEDDB);
    }
    void paletteValues()
    {
        QFETCH(DynamicColor, color);
        QFETCH(QRgb, light);
        QFETCH(QRgb, dark);
        // The rows hold only red, green and blue; the OR adds full opacity, turning 0xF7F8FA into
        // 0xFFF7F8FA.
        QCOMPARE(color.resolve(Scheme::Light), QColor::fromRgb(0xFF000000 | light));
        QCOMPARE(color.resolve(Scheme::Dark), QColor::fromRgb(0xFF000000 | dark));
        QCOMPARE(color.resolve(Scheme::Dark).alpha(), 255);

        // Drawn colours follow the appearance in effect at that moment.
        Appearance::instance().forceScheme(Scheme::Dark);
        // The conversion to QColor takes no scheme and asks the shared Appearance, whereas resolve
        // above is told which one to use.
        QCOMPARE(QColor(color), QColor::fromRgb(0xFF000000 | dark));
        Appearance::instance().forceScheme(Scheme::Light);
        QCOMPARE(QColor(color), QColor::fromRgb(0xFF000000 | light));
    }

    void componentsAreBytesOver255()
    {
        const QColor white = Color::kippetSurface.resolve(Scheme::Light);
        QCOMPARE(white.redF(), 1.0f);
        QCOMPARE(white.greenF(), 1.0f);
        QCOMPARE(white.blueF(), 1.0f);
        // 0x80 is 128, and 128 / 255 is about 0.50196. Dividing by 256 would give exactly 0.5,
        // which the last check rules out.
        const QColor half = appearance::dynamicKitColor(0x808080, 0x000000).resolve(Scheme::Light);
        QCOMPARE(half.redF(), float(128.0 / 255.0));
        QVERIFY(half.redF() != 0.5f);
    }

    void starIsTheWarningColourItself()
    {
        // Compares addresses, not values: the star has to be another name for the same object, so
        // that a change to the warning colour reaches both.
        QCOMPARE(&Color::kippetStar, &Color::kippetWarning);
    }

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected"); // -1 none, 0 light, 1 dark
        QTest::newRow("prefers dark") << QVariant(uint(1)) << 1;
        QTest::newRow("prefers light") << QVariant(uint(2)) << 0;
        QTest::newRow("no preference") << QVariant(uint(0)) << -1;
        QTest::newRow("unknown number") << QVariant(uint(7)) << -1;
        // The shape a Read reply has: the number 1 lies under two variants and must still be
        // found.
        QTest::newRow("wrapped twice") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))))) << 1;
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << -1;
    }
    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const auto scheme = Appearance::schemeFromPortalValue(value);
        if (expected < 0)
            QVERIFY(!scheme);
        else
            QCOMPARE(scheme, std::optional<Scheme>(expected ? Scheme::Dark : Scheme::Light));
    }

    void followsThePortalAndFallsBackToThePalette()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // QSKIP leaves the function, so without a bus nothing below runs and the test counts as
        // skipped.
        if (!bus.isConnected())
            QSKIP("no D-Bus session bus");
        // The process id keeps test runs that share a session bus from claiming the same name.
        const QString service = QStringLiteral("org.kippet.TestPortal%1").arg(QCoreApplication::applicationPid());
        FakePortalSettings portal;
        // Filled in before watchPortal, because the first checks rely on the values read at the
        // start and no change signal has been sent yet.
        portal.values.insert(QStringLiteral("org.freedesktop.appearance/color-scheme"), uint(1));
        portal.values.insert(QStringLiteral("org.gnome.desktop.interface/enable-animations"), false);
        // Exporting the slots makes Read callable, and exporting the signals puts SettingChanged
        // on the bus. The object is registered before the service name, so the name never appears
        // without it.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(bus.registerService(service));

        Appearance &appearance = Appearance::instance();
        QSignalSpy schemeSpy(&appearance, &Appearance::schemeChanged);
        appearance.watchPortal(bus, service);
        // The reply arrives through the event loop; QTRY_VERIFY keeps it running until the
        // condition holds or its time is up.
        QTRY_VERIFY(appearance.isDark());
        // The setting has the opposite sense: animations switched off means reduced motion is on.
        QTRY_VERIFY(appearance.reduceMotion());

        // A forced scheme wins over the desktop; releasing it follows again.
        appearance.forceScheme(Scheme::Light);
        QVERIFY(!appearance.isDark());
        appearance.forceScheme(std::nullopt);
        // No waiting here: the portal's earlier answer must have been kept while the scheme was
        // forced.
        QVERIFY(appearance.isDark());

        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
        QTRY_VERIFY(!appearance.isDark());
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
        QTRY_VERIFY(!appearance.reduceMotion());

        // No preference: the application palette decides.
        QPalette dark = QGuiApplication::palette();
        // A window colour of 0x20 under text of 0xEE makes this palette plainly dark.
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
        // dark is only a copy so far, so this still reads the untouched palette to put back later.
        const QPalette original = QGuiApplication::palette();
        QGuiApplication::setPalette(dark);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(0));
        QTRY_VERIFY(appearance.isDark());
        QGuiApplication::setPalette(original);
        // The portal sends nothing this time, so the palette change alone has to be noticed. The
        // original palette must be a light one for this to hold.
        QTRY_VERIFY(!appearance.isDark());
        // Since it first became dark the scheme has turned five times (light, dark, light, dark,
        // light), so three is a loose lower bound.
        QVERIFY(schemeSpy.count() >= 3);

        // Settings of other groups change nothing.
        const int before = schemeSpy.count();
        // The key is the watched one and 1 would mean dark, so only the group name can keep this
        // from counting.
        portal.change(QStringLiteral("org.example"), QStringLiteral("color-scheme"), uint(1));
        // There is no event to wait for when nothing should happen, so a fixed 50 ms gives the
        // signal time to arrive.
        QTest::qWait(50);
        QCOMPARE(schemeSpy.count(), before);

        // Points the shared Appearance at a connection that does not exist before the service and
        // the local portal object go away.
        appearance.watchPortal(QDBusConnection(QStringLiteral("none")), QString());
        bus.unregisterService(service);
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
};

// The palette calls need a QGuiApplication, which the guiless main would not create.
QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
